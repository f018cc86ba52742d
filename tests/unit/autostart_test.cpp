// The autostart entry: where it goes (the XDG rules), what its Exec line says
// for program paths that need quoting, and that it is written whole and
// removed again; a hidden entry does not count as on.
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/files.h"

namespace tolvane {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) old_ = std::string(old);
    ::setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  test::TempDir dir;
  std::optional<std::string> old_;
};

TEST_F(AutostartTest, TheEntryGoesToTheAutostartFolderOfTheConfigHome) {
  EXPECT_EQ(AutostartFilePath(), dir.path() + "/config/autostart/tolvane.desktop");
  // A relative XDG_CONFIG_HOME is ignored, as the rules say.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(AutostartFilePath(), dir.path() + "/.config/autostart/tolvane.desktop");
}

TEST_F(AutostartTest, TheExecLineQuotesWhatTheRulesReserve) {
  struct Case {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/tolvane", "Exec=/usr/bin/tolvane --minimized\n"},
      {"/home/ann/my programs/tolvane", "Exec=\"/home/ann/my programs/tolvane\" --minimized\n"},
      {"/opt/100%/tolvane", "Exec=\"/opt/100%%/tolvane\" --minimized\n"},
      {"/opt/a\"b$c`d/tolvane", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/tolvane\" --minimized\n"},
      {"/opt/back\\slash/tolvane", "Exec=\"/opt/back\\\\\\\\slash/tolvane\" --minimized\n"},
  };
  for (const Case& c : cases) {
    const std::string text = AutostartEntryText(c.program);
    EXPECT_NE(text.find(c.exec), std::string::npos) << c.program << "\n" << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  }
}

TEST_F(AutostartTest, WrittenWholeAndRemoved) {
  EXPECT_FALSE(AutostartEnabled());
  EXPECT_EQ(RemoveAutostartEntry(), "") << "removing what is not there succeeds";
  ASSERT_EQ(WriteAutostartEntry("/usr/bin/tolvane"), "");
  EXPECT_TRUE(AutostartEnabled());
  EXPECT_EQ(test::ReadFileOrEmpty(AutostartFilePath()), AutostartEntryText("/usr/bin/tolvane"));
  EXPECT_EQ(test::ReadFileOrEmpty(AutostartFilePath() + ".new"), "") << "no temporary file is left";
  ASSERT_EQ(RemoveAutostartEntry(), "");
  EXPECT_FALSE(AutostartEnabled());
  // An entry the desktop's own settings switched off.
  ASSERT_TRUE(test::WriteFile(AutostartFilePath(), "[Desktop Entry]\r\nType=Application\r\nHidden=true\r\n"));
  EXPECT_FALSE(AutostartEnabled());
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeIsAnError) {
  ASSERT_TRUE(test::WriteFile(dir.path() + "/config", "not a folder"));
  const std::string error = WriteAutostartEntry("/usr/bin/tolvane");
  EXPECT_NE(error.find(dir.path() + "/config/autostart"), std::string::npos) << error;
  EXPECT_FALSE(AutostartEnabled());
}

}  // namespace
}  // namespace tolvane
