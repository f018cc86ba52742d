// The service's reload (SIGHUP): TOLVANE.INI read again and the Caller ID
// modem reopened with it, as the Setup dialog's OK does.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "callerid/caller_lists.h"
#include "cycle/setup_ok.h"
#include "modem/modem_control.h"
#include "settings/ports.h"
#include "settings/settings.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::FakeRig;
using test::TempDir;
using test::WriteFile;

// Checks that a reload applies a profile that was already read to a running program and opens the
// Caller ID modem again with the result. The fixture starts with the modem listening on COM2 and
// no TOLVANE.INI. A test writes the file if it needs one, passes ReadProfile's result to
// ReloadSetup, then looks at the settings, the ports and what the screen was told. Time is the
// rig's virtual clock, so modem set-up moves on only when a test advances it.
class ReloadSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    rig.app.profileDir = dir.path();
    rig.app.stateDir = dir / "state";
    rig.app.settings.CallerIDPort = 2;
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    ASSERT_GE(rig.app.modem.callerIdPort, 0);
    rig.timers.Advance(6000);  // set up and listening
  }
  // Declared before rig and so destroyed after it: the directory object outlives the app whose
  // paths point into it.
  TempDir dir;
  FakeRig rig;
};

TEST_F(ReloadSetupTest, ChangedSettingsAndPortsAreReadAndTheModemIsOpenedAgainWithThem) {
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI",
                        "[Tolvane]\r\nCallerIDPort=4\r\nPagePort=4\r\nModemSetup=AT+VCID=1\r\nPageWait=9\r\n"
                        "[Ports]\r\nCOM4=/dev/serial/by-id/usb-Example-if00\r\n"));
  // Kept because the reload puts a new port id in callerIdPort, and the old one must be shown
  // closed.
  const int before = rig.app.modem.callerIdPort;
  EXPECT_TRUE(ReloadSetup(rig.app, ReadProfile(rig.app.profileDir)));
  EXPECT_EQ(rig.app.settings.CallerIDPort, 4);
  EXPECT_EQ(rig.app.settings.PageWait, 9);
  EXPECT_EQ(rig.app.settings.PagePort, 0) << "the Caller ID modem's own port pages through it";
  EXPECT_EQ(DevicePathFor(rig.app.ports, 4), "/dev/serial/by-id/usb-Example-if00");
  EXPECT_FALSE(rig.comm.PortOf(before).open);
  const int after = rig.app.modem.callerIdPort;
  ASSERT_GE(after, 0);
  EXPECT_EQ(rig.comm.PortOf(after).name, "COM4");
  // ATZ goes out at the open and the set-up string 3 s later, so this is just long enough to see
  // the file's ModemSetup sent.
  rig.timers.Advance(3000);
  EXPECT_EQ(rig.comm.Written(after), "ATZ\rAT+VCID=1\r");
}

TEST_F(ReloadSetupTest, AMissingProfileChangesNothing) {
  const int before = rig.app.modem.callerIdPort;
  EXPECT_FALSE(ReloadSetup(rig.app, ReadProfile(rig.app.profileDir)));
  EXPECT_EQ(rig.app.modem.callerIdPort, before);
  EXPECT_TRUE(rig.comm.PortOf(before).open);
  EXPECT_EQ(rig.app.settings.CallerIDPort, 2);
  ASSERT_FALSE(rig.screen.lines.empty());
  EXPECT_EQ(rig.screen.lines.back(), "No settings to read: " + ProfilePath(dir.path()) + " is not there.");
}

TEST_F(ReloadSetupTest, AProfileTooLargeToReadIsSaidAndRunsTheDefaults) {
  ASSERT_TRUE(
      WriteFile(dir / "TOLVANE.INI", "[Tolvane]\r\nCallerIDPort=7\r\n" + std::string(kIniSizeLimit, ';')));
  // A stale value that only loading the defaults turns into 5; CallerIDPort is 2 before the reload
  // as well, so it rules out the file's 7 but cannot show that defaults were loaded.
  rig.app.settings.PageWait = 99;
  EXPECT_TRUE(ReloadSetup(rig.app, ReadProfile(rig.app.profileDir)));
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, ProfileTooLargeText(dir.path()));
  EXPECT_EQ(rig.app.settings.CallerIDPort, 2);
  EXPECT_EQ(rig.app.settings.PageWait, 5);
}

// One read serves the whole reload: [Ports], [Names] and what reads the
// profile after it come from the profile given, even when the file has
// changed since (it was read again for the reopen, once).
TEST_F(ReloadSetupTest, EverySectionComesFromTheOneRead) {
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI",
                        "[Tolvane]\r\nCallerIDPort=4\r\n[Ports]\r\nCOM4=/dev/ttyUSB7\r\n"
                        "[Names]\r\n1234567890=Uncle John\r\n[Hooks]\r\nOnCall=read-once\r\n"));
  const Profile read = ReadProfile(rig.app.profileDir);
  // The second file names another device and has no [Names] or [Hooks], so a reload that went back
  // to disk would fail each check below.
  ASSERT_TRUE(
      WriteFile(dir / "TOLVANE.INI", "[Tolvane]\r\nCallerIDPort=4\r\n[Ports]\r\nCOM4=/dev/ttyUSB9\r\n"));
  std::string seen;
  rig.app.afterSetupOk.push_back([&] { seen = rig.app.profile.ini->GetOr("Hooks", "OnCall", ""); });
  EXPECT_TRUE(ReloadSetup(rig.app, read));
  EXPECT_EQ(DevicePathFor(rig.app.ports, 4), "/dev/ttyUSB7");
  EXPECT_EQ(GivenNameFor(rig.app.callers, "1234567890"), "Uncle John");
  EXPECT_EQ(seen, "read-once");
}

}  // namespace
}  // namespace tolvane
