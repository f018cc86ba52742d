// Start-up, shutdown and the timers that carry a call from its report to its
// page: the half-second poll, the page delay, the dial pacing and the two
// one-shot waits of the modem set-up.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "app/call_events.h"

namespace tolvane {

struct App;
struct CommCallbacks;
enum class TimerId : int;

// A call from an NCID server (client mode), its fields as a modem sends them:
// "MMDD", "HHMM", the number and name ("P", "O" for the marks).
struct ServerCall {
  std::string date;
  std::string time;
  std::string number;
  std::string name;
  std::string line;     // the server's LINE label; empty when it gave none
  bool hungUp = false;  // the server answered and hung up on it: a blocked call
};
// A new call from a server: through the same path as a modem's call (the
// status pane, the call log, every listener, the page), never answered here.
void ReportServerCall(App& app, const ServerCall& call);
// The record a call of a server's call log would have had, taken at takenAt
// (0: now), for the history; nothing is reported or logged.
CallRecord ServerLogRecord(App& app, const ServerCall& call, std::time_t takenAt);
// A server's ring on line, count its number within its ringing as the server
// counted it: the Ringing mark and every ring listener.
void ReportServerRing(App& app, const std::string& line, uint32_t count);

// Window creation: start values, the call log of an older release moved to
// the state directory (said in the status pane), settings, the Caller ID port (or the Setup
// command when there is no profile file), the poll timer. Returns whether the
// profile file exists.
bool StartUp(App& app);
// Moves a call log left in the profile directory by an older release to the
// state directory, if none is there yet, and says so (or why it could not)
// in the status pane.
void MoveOldCallLog(App& app);
// Marks the Setup indicator: the deferred part of start-up, once the window's
// controls exist.
void MarkSetupIndicator(App& app);
void ShutDown(App& app);

void OnTimer(App& app, TimerId id);
// A line feed arrived on the Caller ID port: its text is parsed, and a call
// it completes is reported at once, not at the next poll.
void OnCallerIdNotify(App& app);
// The port layer's callbacks for a program: a notification of the Caller ID
// port (a line feed arrived) and the loss of any port reach *app while app is
// set (not before the program has its App, nor after its shutdown).
CommCallbacks CallCycleCommCallbacks(App* const& app);
// Reports every complete call, oldest first, each once: the log line, the
// status pane, the listeners and, with Paging, its page delay. Returns
// whether it reported any.
bool ReportReadyCalls(App& app);
void Poll(App& app);
void PageDelayTick(App& app);
void DialPacingTick(App& app);

}  // namespace tolvane
