// The user's own lists of callers in TOLVANE.INI: names for numbers (section
// [Names], one <digits>=<name> a line), the block list (section [Block]:
// one number or prefix ending in '*' a line, and the switches Private=,
// Unavailable= and BlockHoldMs=) and the allow list (section [Allow]: numbers
// and prefixes as in [Block], never blocked). Numbers are compared by their digits, as
// the ignore numbers are, so a number written with or without the country
// code 1 is the same number.
//
// Loading never fails: a missing or unreadable profile gives empty lists
// (nothing named, nothing blocked). The edits report whether the profile was
// written, as the settings' save does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tolvane {

constexpr const char* kNamesSection = "Names";
constexpr const char* kBlockSection = "Block";
constexpr const char* kAllowSection = "Allow";
// A name for a number keeps at most this many characters, as a service's does.
constexpr std::size_t kGivenNameMax = 49;
constexpr uint32_t kBlockHoldDefaultMs = 1500;
// The hang-up must reach the modem, and its answer come back, within the 5 s
// the block waits for the modem: a longer hold would always end in a reset.
constexpr uint32_t kBlockHoldMaxMs = 4000;

struct Callers {
  // Comparable digits (number_digits.h) -> the user's name; the first line
  // of a number wins, as the first of two equal keys does.
  std::map<std::string, std::string> names;
  std::vector<std::string> blockNumbers;   // comparable digits
  std::vector<std::string> blockPrefixes;  // the digits before the '*'
  bool blockPrivate = false;               // Private=TRUE: calls marked P
  bool blockUnavailable = false;           // Unavailable=TRUE: calls marked O
  uint32_t blockHoldMs = kBlockHoldDefaultMs;
  std::vector<std::string> allowNumbers;   // comparable digits
  std::vector<std::string> allowPrefixes;  // the digits before the '*'
};

Callers LoadCallers(const Profile& profile);
Callers LoadCallers(const std::string& profileDir);

// The user's name for number (as the service sent it); empty when none.
std::string GivenNameFor(const Callers& callers, std::string_view number);

// Whether a call is to be blocked: its number is on the list or starts with
// a listed prefix, or it is marked private or unavailable and that switch is
// on. privateCall and unavailableCall are the service's marks (P, O). A
// number on the allow list (or under an allowed prefix) is never blocked,
// whatever else would match.
bool IsAllowed(const Callers& callers, std::string_view number);
bool IsBlocked(const Callers& callers, std::string_view number, bool privateCall, bool unavailableCall);

// The status pane's line of a call: the report line with givenName in place
// of the service's name (shownName, shown only with DeluxeCallerID), and
// "(blocked)" behind a blocked call's. Cut to the report's capacity before
// the "(blocked)", so that it always shows.
std::string StatusLineOf(std::string_view reportLine, std::string_view shownName, std::string_view givenName,
                         bool deluxeCallerId, bool blocked);

// The pieces of a call line, apart by two blanks as the report puts them:
// "Call: 03/21", "02:05 pm", the number, the name (when there is one).
// Empty for a line that is no call.
std::vector<std::string_view> CallLinePieces(std::string_view line);

// The number of a call line of the status pane or the call log ("Call: 03/21
// 02:05 pm  (123) 456-7890  JOHN DOE"): its digits, and whether its name says
// it was private or unavailable. Empty digits for a line that is no call.
struct CallLineNumber {
  std::string digits;
  bool privateCall = false;
  bool unavailableCall = false;
};
CallLineNumber NumberOfCallLine(std::string_view line);

// Writes <digits>=<name> into [Names] (an empty name takes the name away).
Result SaveGivenName(const std::string& profileDir, std::string_view digits, std::string_view name);
// Adds digits to [Block], unless the number is already on it.
Result AddBlockedNumber(const std::string& profileDir, std::string_view digits);
// Takes the number off [Block] (every line of it, with or without the
// country code 1); a prefix stays. Fine when it was not there.
Result RemoveBlockedNumber(const std::string& profileDir, std::string_view digits);
// The same for [Allow].
Result AddAllowedNumber(const std::string& profileDir, std::string_view digits);
Result RemoveAllowedNumber(const std::string& profileDir, std::string_view digits);
// Sets Private= (private true) or Unavailable= of [Block] to TRUE, or with
// on false to FALSE.
Result BlockMarkedCalls(const std::string& profileDir, bool privateCalls, bool on = true);

}  // namespace tolvane
