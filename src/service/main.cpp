// The program without a window: `tolvane --headless` hands over to it (the
// window's program execs it before it loads anything of Qt's), and the
// systemd unit runs it that way. It is the whole call cycle on the core's
// own poll loop, with the same TOLVANE.INI and the same files as the window:
// monitoring, the call log, paging, the shared program and the outputs.
// Boxes and status lines go to standard error (ServiceScreen). SIGTERM and
// SIGINT end it as the window's Close does; SIGHUP reads TOLVANE.INI again
// and reopens the Caller ID modem, as Setup's OK does. Of the command line
// only --version and --help mean something. Exits with 0.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "cycle/call_cycle.h"
#include "cycle/setup_ok.h"
#include "modem/modem_control.h"
#include "outputs/call_hook.h"
#include "platform/child_processes.h"
#include "platform/loop_timers.h"
#include "platform/poll_loop.h"
#include "platform/posix_comm.h"
#include "platform/posix_programs.h"
#include "platform/profile_dir.h"
#include "service/service_screen.h"
#include "settings/ports.h"
#include "settings/settings.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const char c = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// The signals come to the loop as bytes on a socket pair, so that their work
// runs between the loop's other work and never inside a handler.
bool CatchSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  return true;
}

constexpr const char* kHelpText =
    "Usage: tolvane --headless [--help | --version]\n"
    "Tolvane without its window: it watches the telephone line through the Caller\n"
    "ID modem, appends every call to the call log, pages and runs the [Hooks]\n"
    "OnCall program as the window does, and writes what the window would show to\n"
    "standard error. Its settings are in $XDG_CONFIG_HOME/tolvane/TOLVANE.INI\n"
    "(~/.config/tolvane/ when XDG_CONFIG_HOME is not set), its call log is\n"
    "VARAZOD.TXT in $XDG_STATE_HOME/tolvane/ (~/.local/state/tolvane/). SIGHUP\n"
    "reads the settings again and reopens the modem; SIGTERM or Ctrl+C ends it.\n"
    "As a service: systemctl --user enable --now tolvane. See tolvane(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // A closed stderr (a journal that went away) must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("tolvane " TOLVANE_VERSION "\n", stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelpText, stdout);
      return 0;
    }
  }

  using namespace tolvane;
  PollLoop loop;
  bool running = true;
  App* appPtr = nullptr;
  CommCallbacks callbacks;
  callbacks.onNotify = [&appPtr](int id) {
    if (appPtr && id == appPtr->modem.callerIdPort) OnCommNotify(*appPtr);
  };
  callbacks.onLost = [&appPtr](int id) {
    if (appPtr) OnCommLost(*appPtr, id);
  };
  // The port map is read at call time, as the window's program does.
  PosixComm comm(
      loop,
      [&appPtr](int comNumber) { return appPtr ? DevicePathFor(appPtr->ports, comNumber) : std::string(); },
      callbacks);
  // A tick sees every byte that has arrived, held back by a resting port or not.
  LoopTimers timers(loop, [&appPtr, &comm](TimerId id) {
    comm.TakeInHeldInput();
    if (appPtr) OnTimer(*appPtr, id);
  });
  PosixPrograms programs;
  const std::string profileDir = ProfileDirectory();
  ServiceScreen screen(loop, [&](Command command) {
    if (!appPtr) return;
    switch (command) {
      case Command::Setup:
        // The first start asks for the Setup dialog; without a window the
        // modem stays closed until there are settings, as after its Cancel:
        // a device nobody named may be something else than a modem.
        appPtr->screen.AppendStatus(
            "No settings yet: write " + ProfilePath(profileDir) +
            " (see tolvane(1)), then reload (SIGHUP). The modem stays closed until then.");
        break;
      case Command::ResetModem:
        ResetModem(*appPtr);
        break;
      case Command::Close:
        running = false;
        break;
      case Command::Send:
      case Command::CallLog:
        break;  // buttons of the window alone
    }
  });
  screen.SetSyslogLevels(StderrIsJournal());
  App app(comm, timers, screen, programs);
  app.profileDir = profileDir;
  app.stateDir = StateDirectory();
  appPtr = &app;

  // The outputs each call goes to besides the log and the pages: one
  // listener each on the call seam (src/app/call_events.h).
  PosixChildProcesses children(loop);
  CallHooks hooks(loop, children, screen);
  hooks.SetCommand(LoadOnCallCommand(ReadProfile(profileDir)));
  app.events.onCall.push_back([&hooks](const CallRecord& call) { hooks.OnCall(call); });

  if (CatchSignals()) {
    loop.WatchFd(signalPipe[0], true, false, [&](bool, bool, bool) {
      char buf[16];
      ssize_t n;
      while ((n = ::read(signalPipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == SIGHUP && running) {
            const Profile profile = ReadProfile(profileDir);
            if (ReloadSetup(app, profile)) {
              hooks.SetCommand(LoadOnCallCommand(profile));
              screen.AppendStatus("Settings read again from " + ProfilePath(profileDir) + ".");
            }
          } else if (buf[i] != SIGHUP) {
            running = false;
          }
        }
      }
    });
  }

  screen.AppendStatus("Tolvane " TOLVANE_VERSION " without a window: settings " + ProfilePath(profileDir) +
                      ", call log in " + app.stateDir + ".");
  StartUp(app);
  MarkSetupIndicator(app);
  while (running) loop.RunOnce(-1);

  // As the window's Close: paging is left alone, the Caller ID port let go.
  ShutDown(app);
  appPtr = nullptr;
  return 0;
}
