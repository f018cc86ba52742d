// The sixteen settings: one table drives loading, saving and the Setup list.
#include "settings/settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/ini.h"

namespace tolvane {

namespace {

constexpr const char* kIgnoreNumberDescription =
    "Do not page when this area code and number are received.  Enter digits only, no spaces or symbols.";

const std::array<SettingItem, kSettingCount> kTable = {{
    {"CallerIDPort", "This is the COM port number of the modem that supports Caller ID.", "2",
     SettingKind::Integer, 0},
    {"DeluxeCallerID",
     "TRUE if your Caller ID system gives names as well as numbers.  FALSE if numbers only.", "TRUE",
     SettingKind::Boolean, 0},
    {"Paging",
     "TRUE if you want to be paged for any incoming call.  FALSE if you do not want to use a pager.", "TRUE",
     SettingKind::Boolean, 0},
    {"PagePort", "This is the COM port number of the modem to be used for outgoing pager calls.", "3",
     SettingKind::Integer, 0},
    {"PagerNumber",
     "This is the phone number of your pager.  Add a \"9,\" to the string if required for an outside line.",
     "000-0000", SettingKind::Text, 20},
    {"PageWait",
     "This is the time in seconds to wait after receiving a call before paging.  If the same modem is used "
     "for both CallerID and pages, set this to at least 60.  Set to 200 or more if an answering machine is "
     "also connected.",
     "5", SettingKind::Integer, 0},
    {"PagerPrefix",
     "This is the modem dial string that follows your pager number to have the modem wait while the phone "
     "rings.  Most pager services will answer within 4 pauses (about 8 seconds).",
     ",,,,", SettingKind::Text, 20},
    {"PagerSuffix",
     "This is the string that tells your pager service to send the page, this is usually the # (pound) key.",
     "#", SettingKind::Text, 20},
    {"PageCharWait",
     "This is the time in milli-seconds to wait for each character in the paging string.  Decrease to "
     "hangup faster after a page, increase if pages are incomplete.",
     "750", SettingKind::Integer, 0},
    {"SendTime",
     "TRUE if you want to add the time of the call to the end of the number when you are paged.  FALSE if "
     "you only want the caller's number sent.",
     "TRUE", SettingKind::Boolean, 0},
    {"ModemSetup", "Setup string to enable Caller ID.  AT#CID=1 and ATS40.2=1 are common examples.",
     "AT#CID=1", SettingKind::Text, 50},
    {"IgnoreNumber#1", kIgnoreNumberDescription, "", SettingKind::Text, 20},
    {"IgnoreNumber#2", kIgnoreNumberDescription, "", SettingKind::Text, 20},
    {"IgnoreNumber#3", kIgnoreNumberDescription, "", SettingKind::Text, 20},
    {"SharePageModem",
     "This allows you to share the paging modem with another running program.  TRUE if you want to close a "
     "program before paging and restart it after the page is complete."
     "                                "  // 32 spaces
     "FALSE if no other programs will use paging modem.",
     "FALSE", SettingKind::Boolean, 0},
    {"SharedEXEFileName",
     "When sharing the paging modem:  Close this program, do the page, then restart this program.  Give the "
     "program's EXE filename.",
     "", SettingKind::Text, 256},
}};

// Where each item's value lives (for a Settings or a const Settings).
template <typename S>
auto TextTarget(S& s, int item) -> decltype(&s.PagerNumber) {
  switch (item) {
    case 5:
      return &s.PagerNumber;
    case 7:
      return &s.PagerPrefix;
    case 8:
      return &s.PagerSuffix;
    case 11:
      return &s.ModemSetup;
    case 12:
      return &s.IgnoreNumber1;
    case 13:
      return &s.IgnoreNumber2;
    case 14:
      return &s.IgnoreNumber3;
    case 16:
      return &s.SharedEXEFileName;
    default:
      return nullptr;
  }
}

template <typename S>
auto IntegerTarget(S& s, int item) -> decltype(&s.PageWait) {
  switch (item) {
    case 1:
      return &s.CallerIDPort;
    case 4:
      return &s.PagePort;
    case 6:
      return &s.PageWait;
    case 9:
      return &s.PageCharWait;
    default:
      return nullptr;
  }
}

template <typename S>
auto BooleanTarget(S& s, int item) -> decltype(&s.Paging) {
  switch (item) {
    case 2:
      return &s.DeluxeCallerID;
    case 3:
      return &s.Paging;
    case 10:
      return &s.SendTime;
    case 15:
      return &s.SharePageModem;
    default:
      return nullptr;
  }
}

// Setting texts are C text of at most 99 characters, whatever their source.
std::string_view AsReadText(std::string_view text) {
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return text.substr(0, kSettingReadCapacity - 1);
}

}  // namespace

const std::array<SettingItem, kSettingCount>& SettingsTable() { return kTable; }

void SetStartValues(Settings& s) {
  s.DeluxeCallerID = true;
  s.Paging = true;
  s.SendTime = true;
  s.SharePageModem = false;
}

int16_t IntegerValueOfText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic wraps, so the low 16 bits come out right however
  // many digits there are.
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  }
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

void ApplySettingText(Settings& s, int item, std::string_view text) {
  if (item < 1 || item > kSettingCount) return;
  text = AsReadText(text);
  const SettingItem& it = kTable[static_cast<std::size_t>(item - 1)];
  switch (it.kind) {
    case SettingKind::Text:
      *TextTarget(s, item) = std::string(text.substr(0, it.capacity - 1));
      break;
    case SettingKind::Integer:
      *IntegerTarget(s, item) = IntegerValueOfText(text);
      break;
    case SettingKind::Boolean:
      // Only these four first characters say anything; "yes", "t", "" keep the value.
      if (!text.empty()) {
        char c = text.front();
        if (c == 'T' || c == '1') *BooleanTarget(s, item) = true;
        if (c == 'F' || c == '0') *BooleanTarget(s, item) = false;
      }
      break;
  }
}

std::string SettingAsText(const Settings& s, int item) {
  if (item < 1 || item > kSettingCount) return "";
  switch (kTable[static_cast<std::size_t>(item - 1)].kind) {
    case SettingKind::Text:
      return *TextTarget(s, item);
    case SettingKind::Integer: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%i", static_cast<int>(*IntegerTarget(s, item)));
      return buf;
    }
    case SettingKind::Boolean:
      return *BooleanTarget(s, item) ? "TRUE" : "FALSE";
  }
  return "";
}

std::string ProfilePath(const std::string& profileDir) {
  if (!profileDir.empty() && profileDir.back() == '/') return profileDir + kProfileFileName;
  return profileDir + "/" + kProfileFileName;
}

bool LoadSettings(Settings& s, const std::string& profileDir) {
  const std::string path = ProfilePath(profileDir);
  std::optional<IniFile> file = IniFile::Load(path);
  for (int item = 1; item <= kSettingCount; ++item) {
    const SettingItem& it = kTable[static_cast<std::size_t>(item - 1)];
    std::string text = file ? file->GetOr(kProfileSection, it.key, it.defaultText) : it.defaultText;
    ApplySettingText(s, item, text);
  }
  // Only whether the file is there: an unreadable profile still counts as
  // a set-up program.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

SaveResult SaveSettings(const Settings& s, const std::string& profileDir) {
  std::vector<std::pair<std::string, std::string>> keyValues;
  keyValues.reserve(kSettingCount);
  for (int item = 1; item <= kSettingCount; ++item) {
    keyValues.emplace_back(kTable[static_cast<std::size_t>(item - 1)].key, SettingAsText(s, item));
  }
  IniWriteResult w = WriteProfileStrings(ProfilePath(profileDir), kProfileSection, keyValues);
  SaveResult r;
  r.ok = w.ok;
  r.error = w.error;
  return r;
}

}  // namespace tolvane
