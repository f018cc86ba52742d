// A taken call and a ring as plain records, and the listeners they are
// handed to. The poll takes a call once and hands its record once to every
// listener in the order they were added; the Caller ID modem's ring is handed
// the same way. A listener gets a copy of nothing it could change: it reads
// the record and returns at once. It must not block (a slow output queues its
// own work), open a box, or recognise a call by its text or its address.
//
// Where a listener goes: the window adds its own when it is attached
// (src/window/ui/main_window.cpp); outputs that run with and without a window
// are added where the program is wired (src/window/ui/main.cpp).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace tolvane {

struct CallFields;

// How the service marked a number or a name it did not give.
enum class CallMark : char { None = 0, OutOfArea = 'O', Private = 'P' };

// What the program does with a call when it is taken. A page's result comes
// later, on the page delay's timer.
enum class CallAction { Shown, PagePending };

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
  int port = 0;  // the Caller ID modem's COM number
  std::string reportLine;
  CallAction action = CallAction::Shown;
};

struct RingRecord {
  int port = 0;        // the Caller ID modem's COM number
  uint32_t count = 0;  // rings since the last call was taken, this one included
  std::time_t at = 0;  // by the local clock
};

// "2026-03-21T14:05:00+01:00": the local time of t with its UTC offset.
std::string IsoLocalTime(std::time_t t);

// The record of a call taken from fields (as the parser left them) and
// shown (the same call after the report marked it).
CallRecord MakeCallRecord(const CallFields& received, const CallFields& shown, std::string reportLine);

struct CallEvents {
  std::vector<std::function<void(const CallRecord&)>> onCall;
  std::vector<std::function<void(const RingRecord&)>> onRing;

  void Call(const CallRecord& record) const {
    for (const auto& listener : onCall) listener(record);
  }
  void Ring(const RingRecord& record) const {
    for (const auto& listener : onRing) listener(record);
  }
};

}  // namespace tolvane
