// The Caller ID text parser: the modem's text, a line at a time, into calls.
//
// A call is the sequence of its lines: the same lines give the same calls
// however the reads cut them. A call is complete when it has what the
// service sends (see ParseModemText); a complete call stays in the fields
// with callReady until the call cycle takes it (as it becomes complete). A
// call that starts behind it (after a ring, or with a field it already had:
// a DATE, TIME or name line again, empty or not, or its number again) pushes
// it into waiting, and so does one that starts while it still waits for its
// name or for quiet, which goes out as it is: no call is ever lost,
// overwritten or mixed with the next. Nothing here fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct Settings;

constexpr std::size_t kCallFieldCapacity = 50;  // bytes with terminator
constexpr std::size_t kModemBlockMax = 1024;
// Calls that can wait to be taken. They wait only while a box holds the call
// cycle, so a real line never comes near it; line noise that forms calls
// faster than they are taken must not grow without end.
constexpr std::size_t kWaitingCallsMax = 64;
constexpr const char* kWaitingCallsFullText = "Too many calls waiting to be taken: a call was not kept";
// The longest line a Caller ID modem prints, its line feed included: four
// labelled fields on one line with values cut to fit their fields stay well
// inside it. A line the modem has not finished is never held back longer.
constexpr std::size_t kCallerIdLineMax = 256;

struct CallFields {
  // As the modem sent them, each with the line end it came with.
  std::string date;
  std::string time;
  std::string number;
  std::string name;
  // A complete call waits here for the poll.
  bool callReady = false;

  // What the parser keeps between the lines of a call.
  // How each field came (date, time, number, name): 0 it did not, higher
  // from a better label. A later line replaces a field unless the field came
  // from a better label (NMBR over DDN_NMBR over a MESG parameter).
  std::array<uint8_t, 4> rank{};
  // The kinds of label that came, one bit each: once the call is complete,
  // one of them again starts the next call.
  uint32_t seen = 0;
  // The call is complete: ready for the poll, or taken since.
  bool complete = false;
  // Lines of a complete call may still be on their way (a name behind the
  // number that completed it): until the modem has been quiet for
  // kCallSettleMs, a line with a label the call has not had is part of it.
  bool burstOpen = false;
  // The modem control is to start the wait for quiet (again) now.
  bool unsettled = false;
  // An unformatted message that has not all come yet.
  bool hexOpen = false;
  std::vector<uint8_t> hexBytes{};
  std::string hexPending{};  // an odd digit at the end of a wrapped line
  // Complete calls the poll has not taken yet, oldest first: a call that
  // started behind them moved them out of the fields. At most
  // kWaitingCallsMax: past that a call is not kept, and a notice says so.
  std::vector<CallFields> waiting{};
  // Lines for the status pane (a failed checksum, a message waiting),
  // oldest first; the modem control shows them and clears this.
  std::vector<std::string> notices{};

  bool operator==(const CallFields&) const = default;
};

// Parses one block of modem text (at most kModemBlockMax bytes, up to a NUL),
// its lines in order; a line ends at LF, CR, CR LF or LF CR. Returns true
// when the block held a ring line.
//
// A call is complete on its number and name with DeluxeCallerID (on its
// number alone without it), on a number marked "O" (out of area) or "P"
// (private), or as a whole unformatted message; or, holding a number or a
// name, when a ring comes or the modem falls quiet (SettleCall).
// A line that is the echo of a command (IsCommandEcho) is passed over.
bool ParseModemText(CallFields& fields, const Settings& settings, std::string_view block);
// One line of modem text (with its line end, as LineEndOf cut it) that is
// none of the program's own echo: the modem control's reader splits the
// modem's text once and hands each line here. Returns whether it was a
// ring line.
bool ParseModemLine(CallFields& fields, const Settings& settings, std::string_view line);

// The wait for quiet after the last Caller ID line.
constexpr uint32_t kCallSettleMs = 2000;
// The modem has been quiet for kCallSettleMs: a call that has a number or a
// name is complete without what did not come (a service without names, a
// name whose number never came, a message cut short), and the lines of a
// complete call have all come. Returns whether a call became ready.
bool SettleCall(CallFields& fields);

// The oldest complete call the poll has not taken, taken out (callReady
// cleared in the fields); nullopt when none waits. The call keeps its fields
// as they came; its waiting and notices are empty.
std::optional<CallFields> TakeReadyCall(CallFields& fields);
// A complete call waits for the poll: TakeReadyCall would take one.
inline bool HasReadyCall(const CallFields& fields) { return fields.callReady || !fields.waiting.empty(); }

// Whether a call waits for the poll.
bool CallWaiting(const CallFields& fields);

// Whether a line of modem text is the echo of a command the program sent.
bool IsCommandEcho(std::string_view line);
// Whether a line of modem text is the modem's ring: "RING" at its start
// (behind blanks or a stray CR), not four letters inside a value.
bool IsRingLine(std::string_view line);

// The end of the line that starts text: the offset just past its line end
// (LF, CR, CR LF or LF CR), or npos when it has none yet. A lone CR or LF at
// the very end of text ends the line; the reader that splits a stream keeps
// in mind that an LF or CR coming next is the second half of that line end.
std::size_t LineEndOf(std::string_view text);

}  // namespace tolvane
