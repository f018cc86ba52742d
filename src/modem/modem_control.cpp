#include "modem/modem_control.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/modem_writes.h"
#include "app/poll_sleep.h"
#include "callerid/caller_id.h"
#include "modem/call_block.h"
#include "platform/comm.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/timers.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

// Modem answers that are thrown away or examined are read this much at a time.
constexpr int kScratchRead = 100;

constexpr char kErrorCaption[] = "Error!";

void ErrorBox(App& app, const char* text) {
  app.screen.MessageBox(text, kErrorCaption, BoxButtons::Ok, BoxIcon::None);
}

void FlushBoth(App& app, int id) {
  app.comm.FlushComm(id, kTransmitQueue);
  app.comm.FlushComm(id, kReceiveQueue);
  // The start of a line held back from the last block was received before
  // the flush: it goes with the rest.
  app.modem.partialLine.clear();
  app.modem.lineEndHalf = '\0';
}

// The open, configuration and reset of OpenCallerIdPort; boxes say why an
// open failed, or nothing does (the quiet retries of a lost modem).
int OpenAndReset(App& app, bool boxes) {
  // Client mode: the calls come from NCID servers, and the modem's port may
  // be some other program's.
  if (app.servers.on) return kNoPort;
  StirPoll(app);
  // Until the set-up is checked the port's text is the modem's answer, not Caller ID.
  app.modem.listening = false;
  // The modem behind the port may be another one: its line ends are learnt again.
  app.modem.crLineEnds = false;
  auto fail = [&app, boxes](const char* text) {
    if (!boxes) return;
    ErrorBox(app, text);
    app.screen.AppendStatus(kNotListeningNotice);
  };
  int id = app.comm.OpenComm(app.settings.CallerIDPort, kCallerIdInQueue, kCallerIdOutQueue);
  if (id < 0) {
    // Which device the number stands for and why it failed, so the user can
    // mend it without guessing.
    std::string text = "Could not open CallerID port.";
    const std::string why = OpenFailureText(app.comm, app.settings.CallerIDPort);
    if (!why.empty()) text += "\n\n" + why;
    fail(text.c_str());
    return kNoPort;
  }

  Dcb dcb;
  if (BuildLineDcb(app.settings.CallerIDPort, 2400, dcb) < 0) {
    fail("Could not build modem comm. block.");
    app.comm.CloseComm(id);
    return kNoPort;
  }
  // Binary, RTS and DTR driven, and an event on every line feed, so each line
  // the modem sends arrives as one notification.
  dcb.fBinary = true;
  dcb.fRtsDisable = false;
  dcb.fDtrDisable = false;
  dcb.fChEvt = true;
  dcb.evtChar = '\n';
  if (app.comm.SetCommState(id, dcb) < 0) {
    fail("Could not set CallerID modem port state.");
    app.comm.CloseComm(id);
    return kNoPort;
  }

  ComStat stat;
  app.comm.GetCommError(id, &stat);
  FlushBoth(app, id);
  char scratch[kScratchRead];
  app.comm.ReadComm(id, scratch, kScratchRead);

  // With output held (no CTS, an XOFF) the reset would only sit in the queue;
  // the set-up command still follows on time.
  if (stat.status == 0) WriteToCallerIdModem(app, id, "ATZ\r");

  app.timers.SetTimer(TimerId::ModemReset, kModemResetWaitMs);
  return id;
}

void ModemFound(App& app) {
  app.modem.callerIdLost = false;
  app.modem.reopenAnnounced = false;
}

// What the Caller ID port holds while the modem is being set up, read as
// Caller ID text as it always is (a call may come at any moment, and the
// modem's answers and our echoes are no call), and given back so that the
// set-up's answer can be looked at.
std::string TakeInSetUpText(App& app) {
  // The echo of a command ends in its own CR before the modem's CR LF: it
  // says nothing of the line ends of the modem's Caller ID text.
  const bool crLineEnds = app.modem.crLineEnds;
  app.modem.crLineEnds = true;
  std::string came;
  for (;;) {
    const std::size_t held = app.modem.partialLine.size();
    ReadCallerIdText(app);
    if (app.modem.notifyText.size() <= held) break;
    came.append(app.modem.notifyText, held, std::string::npos);
  }
  app.modem.crLineEnds = crLineEnds;
  return came;
}

}  // namespace

int OpenCallerIdPort(App& app) {
  // An open the user asked for replaces the retries (they run only while
  // the modem is lost): none may run behind its error box and open the port
  // a second time.
  if (app.modem.callerIdLost) app.timers.KillTimer(TimerId::ModemReopen);
  int id = OpenAndReset(app, true);
  if (id >= 0) {
    ModemFound(app);
  } else if (app.modem.callerIdLost) {
    // A Reset Modem pressed while the modem is still unplugged must not end
    // the search for it: it comes back on its own once plugged in.
    app.timers.SetTimer(TimerId::ModemReopen, kModemReopenPeriodMs);
  }
  return id;
}

int OpenCallerIdPortQuietly(App& app) {
  int id = OpenAndReset(app, false);
  if (id >= 0) {
    app.timers.KillTimer(TimerId::ModemReopen);
    ModemFound(app);
  }
  return id;
}

void SetUpModem(App& app) {
  app.screen.AppendStatus("Setting Up Modem...");
  int id = app.modem.callerIdPort;
  // The reset's answer goes; a call that came with it is taken.
  app.comm.FlushComm(id, kTransmitQueue);
  TakeInSetUpText(app);
  app.comm.EscapeCommFunction(id, SETDTR);
  WriteToCallerIdModem(app, id, app.settings.ModemSetup + "\r");
  ShowIndicator(app, Indicator::Setup);
}

void CheckModemAndListen(App& app) {
  int id = app.modem.callerIdPort;
  // What came since the set-up command: its answer, and any call that came
  // meanwhile, which is taken as at any other time.
  // A modem that rejects the command answers "ERROR"; any "ER" in a piece
  // of kScratchRead bytes counts, so an echoed set-up text holding "ER"
  // reads as a failure too.
  const std::string came = TakeInSetUpText(app);
  bool failed = false;
  for (std::size_t at = 0; at < came.size() && !failed; at += kScratchRead)
    failed = std::string_view(came).substr(at, kScratchRead).find("ER") != std::string_view::npos;
  const bool answered = !came.empty();
  std::string result = failed ? "Modem Error (setting up for Caller ID)." : "Modem Ready";
  if (!answered) {
    // Not even an echo: a wrong port, or a device that is no modem. Said as
    // it is, and the port still listens in case the modem wakes up later.
    const int com = app.settings.CallerIDPort;
    const std::string device = app.comm.DevicePathOf(com);
    result = "No answer from the modem on COM" + std::to_string(com) +
             (device.empty() ? std::string() : " (" + device + ")") + ".";
  }

  app.comm.SetCommEventMask(id, EV_RXFLAG);
  if (app.comm.EnableCommNotification(id, true) == 0) {
    ErrorBox(app, "Modem error.  Could not set notification on.");
    return;
  }
  app.comm.GetCommEventMask(id, EV_RXFLAG);
  app.comm.FlushComm(id, kTransmitQueue);
  app.comm.EscapeCommFunction(id, SETDTR);
  app.modem.listening = true;
  app.screen.AppendStatus(result);
}

void ResetModem(App& app) {
  app.screen.AppendStatus("Modem Reset Started");
  ShowIndicator(app, Indicator::Setup);
  FlushBoth(app, app.modem.callerIdPort);
  ReopenCallerIdPort(app);
  // Client mode opens no modem: the servers' connections are made again.
  if (app.servers.reconnect) app.servers.reconnect();
}

void ReopenCallerIdPort(App& app) { ReopenCallerIdPort(app, ReadProfile(app.profileDir)); }

void ReopenCallerIdPort(App& app, Profile profile) {
  CancelBlock(app);
  app.comm.CloseComm(app.modem.callerIdPort);
  // An open the user asks for reads [Ports] again, so a device fixed in the
  // profile is used without a restart; the quiet retries use the map as read.
  app.profile = std::move(profile);
  app.ports = LoadPortMap(app.profile);
  app.callers = LoadCallers(app.profile);
  // Until the reopen returns (its error box keeps the loop running) nothing
  // may use the handle just closed: the port layer may give it to the next open.
  app.modem.callerIdPort = kNoPort;
  app.modem.callerIdPort = OpenCallerIdPort(app);
}

bool TakeInCallerIdText(App& app) {
  if (app.modem.callerIdPort == kNoPort || !app.modem.listening) return false;
  return ReadCallerIdText(app);
}

namespace {

// A line of the modem's text, while a Send waits for its answer, goes to the
// status pane; the modem's result code ends the answer.
void ShowSendAnswer(App& app, std::string_view line) {
  if (!app.modem.showingSendAnswer) return;
  line = TrimBlanksAndLineEnds(line);
  if (line.empty()) return;
  app.screen.AppendStatus(ShownText(line));
  if (IsFinalResultCode(line)) EndSendAnswer(app);
}

}  // namespace

void OnCommNotify(App& app) {
  app.comm.GetCommEventMask(app.modem.callerIdPort, EV_RXFLAG | EV_RXCHAR);
  ReadCallerIdText(app);
}

namespace {

// A line ended in a CR that no LF followed: this modem's lines end in a CR
// alone, which raises no line-feed notification. From now on the port tells
// of every byte, so that its calls are read as they come, not at the poll.
void CrLineEndsSeen(App& app) {
  if (app.modem.crLineEnds) return;
  app.modem.crLineEnds = true;
  // A sleeping poll has the port tell of every byte already.
  if (app.poll.everyBytePort == kNoPort)
    app.comm.SetCommEventMask(app.modem.callerIdPort, ListeningEventMask(app));
}

}  // namespace

bool ReadCallerIdText(App& app) {
  int id = app.modem.callerIdPort;
  // A read takes whatever has arrived, and at 2400 baud that is often a line
  // and the first few characters of the next one. Parsing such a tail on its
  // own would split the next label ("NA" now, "ME = ..." later) and lose the
  // call, so the tail is held back and goes in front of the next read. No
  // more is held than a line can be: of a longer line (noise) only its end,
  // where a label may be starting, is kept. So the parser sees the same lines
  // however the text was cut into reads.
  std::string& text = app.modem.notifyText;
  text.assign(app.modem.partialLine);
  char read[kModemBlockMax];
  int n = app.comm.ReadComm(id, read, static_cast<int>(kModemBlockMax));
  if (n > 0) text.append(read, static_cast<std::size_t>(n));
  bool tookText = n > 0;
  // Line noise often holds NULs, and the parser takes C text, which a NUL
  // would end; a NUL means nothing in modem text, so it is dropped.
  std::erase(text, '\0');
  // The second half of a CR LF (or LF CR) whose first half ended the last read.
  if (app.modem.partialLine.empty() && app.modem.lineEndHalf != '\0' && !text.empty()) {
    if (text.front() == app.modem.lineEndHalf) {
      text.erase(0, 1);
    } else if (app.modem.lineEndHalf == '\n') {
      CrLineEndsSeen(app);
    }
    app.modem.lineEndHalf = '\0';
  }

  bool ring = false;
  std::string& line = app.modem.notifyBlock;
  std::string_view rest(text);
  for (;;) {
    const std::size_t end = LineEndOf(rest);
    if (end == std::string_view::npos) break;
    std::string_view whole = rest.substr(0, end);
    // A lone CR (or LF) at the end of what came may be the first half of a
    // CR LF. The line is whole all the same and is parsed now, so that a call
    // it completes is reported at once; an LF (or CR) that comes next is
    // the rest of its line end (lineEndHalf).
    const bool pair = whole.size() >= 2 && (whole[end - 2] == '\r' || whole[end - 2] == '\n') &&
                      whole[end - 2] != whole[end - 1];
    if (!pair && whole.back() == '\r' && end < rest.size()) CrLineEndsSeen(app);
    tookText = true;
    rest.remove_prefix(end);
    std::size_t content = whole.size();
    while (content > 0 && (whole[content - 1] == '\r' || whole[content - 1] == '\n')) --content;
    std::string_view body = whole.substr(0, content);
    if (content > kCallerIdLineMax - 1) body.remove_prefix(content - (kCallerIdLineMax - 1));
    // The modem's bytes are Latin-1; from here on its lines are text. Every
    // line goes on with a CR LF, whichever line end it came with and however
    // much of it had come: the same line gives the same fields.
    Latin1ToUtf8(body, line);
    line += "\r\n";
    // Each line goes to every reader of the modem's text once. Our own
    // commands come back as the modem's echo, and are never a call.
    if (!IsOwnEcho(app.modem, line) && ParseModemLine(app.call, app.settings, line)) ring = true;
    ShowSendAnswer(app, line);
    WatchBlockAnswer(app, line);
    // A lone CR (or LF) at the end: an LF (or CR) that comes next belongs to it.
    if (rest.empty() && !pair) app.modem.lineEndHalf = whole.back() == '\r' ? '\n' : '\r';
  }
  // The end of a long unfinished line.
  const std::size_t keep = kCallerIdLineMax - 1;
  if (rest.size() > keep) rest.remove_prefix(rest.size() - keep);
  app.modem.partialLine.assign(rest);

  // What the parser has to say (an unformatted message's failed checksum, a
  // message waiting) goes to the status pane.
  for (const std::string& notice : app.call.notices) app.screen.AppendStatus(notice);
  app.call.notices.clear();

  // A call waits for what it lacks until the modem has been quiet for a
  // while; every Caller ID line starts the wait again, and a ring that
  // leaves nothing open ends it.
  if (app.call.unsettled) {
    app.call.unsettled = false;
    app.timers.SetTimer(TimerId::CallSettle, kCallSettleMs);
  } else if (ring) {
    app.timers.KillTimer(TimerId::CallSettle);
  }
  if (ring) {
    ShowIndicator(app, Indicator::Ringing);
    RingRecord record;
    record.port = app.settings.CallerIDPort;
    const uint64_t now = app.timers.NowMs();
    if (app.modem.ringCount > 0 && now - app.modem.lastRingMs >= static_cast<uint64_t>(kRingStopMs))
      app.modem.ringCount = 0;
    app.modem.lastRingMs = now;
    record.count = ++app.modem.ringCount;
    record.at = app.wallClock ? app.wallClock() : std::time(nullptr);
    app.events.Ring(record);
  }
  return tookText;
}

void SettleCallerIdCall(App& app) {
  app.timers.KillTimer(TimerId::CallSettle);
  SettleCall(app.call);
  for (const std::string& notice : app.call.notices) app.screen.AppendStatus(notice);
  app.call.notices.clear();
}

void SendToModem(App& app, std::string_view text) {
  std::string line(FirstCharacters(text, static_cast<std::size_t>(kSendTextMax)));
  line += "\r\n";
  WriteToCallerIdModem(app, app.modem.callerIdPort, line);
  // What the modem answers is shown; a new Send starts the wait again.
  if (app.modem.callerIdPort == kNoPort) return;
  app.modem.showingSendAnswer = true;
  app.timers.SetTimer(TimerId::SendAnswer, kSendAnswerWaitMs);
}

void EndSendAnswer(App& app) {
  app.timers.KillTimer(TimerId::SendAnswer);
  app.modem.showingSendAnswer = false;
}

void OnCommLost(App& app, int id) {
  // A separate paging port that goes away is left to its page: the hang-up
  // timer still runs, writes to no device and closes the handle as usual;
  // a page that comes before that opens the port afresh.
  if (id >= 0 && app.page.pageOpenedPort && id == app.page.pagingPort) app.page.pageOpenedPortLost = true;
  if (id < 0 || id != app.modem.callerIdPort) return;
  app.screen.AppendStatus("Caller ID modem lost");
  ShowIndicator(app, Indicator::Setup);
  // The dead port is freed now (its device and lock would otherwise stay
  // held until the next Reset), and a set-up still under way for it is
  // dropped: its check would only find no port and show a box.
  app.timers.KillTimer(TimerId::ModemReset);
  app.timers.KillTimer(TimerId::ModemAnswer);
  CancelBlock(app);
  app.comm.CloseComm(id);
  app.modem.callerIdPort = kNoPort;
  app.modem.listening = false;
  app.modem.callerIdLost = true;
  app.modem.reopenAnnounced = false;
  app.timers.SetTimer(TimerId::ModemReopen, kModemReopenPeriodMs);
}

void RetryLostModem(App& app) {
  if (!app.modem.callerIdLost || app.modem.callerIdPort != kNoPort) {
    app.timers.KillTimer(TimerId::ModemReopen);
    return;
  }
  // Said once, at the first try; the tries themselves stay silent, or a
  // modem left unplugged overnight would fill the pane.
  if (!app.modem.reopenAnnounced) {
    app.screen.AppendStatus("Trying to reopen the Caller ID modem every " +
                            std::to_string(kModemReopenPeriodMs / 1000) + " seconds...");
    app.modem.reopenAnnounced = true;
  }
  app.modem.callerIdPort = OpenCallerIdPortQuietly(app);
}

}  // namespace tolvane
