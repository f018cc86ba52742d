// A taken call and a ring as plain records, and the listeners they are
// handed to. The poll takes a call once and hands its record once to every
// listener in the order they were added; the Caller ID modem's ring is handed
// the same way. A listener gets a copy of nothing it could change: it reads
// the record and returns at once. It must not block (a slow output queues its
// own work), open a box, or recognise a call by its text or its address.
//
// Where a listener goes: the window adds its own when it is attached
// (src/window/ui/main_window.cpp); outputs that run with and without a window
// are added in the one place both programs are wired, CallProgram::Wire
// (src/program/call_program.cpp).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "callerid/call_report.h"
#include "callerid/caller_lists.h"

namespace tolvane {

struct CallFields;

// What the program does with a call when it is taken. A page's result comes
// later, on the page delay's timer, as a PageRecord naming the call.
enum class CallAction {
  Shown,         // shown and logged, paging off
  PagePending,   // the page delay runs
  Paged,         // the pager was dialed
  Ignored,       // an ignore number: no page
  PageFailed,    // the paging port could not be opened or set up
  Blocked,       // on the block list: answered and hung up, never paged
  PageReplaced,  // a later call came during the delay and was paged instead
};

// "shown", "page pending", "paged", "ignored", "page failed", "blocked",
// "page replaced": the words the history and its export use.
const char* CallActionText(CallAction action);

struct CallRecord {
  // As the modem sent them (empty when it sent none): "MMDD" and "HHMM".
  std::string date;
  std::string time;
  // The moment the poll took the call, by the local clock.
  std::time_t takenAt = 0;
  // The date and time the report shows: the modem's, or the local clock's
  // where the modem sent none.
  std::string shownDate;
  std::string shownTime;
  // As received, without line ends and trailing blanks.
  std::string number;
  std::string name;
  // As the report shows them, marks substituted ("<Private Call>").
  std::string shownNumber;
  std::string shownName;
  // The user's own name for the number; empty when it has none.
  std::string givenName;
  CallMark numberMark = CallMark::None;
  CallMark nameMark = CallMark::None;
  // The call's own mark (CallMarks::call): whether it was private or
  // unavailable.
  CallMark callMark = CallMark::None;
  int port = 0;  // the Caller ID modem's COM number; 0 for a call from an NCID server
  // The line's label where it is not the port's "COM<n>": the LINE an NCID
  // server gave the call (client mode). See LineLabel.
  std::string line;
  // The line of the call log, exactly as the service's fields made it.
  std::string reportLine;
  // The line of the status pane and the notification: the report line with
  // the user's name for the number in place of the service's name, and
  // "(blocked)" at the end of a blocked call's.
  std::string statusLine;
  CallAction action = CallAction::Shown;
  // The calls taken so far, this one included: what a later PageRecord
  // names the call by.
  uint32_t serial = 0;
};

// The line to show for a call: its status line, or its report line for a
// record made without one.
inline const std::string& ShownLine(const CallRecord& call) {
  return call.statusLine.empty() ? call.reportLine : call.statusLine;
}

// A number the service withheld, in words: "Private number" (marked P),
// "Number unavailable" (marked O); "" for a number it gave.
std::string WithheldNumberWords(const CallRecord& call);
// The caller's number as a person reads it: "(123) 456-7890", a withheld
// one in words, never the stand-in digits the report pages with.
std::string CallerNumberText(const CallRecord& call);
// Who called: the user's name for the number, else the service's name
// (never the marks it stands in for), else the number as CallerNumberText
// gives it.
std::string CallerTitle(const CallRecord& call);

// The end of a page delay: what became of the call it was for.
struct PageRecord {
  uint32_t call = 0;  // CallRecord::serial
  CallAction action = CallAction::Paged;
};

// Rings come about every 6 s (2 s on, 4 s off); a gap this long or longer
// is the end of a ringing.
constexpr int kRingStopMs = 8000;

struct RingRecord {
  int port = 0;  // the Caller ID modem's COM number; 0 for a ring from an NCID server
  // The ring's number within its ringing, counted once for every listener:
  // the first ring of a call is 1, the one after the Caller ID data 2.
  uint32_t count = 0;
  std::time_t at = 0;  // by the local clock
  std::string line;    // as CallRecord::line
};

// What names the line of a call or ring to whoever sees it: "COM2" for the
// Caller ID modem's port, the NCID server's LINE for a call from one, empty
// for neither.
std::string LineLabel(int port, const std::string& line);
inline std::string LineLabel(const CallRecord& call) { return LineLabel(call.port, call.line); }
inline std::string LineLabel(const RingRecord& ring) { return LineLabel(ring.port, ring.line); }

// "2026-03-21T14:05:00+01:00": the local time of t with its UTC offset.
std::string IsoLocalTime(std::time_t t);

// A taken call as its record, and the copies a page of it dials.
struct MadeCall {
  CallRecord record;
  std::string pageNumber;
  std::string pageTime;
};
// The one place a call's record is decided: from its fields as the parser
// left them, its marks (and so whether it was private or unavailable), the
// user's name for its number, whether it is blocked (its action: Blocked,
// else PagePending with Paging, else Shown), the date and time it shows
// (localClock, "MMDDHHMM", where the modem sent none) and every line it
// shows. serial, takenAt and port are the taker's to fill in.
MadeCall MakeCallRecord(const CallFields& received, const Settings& settings, const Callers& callers,
                        std::string_view localClock);

// The number of a call for its line's menu: its shown digits and its mark.
CallLineNumber NumberOfCall(const CallRecord& call);

struct CallEvents {
  std::vector<std::function<void(const CallRecord&)>> onCall;
  std::vector<std::function<void(const RingRecord&)>> onRing;
  std::vector<std::function<void(const PageRecord&)>> onPage;
  // A call of an NCID server's call log, sent when this program connected
  // (client mode): for a history to keep if it has not got it yet. It is no
  // new call: nothing else hears of it.
  std::vector<std::function<void(const CallRecord&)>> onLogCall;

  void Call(const CallRecord& record) const {
    for (const auto& listener : onCall) listener(record);
  }
  void Ring(const RingRecord& record) const {
    for (const auto& listener : onRing) listener(record);
  }
  void Page(const PageRecord& record) const {
    for (const auto& listener : onPage) listener(record);
  }
  void LogCall(const CallRecord& record) const {
    for (const auto& listener : onLogCall) listener(record);
  }
};

}  // namespace tolvane
