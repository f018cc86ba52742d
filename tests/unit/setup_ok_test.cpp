// Setup's OK after the dialog: the Caller ID port opened afresh, then those
// who read the profile for themselves (the network outputs) told to read it
// again; and the serial devices the Setup command offers, and what the status
// pane says of those it leaves out.
#include "cycle/setup_ok.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "modem/modem_control.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

using test::FakeRig;

TEST(SetupOkTest, RereadsComeAfterThePortIsOpenedAgain) {
  FakeRig rig;
  test::TempDir dir;
  rig.app.profileDir = dir.path();
  rig.app.settings.CallerIDPort = 2;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  ASSERT_GE(rig.app.modem.callerIdPort, 0);
  std::vector<int> rereadAt;
  rig.app.afterSetupOk.push_back([&] { rereadAt.push_back(static_cast<int>(rig.journal.entries.size())); });
  rig.app.afterSetupOk.push_back([&] { rereadAt.push_back(-1); });

  AfterSetupOk(rig.app);

  ASSERT_EQ(rereadAt.size(), 2u);
  EXPECT_EQ(rereadAt[1], -1);  // each listener once, in order
  const int reopened = rig.journal.Find("open COM2 1");
  ASSERT_GE(reopened, 0) << "the port was not opened again: " << ::testing::PrintToString(rig.journal.What());
  EXPECT_GT(rereadAt[0], reopened);
}

// A device whose by-id name holds a line break is not offered, and a line in
// the status pane says which and why, the break shown as '?'.
TEST(SetupOkTest, ADeviceNameWithALineBreakIsNotOfferedAndThePaneSaysWhy) {
  const std::string root = test::MakeTempDir("tolvane-setup");
  ASSERT_FALSE(root.empty());
  const std::string dev = root + "/dev";
  fs::create_directories(dev + "/serial/by-id");
  std::ofstream(dev + "/ttyACM0") << "";
  for (const char* name : {"usb-Good_Modem-if00", "usb-Evil\nModem-if00", "usb-Evil\rModem-if01"})
    fs::create_symlink("../../ttyACM0", dev + "/serial/by-id/" + name);
  test::FakeRig rig;
  EXPECT_EQ(SerialDevicesToOffer(rig.app, dev, [](const std::string&) { return false; }),
            (std::vector<std::string>{dev + "/serial/by-id/usb-Good_Modem-if00", dev + "/ttyACM0"}));
  EXPECT_EQ(rig.screen.lines.size(), 2u) << ::testing::PrintToString(rig.screen.lines);
  for (const char* shown : {"usb-Evil?Modem-if00", "usb-Evil?Modem-if01"}) {
    EXPECT_EQ(rig.screen.CountLines("Not offered in Setup: the serial device " + dev + "/serial/by-id/" +
                                    shown + " (its name holds a line break, which [Ports] cannot keep)."),
              1)
        << ::testing::PrintToString(rig.screen.lines);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tolvane
