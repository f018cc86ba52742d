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
  int port = 0;  // the Caller ID modem's COM number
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

// The end of a page delay: what became of the call it was for.
struct PageRecord {
  uint32_t call = 0;  // CallRecord::serial
  CallAction action = CallAction::Paged;
};

struct RingRecord {
  int port = 0;        // the Caller ID modem's COM number
  uint32_t count = 0;  // rings since the last call was taken, this one included
  std::time_t at = 0;  // by the local clock
};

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

  void Call(const CallRecord& record) const {
    for (const auto& listener : onCall) listener(record);
  }
  void Ring(const RingRecord& record) const {
    for (const auto& listener : onRing) listener(record);
  }
  void Page(const PageRecord& record) const {
    for (const auto& listener : onPage) listener(record);
  }
};

}  // namespace tolvane
