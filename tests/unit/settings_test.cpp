// The settings table, the kind rules, and the profile file round trips.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A profile from tests/data/profiles as TOLVANE.INI of the temporary directory.
  void UseProfile(const char* name) {
    fs::copy_file(fs::path(TOLVANE_TEST_DATA) / "profiles" / name, ProfilePath(dir_));
  }
  std::string dir_;
};

std::string AllAsText(const Settings& s) {
  std::string out;
  for (int i = 1; i <= kSettingCount; ++i)
    out += SettingsTable()[i - 1].key + std::string("=") + SettingAsText(s, i) + "\n";
  return out;
}

TEST(SettingsTableTest, KeysKindsDefaultsAndCapacities) {
  struct Row {
    const char* key;
    SettingKind kind;
    const char* defaultText;
    std::size_t capacity;
  };
  const Row rows[kSettingCount] = {
      {"CallerIDPort", SettingKind::Integer, "2", 0},
      {"DeluxeCallerID", SettingKind::Boolean, "TRUE", 0},
      {"Paging", SettingKind::Boolean, "TRUE", 0},
      {"PagePort", SettingKind::Integer, "3", 0},
      {"PagerNumber", SettingKind::Text, "000-0000", 20},
      {"PageWait", SettingKind::Integer, "5", 0},
      {"PagerPrefix", SettingKind::Text, ",,,,", 20},
      {"PagerSuffix", SettingKind::Text, "#", 20},
      {"PageCharWait", SettingKind::Integer, "750", 0},
      {"SendTime", SettingKind::Boolean, "TRUE", 0},
      {"ModemSetup", SettingKind::Text, "AT#CID=1", 50},
      {"IgnoreNumber#1", SettingKind::Text, "", 20},
      {"IgnoreNumber#2", SettingKind::Text, "", 20},
      {"IgnoreNumber#3", SettingKind::Text, "", 20},
      {"SharePageModem", SettingKind::Boolean, "FALSE", 0},
      {"SharedEXEFileName", SettingKind::Text, "", 256},
  };
  const auto& table = SettingsTable();
  for (int i = 0; i < kSettingCount; ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_STREQ(table[i].key, rows[i].key);
    EXPECT_EQ(table[i].kind, rows[i].kind);
    EXPECT_STREQ(table[i].defaultText, rows[i].defaultText);
    EXPECT_EQ(table[i].capacity, rows[i].capacity);
    EXPECT_LT(std::strlen(table[i].description), 300u);
    EXPECT_LT(std::strlen(table[i].key), 50u);
  }
}

TEST(SettingsTableTest, DescriptionsThatAreEasyToGetWrong) {
  const auto& table = SettingsTable();
  const std::string ignore =
      "Do not page when this area code and number are received.  Enter digits only, no spaces or symbols.";
  EXPECT_EQ(table[11].description, ignore);
  EXPECT_EQ(table[12].description, ignore);
  EXPECT_EQ(table[13].description, ignore);
  EXPECT_EQ(std::string(table[4].description),
            "This is the phone number of your pager.  Add a \"9,\" to the string if required for an outside "
            "line.");
  EXPECT_EQ(std::string(table[14].description),
            "This allows you to share the paging modem with another running program.  TRUE if you want to "
            "close a program before paging and restart it after the page is complete." +
                std::string(32, ' ') + "FALSE if no other programs will use paging modem.");
}

struct ApplyCase {
  int item;
  std::string text;
  std::string shown;  // SettingAsText afterwards
};

TEST(SettingsApplyTest, KindRules) {
  const ApplyCase cases[] = {
      {6, "  12s", "12"},
      {6, "\t -7x", "-7"},
      {6, "+8", "8"},
      {6, "abc", "0"},
      {6, "", "0"},
      {6, "- 5", "0"},
      {9, "70000", "4464"},  // low 16 bits
      {9, "40000", "-25536"},
      {9, "-1", "-1"},
      {9, "99999999999999999999", "-1"},  // 10^20 - 1 mod 65536 = 65535
      {2, "T", "TRUE"},
      {2, "F", "FALSE"},
      {2, "1", "TRUE"},
      {2, "0", "FALSE"},
      {2, "FALSE", "FALSE"},
      {2, "0x", "FALSE"},
      {5, std::string(40, '5'), std::string(19, '5')},  // capacity 20
      {11, std::string(60, 'A'), std::string(49, 'A')},
      {16, std::string(150, 'x'), std::string(99, 'x')},  // no source gives more than 99
      {5,
       std::string("12\0"
                   "34",
                   5),
       "12"},
      {12, "", ""},
  };
  for (const auto& c : cases) {
    Settings s;
    ApplySettingText(s, c.item, c.text);
    EXPECT_EQ(SettingAsText(s, c.item), c.shown) << "item " << c.item << " '" << c.text << "'";
  }
}

TEST(SettingsApplyTest, UnrecognisedBooleansKeepTheirValue) {
  for (const char* text : {"yes", "t", "f", "true", "", " TRUE", "2"}) {
    for (bool before : {false, true}) {
      Settings s;
      s.Paging = before;
      ApplySettingText(s, 3, text);
      EXPECT_EQ(s.Paging, before) << "'" << text << "'";
    }
  }
}

TEST(SettingsApplyTest, PageCharWaitIsShownSignedAndUsedUnsigned) {
  Settings s;
  ApplySettingText(s, 9, "40000");
  EXPECT_EQ(s.PageCharWait, -25536);
  EXPECT_EQ(s.PageCharWaitMs(), 40000);
}

TEST(SettingsApplyTest, OutOfRangeItems) {
  Settings s;
  const std::string before = AllAsText(s);
  ApplySettingText(s, 0, "9");
  ApplySettingText(s, 17, "9");
  EXPECT_EQ(AllAsText(s), before);
  EXPECT_EQ(SettingAsText(s, 0), "");
  EXPECT_EQ(SettingAsText(s, 17), "");
}

TEST(SettingsApplyTest, IntegerValueOfText) {
  const std::pair<const char*, int16_t> cases[] = {
      {"0321", 321}, {"14", 14}, {"-30000", -30000}, {"32768", -32768}, {"65536", 0}, {"  \t9 9", 9}, {"", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(IntegerValueOfText(text), value) << text;
}

TEST_F(SettingsFileTest, FirstRunGivesDefaultsAndNoFile) {
  Settings s;
  s.PageWait = 99;
  s.PagerNumber = "stale";
  SetStartValues(s);
  EXPECT_FALSE(LoadSettings(s, dir_));
  EXPECT_EQ(AllAsText(s),
            "CallerIDPort=2\nDeluxeCallerID=TRUE\nPaging=TRUE\nPagePort=3\nPagerNumber=000-0000\nPageWait=5\n"
            "PagerPrefix=,,,,\nPagerSuffix=#\nPageCharWait=750\nSendTime=TRUE\nModemSetup=AT#CID=1\n"
            "IgnoreNumber#1=\nIgnoreNumber#2=\nIgnoreNumber#3=\nSharePageModem=FALSE\nSharedEXEFileName=\n");
  EXPECT_FALSE(fs::exists(ProfilePath(dir_)));  // loading writes nothing
}

TEST_F(SettingsFileTest, StartValuesAreWhatABadBooleanKeeps) {
  Settings s;
  s.DeluxeCallerID = s.Paging = s.SendTime = false;
  s.SharePageModem = true;
  SetStartValues(s);
  UseProfile("empty_values.ini");  // DeluxeCallerID=yes, Paging=, SendTime=false
  EXPECT_TRUE(LoadSettings(s, dir_));
  EXPECT_TRUE(s.DeluxeCallerID);
  EXPECT_TRUE(s.Paging);
  EXPECT_TRUE(s.SendTime);
  EXPECT_FALSE(s.SharePageModem);  // the file has no key: its default "FALSE"
}

TEST_F(SettingsFileTest, EmptyValuesAreTextsNotDefaults) {
  Settings s;
  UseProfile("empty_values.ini");
  ASSERT_TRUE(LoadSettings(s, dir_));
  EXPECT_EQ(s.PagerNumber, "");
  EXPECT_EQ(s.PageWait, 0);
  EXPECT_EQ(s.PagerSuffix, "");      // blanks are trimmed away
  EXPECT_EQ(s.PagerPrefix, ",,,,");  // missing key: default
}

TEST_F(SettingsFileTest, DigitBooleansAndOddIntegersSaveInCanonicalForm) {
  Settings s;
  UseProfile("digits.ini");
  ASSERT_TRUE(LoadSettings(s, dir_));
  EXPECT_FALSE(s.DeluxeCallerID);
  EXPECT_TRUE(s.SharePageModem);
  EXPECT_EQ(s.PageWait, 12);
  EXPECT_EQ(s.PagePort, 0);
  EXPECT_EQ(s.PageCharWait, 4464);
  EXPECT_EQ(s.CallerIDPort, -1);
  SaveResult r = SaveSettings(s, dir_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(
      ReadAll(ProfilePath(dir_)),
      "[Tolvane]\r\nDeluxeCallerID=FALSE\r\nPaging=TRUE\r\nSendTime=FALSE\r\nSharePageModem=TRUE\r\n"
      "PageWait=12\r\nPagePort=0\r\nPageCharWait=4464\r\nCallerIDPort=-1\r\nPagerNumber=000-0000\r\n"
      "PagerPrefix=,,,,\r\nPagerSuffix=#\r\nModemSetup=AT#CID=1\r\nIgnoreNumber#1=\r\nIgnoreNumber#2=\r\n"
      "IgnoreNumber#3=\r\nSharedEXEFileName=\r\n");
}

TEST_F(SettingsFileTest, RoundTripKeepsForeignSectionsAndComments) {
  Settings s;
  UseProfile("foreign.ini");
  ASSERT_TRUE(LoadSettings(s, dir_));
  EXPECT_EQ(s.CallerIDPort, 4);
  EXPECT_FALSE(s.DeluxeCallerID);
  EXPECT_EQ(s.PagerNumber, "555-1234");
  EXPECT_EQ(s.IgnoreNumber2, "1234567890");
  EXPECT_TRUE(s.Paging);  // [Other Program] Paging=FALSE is not ours

  ApplySettingText(s, 6, "40000");
  ASSERT_TRUE(SaveSettings(s, dir_).ok);
  const std::string text = ReadAll(ProfilePath(dir_));
  for (const char* kept :
       {"; Tolvane profile, edited by hand\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n\r\n[tolvane]\r\n",
        "; the pager\r\n", "NotASetting=kept\r\n",
        "\r\n\r\n[Other Program]\r\nPaging=FALSE\r\nWindow=10,10,300,200\r\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  EXPECT_NE(text.find("PageWait=-25536\r\n"), std::string::npos);
  EXPECT_EQ(GetProfileString(ProfilePath(dir_), "Ports", "COM2", ""), "/dev/ttyACM0");

  Settings again;
  EXPECT_TRUE(LoadSettings(again, dir_));
  EXPECT_EQ(AllAsText(again), AllAsText(s));
}

TEST_F(SettingsFileTest, EveryItemSurvivesSaveAndLoad) {
  Settings s;
  const char* texts[kSettingCount] = {
      "7",          "F",          "F",         "0",
      "9,555-0100", "-300",       ",,",        "**",
      "40000",      "F",          "ATS40.2=1", "1",
      "P",          "9999999999", "T",         "/usr/bin/pager-tool --quiet \"a b\""};
  for (int i = 1; i <= kSettingCount; ++i) ApplySettingText(s, i, texts[i - 1]);
  ASSERT_TRUE(SaveSettings(s, dir_).ok);
  Settings loaded;
  loaded.DeluxeCallerID = loaded.Paging = loaded.SendTime = true;
  ASSERT_TRUE(LoadSettings(loaded, dir_));
  EXPECT_EQ(AllAsText(loaded), AllAsText(s));
}

TEST_F(SettingsFileTest, ExistenceIsOnlyAnExistenceTest) {
  std::ofstream(ProfilePath(dir_)).close();  // empty file
  Settings s;
  EXPECT_TRUE(LoadSettings(s, dir_));
  EXPECT_EQ(s.PagerNumber, "000-0000");
}

TEST_F(SettingsFileTest, SaveReportsFailureWithFileAndReason) {
  const std::string notADir = dir_ + "/file";
  std::ofstream(notADir).close();
  SaveResult r = SaveSettings(Settings{}, notADir);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(ProfilePath(notADir)), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(std::strerror(ENOTDIR)), std::string::npos) << r.error;
}

// A FIFO as TOLVANE.INI would hang a blocking read: it loads as defaults and
// a save is refused.
TEST_F(SettingsFileTest, FifoProfileLoadsDefaultsAndIsNotSaved) {
  ASSERT_EQ(::mkfifo(ProfilePath(dir_).c_str(), 0644), 0);
  Settings s;
  s.PagerNumber = "stale";
  SetStartValues(s);
  LoadSettings(s, dir_);
  EXPECT_EQ(s.PagerNumber, "000-0000");
  SaveResult r = SaveSettings(s, dir_);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(ProfilePath(dir_)), std::string::npos) << r.error;
}

TEST_F(SettingsFileTest, FailedSaveKeepsTheOldProfile) {
  UseProfile("foreign.ini");
  const std::string before = ReadAll(ProfilePath(dir_));
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 100;
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  SaveResult r = SaveSettings(Settings{}, dir_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(ReadAll(ProfilePath(dir_)), before);
}

TEST(SettingsPathTest, ProfilePath) {
  EXPECT_EQ(ProfilePath("/a/b"), "/a/b/TOLVANE.INI");
  EXPECT_EQ(ProfilePath("/a/b/"), "/a/b/TOLVANE.INI");
}

}  // namespace
}  // namespace tolvane
