// The call report line: "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE".
#include "callerid/call_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "callerid/caller_id.h"
#include "callerid/number_digits.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

// Appends fmt, each "%c" taking the next character of field (however many
// bytes it takes). Where the field
// is shorter than the format needs, the piece ends at the field's end: the
// layout is for a full field, and a short one (a seven-digit number, say)
// shows what it has and no stray punctuation behind it.
void AppendPiece(std::string& out, std::string_view fmt, std::string_view field) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 'c') {
      if (next >= field.size() || field[next] == '\0') return;
      const std::size_t n = std::max<std::size_t>(Utf8Length(field, next), 1);
      out.append(field.substr(next, n));
      next += n;
      ++i;
    } else {
      out += fmt[i];
    }
  }
}

// Hours and minutes print as whole numbers at least two digits wide; a
// mangled time can give anything a 16-bit value holds, sign included.
std::string TwoDigits(int value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02.0f", static_cast<double>(value));
  return buf;
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Ten digits in the North American layout, eleven that start with the
// country code 1 with it in front; any other number as it came, without its
// line end and trailing blanks, so no digit is lost and the report stays one
// line.
std::string NumberPiece(std::string_view number) {
  const std::string_view digits = TrimLineEnd(number);
  std::string piece;
  if (AllDigits(digits) && digits.size() == 10) {
    AppendPiece(piece, "(%c%c%c) %c%c%c-%c%c%c%c", digits);
  } else if (AllDigits(digits) && digits.size() == 11 && digits.front() == '1') {
    AppendPiece(piece, "1 (%c%c%c) %c%c%c-%c%c%c%c", digits.substr(1));
  } else {
    piece = digits;
  }
  return piece;
}

CallMarks MarksOf(std::string_view number, std::string_view name) {
  CallMarks marks;
  number = TrimLineEnd(number);
  name = TrimLineEnd(name);
  if (!number.empty() && (number.front() == 'O' || number.front() == 'P')) {
    marks.number = static_cast<CallMark>(number.front());
  }
  if (name == "O" || name == "P") marks.name = static_cast<CallMark>(name.front());
  marks.call = CallMarkOf(number, marks.number, marks.name);
  return marks;
}

CallMark CallMarkOf(std::string_view number, CallMark numberMark, CallMark nameMark) {
  if (numberMark != CallMark::None) return numberMark;
  return NumberDigits(number).empty() ? nameMark : CallMark::None;
}

bool IsClockDate(std::string_view date) {
  date = TrimLineEnd(date);
  if (date.size() != 4 || !AllDigits(date)) return false;
  const int month = (date[0] - '0') * 10 + (date[1] - '0');
  const int day = (date[2] - '0') * 10 + (date[3] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsClockTime(std::string_view time) {
  time = TrimLineEnd(time);
  if (time.size() != 4 || !AllDigits(time)) return false;
  const int hour = (time[0] - '0') * 10 + (time[1] - '0');
  const int minute = (time[2] - '0') * 10 + (time[3] - '0');
  return hour <= 23 && minute <= 59;
}

void FillMissingDateTime(CallFields& fields, std::string_view clock) {
  if (clock.size() < 8) return;
  // What is no reading of a clock ("905", "2560", a date of month 32) would
  // print as an impossible time: the local clock stands in, as for none.
  if (!IsClockDate(fields.date)) fields.date = std::string(clock.substr(0, 4));
  if (!IsClockTime(fields.time)) fields.time = std::string(clock.substr(4, 4));
}

std::string LocalClockText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min);
  return text;
}

std::string MarkCallAndFormatReport(CallFields& fields, const Settings& settings, std::string& pageNumber,
                                    std::string& pageTime) {
  std::string line;
  // The date as it came, but never its line end: a call is one line.
  AppendPiece(line, "Call: %c%c/%c%c", TrimLineEnd(fields.date));

  const std::string& time = fields.time;
  pageTime = time.substr(0, kPageTimeCapacity - 1);
  const int minutes = IntegerValueOfText(time.size() > 2 ? std::string_view(time).substr(2) : "");
  const int hours =
      IntegerValueOfText(std::string_view(time).substr(0, std::min<std::size_t>(2, time.size())));
  // A 12-hour clock: hour 0 is 12 am, hour 12 is 12 pm, 13 and later are
  // less 12 and pm. Anything else a mangled time gives prints as it is.
  if (hours == 0) {
    line += "  12:" + TwoDigits(minutes) + " am";
  } else if (hours < 12) {
    line += "  " + TwoDigits(hours) + ":" + TwoDigits(minutes) + " am";
  } else if (hours == 12) {
    line += "  12:" + TwoDigits(minutes) + " pm";
  } else {
    line += "  " + TwoDigits(hours - 12) + ":" + TwoDigits(minutes) + " pm";
  }

  // The modem's marks for a withheld number become a name and a number of
  // their own, so the page (and an ignore number) can tell them apart; a
  // name can carry the same marks.
  const CallMarks marks = MarksOf(fields.number, fields.name);
  if (marks.number == CallMark::OutOfArea) fields.number = "0000000000";
  if (marks.number == CallMark::Private) fields.number = "9999999999";
  const CallMark nameMark = marks.number != CallMark::None ? marks.number : marks.name;
  if (nameMark == CallMark::OutOfArea) fields.name = kUnavailableName;
  if (nameMark == CallMark::Private) fields.name = kPrivateName;

  // No number, no number piece: the name follows after the usual two blanks.
  line += "  ";
  if (!TrimLineEnd(fields.number).empty()) line += NumberPiece(fields.number) + "  ";
  pageNumber = fields.number.substr(0, kPageNumberCapacity - 1);

  if (settings.DeluxeCallerID) {
    // Name services pad names with blanks to fifteen characters; they go, as
    // the number's do.
    std::string& name = fields.name;
    while (!name.empty() && (name.back() == '\r' || name.back() == '\n' || name.back() == ' '))
      name.pop_back();
    line += name;
  }
  // The log keeps a byte a character: the capacity counts characters.
  return std::string(FirstCharacters(line, kCallLineMax));
}

}  // namespace tolvane
