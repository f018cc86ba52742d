#include "paging/pager_dialing.h"

#include <sys/stat.h>

#include <string>

#include "app/app.h"
#include "app/modem_writes.h"
#include "app/poll_sleep.h"
#include "paging/page_decision.h"
#include "paging/sharing.h"
#include "platform/comm.h"
#include "platform/screen.h"
#include "platform/timers.h"

namespace tolvane {

namespace {

// The page is abandoned: no hang-up follows, and the hang-up is what starts
// the sharing program again. It is started before the box opens, which on an
// unattended machine may wait for its OK for good. detail, when not empty,
// goes on a line of its own under the box's text.
void AbandonPage(App& app, std::string* failure, const char* text, const std::string& detail = {}) {
  if (SharingProgramNeedsRestartNow(app)) RestartSharingProgram(app);
  std::string boxText = text;
  if (!detail.empty()) boxText += "\n\n" + detail;
  if (failure) {
    // The box's paragraphs on one line, for the status pane.
    failure->clear();
    for (char c : boxText) {
      if (c == '\n') {
        if (!failure->empty() && failure->back() != ' ') *failure += ' ';
      } else {
        *failure += c;
      }
    }
  }
  app.screen.MessageBox(boxText, "Error!", BoxButtons::Ok, BoxIcon::Stop);
}

// An earlier page is still being dialed while a new page takes another port
// (PagePort was changed in between). Its hang-up would be replaced by the new
// page's, so its modem would stay off hook, and a separate port it opened
// would stay open for good with every later page on it finding it in use:
// hang it up now. A new page on the same Caller ID port needs nothing: its
// own dial command follows on that modem.
void ReleaseEarlierPage(App& app, bool newPageOnCallerIdPort) {
  if (app.page.pageOpenedPort) {
    app.comm.WriteComm(app.page.pagingPort, "ATH0\r\n", 6);
    app.comm.CloseComm(app.page.pagingPort);
    app.page.pageOpenedPort = false;
    app.page.pageOpenedPortLost = false;
  } else if (app.page.dialInProgress && !newPageOnCallerIdPort) {
    WriteToCallerIdModem(app, app.modem.callerIdPort, "ATH0\r\n");
  }
}

// Whether COM numbers a and b name one device (one path, or two links to
// it): what the port layer knows of their devices.
bool SameDevice(App& app, int a, int b) {
  if (a == b) return true;
  const std::string pa = app.comm.DevicePathOf(a);
  const std::string pb = app.comm.DevicePathOf(b);
  if (pa.empty() || pb.empty()) return false;
  if (pa == pb) return true;
  struct stat sa {
  }, sb{};
  return ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) &&
         S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

}  // namespace

bool Dial(App& app, std::string* failure) {
  app.page.dialText = ComposeDialText(app.settings, app.page.pageNumber, app.page.pageTime);

  if (app.settings.PagePort == app.settings.CallerIDPort) app.settings.PagePort = 0;

  // The paging port and the Caller ID port as one device under two COM
  // numbers: the page goes through the Caller ID port's handle, as with a
  // PagePort of 0; opening it again would find our own hold.
  const int pagePort =
      app.settings.PagePort != 0 && !SameDevice(app, app.settings.PagePort, app.settings.CallerIDPort)
          ? app.settings.PagePort
          : 0;

  if (pagePort != 0 && app.page.pageOpenedPort && !app.page.pageOpenedPortLost &&
      app.page.pageOpenedCom == pagePort) {
    // A later call while the earlier page still dials on this port: the port
    // is ours already, and a second open would find our own hold and blame
    // another program. The earlier page is given up (without the hang-up a
    // dial command in command mode would only add its digits to the call
    // still off hook) and the latest call is paged on the same handle.
    app.comm.WriteComm(app.page.pagingPort, "ATH0\r\n", 6);
  } else if (pagePort != 0) {
    // A port of an earlier page whose device went away is let go first: its
    // hold would keep the device from this open.
    if (app.page.pageOpenedPort && app.page.pageOpenedPortLost) ReleaseEarlierPage(app, false);
    int id = app.comm.OpenComm(pagePort, kPagingQueue, kPagingQueue);
    if (id < 0) {
      // pagingPort and pageOpenedPort stay as they were, so a page still
      // being dialed on this port keeps its hang-up.
      AbandonPage(app, failure,
                  id == IE_OPEN ? "Error opening port (paging).\n\nCOM port is in use by another program."
                                : "Error opening port (paging)",
                  OpenFailureText(app.comm, pagePort));
      return false;
    }
    Dcb dcb;
    if (BuildLineDcb(pagePort, 1200, dcb) < 0 || app.comm.SetCommState(id, dcb) < 0) {
      app.comm.CloseComm(id);
      AbandonPage(app, failure, "Modem Port setup error (paging)");
      return false;
    }
    ReleaseEarlierPage(app, false);
    // Used as set: no reset, no flush, no DTR and no notification before the dial.
    app.page.pagingPort = id;
    app.page.pageOpenedPort = true;
    app.page.pageOpenedPortLost = false;
    app.page.pageOpenedCom = pagePort;
  } else {
    ReleaseEarlierPage(app, true);
    app.page.pagingPort = app.modem.callerIdPort;
    app.page.pageOpenedPort = false;
  }

  // The closing semicolon returns the modem to command mode after dialing
  // instead of waiting for a carrier.
  std::string command = "ATDT " + app.page.dialText + ";\r\n";
  if (app.page.pageOpenedPort) {
    app.comm.WriteComm(app.page.pagingPort, command.data(), static_cast<int>(command.size()));
  } else {
    WriteToCallerIdModem(app, app.page.pagingPort, command);
  }

  app.page.dialLength = static_cast<int16_t>(app.page.dialText.size());
  app.page.dialCount = 0;
  app.timers.SetTimer(TimerId::DialPacing, app.settings.PageCharWaitMs());
  app.page.dialInProgress = true;
  return true;
}

void HangUp(App& app) {
  app.page.dialInProgress = false;
  // A page on the Caller ID port hangs up through the handle that port has
  // now: a Reset Modem, a Setup OK or a lost modem found again during the
  // dial gives it a new one, and the one saved at the dial may be closed.
  if (!app.page.pageOpenedPort) {
    app.page.pagingPort = app.modem.callerIdPort;
    WriteToCallerIdModem(app, app.page.pagingPort, "ATH0\r\n");
  } else {
    app.comm.WriteComm(app.page.pagingPort, "ATH0\r\n", 6);
  }
  if (app.page.pageOpenedPort) {
    // The close sends the queued hang-up first.
    app.comm.CloseComm(app.page.pagingPort);
    app.page.pageOpenedPort = false;
    app.page.pageOpenedPortLost = false;
  }
  ShowIndicator(app, Indicator::Waiting);
  if (app.settings.SharePageModem && app.sharing.otherProgramClosed) RestartSharingProgram(app);
}

void HangUpAtClose(App& app) {
  app.timers.KillTimer(TimerId::DialPacing);
  app.timers.KillTimer(TimerId::PageDelay);
  if (!app.page.dialInProgress) return;
  app.page.dialInProgress = false;
  if (app.page.pageOpenedPort) {
    // The close sends the queued hang-up first.
    app.comm.WriteComm(app.page.pagingPort, "ATH0\r\n", 6);
    app.comm.CloseComm(app.page.pagingPort);
    app.page.pageOpenedPort = false;
  } else if (app.modem.callerIdPort != kNoPort) {
    // Through the handle the Caller ID port has now, whose close follows.
    WriteToCallerIdModem(app, app.modem.callerIdPort, "ATH0\r\n");
  }
}

}  // namespace tolvane
