// The user's own lists of callers in TOLVANE.INI: names for numbers (section
// [Names], one <digits>=<name> a line) and the block list (section [Block]:
// one number or prefix ending in '*' a line, and the switches Private=,
// Unavailable= and BlockHoldMs=). Numbers are compared by their digits, as
// the ignore numbers are, so a number written with or without the country
// code 1 is the same number.
//
// Exceptions that are never blocked are section [Allow], in the form of
// [Block] (numbers and prefixes, no switches).
//
// A phone book of thousands of names would take the profile past its 1 MB
// limit, and a profile that large is refused as a whole. So the lists also
// live in a file of their own beside it, PHONEBOOK.INI (the same three
// sections, read up to kPhoneBookSizeLimit): an entry is changed where it
// is listed; a new one goes to TOLVANE.INI while that is smaller than
// kProfileListsBudget and to PHONEBOOK.INI after that; an import always goes
// to PHONEBOOK.INI. Where the two list the same number, the profile's name
// wins, as the first of two equal keys does.
//
// Loading never fails: a missing or unreadable profile gives empty lists
// (nothing named, nothing blocked). The edits report whether the file was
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
constexpr const char* kPhoneBookFileName = "PHONEBOOK.INI";
constexpr std::size_t kPhoneBookSizeLimit = 64u << 20;  // some 1.5 million entries
constexpr std::size_t kProfileListsBudget = 256 * 1024;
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
  std::vector<std::string> allowNumbers;   // [Allow]: never blocked
  std::vector<std::string> allowPrefixes;
  bool blockPrivate = false;      // Private=TRUE: calls marked P
  bool blockUnavailable = false;  // Unavailable=TRUE: calls marked O
  uint32_t blockHoldMs = kBlockHoldDefaultMs;
};

// The profile's lists and, for a profile read from a directory, those of
// the phone book beside it.
Callers LoadCallers(const Profile& profile);
Callers LoadCallers(const std::string& profileDir);
std::string PhoneBookPath(const std::string& profileDir);

// The user's name for number (as the service sent it); empty when none.
std::string GivenNameFor(const Callers& callers, std::string_view number);

// Whether a call is to be blocked: its number is on the list or starts with
// a listed prefix, or it is marked private or unavailable and that switch is
// on; an exception of [Allow] (IsAllowed) is never blocked, whatever else
// would match. privateCall and unavailableCall are the service's marks (P, O).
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
// Adds digits to [Block], unless the number is already on it; digits
// ending in '*' are a prefix.
Result AddBlockedNumber(const std::string& profileDir, std::string_view digits);
Result RemoveBlockedNumber(const std::string& profileDir, std::string_view digits);
// The same for the exceptions of [Allow].
Result AddAllowedNumber(const std::string& profileDir, std::string_view digits);
Result RemoveAllowedNumber(const std::string& profileDir, std::string_view digits);
// Sets Private= (private true) or Unavailable= of [Block] to TRUE, or with
// on false to FALSE.
Result BlockMarkedCalls(const std::string& profileDir, bool privateCalls, bool on = true);
// The switches of [Block] as Setup edits them, the hold kept within
// 0..kBlockHoldMaxMs.
Result SaveBlockSwitches(const std::string& profileDir, bool privateCalls, bool unavailableCalls,
                         uint32_t holdMs);

// The phone book as the window lists it: every name, block and exception
// of both files, the profile's first.
enum class PhoneBookList { Names, Block, Allow };
struct PhoneBookEntry {
  PhoneBookList list = PhoneBookList::Names;
  std::string number;  // as written, digits only; a prefix ends in '*'
  std::string name;    // the user's name (Names only)
  bool inProfile = false;
  bool operator==(const PhoneBookEntry&) const = default;
};
std::vector<PhoneBookEntry> ListPhoneBook(const std::string& profileDir);
// Adds the entry, or changes the name of a number already named. A Names
// entry with an empty name is removed.
Result SetPhoneBookEntry(const std::string& profileDir, PhoneBookList list, std::string_view number,
                         std::string_view name = {});
// Removes the number (or prefix) from that list, in both files.
Result RemovePhoneBookEntry(const std::string& profileDir, PhoneBookList list, std::string_view number);

// "name", "block", "allow": the first column of the CSV.
const char* PhoneBookListWord(PhoneBookList list);
// The entries as CSV: a header line "list,number,name", one line each, CR
// LF line ends, fields with a comma, a quote or a line end in quotes.
std::string PhoneBookCsv(const std::vector<PhoneBookEntry>& entries);
struct PhoneBookImport {
  Result result;
  std::size_t added = 0;    // new entries and changed names
  std::size_t skipped = 0;  // already listed as they are, or no entry at all
};
// Takes the rows of csv (as PhoneBookCsv writes them; the header line may
// be left out, and a row of two fields "number,name" is a name) into
// PHONEBOOK.INI in one write.
PhoneBookImport ImportPhoneBookCsv(const std::string& profileDir, std::string_view csv);

}  // namespace tolvane
