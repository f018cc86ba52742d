// The settings beyond the sixteen as Setup's More Settings edits them: read
// from every section they live in, written back into the same sections, and
// every other line of the profile kept.
#include "cycle/more_settings.h"

#include <gtest/gtest.h>

#include "callerid/caller_lists.h"
#include "outputs/call_hook.h"
#include "platform/autostart.h"
#include "settings/desktop_choices.h"
#include "settings/settings.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(MoreSettingsTest, DefaultsWithoutAProfile) {
  TempDir dir;
  const MoreSettings s = LoadMoreSettings(dir.path());
  EXPECT_EQ(s.outputs, LoadOutputSettings(ReadProfile(dir.path())));
  EXPECT_EQ(s.onCall, "");
  EXPECT_TRUE(s.notifyOnCalls);
  EXPECT_FALSE(s.soundOnCalls);
  EXPECT_FALSE(s.hideWhenMinimized);
  EXPECT_FALSE(s.blockPrivate);
  EXPECT_EQ(s.blockHoldMs, kBlockHoldDefaultMs);
}

TEST(MoreSettingsTest, SavedInTheirSectionsAndReadBack) {
  TempDir dir;
  const std::string settings = "[Tolvane]\r\nPagerNumber=555-0100\r\n\r\n[Block]\r\n1800*\r\n";
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", settings));
  const MoreSettings loaded = LoadMoreSettings(dir.path());
  MoreSettings s = loaded;
  s.outputs.network.ncidServer = true;
  s.outputs.mqtt.host = "broker.lan";
  s.outputs.mqtt.passwordFile = "/home/me/.mqtt-password";
  s.onCall = "/home/me/bin/on-call --quiet";
  s.notifyOnCalls = false;
  s.soundOnCalls = true;
  s.hideWhenMinimized = true;
  s.blockPrivate = true;
  s.blockHoldMs = 2500;
  ASSERT_TRUE(SaveMoreSettings(s, loaded, dir.path(), "/usr/bin/tolvane").ok);
  EXPECT_EQ(LoadMoreSettings(dir.path()), s);

  const Profile profile = ReadProfile(dir.path());
  ASSERT_TRUE(profile.ini);
  EXPECT_EQ(LoadOnCallCommand(profile), "/home/me/bin/on-call --quiet");
  EXPECT_EQ(profile.ini->GetOr("MQTT", "PasswordFile", ""), "/home/me/.mqtt-password");
  EXPECT_EQ(profile.ini->GetOr("Desktop", "NotifyOnCalls", ""), "FALSE");
  EXPECT_EQ(profile.ini->GetOr("Tolvane", "PagerNumber", ""), "555-0100");
  const Callers callers = LoadCallers(profile);
  EXPECT_EQ(callers.blockPrefixes, std::vector<std::string>{"1800"}) << "the list stays as it was";
  EXPECT_TRUE(callers.blockPrivate);
  EXPECT_EQ(callers.blockHoldMs, 2500u);
  // No password anywhere in the profile: only the file's path.
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "TOLVANE.INI").find("Password="), std::string::npos);
}

// Only what was changed is written: a switch the phone book set meanwhile,
// and a section nobody touched, stay as they are.
TEST(MoreSettingsTest, WritesOnlyWhatChanged) {
  TempDir dir;
  const std::string text = "[Tolvane]\r\nPaging=0\r\n[MQTT]\r\nHost=broker.lan\r\nPort=1883\r\n";
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", text));
  const MoreSettings loaded = LoadMoreSettings(dir.path());
  ASSERT_TRUE(SaveMoreSettings(loaded, loaded, dir.path(), "/usr/bin/tolvane").ok);
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "TOLVANE.INI"), text);
  ASSERT_TRUE(BlockMarkedCalls(dir.path(), true).ok);
  MoreSettings s = loaded;
  s.soundOnCalls = true;
  ASSERT_TRUE(SaveMoreSettings(s, loaded, dir.path(), "/usr/bin/tolvane").ok);
  const MoreSettings now = LoadMoreSettings(dir.path());
  EXPECT_TRUE(now.soundOnCalls);
  EXPECT_TRUE(now.blockPrivate) << "the phone book's switch stays";
  EXPECT_NE(test::ReadFileOrEmpty(dir / "TOLVANE.INI").find("Port=1883\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
