// The sixteen settings, their table, and the profile file TOLVANE.INI.
//
// Loading never fails: a missing file or key gives the default text. Saving
// reports whether every key reached the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

constexpr const char* kProfileFileName = "TOLVANE.INI";
constexpr const char* kProfileSection = "Tolvane";
constexpr int kSettingCount = 16;
constexpr std::size_t kSettingReadCapacity = 100;  // at most 99 characters from any source

enum class SettingKind : int16_t { Text = 1, Integer = 2, Boolean = 3 };

// Values, named by their keys. Integers are 16-bit, signed as shown and saved;
// PageCharWait is used as an unsigned period (PageCharWaitMs()).
struct Settings {
  int16_t CallerIDPort = 2;
  bool DeluxeCallerID = true;
  bool Paging = true;
  int16_t PagePort = 3;
  std::string PagerNumber = "000-0000";  // capacity 20
  int16_t PageWait = 5;
  std::string PagerPrefix = ",,,,";      // 20
  std::string PagerSuffix = "#";         // 20
  int16_t PageCharWait = 750;
  bool SendTime = true;
  std::string ModemSetup = "AT#CID=1";   // 50
  std::string IgnoreNumber1;             // 20, key "IgnoreNumber#1"
  std::string IgnoreNumber2;             // 20
  std::string IgnoreNumber3;             // 20
  bool SharePageModem = false;
  std::string SharedEXEFileName;         // 256

  uint16_t PageCharWaitMs() const { return static_cast<uint16_t>(PageCharWait); }
};

struct SettingItem {
  const char* key;
  const char* description;
  const char* defaultText;
  SettingKind kind;
  std::size_t capacity;  // text items: bytes with terminator; 0 otherwise
};

// Items 1..16 in table order (index 0 is item 1).
const std::array<SettingItem, kSettingCount>& SettingsTable();

// The start values before the first load (the booleans that a load can keep).
void SetStartValues(Settings& s);

// Reads all sixteen items from the profile file in profileDir. Returns whether
// the file exists.
bool LoadSettings(Settings& s, const std::string& profileDir);

struct SaveResult {
  bool ok = true;
  std::string error;  // what went wrong, for the user
};
// Writes all sixteen items; other sections and lines of the file are kept.
SaveResult SaveSettings(const Settings& s, const std::string& profileDir);

// item is 1..16; out-of-range items are ignored / give "".
void ApplySettingText(Settings& s, int item, std::string_view text);
std::string SettingAsText(const Settings& s, int item);

// The integer value of a text: leading blanks and tabs skipped, optional sign,
// digits up to the first non-digit, no digits gives 0, low 16 bits kept.
int16_t IntegerValueOfText(std::string_view text);

std::string ProfilePath(const std::string& profileDir);

}  // namespace tolvane
