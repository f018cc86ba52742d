// The sixteen settings, their table, and the profile file TOLVANE.INI.
//
// Loading never fails: a missing file or key gives the default text, and so
// does a profile over 1 MB, which is not read at all (ProfileTooLargeText says
// so to the user) and never rewritten. Saving reports whether every key
// reached the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/ini.h"

namespace tolvane {

constexpr const char* kProfileFileName = "TOLVANE.INI";
constexpr const char* kProfileSection = "Tolvane";
constexpr int kSettingCount = 16;
constexpr std::size_t kSettingReadCapacity = 100;  // at most 99 characters from any source

enum class SettingKind : int16_t { Text = 1, Integer = 2, Boolean = 3 };

// Values, named by their keys. Integers are 16-bit, signed as shown and saved;
// PageCharWait is used as an unsigned period (PageCharWaitMs()). A new
// Settings holds the defaults, which the table (SettingsTable) alone gives.
struct Settings {
  Settings();

  int16_t CallerIDPort{};
  bool DeluxeCallerID{};
  bool Paging{};
  int16_t PagePort{};
  std::string PagerNumber;
  int16_t PageWait{};
  std::string PagerPrefix;
  std::string PagerSuffix;
  int16_t PageCharWait{};
  bool SendTime{};
  std::string ModemSetup;
  std::string IgnoreNumber1;  // key "IgnoreNumber#1"
  std::string IgnoreNumber2;
  std::string IgnoreNumber3;
  bool SharePageModem{};
  std::string SharedEXEFileName;

  uint16_t PageCharWaitMs() const { return static_cast<uint16_t>(PageCharWait); }
  bool operator==(const Settings&) const = default;
};

// The member of Settings that an item's value lives in; its type goes with
// the item's kind (text: std::string, integer: int16_t, boolean: bool).
using SettingTarget = std::variant<std::string Settings::*, int16_t Settings::*, bool Settings::*>;

struct SettingItem {
  const char* key;
  const char* description;
  const char* defaultText;
  SettingKind kind;
  std::size_t capacity;  // text items: bytes with terminator; 0 otherwise
  SettingTarget target;
};

// Items 1..16 in table order (index 0 is item 1).
const std::array<SettingItem, kSettingCount>& SettingsTable();
// The item (1..16) whose value lives in member; 0 for none.
int ItemOf(SettingTarget member);

// The start values before the first load (the booleans that a load can keep).
void SetStartValues(Settings& s);

// The profile file as one read found it, for every section's reader alike:
// one read per start or reload (start-up, Reset Modem, Setup OK, SIGHUP; the
// program keeps it as app.profile), and one for Setup's Cancel.
struct Profile {
  bool exists = false;    // a file stands under the name
  bool tooLarge = false;  // over kIniSizeLimit, so not read: defaults
  std::optional<IniFile> ini;
  std::string dir;  // the profile directory it was read from; "" for one made of text
};
Profile ReadProfile(const std::string& profileDir);

// Reads all sixteen items from the profile file in profileDir. Returns whether
// the file exists.
bool LoadSettings(Settings& s, const std::string& profileDir);
// The same from a profile already read.
bool LoadSettings(Settings& s, const Profile& profile);
// The box text for a profile that was too large to read.
std::string ProfileTooLargeText(const std::string& profileDir);

// Writes all sixteen items; other sections and lines of the file are kept.
Result SaveSettings(const Settings& s, const std::string& profileDir);
// What a box says when a save failed: where, and why.
std::string SaveFailureText(const Result& failed, const std::string& profileDir);

// The one yes/no rule of every section of the profile: a text whose first
// character is 'T' or '1' says yes, 'F' or '0' no; anything else ("yes",
// "true", "f", nothing) says nothing, and what is read keeps its value (its
// default).
std::optional<bool> YesNoOf(std::string_view text);
// The same for a value that says nothing: byDefault.
inline bool YesNoOr(std::string_view text, bool byDefault) { return YesNoOf(text).value_or(byDefault); }

// item is 1..16; out-of-range items are ignored / give "".
void ApplySettingText(Settings& s, int item, std::string_view text);
std::string SettingAsText(const Settings& s, int item);

// The integer value of a text: leading blanks and tabs skipped, optional sign,
// digits up to the first non-digit, no digits gives 0, low 16 bits kept.
int16_t IntegerValueOfText(std::string_view text);

std::string ProfilePath(const std::string& profileDir);

}  // namespace tolvane
