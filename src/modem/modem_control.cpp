#include "modem/modem_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "callerid/caller_id.h"
#include "platform/comm.h"
#include "platform/screen.h"
#include "platform/timers.h"
#include "app/app.h"

namespace tolvane {

namespace {

// Modem answers that are thrown away or examined are read this much at a time.
constexpr int kScratchRead = 100;
// The Send box hands over at most this many characters.
constexpr std::size_t kSendTextMax = 99;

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
}

constexpr char kReopenNotice[] = "Trying to reopen the Caller ID modem every 5 seconds...";

// The open, configuration and reset of OpenCallerIdPort; boxes say why an
// open failed, or nothing does (the quiet retries of a lost modem).
int OpenAndReset(App& app, bool boxes) {
  auto fail = [&app, boxes](const char* text) {
    if (boxes) ErrorBox(app, text);
  };
  char name[24];
  std::snprintf(name, sizeof name, "COM%i", static_cast<int>(app.settings.CallerIDPort));
  int id = app.comm.OpenComm(name, kCallerIdInQueue, kCallerIdOutQueue);
  if (id < 0) {
    fail("Could not open CallerID port.");
    return kNoPort;
  }

  char mode[40];
  std::snprintf(mode, sizeof mode, "COM%i:2400,n,8,1", static_cast<int>(app.settings.CallerIDPort));
  Dcb dcb;
  if (BuildCommDCB(mode, dcb) < 0) {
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
  if (stat.status == 0) app.comm.WriteComm(id, "ATZ\r", 4);

  app.timers.SetTimer(kTimerModemReset, kModemResetWaitMs);
  return id;
}

void ModemFound(App& app) {
  app.modem.callerIdLost = false;
  app.modem.reopenAnnounced = false;
}

}  // namespace

int OpenCallerIdPort(App& app) {
  // An open the user asked for replaces the retries (they run only while
  // the modem is lost): none may run behind its error box and open the port
  // a second time.
  if (app.modem.callerIdLost) app.timers.KillTimer(kTimerModemReopen);
  int id = OpenAndReset(app, true);
  if (id >= 0) {
    ModemFound(app);
  } else if (app.modem.callerIdLost) {
    // A Reset Modem pressed while the modem is still unplugged must not end
    // the search for it: it comes back on its own once plugged in.
    app.timers.SetTimer(kTimerModemReopen, kModemReopenPeriodMs);
  }
  return id;
}

int OpenCallerIdPortQuietly(App& app) {
  int id = OpenAndReset(app, false);
  if (id >= 0) {
    app.timers.KillTimer(kTimerModemReopen);
    ModemFound(app);
  }
  return id;
}

void SetUpModem(App& app) {
  app.screen.AppendStatus("Setting Up Modem...");
  int id = app.modem.callerIdPort;
  FlushBoth(app, id);
  app.comm.EscapeCommFunction(id, SETDTR);
  std::string command = app.settings.ModemSetup + "\r";
  app.comm.WriteComm(id, command.data(), static_cast<int>(command.size()));
  app.screen.ShowState(kStateSetup);
}

void CheckModemAndListen(App& app) {
  int id = app.modem.callerIdPort;
  // A modem that rejects the command answers "ERROR"; any "ER" in a piece
  // counts, so an echoed set-up text holding "ER" reads as a failure too.
  bool failed = false;
  char piece[kScratchRead];
  for (;;) {
    int n = app.comm.ReadComm(id, piece, kScratchRead);
    if (n <= 0) break;
    if (std::string_view(piece, n).find("ER") != std::string_view::npos) failed = true;
  }
  const char* result = failed ? "Modem Error (setting up for Caller ID)." : "Modem Ready";

  app.comm.SetCommEventMask(id, EV_RXFLAG);
  if (app.comm.EnableCommNotification(id, true) == 0) {
    ErrorBox(app, "Modem error.  Could not set notification on.");
    return;
  }
  app.comm.GetCommEventMask(id, EV_RXFLAG);
  FlushBoth(app, id);
  app.comm.EscapeCommFunction(id, SETDTR);
  app.screen.AppendStatus(result);
}

void ResetModem(App& app) {
  app.screen.AppendStatus("Modem Reset Started");
  app.screen.ShowState(kStateSetup);
  FlushBoth(app, app.modem.callerIdPort);
  ReopenCallerIdPort(app);
}

void ReopenCallerIdPort(App& app) {
  app.comm.CloseComm(app.modem.callerIdPort);
  // An open the user asks for reads [Ports] again, so a device fixed in the
  // profile is used without a restart; the quiet retries use the map as read.
  app.ports = LoadPortMap(app.profileDir);
  // Until the reopen returns (its error box keeps the loop running) nothing
  // may use the handle just closed: the port layer may give it to the next open.
  app.modem.callerIdPort = kNoPort;
  app.modem.callerIdPort = OpenCallerIdPort(app);
}

namespace {

// The parser takes C text, which a NUL would end. Line noise often holds
// NULs, and one in front of a call's lines (or of the ring that completes a
// held tail) must not hide them; a NUL means nothing in modem text, so it is
// dropped, in place: the path from the port to the parser allocates nothing.
std::string_view WithoutNuls(char* block, std::size_t size) {
  char* end = std::remove(block, block + size, '\0');
  return {block, static_cast<std::size_t>(end - block)};
}

}  // namespace

void FlushCallerIdQueues(App& app) { FlushBoth(app, app.modem.callerIdPort); }

void OnCommNotify(App& app) {
  int id = app.modem.callerIdPort;
  app.comm.GetCommEventMask(id, EV_RXFLAG);
  // A read takes whatever has arrived, and at 2400 baud that is often a line
  // and the first few characters of the next one. Parsing such a tail on its
  // own would split the next label ("NA" now, "ME = ..." later) and lose the
  // call, so the tail is held back and goes in front of the next read. The
  // parser still gets blocks of at most one queue's worth: whole lines, or,
  // for noise that fills a block without a line feed, the block as it is, so
  // less than a block is ever held back.
  char text[2 * kModemBlockMax];
  std::size_t size = std::min(app.modem.partialLine.size(), kModemBlockMax - 1);
  std::memcpy(text, app.modem.partialLine.data(), size);
  int n = app.comm.ReadComm(id, text + size, static_cast<int>(kModemBlockMax));
  if (n > 0) size += static_cast<std::size_t>(n);

  bool ring = false;
  std::size_t pos = 0;
  while (pos < size) {
    std::string_view piece(text + pos, std::min(size - pos, kModemBlockMax));
    std::size_t lastLf = piece.rfind('\n');
    if (lastLf != std::string_view::npos) {
      piece = piece.substr(0, lastLf + 1);
    } else if (piece.size() < kModemBlockMax) {
      break;
    }
    const std::size_t start = pos;
    pos += piece.size();
    if (ParseModemText(app.call, app.settings, WithoutNuls(text + start, piece.size()))) ring = true;
  }
  app.modem.partialLine.assign(text + pos, size - pos);
  if (ring) app.screen.ShowState(kStateRinging);
}

void SendToModem(App& app, std::string_view text) {
  std::string line(text.substr(0, kSendTextMax));
  line += "\r\n";
  app.comm.WriteComm(app.modem.callerIdPort, line.data(), static_cast<int>(line.size()));
}

void OnCommLost(App& app, int id) {
  // A separate paging port that goes away is left to its page: the hang-up
  // timer still runs, writes to no device and closes the handle as usual.
  if (id < 0 || id != app.modem.callerIdPort) return;
  app.screen.AppendStatus("Caller ID modem lost");
  app.screen.ShowState(kStateSetup);
  // The dead port is freed now (its device and lock would otherwise stay
  // held until the next Reset), and a set-up still under way for it is
  // dropped: its check would only find no port and show a box.
  app.timers.KillTimer(kTimerModemReset);
  app.timers.KillTimer(kTimerModemAnswer);
  app.comm.CloseComm(id);
  app.modem.callerIdPort = kNoPort;
  app.modem.callerIdLost = true;
  app.modem.reopenAnnounced = false;
  app.timers.SetTimer(kTimerModemReopen, kModemReopenPeriodMs);
}

void RetryLostModem(App& app) {
  if (!app.modem.callerIdLost || app.modem.callerIdPort != kNoPort) {
    app.timers.KillTimer(kTimerModemReopen);
    return;
  }
  // Said once, at the first try; the tries themselves stay silent, or a
  // modem left unplugged overnight would fill the pane.
  if (!app.modem.reopenAnnounced) {
    app.screen.AppendStatus(kReopenNotice);
    app.modem.reopenAnnounced = true;
  }
  app.modem.callerIdPort = OpenCallerIdPortQuietly(app);
}

}  // namespace tolvane
