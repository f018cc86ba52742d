// The one-line report of a ready call, and the copies kept for its page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

struct CallFields;
struct Settings;

// How the service marked a number or a name it did not give.
enum class CallMark : char { None = 0, OutOfArea = 'O', Private = 'P' };

// What a report shows as the name of a call so marked.
constexpr std::string_view kUnavailableName = "<Unavailable>";
constexpr std::string_view kPrivateName = "<Private Call>";

// The service's marks of one call, read from its number and name as they
// came. Every part of the program that asks whether a call was private or
// unavailable asks this.
struct CallMarks {
  // The number's first letter, "O" or "P" ("P", "PRIVATE", "OUT-OF-AREA").
  CallMark number = CallMark::None;
  // A name that is the lone letter.
  CallMark name = CallMark::None;
  // The call's own: the number's mark, or the name's where the number holds
  // no digits (a name marked "P" beside a real number withholds the name
  // only). Blocking and the call line's menu go by it.
  CallMark call = CallMark::None;
};
CallMarks MarksOf(std::string_view number, std::string_view name);
// The call's own mark of a number (as it came) with these marks.
CallMark CallMarkOf(std::string_view number, CallMark numberMark, CallMark nameMark);

constexpr std::size_t kCallLineCapacity = 100;
// The longest report line: the call log keeps a line and its CR LF in the
// 100-byte line it always had, and the status pane must show the very line
// the log keeps.
constexpr std::size_t kCallLineMax = kCallLineCapacity - 3;
constexpr std::size_t kPageNumberCapacity = 30;
constexpr std::size_t kPageTimeCapacity = 20;

// Builds the report line and changes the call to what it reports: the
// number and name of a call marked "O" (unavailable) or "P" (private) are
// substituted, and the name loses its line end. Sets pageNumber and pageTime
// (outputs). date and time are left as they were.
std::string MarkCallAndFormatReport(CallFields& fields, const Settings& settings, std::string& pageNumber,
                                    std::string& pageTime);

// A number as the report shows it: ten digits as "(123) 456-7890", eleven
// with the country code 1 as "1 (123) 456-7890", any other as it came.
std::string NumberPiece(std::string_view number);

// A call without DATE or TIME lines takes them from clock, "MMDDHHMM" (the
// local clock when the call is taken), and so does one whose date or time is
// no reading of a clock; fields that came as one are kept.
void FillMissingDateTime(CallFields& fields, std::string_view clock);
// Four digits of a real clock reading, line end and trailing blanks aside:
// MMDD with month 01-12 and day 01-31; hhmm with hour 00-23, minute 00-59.
bool IsClockDate(std::string_view date);
bool IsClockTime(std::string_view time);
// The local clock as "MMDDHHMM".
std::string LocalClockText();

}  // namespace tolvane
