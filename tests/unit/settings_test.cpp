// The settings table, the kind rules, and the profile file round trips.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/serial_devices.h"
#include "settings/ports.h"
#include "support/files.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Follows settings from text to member and back, and through the profile on disk. ApplySettingText
// parses by the item's kind, SettingAsText gives the canonical form, and LoadSettings and
// SaveSettings carry those texts between a Settings and the INI file. Unrecognised booleans keep
// what the Settings held before, so start values have to be set ahead of a load. The later tests
// cover the [Ports] map in the same profile, and the search for serial devices that can fill it.
// The file tests work in a temporary directory of their own.
const auto ReadAll = test::ReadFileOrEmpty;

// Gives a test its own directory, so a profile written by one is not seen by another. Nothing is
// put there until the test asks for it, which lets the first-run tests start without a file.
class SettingsFileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with an empty directory name.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // A profile from tests/data/profiles as TOLVANE.INI of the temporary directory.
  void UseProfile(const char* name) {
    fs::copy_file(fs::path(TOLVANE_TEST_DATA) / "profiles" / name, ProfilePath(dir_));
  }
  test::TempDir tmp_{"tolvane-settings"};
  // Must stay below tmp_: members are initialised in the order of declaration, and this one reads
  // tmp_.path().
  std::string dir_ = tmp_.path();
};

// One "key=value" line per item in table order, so that a single comparison covers the whole
// Settings and a failure shows which key differs. Items count from 1, table rows from 0.
std::string AllAsText(const Settings& s) {
  std::string out;
  for (int i = 1; i <= kSettingCount; ++i)
    out += SettingsTable()[i - 1].key + std::string("=") + SettingAsText(s, i) + "\n";
  return out;
}

// What each item keeps of one long text shows its kind and capacity: a text
// item its first capacity-1 characters, an integer the low 16 bits of the
// number, a boolean its first character's word. (The keys and defaults are
// what a first run loads, below.)
TEST(SettingsTableTest, KindsAndCapacitiesShowInWhatAnItemKeeps) {
  // 300 characters, longer than any item keeps. As an integer only the low 16 bits stay: 10^16 is
  // a multiple of 65536, so the last sixteen 7s decide, and they leave 7281. The leading 1 makes
  // the booleans TRUE.
  const std::string probe = "1" + std::string(299, '7');
  Settings s;
  for (int item = 1; item <= kSettingCount; ++item) ApplySettingText(s, item, probe);
  const std::string text19 = probe.substr(0, 19);
  const std::string text49 = probe.substr(0, 49);
  EXPECT_EQ(AllAsText(s),
            "CallerIDPort=7281\nDeluxeCallerID=TRUE\nPaging=TRUE\nPagePort=7281\nPagerNumber=" + text19 +
                "\nPageWait=7281\nPagerPrefix=" + text19 + "\nPagerSuffix=" + text19 +
                "\nPageCharWait=7281\nSendTime=TRUE\nModemSetup=" + text49 + "\nIgnoreNumber#1=" + text19 +
                "\nIgnoreNumber#2=" + text19 + "\nIgnoreNumber#3=" + text19 +
                "\nSharePageModem=TRUE\nSharedEXEFileName=" + probe.substr(0, 99) +
                "\n");  // 256, but any source gives at most 99
  for (const SettingItem& item : SettingsTable()) {
    SCOPED_TRACE(item.key);
    EXPECT_LT(std::strlen(item.description), 300u);
    EXPECT_LT(std::strlen(item.key), 50u);
  }
}

// The defaults come from the table alone: a new Settings is what loading
// without a profile gives.
TEST(SettingsTableTest, ANewSettingsHoldsTheLoadedDefaults) {
  // The three members changed below hold other values than the defaults, so the comparison fails
  // if loading from an empty Profile leaves one of them alone.
  Settings loaded;
  loaded.CallerIDPort = 9;
  loaded.PagerNumber = "stale";
  loaded.SharePageModem = true;
  LoadSettings(loaded, Profile{});
  EXPECT_TRUE(Settings{} == loaded);
  EXPECT_EQ(AllAsText(Settings{}), AllAsText(loaded));
}

// The Setup dialog finds an item by its member, not by its row.
TEST(SettingsTableTest, ItemOfFindsTheItemOfAMember) {
  // ItemOf has to be the inverse of the table: the target in row item - 1 leads back to item. Two
  // items sharing a member would fail here.
  for (int item = 1; item <= kSettingCount; ++item) {
    EXPECT_EQ(ItemOf(SettingsTable()[static_cast<std::size_t>(item - 1)].target), item);
  }
  EXPECT_EQ(ItemOf(&Settings::CallerIDPort), 1);
  EXPECT_EQ(ItemOf(&Settings::PagePort), 4);
}

TEST(SettingsTableTest, DescriptionsThatAreEasyToGetWrong) {
  // Rows count from 0, so rows 11 to 13 are items 12 to 14, the three ignore numbers, and rows 4
  // and 14 are items 5 and 15.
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

// Each item names the member its value lives in: loading, saving, the Setup
// list and the fuzz target all go through it.
TEST(SettingsTableTest, EachItemNamesItsMember) {
  // Listed in item order. Moving a row of the table changes the item numbers and has to be matched
  // here.
  const SettingTarget members[kSettingCount] = {
      &Settings::CallerIDPort,      &Settings::DeluxeCallerID, &Settings::Paging,
      &Settings::PagePort,          &Settings::PagerNumber,    &Settings::PageWait,
      &Settings::PagerPrefix,       &Settings::PagerSuffix,    &Settings::PageCharWait,
      &Settings::SendTime,          &Settings::ModemSetup,     &Settings::IgnoreNumber1,
      &Settings::IgnoreNumber2,     &Settings::IgnoreNumber3,  &Settings::SharePageModem,
      &Settings::SharedEXEFileName,
  };
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingItem& item = SettingsTable()[i];
    SCOPED_TRACE(item.key);
    EXPECT_TRUE(item.target == members[i]);
    // Applying a text through the item moves that member and no other.
    Settings s;
    const Settings before = s;
    // The text has to differ from the value already there, or nothing would move. A boolean
    // therefore gets the opposite of its default, 4321 is no integer's default, and "changed" fits
    // the shortest text capacity of 20.
    const char* text = item.kind == SettingKind::Boolean
                           ? (s.*std::get<bool Settings::*>(item.target) ? "F" : "T")
                       : item.kind == SettingKind::Integer ? "4321"
                                                           : "changed";
    ApplySettingText(s, i + 1, text);
    for (int j = 0; j < kSettingCount; ++j) {
      // Compares the shown text of all items, so a value that lands in a neighbouring member is
      // caught as well as one that does not arrive.
      const bool moved = SettingAsText(s, j + 1) != SettingAsText(before, j + 1);
      EXPECT_EQ(moved, j == i) << SettingsTable()[j].key;
    }
  }
}

TEST(SettingsTableTest, ModemSetupNamesTheCommonCommands) {
  const std::string description = SettingsTable()[10].description;
  for (const char* command : {"AT#CID=1", "ATS40.2=1", "AT+VCID=1"})
    EXPECT_NE(description.find(command), std::string::npos) << command;
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(description.rfind("Setup string to enable Caller ID.  ", 0), 0u);
}

// The text is a std::string rather than a char pointer so that a case can hold a NUL in its
// middle.
struct ApplyCase {
  int item;
  std::string text;
  std::string shown;  // SettingAsText afterwards
};

TEST(SettingsApplyTest, KindRules) {
  // Integers skip leading blanks, take one sign and stop at the first non-digit, so "- 5" is 0.
  // Overflow wraps: 70000 - 65536 = 4464 and 40000 - 65536 = -25536. Booleans go by the first
  // character, so "0x" is FALSE. In the NUL case the literal is split because "\034" would be read
  // as one octal escape, and the length 5 keeps what follows the NUL; the item still ends at it.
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
    // A fresh Settings for each case, so no result depends on the case before it.
    Settings s;
    ApplySettingText(s, c.item, c.text);
    EXPECT_EQ(SettingAsText(s, c.item), c.shown) << "item " << c.item << " '" << c.text << "'";
  }
}

TEST(SettingsApplyTest, UnrecognisedBooleansKeepTheirValue) {
  // Matching is by case and without trimming: "t", "true" and " TRUE" are not recognised.
  for (const char* text : {"yes", "t", "f", "true", "", " TRUE", "2"}) {
    // Both starting values are tried, since a parser that fell back to a fixed value would pass
    // with one of them.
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
  // The same 16 bits read two ways: 40000 is stored as 40000 - 65536 = -25536, and PageCharWaitMs
  // gives back 40000.
  EXPECT_EQ(s.PageCharWait, -25536);
  EXPECT_EQ(s.PageCharWaitMs(), 40000);
}

TEST(SettingsApplyTest, OutOfRangeItems) {
  Settings s;
  const std::string before = AllAsText(s);
  // Valid items are 1 to 16; 0 and 17 lie just outside. Applying to them changes nothing and
  // showing them gives an empty text.
  ApplySettingText(s, 0, "9");
  ApplySettingText(s, 17, "9");
  EXPECT_EQ(AllAsText(s), before);
  EXPECT_EQ(SettingAsText(s, 0), "");
  EXPECT_EQ(SettingAsText(s, 17), "");
}

TEST(SettingsApplyTest, IntegerValueOfText) {
  // Always decimal: "0321" is 321, not octal. 32768 is one above the int16_t maximum and wraps to
  // -32768, 65536 wraps to 0, and "9 9" ends at the inner blank.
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
  // False means that there was no profile, not that loading failed: the settings are filled with
  // defaults all the same.
  EXPECT_FALSE(LoadSettings(s, dir_));
  EXPECT_EQ(AllAsText(s),
            "CallerIDPort=2\nDeluxeCallerID=TRUE\nPaging=TRUE\nPagePort=3\nPagerNumber=000-0000\nPageWait=5\n"
            "PagerPrefix=,,,,\nPagerSuffix=#\nPageCharWait=750\nSendTime=TRUE\nModemSetup=AT#CID=1\n"
            "IgnoreNumber#1=\nIgnoreNumber#2=\nIgnoreNumber#3=\nSharePageModem=FALSE\nSharedEXEFileName=\n");
  EXPECT_FALSE(fs::exists(ProfilePath(dir_)));  // loading writes nothing
}

TEST_F(SettingsFileTest, StartValuesAreWhatABadBooleanKeeps) {
  Settings s;
  // Set against the start values, so that the TRUE results below can come only from
  // SetStartValues. The load cannot supply them, because the file's texts for these three are not
  // recognised and leave the member as it is.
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
  // A key that is present but empty counts as a value: a text becomes "" and an integer 0. The
  // default is used just for a key that is missing, as PagerPrefix shows.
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
  // Saving writes the parsed values, not the texts they came from, so booleans become TRUE or
  // FALSE and numbers plain signed decimals. The full comparison below also fixes the order of the
  // keys, which is not the table's order.
  Result r = SaveSettings(s, dir_);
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
  // The section is written [tolvane] in this profile, so the load also shows that section names
  // match without regard to case.
  UseProfile("foreign.ini");
  ASSERT_TRUE(LoadSettings(s, dir_));
  EXPECT_EQ(s.CallerIDPort, 4);
  EXPECT_FALSE(s.DeluxeCallerID);
  EXPECT_EQ(s.PagerNumber, "555-1234");
  EXPECT_EQ(s.IgnoreNumber2, "1234567890");
  EXPECT_TRUE(s.Paging);  // [Other Program] Paging=FALSE is not ours

  // Item 6 is PageWait. 40000 wraps to -25536, and the signed form is what must reach the file.
  ApplySettingText(s, 6, "40000");
  ASSERT_TRUE(SaveSettings(s, dir_).ok);
  const std::string text = ReadAll(ProfilePath(dir_));
  // Pieces that a save has to carry over byte for byte: comments, blank lines, an unknown key
  // inside the program's section, and whole sections that belong to others.
  for (const char* kept :
       {"; Tolvane profile, edited by hand\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n\r\n[tolvane]\r\n",
        "; the pager\r\n", "NotASetting=kept\r\n",
        "\r\n\r\n[Other Program]\r\nPaging=FALSE\r\nWindow=10,10,300,200\r\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  EXPECT_NE(text.find("PageWait=-25536\r\n"), std::string::npos);
  EXPECT_EQ(GetProfileString(ProfilePath(dir_), "Ports", "COM2", ""), "/dev/ttyACM0");

  // The rewritten file has to load to the same values, so that saving again would not drift.
  Settings again;
  EXPECT_TRUE(LoadSettings(again, dir_));
  EXPECT_EQ(AllAsText(again), AllAsText(s));
}

TEST_F(SettingsFileTest, EveryItemSurvivesSaveAndLoad) {
  Settings s;
  // One text per item, in item order, each different from the item's default. A key that was not
  // saved would load as its default and show up in the comparison. The last one has quotes inside
  // the value, which must not be stripped.
  const char* texts[kSettingCount] = {
      "7",          "F",          "F",         "0",
      "9,555-0100", "-300",       ",,",        "**",
      "40000",      "F",          "ATS40.2=1", "1",
      "P",          "9999999999", "T",         "/usr/bin/pager-tool --quiet \"a b\""};
  for (int i = 1; i <= kSettingCount; ++i) ApplySettingText(s, i, texts[i - 1]);
  ASSERT_TRUE(SaveSettings(s, dir_).ok);
  Settings loaded;
  // The saved texts for these are F, so FALSE after the load can only have been read from the
  // file.
  loaded.DeluxeCallerID = loaded.Paging = loaded.SendTime = true;
  ASSERT_TRUE(LoadSettings(loaded, dir_));
  EXPECT_EQ(AllAsText(loaded), AllAsText(s));
}

TEST_F(SettingsFileTest, ExistenceIsOnlyAnExistenceTest) {
  std::ofstream(ProfilePath(dir_)).close();  // empty file
  Settings s;
  // True for a file of no bytes: the result tells that the profile exists, while the values all
  // come from the defaults.
  EXPECT_TRUE(LoadSettings(s, dir_));
  EXPECT_EQ(s.PagerNumber, "000-0000");
}

TEST_F(SettingsFileTest, SaveReportsFailureWithFileAndReason) {
  // A regular file in the place of the directory makes the save fail with ENOTDIR for any user,
  // root included, which a permission bit would not.
  const std::string notADir = dir_ + "/file";
  std::ofstream(notADir).close();
  Result r = SaveSettings(Settings{}, notADir);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(ProfilePath(notADir)), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(std::strerror(ENOTDIR)), std::string::npos) << r.error;
}

// A FIFO as TOLVANE.INI would hang a blocking read: it loads as defaults and
// a save is refused.
TEST_F(SettingsFileTest, FifoProfileLoadsDefaultsAndIsNotSaved) {
  // Nothing holds the other end, so a plain blocking open for reading would wait here for ever.
  ASSERT_EQ(::mkfifo(ProfilePath(dir_).c_str(), 0644), 0);
  Settings s;
  s.PagerNumber = "stale";
  SetStartValues(s);
  LoadSettings(s, dir_);
  EXPECT_EQ(s.PagerNumber, "000-0000");
  Result r = SaveSettings(s, dir_);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(ProfilePath(dir_)), std::string::npos) << r.error;
}

TEST_F(SettingsFileTest, FailedSaveKeepsTheOldProfile) {
  UseProfile("foreign.ini");
  const std::string before = ReadAll(ProfilePath(dir_));
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Lowers just the soft limit, which an ordinary process may raise again afterwards. The sixteen
  // keys take more than 100 bytes, so the write breaks off partway.
  small.rlim_cur = 100;
  // Has to come before setrlimit: by default SIGXFSZ kills the process, and when it is ignored the
  // write returns an error that SaveSettings can report. Limit and handler are put back before the
  // checks.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Result r = SaveSettings(Settings{}, dir_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(ReadAll(ProfilePath(dir_)), before);
}

TEST(SettingsPathTest, ProfilePath) {
  EXPECT_EQ(ProfilePath("/a/b"), "/a/b/TOLVANE.INI");
  // A directory that ends in a slash does not get a second one.
  EXPECT_EQ(ProfilePath("/a/b/"), "/a/b/TOLVANE.INI");
}

// One read of the profile gives the settings, whether it exists, and [Ports].
TEST_F(SettingsFileTest, OneReadGivesTheSettingsAndThePorts) {
  // Mixes three line ends, CR LF, a lone CR and a lone LF, and puts quotes around one device. Each
  // break must end its line, and the quotes are not part of the path.
  std::ofstream(ProfilePath(dir_))
      << "[Ports]\r\nCOM2=\"/dev/ttyACM0\"\rCOM7=/dev/ttyUSB1\n[Tolvane]\r\nPageWait=12\r\n";
  const Profile profile = ReadProfile(dir_);
  EXPECT_TRUE(profile.exists);
  EXPECT_FALSE(profile.tooLarge);
  Settings s;
  EXPECT_TRUE(LoadSettings(s, profile));
  EXPECT_EQ(s.PageWait, 12);
  const PortMap ports = LoadPortMap(profile);
  EXPECT_EQ(ports.devices, (std::map<int, std::string>{{2, "/dev/ttyACM0"}, {7, "/dev/ttyUSB1"}}));
  // The overload that takes a directory has to agree with the one that takes a profile already
  // read.
  EXPECT_EQ(LoadPortMap(dir_), ports);

  // A missing profile is told apart by ini holding no value, not by an empty IniFile.
  const Profile missing = ReadProfile(dir_ + "/none");
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.ini.has_value());
}

// The devices picked in Setup go to [Ports]; the sixteen keys of our section
// and every other line keep their form.
TEST_F(SettingsFileTest, SavePortMapWritesPortsAndKeepsTheRest) {
  const std::string path = ProfilePath(dir_);
  EXPECT_TRUE(SavePortMap(PortMap{}, dir_).ok);
  EXPECT_FALSE(fs::exists(path)) << "an empty map writes nothing";

  Settings s;
  ASSERT_TRUE(SaveSettings(s, dir_).ok);
  const std::string saved = ReadAll(path);
  // Appended after a save, so that everything in saved is text SavePortMap must leave untouched.
  // COM3 is already there with another device; COM2 is not.
  std::ofstream(path, std::ios::app) << "[Ports]\r\n; the USB modem\r\nCOM3=/dev/ttyS2\r\n";
  PortMap ports;
  ports.devices[2] = "/dev/serial/by-id/usb-Conexant_USB_Modem_24680246-if00";
  ports.devices[3] = "/dev/ttyACM0";
  const Result r = SavePortMap(ports, dir_);
  ASSERT_TRUE(r.ok) << r.error;
  // COM3 is replaced where it stood, under its comment, and COM2 is added behind it although its
  // number is lower.
  EXPECT_EQ(ReadAll(path), saved +
                               "[Ports]\r\n; the USB modem\r\nCOM3=/dev/ttyACM0\r\n"
                               "COM2=/dev/serial/by-id/usb-Conexant_USB_Modem_24680246-if00\r\n");
  EXPECT_EQ(LoadPortMap(dir_), ports);
  Settings reloaded;
  ASSERT_TRUE(LoadSettings(reloaded, dir_));
  EXPECT_EQ(AllAsText(reloaded), AllAsText(s));
}

// Setup writes what changed of [Ports]: a device taken away is the
// built-in port again after a reload, and an entry left as it was keeps its
// line as written.
TEST_F(SettingsFileTest, SavePortMapChangesTakesAwayWhatWasRemoved) {
  const std::string path = ProfilePath(dir_);
  std::ofstream(path, std::ios::binary) << "[Ports]\r\ncom2 = /dev/ttyACM0\r\nCOM5=/dev/ttyUSB0\r\n";
  const PortMap before = LoadPortMap(dir_);
  PortMap ports = before;
  ports.devices.erase(5);
  ports.devices[3] = "/dev/ttyACM1";
  ASSERT_TRUE(SavePortMapChanges(ports, before, dir_).ok);
  EXPECT_EQ(LoadPortMap(dir_), ports);
  EXPECT_EQ(DevicePathFor(LoadPortMap(dir_), 5), "/dev/ttyS4");
  EXPECT_EQ(ReadAll(path), "[Ports]\r\ncom2 = /dev/ttyACM0\r\nCOM5=\r\nCOM3=/dev/ttyACM1\r\n");
}

// The map read in one pass says what a lookup of each key COM1..COM255 says.
TEST(PortsTest, OnePassReadsWhatEachLookupWouldFind) {
  // Cases where a single pass could part from a lookup: repeated keys and sections, mixed case, an
  // empty value before a filled one, COM02 and COM1x, numbers outside 1 to 255, a key without "=",
  // and profiles with no [Ports] at all.
  const std::vector<std::string> files = {
      "[Ports]\r\nCOM2=/dev/ttyACM0\r\ncom2=/dev/second\r\nCoM3 = /dev/ttyUSB0 \r\n",
      "[Ports]\r\nCOM2=\r\nCOM2=/dev/later\r\nCOM4='/dev/quoted'\r\n",
      "[Ports]\r\nCOM02=/dev/x\r\nCOM0=/dev/y\r\nCOM256=/dev/z\r\nCOM255=/dev/last\r\nCOM1x=/dev/w\r\n",
      "[ports]\r\nCOM1=/dev/a\r\n[Other]\r\nCOM2=/dev/b\r\n[PORTS]\r\nCOM1=/dev/c\r\nCOM3=/dev/d\r\n",
      "[Ports]\r\n;COM1=/dev/commented\r\nCOM5\r\n COM6=/dev/e\rCOM7=/dev/f\n",
      "COM1=/dev/outside\r\n[Tolvane]\r\nCOM1=/dev/wrong\r\n",
  };
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    Profile profile;
    profile.ini = IniFile::Parse(text);
    std::map<int, std::string> expected;
    // The expected map comes from Get itself rather than from written-out results, so it follows
    // the INI rules if they change. An empty value counts as no device.
    for (int n = 1; n <= 255; ++n) {
      std::optional<std::string> v = profile.ini->Get(kPortsSection, "COM" + std::to_string(n));
      if (v && !v->empty()) expected[n] = *v;
    }
    EXPECT_EQ(LoadPortMap(profile).devices, expected);
  }
}

TEST(PortsTest, DevicePathFor) {
  PortMap ports;
  ports.devices[2] = "/dev/ttyACM0";
  EXPECT_EQ(DevicePathFor(ports, 2), "/dev/ttyACM0");
  // Without an entry in the map, COMn is /dev/ttyS(n-1), so COM1 is ttyS0 and COM4 is ttyS3.
  // Numbers below 1 have no device.
  EXPECT_EQ(DevicePathFor(ports, 1), "/dev/ttyS0");
  EXPECT_EQ(DevicePathFor(ports, 4), "/dev/ttyS3");
  EXPECT_EQ(DevicePathFor(ports, 0), "");
  EXPECT_EQ(DevicePathFor(ports, -3), "");
}

// The serial devices of a made-up /dev: the stable names first, then USB
// modems, USB adapters and the built-in ports that answer as real ones, in
// numeric order; other devices never.
TEST_F(SettingsFileTest, ListSerialDevicesInTheOrderToTryThem) {
  const std::string dev = dir_ + "/dev";
  fs::create_directories(dev + "/serial/by-id");
  // ttyS10 and ttyUSB10 tell numeric order from text order, where they would come before ttyS2 and
  // ttyUSB2. ttySX, ttyACM and ttyUSB0x lack a clean number at the end and are left out.
  for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyS3", "ttyACM1", "ttyACM0", "ttyUSB10",
                           "ttyUSB2", "tty0", "tty1", "ttyprintk", "null", "ttySX", "ttyACM", "ttyUSB0x"})
    std::ofstream(dev + "/" + name) << "";
  fs::create_symlink("../../ttyACM0", dev + "/serial/by-id/usb-Conexant_USB_Modem-if00");
  fs::create_symlink("../../ttyUSB2", dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0");
  std::vector<std::string> probed;
  // ttyS0, ttyS2 and ttyS3 exist but do not answer as real, so they are asked and then dropped.
  const std::set<std::string> real = {dev + "/ttyS1", dev + "/ttyS10"};
  auto probe = [&](const std::string& path) {
    probed.push_back(path);
    return real.count(path) != 0;
  };
  // A device with a stable name is listed twice, once by its link and once by its own name:
  // ttyACM0 and ttyUSB2 both appear again.
  const std::vector<std::string> expected = {
      dev + "/serial/by-id/usb-Conexant_USB_Modem-if00",
      dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0",
      dev + "/ttyACM0",
      dev + "/ttyACM1",
      dev + "/ttyUSB2",
      dev + "/ttyUSB10",
      dev + "/ttyS1",
      dev + "/ttyS10",
  };
  EXPECT_EQ(ListSerialDevices(dev, probe), expected);
  // Only the built-in ports are asked; USB devices are real by being there.
  EXPECT_EQ(probed, (std::vector<std::string>{dev + "/ttyS0", dev + "/ttyS1", dev + "/ttyS2", dev + "/ttyS3",
                                              dev + "/ttyS10"}));
  EXPECT_TRUE(ListSerialDevices(dir_ + "/no-such-dev", probe).empty());
}

// A by-id name that holds a line feed or a carriage return is not offered:
// [Ports] would keep it cut at the break.
TEST_F(SettingsFileTest, ADeviceNameWithALineBreakIsNotListed) {
  const std::string dev = dir_ + "/dev";
  fs::create_directories(dev + "/serial/by-id");
  std::ofstream(dev + "/ttyACM0") << "";
  for (const char* name : {"usb-Good_Modem-if00", "usb-Evil\nModem-if00", "usb-Evil\rModem-if01"})
    fs::create_symlink("../../ttyACM0", dev + "/serial/by-id/" + name);
  // Refuses everything, yet the by-id link and ttyACM0 are still listed, since neither kind is put
  // to the probe.
  auto probe = [](const std::string&) { return false; };
  std::vector<std::string> unlisted;
  EXPECT_EQ(ListSerialDevices(dev, probe, &unlisted),
            (std::vector<std::string>{dev + "/serial/by-id/usb-Good_Modem-if00", dev + "/ttyACM0"}));
  // The names left out are handed back through the optional third argument, so that a caller can
  // report them.
  EXPECT_EQ(unlisted.size(), 2u);
}

// The real probe: a file or a pseudo-terminal is no serial port with
// hardware behind it, and a missing device is none either.
TEST_F(SettingsFileTest, IsRealSerialPortRefusesWhatIsNoSerialPort) {
  // Named like a built-in port, so a check that went by the name alone would accept it.
  const std::string file = dir_ + "/ttyS0";
  std::ofstream(file) << "not a port";
  EXPECT_FALSE(IsRealSerialPort(file));
  EXPECT_FALSE(IsRealSerialPort(dir_ + "/ttyS9"));
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  EXPECT_FALSE(IsRealSerialPort(name)) << name;
  ::close(slave);
  ::close(master);
}

// A port that its user holds exclusively (as Tolvane holds its own Caller ID
// modem) cannot be opened by anyone else, and is a real port all the same.
TEST_F(SettingsFileTest, AnExclusivelyHeldPortCountsAsReal) {
  // The test needs root, as the child below has to change its user.
  if (geteuid() != 0) GTEST_SKIP() << "root makes the device open to the other user";
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // Opens the permissions to all, so that what stops the child is the exclusive hold and not the
  // file mode.
  ASSERT_EQ(chmod(name, 0666), 0);
  ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
  // A child process, because giving up root cannot be undone and would affect the tests that
  // follow.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: after setuid the process no longer has the right to change it. 100
    // keeps a failed switch apart from the probe's answers, 0 for real and 1 for not.
    if (setgid(23456) != 0 || setuid(23456) != 0) _exit(100);
    // _exit skips the exit handlers and buffered output copied from the parent, which would
    // otherwise run or print twice.
    _exit(IsRealSerialPort(name) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace tolvane
