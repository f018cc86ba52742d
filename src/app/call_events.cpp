/*
 * Turns the fields of a taken call into a finished record and puts parts of such records into
 * words for display. MakeCallRecord keeps two versions of the fields: the marks, the user's name
 * and the block decision come from the text as received, the report line from a copy with gaps
 * filled in. The display helpers work from what they are passed and keep no state; CallerTitle
 * falls back on CallerNumberText, which asks WithheldNumberWords before it formats digits.
 */
#include "app/call_events.h"

#include <string_view>

#include "callerid/call_report.h"
#include "callerid/caller_id.h"
#include "callerid/number_digits.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

std::string Trimmed(std::string_view text) { return std::string(TrimLineEnd(text)); }

}  // namespace

std::string WithheldNumberWords(const CallRecord& call) {
  // The call's own mark: the number's, or the name's where the number has
  // no digits; a record made without marks is read as the report reads it.
  CallMark mark = call.callMark != CallMark::None ? call.callMark : call.numberMark;
  if (mark == CallMark::None) mark = MarksOf(call.number, call.name).call;
  if (mark == CallMark::Private) return "Private number";
  if (mark == CallMark::OutOfArea) return "Number unavailable";
  return {};
}

std::string CallerNumberText(const CallRecord& call) {
  std::string words = WithheldNumberWords(call);
  if (!words.empty()) return words;
  return NumberPiece(call.shownNumber.empty() ? call.number : call.shownNumber);
}

std::string CallerTitle(const CallRecord& call) {
  if (!call.givenName.empty()) return call.givenName;
  const bool standIn = call.shownName == kPrivateName || call.shownName == kUnavailableName;
  if (!call.shownName.empty() && !standIn && call.nameMark == CallMark::None) return call.shownName;
  return CallerNumberText(call);
}

const char* CallActionText(CallAction action) {
  switch (action) {
    case CallAction::Shown:
      return "shown";
    case CallAction::PagePending:
      return "page pending";
    case CallAction::Paged:
      return "paged";
    case CallAction::Ignored:
      return "ignored";
    case CallAction::PageFailed:
      return "page failed";
    case CallAction::Blocked:
      return "blocked";
    case CallAction::PageReplaced:
      return "page replaced";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a new action
  // needs its own case or it reads as "shown".
  return "shown";
}

std::string LineLabel(int port, const std::string& line) {
  if (!line.empty()) return line;
  return port > 0 ? "COM" + std::to_string(port) : std::string();
}

std::string IsoLocalTime(std::time_t t) {
  // The offset printed below is the one in force at t, not now: a winter call written out in
  // summer keeps its winter offset.
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  char offset[16];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);
  // strftime's offset is "+0100"; ISO 8601's extended form wants "+01:00".
  const std::string_view z(offset);
  std::string out(stamp);
  out.append(z.substr(0, 3));
  out += ':';
  out.append(z.substr(3));
  return out;
}

MadeCall MakeCallRecord(const CallFields& received, const Settings& settings, const Callers& callers,
                        std::string_view localClock) {
  MadeCall made;
  CallRecord& r = made.record;
  CallFields shown = received;
  // A modem or service that sends no date or time: the moment the call is taken.
  FillMissingDateTime(shown, localClock);
  // Runs after the date and time are filled in, so the report line has them, and before the shown
  // fields are copied, since they are read from what this call leaves in the copy. It also sets
  // the page's number and time.
  r.reportLine = MarkCallAndFormatReport(shown, settings, made.pageNumber, made.pageTime);
  r.date = Trimmed(received.date);
  r.time = Trimmed(received.time);
  r.shownDate = Trimmed(shown.date);
  r.shownTime = Trimmed(shown.time);
  r.number = Trimmed(received.number);
  r.name = Trimmed(received.name);
  r.shownNumber = Trimmed(shown.number);
  r.shownName = Trimmed(shown.name);
  const CallMarks marks = MarksOf(received.number, received.name);
  r.numberMark = marks.number;
  r.nameMark = marks.name;
  r.callMark = marks.call;
  // Marked numbers are no numbers of anybody's.
  if (r.numberMark == CallMark::None) r.givenName = GivenNameFor(callers, r.number);
  const bool blocked =
      IsBlocked(callers, r.number, r.callMark == CallMark::Private, r.callMark == CallMark::OutOfArea);
  r.statusLine = StatusLineOf(r.reportLine, r.shownName, r.givenName, settings.DeluxeCallerID, blocked);
  // A block outranks Paging: with both, the action is Blocked and no page is pending.
  r.action = blocked ? CallAction::Blocked : settings.Paging ? CallAction::PagePending : CallAction::Shown;
  return made;
}

CallLineNumber NumberOfCall(const CallRecord& call) {
  CallLineNumber out;
  out.digits = NumberDigits(call.shownNumber);
  // callMark holds a single value, so at most one of these two flags is true; both are false for a
  // call without a mark.
  out.privateCall = call.callMark == CallMark::Private;
  out.unavailableCall = call.callMark == CallMark::OutOfArea;
  return out;
}

}  // namespace tolvane
