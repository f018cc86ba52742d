// The sixteen settings: one table drives loading, saving and the Setup list.
#include "settings/settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

constexpr const char* kIgnoreNumberDescription =
    "Do not page when this area code and number are received.  Enter digits only, no spaces or symbols.";

// A row's position is its item number less one, so a row put in the middle renumbers those after
// it. The number before the member is the capacity, one more than the characters kept: 20 keeps
// 19. It is 0 for integers and booleans.
constexpr std::array<SettingItem, kSettingCount> kTable = {{
    {"CallerIDPort", "This is the COM port number of the modem that supports Caller ID.", "2",
     SettingKind::Integer, 0, &Settings::CallerIDPort},
    {"DeluxeCallerID",
     "TRUE if your Caller ID system gives names as well as numbers.  FALSE if numbers only.", "TRUE",
     SettingKind::Boolean, 0, &Settings::DeluxeCallerID},
    {"Paging",
     "TRUE if you want to be paged for any incoming call.  FALSE if you do not want to use a pager.", "TRUE",
     SettingKind::Boolean, 0, &Settings::Paging},
    {"PagePort", "This is the COM port number of the modem to be used for outgoing pager calls.", "3",
     SettingKind::Integer, 0, &Settings::PagePort},
    {"PagerNumber",
     "This is the phone number of your pager.  Add a \"9,\" to the string if required for an outside line.",
     "000-0000", SettingKind::Text, 20, &Settings::PagerNumber},
    {"PageWait",
     "This is the time in seconds to wait after receiving a call before paging.  If the same modem is used "
     "for both CallerID and pages, set this to at least 60.  Set to 200 or more if an answering machine is "
     "also connected.",
     "5", SettingKind::Integer, 0, &Settings::PageWait},
    {"PagerPrefix",
     "This is the modem dial string that follows your pager number to have the modem wait while the phone "
     "rings.  Most pager services will answer within 4 pauses (about 8 seconds).",
     ",,,,", SettingKind::Text, 20, &Settings::PagerPrefix},
    {"PagerSuffix",
     "This is the string that tells your pager service to send the page, this is usually the # (pound) key.",
     "#", SettingKind::Text, 20, &Settings::PagerSuffix},
    {"PageCharWait",
     "This is the time in milli-seconds to wait for each character in the paging string.  Decrease to "
     "hangup faster after a page, increase if pages are incomplete.",
     "750", SettingKind::Integer, 0, &Settings::PageCharWait},
    {"SendTime",
     "TRUE if you want to add the time of the call to the end of the number when you are paged.  FALSE if "
     "you only want the caller's number sent.",
     "TRUE", SettingKind::Boolean, 0, &Settings::SendTime},
    {"ModemSetup",
     "Setup string to enable Caller ID.  AT#CID=1 and ATS40.2=1 are common examples; most modems made "
     "today take AT+VCID=1.",
     "AT#CID=1", SettingKind::Text, 50, &Settings::ModemSetup},
    {"IgnoreNumber#1", kIgnoreNumberDescription, "", SettingKind::Text, 20, &Settings::IgnoreNumber1},
    {"IgnoreNumber#2", kIgnoreNumberDescription, "", SettingKind::Text, 20, &Settings::IgnoreNumber2},
    {"IgnoreNumber#3", kIgnoreNumberDescription, "", SettingKind::Text, 20, &Settings::IgnoreNumber3},
    {"SharePageModem",
     "This allows you to share the paging modem with another running program.  TRUE if you want to close a "
     "program before paging and restart it after the page is complete."
     "                                "  // 32 spaces
     "FALSE if no other programs will use paging modem.",
     "FALSE", SettingKind::Boolean, 0, &Settings::SharePageModem},
    {"SharedEXEFileName",
     "When sharing the paging modem:  Close this program, do the page, then restart this program.  Give the "
     "program's EXE filename.",
     "", SettingKind::Text, 256, &Settings::SharedEXEFileName},
}};

// Each item's member has the type of its kind, so a value is never read or
// written through the wrong one.
constexpr bool TargetFitsKind(const SettingItem& item) {
  switch (item.kind) {
    case SettingKind::Text:
      // ApplySettingText passes capacity - 1 on as an unsigned count, so a capacity of 0 would
      // turn into a huge limit instead of none.
      return std::holds_alternative<std::string Settings::*>(item.target) && item.capacity > 0;
    case SettingKind::Integer:
      return std::holds_alternative<int16_t Settings::*>(item.target) && item.capacity == 0;
    case SettingKind::Boolean:
      return std::holds_alternative<bool Settings::*>(item.target) && item.capacity == 0;
  }
  // Reached by a kind that none of the cases names, which then fails the static_assert below.
  return false;
}

constexpr bool EveryTargetFitsItsKind() {
  for (const SettingItem& item : kTable) {
    if (!TargetFitsKind(item)) return false;
  }
  return true;
}
// Checked while compiling, so a row with the wrong member stops the build. SettingAsText relies on
// this when it takes whatever is neither text nor integer as a boolean.
static_assert(EveryTargetFitsItsKind(), "a settings item names a member of another kind");

// Setting texts are C text of at most 99 characters, whatever their source.
std::string_view AsReadText(std::string_view text) {
  // Cut at the NUL before counting, so that the limit applies to the part that is kept.
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // Counts characters, not bytes: a text with accented letters may be longer than the limit in
  // bytes, but is never cut inside a character.
  return FirstCharacters(text, kSettingReadCapacity - 1);
}

}  // namespace

const std::array<SettingItem, kSettingCount>& SettingsTable() { return kTable; }

// Finds the item number, counted from 1, of a member: &Settings::Paging gives 3. A member without
// a row gives 0, which ApplySettingText ignores and SettingAsText answers with an empty text.
int ItemOf(SettingTarget member) {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].target == member) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Defaults pass through the same parser as profile texts, so "2" becomes the port number 2. A
// boolean's default must begin with T, F, 1 or 0, since ApplySettingText would otherwise leave the
// member unset. The table is constexpr, so it is ready even for a Settings object built during
// static initialization.
Settings::Settings() {
  for (int item = 1; item <= kSettingCount; ++item) {
    ApplySettingText(*this, item, kTable[static_cast<std::size_t>(item - 1)].defaultText);
  }
}

// Sets the four booleans to the values their table defaults have. A later load leaves a boolean
// alone when its text is neither yes nor no, so what is set here is what such a text falls back
// to.
void SetStartValues(Settings& s) {
  s.DeluxeCallerID = true;
  s.Paging = true;
  s.SendTime = true;
  s.SharePageModem = false;
}

// Reads blanks, one optional sign, then digits up to the first other character: " 12abc" gives 12,
// while an empty text, "abc" and "+-5" give 0. Too large a number is not refused but wraps:
// "70000" gives 70000 - 65536 = 4464, and "40000" gives -25536.
int16_t IntegerValueOfText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The index moves past either sign, but only a minus sets negative.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic wraps, so the low 16 bits come out right however
  // many digits there are.
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  }
  // Negating as unsigned keeps the lowest value right: 32768 stays 32768 here and becomes -32768
  // in the cast.
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

std::optional<bool> YesNoOf(std::string_view text) {
  // Only these four first characters say anything.
  if (text.empty()) return std::nullopt;
  // Upper case only: "true" gives no answer, so the caller's default or the former value stands.
  const char c = text.front();
  if (c == 'T' || c == '1') return true;
  if (c == 'F' || c == '0') return false;
  return std::nullopt;
}

void ApplySettingText(Settings& s, int item, std::string_view text) {
  // Item numbers start at 1; any other number outside the table leaves s unchanged.
  if (item < 1 || item > kSettingCount) return;
  text = AsReadText(text);
  const SettingItem& it = kTable[static_cast<std::size_t>(item - 1)];
  if (auto asText = std::get_if<std::string Settings::*>(&it.target)) {
    // The item's own limit comes on top of the one in AsReadText, and the smaller wins: a pager
    // number keeps 19 characters, while the file name's capacity of 256 can't lift the general 99.
    s.*(*asText) = std::string(FirstCharacters(text, it.capacity - 1));
  } else if (auto integer = std::get_if<int16_t Settings::*>(&it.target)) {
    s.*(*integer) = IntegerValueOfText(text);
  } else if (auto boolean = std::get_if<bool Settings::*>(&it.target)) {
    // A text that is neither yes nor no keeps the value s already had, not the table's default.
    if (const std::optional<bool> yes = YesNoOf(text)) s.*(*boolean) = *yes;
  }
}

std::string SettingAsText(const Settings& s, int item) {
  if (item < 1 || item > kSettingCount) return "";
  const SettingTarget& target = kTable[static_cast<std::size_t>(item - 1)].target;
  if (auto text = std::get_if<std::string Settings::*>(&target)) return s.*(*text);
  if (auto integer = std::get_if<int16_t Settings::*>(&target)) {
    // The longest value, "-32768", takes 7 bytes with its terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%i", static_cast<int>(s.*(*integer)));
    return buf;
  }
  // Both words begin with a letter YesNoOf knows, so a saved boolean reads back the same.
  return s.*std::get<bool Settings::*>(target) ? "TRUE" : "FALSE";
}

std::string ProfilePath(const std::string& profileDir) { return FileIn(profileDir, kProfileFileName); }

Profile ReadProfile(const std::string& profileDir) {
  const std::string path = ProfilePath(profileDir);
  Profile p;
  p.dir = profileDir;
  IniRead read = ReadIniFile(path);
  p.tooLarge = read.status == IniReadStatus::TooLarge;
  // For any other status ini stays empty, which the loading functions take as a profile without
  // entries.
  if (read.status == IniReadStatus::Read) p.ini = std::move(read.file);
  // Only whether the file is there: an unreadable profile still counts as
  // a set-up program.
  struct stat st;
  p.exists = ::stat(path.c_str(), &st) == 0;
  return p;
}

// Applies every item, with the default text where the profile has no value. The result says
// whether the file exists, not whether it was read: an unreadable or too large profile gives the
// default texts and still true.
bool LoadSettings(Settings& s, const Profile& profile) {
  for (int item = 1; item <= kSettingCount; ++item) {
    const SettingItem& it = kTable[static_cast<std::size_t>(item - 1)];
    std::string text =
        profile.ini ? profile.ini->GetOr(kProfileSection, it.key, it.defaultText) : it.defaultText;
    ApplySettingText(s, item, text);
  }
  return profile.exists;
}

bool LoadSettings(Settings& s, const std::string& profileDir) {
  return LoadSettings(s, ReadProfile(profileDir));
}

std::string ProfileTooLargeText(const std::string& profileDir) {
  return ProfilePath(profileDir) +
         " is larger than 1 MB, far more than the settings take, so it was not read. It is left as it is; "
         "Tolvane runs with the default settings and will not save over it. Move the file away (or make it "
         "small) and start Tolvane again.";
}

std::string SaveFailureText(const Result& failed, const std::string& profileDir) {
  const std::string path = ProfilePath(profileDir);
  std::string text = "The settings could not be saved";
  // The path is added only when the error text doesn't name it already, so the box shows it once.
  if (failed.error.find(path) == std::string::npos) text += " to " + path;
  text += ".";
  if (!failed.error.empty()) text += "\n\n" + failed.error;
  return text;
}

// Hands over every item in table order in a single write, those still at their defaults included,
// so later changes to the table's defaults don't reach a profile saved this way.
Result SaveSettings(const Settings& s, const std::string& profileDir) {
  std::vector<std::pair<std::string, std::string>> keyValues;
  keyValues.reserve(kSettingCount);
  for (int item = 1; item <= kSettingCount; ++item) {
    keyValues.emplace_back(kTable[static_cast<std::size_t>(item - 1)].key, SettingAsText(s, item));
  }
  return WriteProfileStrings(ProfilePath(profileDir), kProfileSection, keyValues);
}

}  // namespace tolvane
