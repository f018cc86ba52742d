// The call report line: "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE".
#include "callerid/call_report.h"

#include <cstdio>

#include "callerid/caller_id.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

// Appends fmt, each "%c" taking the next character of field. Where the field
// is shorter than the format needs, the piece ends at the field's end: the
// layout is for a full field, and a short one (a seven-digit number, say)
// shows what it has and no stray punctuation behind it.
void AppendPiece(std::string& out, std::string_view fmt, std::string_view field) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 'c') {
      if (next >= field.size() || field[next] == '\0') return;
      out += field[next++];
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

}  // namespace

std::string FormatCallReport(CallFields& fields, const Settings& settings, std::string& pageNumber,
                             std::string& pageTime) {
  std::string line;
  AppendPiece(line, "Call: %c%c/%c%c", fields.date);

  const std::string& time = fields.time;
  pageTime = time.substr(0, kPageTimeCapacity - 1);
  const int minutes = IntegerValueOfText(time.size() > 2 ? std::string_view(time).substr(2) : "");
  const int hours =
      IntegerValueOfText(std::string_view(time).substr(0, std::min<std::size_t>(2, time.size())));
  // Hours up to 12 read as "am" (noon and hour 0 too) and only 13 and later
  // as "pm", less 12: the call log keeps the layout it always had.
  if (hours <= 12) {
    line += "  " + TwoDigits(hours) + ":" + TwoDigits(minutes) + " am";
  } else {
    line += "  " + TwoDigits(hours - 12) + ":" + TwoDigits(minutes) + " pm";
  }

  // The modem's marks for a withheld number become a name and a number of
  // their own, so the page (and an ignore number) can tell them apart.
  if (!fields.number.empty() && fields.number.front() == 'O') {
    fields.name = "<Unavailable>";
    fields.number = "0000000000";
  }
  if (!fields.number.empty() && fields.number.front() == 'P') {
    fields.name = "<Private Call>";
    fields.number = "9999999999";
  }

  AppendPiece(line, "  (%c%c%c) %c%c%c-%c%c%c%c  ", fields.number);
  pageNumber = fields.number.substr(0, kPageNumberCapacity - 1);

  if (settings.DeluxeCallerID) {
    std::string& name = fields.name;
    while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
    line += name;
  }
  if (line.size() > kCallLineCapacity - 1) line.resize(kCallLineCapacity - 1);
  return line;
}

}  // namespace tolvane
