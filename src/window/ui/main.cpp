// The program: the main window over the Qt loop, the serial ports, the window
// timers and the other programs, started and shut down in the order the call
// cycle needs. Reads no command line; the profile directory is its only
// configuration, the state directory holds its call log. Exits with 0.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "modem/modem_control.h"
#include "platform/posix_comm.h"
#include "platform/posix_programs.h"
#include "platform/profile_dir.h"
#include "platform/ui/qt_event_loop.h"
#include "platform/ui/qt_timers.h"
#include "app/app.h"
#include "cycle/call_cycle.h"
#include "window/ui/main_window.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminateSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// A request to close (SIGTERM, as a program sharing the paging modem sends
// it, or Ctrl+C) closes the window like its Close button, so the port is
// released through the normal shutdown.
void CatchTerminateSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnTerminateSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt is given the program's name only: it would otherwise act on options
  // such as -platform, -reverse or -style, and the program takes none.
  // QApplication keeps both references for its whole life.
  static char fallbackName[] = "tolvane";
  int qtArgc = 1;
  char* qtArgv[] = {(argc > 0 && argv[0]) ? argv[0] : fallbackName, nullptr};
  QApplication qapp(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("tolvane"));
  // Only the main window's close ends the program; an error box shown before
  // the window is must not.
  QApplication::setQuitOnLastWindowClosed(false);

  using namespace tolvane;
  CatchTerminateSignals();

  const std::string profileDir = ProfileDirectory();
  QtEventLoop loop;
  App* appPtr = nullptr;
  CommCallbacks callbacks;
  callbacks.onNotify = [&appPtr](int id) {
    if (appPtr && id == appPtr->modem.callerIdPort) OnCommNotify(*appPtr);
  };
  callbacks.onLost = [&appPtr](int id) {
    if (appPtr) OnCommLost(*appPtr, id);
  };
  PosixComm comm(loop, profileDir, callbacks);
  QtTimers timers([&appPtr](int id) {
    if (appPtr) OnTimer(*appPtr, id);
  });
  PosixPrograms programs;
  MainWindow window;
  App app(comm, timers, window, programs);
  app.profileDir = profileDir;
  app.stateDir = StateDirectory();
  appPtr = &app;
  window.Attach(app);

  bool closing = false;
  auto finish = [&] {
    closing = true;
    QCoreApplication::exit(0);  // leaves an open box's loop too
  };
  QObject::connect(&window, &MainWindow::closed, &qapp, finish);
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (signalPipe[0] >= 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &qapp, [&] {
      char buf[16];
      while (::read(signalPipe[0], buf, sizeof buf) > 0) {
      }
      window.close();
      finish();
    });
  }

  // Settings, then the Caller ID port (its error box comes before the window)
  // or the Setup command, then the poll timer.
  StartUp(app);
  if (!closing) {
    window.show();
    // Once the controls exist and show: mark Setup and give the pane its font.
    loop.Post([&] {
      OnStartupMessage(app);
      window.SetStatusFont();
    });
    qapp.exec();
  }

  // Shutdown leaves paging alone: no hang-up, a paging port stays as it is.
  ShutDown(app);
  window.ReleaseStatusFont();
  appPtr = nullptr;
  return 0;
}
