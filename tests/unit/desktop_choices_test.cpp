// The [Desktop] choices: read as yes/no settings read (the first letter),
// with their own default otherwise; saved as TRUE or FALSE beside the other
// sections, and put off while there is no profile.
#include "settings/desktop_choices.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "support/files.h"

namespace tolvane {
namespace {

TEST(DesktopChoiceTest, ReadsTheFirstLetterAndFallsBackToItsDefault) {
  test::TempDir dir;
  struct Case {
    const char* stored;  // nullptr: no such key
    bool byDefault;
    bool read;
  } cases[] = {
      {nullptr, false, false},
      {nullptr, true, true},
      {"TRUE", false, true},
      {"1", false, true},
      {"FALSE", true, false},
      {"0", true, false},
      {"yes", false, false},
      {"yes", true, true},
      {"", true, true},
      // As the settings read them, lower-case letters say nothing (once read
      // as yes and no here, apart from every other section).
      {"true", false, false},
      {"false", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    std::string text = "[Tolvane]\r\nPaging=1\r\n[Desktop]\r\n";
    if (c.stored) text += std::string(kSoundOnCallsKey) + "=" + c.stored + "\r\n";
    ASSERT_TRUE(test::WriteFile(dir.path() + "/" + kProfileFileName, text));
    EXPECT_EQ(LoadDesktopChoice(dir.path(), kSoundOnCallsKey, c.byDefault), c.read);
  }
}

TEST(DesktopChoiceTest, SavedBesideTheOtherSectionsAndPutOffWithoutAProfile) {
  test::TempDir dir;
  DesktopSave early = SaveDesktopChoice(dir.path(), kHideWhenMinimizedKey, true);
  EXPECT_TRUE(early.pending);
  EXPECT_EQ(test::ReadFileOrEmpty(dir.path() + "/" + kProfileFileName), "") << "no profile is made";
  ASSERT_TRUE(test::WriteFile(dir.path() + "/" + kProfileFileName, "[Tolvane]\r\nPaging=1\r\n"));
  DesktopSave saved = SaveDesktopChoice(dir.path(), kHideWhenMinimizedKey, true);
  EXPECT_FALSE(saved.pending);
  EXPECT_EQ(saved.error, "");
  EXPECT_EQ(test::ReadFileOrEmpty(dir.path() + "/" + kProfileFileName),
            "[Tolvane]\r\nPaging=1\r\n\r\n[Desktop]\r\nHideWhenMinimized=TRUE\r\n");
  EXPECT_TRUE(LoadDesktopChoice(dir.path(), kHideWhenMinimizedKey, false));
}

}  // namespace
}  // namespace tolvane
