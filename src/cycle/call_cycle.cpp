#include "cycle/call_cycle.h"

#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/poll_sleep.h"
#include "callerid/call_report.h"
#include "calllog/call_log.h"
#include "modem/call_block.h"
#include "modem/modem_control.h"
#include "paging/page_decision.h"
#include "paging/pager_dialing.h"
#include "paging/sharing.h"
#include "platform/comm.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/timers.h"

namespace tolvane {

void MoveOldCallLog(App& app) {
  const CallLogMove move = MoveCallLog(app.profileDir, app.stateDir);
  if (move.outcome == CallLogMove::Outcome::kMoved) {
    app.screen.AppendStatus("Call log moved to " + CallLogPath(app.stateDir) + ".");
  } else if (move.outcome == CallLogMove::Outcome::kFailed) {
    app.screen.AppendStatus("Could not move the call log " + CallLogPath(app.profileDir) + " to " +
                            CallLogPath(app.stateDir) + ": " + move.error +
                            "; calls go on into the old log until a start can move it.");
    // Calls in two places would split the log: it stays where it is.
    app.stateDir = app.profileDir;
  } else if (!move.skipped.empty()) {
    app.screen.AppendStatus("The call log " + CallLogPath(app.profileDir) + " is not moved to " +
                            CallLogPath(app.stateDir) + ": " + move.skipped + ".");
  }
}

bool StartUp(App& app) {
  app.page.pageNumber.clear();
  app.call.callReady = false;
  app.page.pageDelayCount = 0;
  SetStartValues(app.settings);
  MoveOldCallLog(app);
  // One read of the profile for the settings, [Ports], [Names] and [Block],
  // kept for the other readers of the start.
  app.profile = ReadProfile(app.profileDir);
  const Profile& profile = app.profile;
  bool fileExists = LoadSettings(app.settings, profile);
  app.ports = LoadPortMap(profile);
  app.callers = LoadCallers(profile);
  // A profile too large to read runs on the defaults; it still counts as
  // there, so the first-start Setup (which could not save over it) stays shut.
  if (profile.tooLarge) {
    app.screen.MessageBox(ProfileTooLargeText(app.profileDir), "Error!", BoxButtons::Ok,
                          BoxIcon::Exclamation);
  }
  if (app.settings.PagePort == app.settings.CallerIDPort) app.settings.PagePort = 0;
  if (app.beforeModemOpen) app.beforeModemOpen(profile);
  if (fileExists && app.servers.on) {
    // Client mode: the calls come from the servers, and no modem is touched.
    // (A first start still asks for the settings: they say whether to page.)
  } else if (fileExists) {
    // An error box of the open comes up before the main window is shown.
    app.modem.callerIdPort = OpenCallerIdPort(app);
  } else {
    // First start: the Setup dialog opens as soon as the loop runs; the port
    // stays closed until its OK or Reset Modem.
    app.screen.PostCommand(Command::Setup);
  }
  app.poll = PollState{};
  app.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  return fileExists;
}

void MarkSetupIndicator(App& app) { ShowIndicator(app, Indicator::Setup); }

void ShutDown(App& app) {
  // A page being dialed is hung up; a closed sharing program is not started
  // again.
  HangUpAtClose(app);
  app.timers.KillTimer(TimerId::Poll);
  app.timers.KillTimer(TimerId::ModemReopen);
  app.timers.KillTimer(TimerId::CallSettle);
  app.timers.KillTimer(TimerId::SendAnswer);
  app.timers.KillTimer(TimerId::BlockHold);
  app.timers.KillTimer(TimerId::BlockAnswer);
  app.comm.CloseComm(app.modem.callerIdPort);
  app.modem.callerIdPort = kNoPort;
}

void OnTimer(App& app, TimerId id) {
  if (id != TimerId::Poll) StirPoll(app);
  switch (id) {
    case TimerId::Poll:
      Poll(app);
      break;
    case TimerId::PageDelay:
      PageDelayTick(app);
      break;
    case TimerId::DialPacing:
      DialPacingTick(app);
      break;
    case TimerId::ModemReset:
      ShowIndicator(app, Indicator::Setup);
      app.timers.KillTimer(TimerId::ModemReset);
      SetUpModem(app);
      app.timers.SetTimer(TimerId::ModemAnswer, kModemAnswerWaitMs);
      break;
    case TimerId::ModemAnswer:
      ShowIndicator(app, Indicator::Setup);
      app.timers.KillTimer(TimerId::ModemAnswer);
      CheckModemAndListen(app);
      break;
    case TimerId::ModemReopen:
      RetryLostModem(app);
      break;
    case TimerId::CallSettle:
      // The quiet ends: a call it completes is reported now, on this timer.
      SettleCallerIdCall(app);
      ReportReadyCalls(app);
      break;
    case TimerId::SendAnswer:
      EndSendAnswer(app);
      break;
    case TimerId::BlockHold:
      EndBlockHold(app);
      break;
    case TimerId::BlockAnswer:
      BlockAnswerMissed(app);
      break;
  }
}

namespace {

// Where a call came from: the Caller ID modem, or an NCID server's line
// (which decided itself whether to hang up on it).
struct CallOrigin {
  bool fromServer = false;
  bool hungUp = false;
  std::string line;
};

// A server's call is paged only through a paging modem of its own: client
// mode opens no Caller ID port to page through (PagePort 0), and says so
// once as it starts (kClientModePagingNotice), not at each call.
bool PagesServerCalls(const Settings& settings) { return settings.Paging && settings.PagePort != 0; }

// A server's call: blocked when the server hung up on it, and never by this
// program, which has no modem to answer it; with its line behind its shown
// line, so that with several servers the pane says which line rang.
void MarkServerCall(const App& app, CallRecord& record, const CallOrigin& origin) {
  record.port = 0;
  record.line = origin.line;
  record.action = origin.hungUp                    ? CallAction::Blocked
                  : PagesServerCalls(app.settings) ? CallAction::PagePending
                                                   : CallAction::Shown;
  record.statusLine = StatusLineOf(record.reportLine, record.shownName, record.givenName,
                                   app.settings.DeluxeCallerID, origin.hungUp);
  if (!origin.line.empty()) record.statusLine += " [" + origin.line + "]";
}

// One taken call: reported, logged, handed to the listeners and, with
// Paging, its page delay started; a blocked one answered and hung up instead
// of paged.
void ReportCall(App& app, const CallFields& call, const CallOrigin& origin = {}) {
  ++app.callsTaken;
  // Decided on the fields as the service sent them, before anything is asked
  // of the other program: a blocked call is never paged, so it is no reason
  // to close it.
  MadeCall made =
      MakeCallRecord(call, app.settings, app.callers, app.localClock ? app.localClock() : LocalClockText());
  CallRecord& record = made.record;
  if (origin.fromServer) MarkServerCall(app, record, origin);
  const bool blocked = record.action == CallAction::Blocked;
  const bool paging = origin.fromServer ? PagesServerCalls(app.settings) : app.settings.Paging;
  // Asked now so that the other program has the page delay to let go of the
  // port. Its error box keeps the loop running: a call parsed behind it waits
  // in the fields for a later tick, and this one was taken out already.
  if (paging && app.settings.SharePageModem && !blocked) CloseSharingProgram(app);

  // The transmit queue is emptied as the call is taken; what the modem sent
  // is Caller ID text still to be parsed, and stays.
  if (!origin.fromServer) app.comm.FlushComm(app.modem.callerIdPort, kTransmitQueue);

  app.callLine = record.reportLine;
  record.serial = app.callsTaken;
  record.takenAt = app.wallClock ? app.wallClock() : std::time(nullptr);
  if (!origin.fromServer) record.port = app.settings.CallerIDPort;

  // A blocked call leaves the copies of a page still to come as they were.
  if (!blocked || !paging) {
    app.page.pageNumber = std::move(made.pageNumber);
    app.page.pageTime = std::move(made.pageTime);
  }
  if (paging && !blocked) {
    // A call taken during an earlier delay starts the count again: only the
    // latest call is paged.
    if (app.page.delayRunning) app.events.Page({app.page.pageCall, CallAction::PageReplaced});
    app.page.delayRunning = true;
    app.page.pageCall = record.serial;
    app.page.pageDelayCount = 0;
    app.timers.SetTimer(TimerId::PageDelay, kPageDelayPeriodMs);
    ShowIndicator(app, Indicator::Paging);
  }

  Result logged = AppendCallLog(app.stateDir, app.callLine);
  app.screen.AppendCallStatus(record.statusLine, record.serial);
  if (!logged.ok) {
    // The call is on screen; say why it is missing from the file.
    std::string line = "Could not write the call log ";
    line += kCallLogFileName;
    line += ": ";
    line += logged.error.empty() ? "unknown error" : logged.error;
    app.screen.AppendStatus(line);
  }
  // Answered and hung up after it is on record; while a page is dialed
  // through the same modem it is only logged.
  if (blocked && !origin.fromServer && CanBlockNow(app)) StartBlock(app);
  app.events.Call(record);
}

// Fields of a server's call as the modem's parser would have left them.
CallFields FieldsOf(const ServerCall& call) {
  CallFields f;
  f.date = call.date;
  f.time = call.time;
  f.number = call.number;
  f.name = call.name;
  return f;
}

CallOrigin OriginOf(const ServerCall& call) {
  CallOrigin origin;
  origin.fromServer = true;
  origin.hungUp = call.hungUp;
  origin.line = call.line;
  return origin;
}

}  // namespace

bool ReportReadyCalls(App& app) {
  // Every complete call, oldest first, each taken once: taken out of the
  // fields before anything that can open a box, so that a tick or a
  // notification dispatched behind the box never takes it again.
  bool took = false;
  while (std::optional<CallFields> call = TakeReadyCall(app.call)) {
    took = true;
    ReportCall(app, *call);
  }
  return took;
}

void OnCallerIdNotify(App& app) {
  OnCommNotify(app);
  // A call is reported as its last line comes: the popup, the page and the
  // network outputs do not wait for the half-second poll.
  ReportReadyCalls(app);
  // The poll is stirred for a call still left to take (one that came while a
  // report's box was open). A ring's mark stirs it as it is shown; a call
  // taken here, or other text, leaves it nothing.
  if (HasReadyCall(app.call)) StirPoll(app);
}

CommCallbacks CallCycleCommCallbacks(App* const& app) {
  CommCallbacks callbacks;
  callbacks.onNotify = [&app](int id) {
    if (app && id == app->modem.callerIdPort) OnCallerIdNotify(*app);
  };
  callbacks.onLost = [&app](int id) {
    if (app) OnCommLost(*app, id);
  };
  return callbacks;
}

void ReportServerCall(App& app, const ServerCall& call) { ReportCall(app, FieldsOf(call), OriginOf(call)); }

CallRecord ServerLogRecord(App& app, const ServerCall& call, std::time_t takenAt) {
  if (takenAt == 0) takenAt = app.wallClock ? app.wallClock() : std::time(nullptr);
  std::tm local{};
  localtime_r(&takenAt, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%m%d%H%M", &local);
  CallRecord record = MakeCallRecord(FieldsOf(call), app.settings, app.callers, clock).record;
  record.takenAt = takenAt;
  MarkServerCall(app, record, OriginOf(call));
  // It was shown where it was taken; here it only goes on record.
  if (record.action == CallAction::PagePending) record.action = CallAction::Shown;
  return record;
}

void ReportServerRing(App& app, const std::string& line, uint32_t count) {
  ShowIndicator(app, Indicator::Ringing);
  RingRecord record;
  record.port = 0;
  record.line = line;
  record.count = count;
  record.at = app.wallClock ? app.wallClock() : std::time(nullptr);
  app.events.Ring(record);
}

void Poll(App& app) {
  StartPollTick(app);
  // Every tick, so Ringing, Paging and Setup stay marked only until the next
  // one. While the Caller ID modem is away or no port is open (first start,
  // a failed open) nothing is being waited for: Setup stays marked until a
  // modem is opened and set up.
  const bool listening = app.servers.on ? app.servers.connected > 0
                                        : app.modem.callerIdPort != kNoPort && !app.modem.callerIdLost;
  app.screen.ShowState(listening ? Indicator::Waiting : Indicator::Setup);
  // Text that raised no notification (lines that end in a CR alone) is
  // parsed before the calls are taken.
  const bool read = TakeInCallerIdText(app);
  // A call is reported where it became complete; what is left here is one
  // that text read just now completed, or one behind a box that kept the
  // loop running.
  ReportReadyCalls(app);
  if (!read && NothingLeftForTheNextTick(app)) PutPollToSleep(app);
}

void PageDelayTick(App& app) {
  ShowIndicator(app, Indicator::Paging);
  app.page.pageDelayCount = static_cast<int16_t>(app.page.pageDelayCount + 1);
  if (app.page.pageDelayCount < app.settings.PageWait) return;
  // A page through the Caller ID modem waits while a blocked call holds its
  // line: the dial would go into the answered call. The next tick tries again.
  if (Blocking(app) && (app.settings.PagePort == 0 || app.settings.PagePort == app.settings.CallerIDPort)) {
    app.page.pageDelayCount = static_cast<int16_t>(app.page.pageDelayCount - 1);
    return;
  }
  app.timers.KillTimer(TimerId::PageDelay);
  app.page.pageDelayCount = 0;
  app.page.delayRunning = false;
  // Taken now: a failed dial's box lets later calls in behind it.
  const uint32_t call = app.page.pageCall;

  // The ignore numbers and pager texts are read now, so edits made during the
  // delay apply.
  std::string failure;
  PageOutcome outcome = DecidePageAndDial(app.settings, app.page.pageNumber, app.page.pageTime,
                                          [&] { return Dial(app, &failure); });
  // An abandoned page is reported as not sent, with the reason its box gave.
  if (!outcome.ignored && !outcome.dialed) outcome.report = PageNotSentReport(outcome.report, failure);
  // An ignored call gets no hang-up, and the hang-up is what starts the
  // sharing program again; without this it would stay closed for good. (An
  // abandoned page starts it itself, before its error box.)
  if (outcome.ignored && SharingProgramNeedsRestartNow(app)) RestartSharingProgram(app);
  // Page reports go to the status pane only, never to the call log.
  app.screen.AppendStatus(outcome.report);
  app.events.Page({call, outcome.ignored  ? CallAction::Ignored
                         : outcome.dialed ? CallAction::Paged
                                          : CallAction::PageFailed});
}

void DialPacingTick(App& app) {
  app.page.dialCount = static_cast<int16_t>(app.page.dialCount + 1);
  if (app.page.dialCount <= app.page.dialLength) return;
  app.page.dialCount = 0;
  app.timers.KillTimer(TimerId::DialPacing);
  HangUp(app);
}

}  // namespace tolvane
