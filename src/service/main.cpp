// The program without a window: `tolvane --headless` hands over to it (the
// window's program execs it before it loads anything of Qt's), and the
// systemd unit runs it that way. It is the whole call cycle on the core's
// own poll loop, with the same TOLVANE.INI and the same files as the window:
// monitoring, the call log, paging, the shared program, the OnCall program,
// the NCID server and MQTT.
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

#include "cycle/call_cycle.h"
#include "platform/child_processes.h"
#include "platform/loop_timers.h"
#include "platform/poll_loop.h"
#include "platform/posix_comm.h"
#include "platform/posix_programs.h"
#include "platform/profile_dir.h"
#include "program/call_program.h"
#include "service/service_screen.h"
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

namespace tolvane {
namespace {

// The program without a window: the platform parts over the poll loop
// handed to the call program (src/program/call_program.h), with standard
// error as its screen, and the signals. The parts go in the reverse order.
class Service {
 public:
  explicit Service(const std::string& profileDir)
      : program_(link_, {loop_, comm_, timers_, screen_, programs_, children_}, profileDir,
                 StateDirectory()) {
    screen_.SetSyslogLevels(StderrIsJournal());
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start-up, the loop until a close is asked for, and the shutdown. Returns
  // the exit status.
  int Run();

 private:
  void OnCommand(Command command);
  void OnSignals();

  bool running_ = true;
  ProgramLink link_;
  PollLoop loop_;
  PosixComm comm_{loop_, link_.DevicePaths(), link_.CommEvents()};
  LoopTimers timers_{loop_, link_.Ticks([this] { comm_.TakeInHeldInput(); })};
  PosixPrograms programs_;
  ServiceScreen screen_{loop_, [this](Command command) { OnCommand(command); }};
  PosixChildProcesses children_{loop_};
  CallProgram program_;
};

void Service::OnCommand(Command command) {
  // Nothing before the program is made or after its shutdown.
  if (!link_.attached()) return;
  switch (command) {
    case Command::Setup:
      // The first start asks for the Setup dialog; without a window the
      // modem stays closed until there are settings, as after its Cancel:
      // a device nobody named may be something else than a modem.
      screen_.AppendStatus("No settings yet: write " + ProfilePath(program_.app().profileDir) +
                           " (see tolvane(1)), then reload (SIGHUP). The modem stays closed until then.");
      break;
    case Command::ResetModem:
      program_.Reopen();
      break;
    case Command::Close:
      running_ = false;
      break;
    case Command::Send:
    case Command::CallLog:
      break;  // buttons of the window alone
  }
}

void Service::OnSignals() {
  char buf[16];
  ssize_t n;
  while ((n = ::read(signalPipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != SIGHUP) {
        running_ = false;
      } else if (running_) {
        // The profile read again, as the Setup dialog's OK leaves it.
        program_.Reload();
      }
    }
  }
}

int Service::Run() {
  if (signalPipe[0] >= 0)
    loop_.WatchFd(signalPipe[0], true, false, [this](bool, bool, bool) { OnSignals(); });
  const App& app = program_.app();
  screen_.AppendStatus("Tolvane " TOLVANE_VERSION " without a window: settings " +
                       ProfilePath(app.profileDir) + ", call log in " + app.stateDir + ".");
  // Settings, then the Caller ID port (its error line comes first) or the
  // Setup command, then the poll timer, the history and the outputs.
  program_.Start([this] { MarkSetupIndicator(program_.app()); });
  while (running_) loop_.RunOnce(-1);
  // As the window's Close: paging is left alone, the Caller ID port let go.
  program_.Stop();
  return 0;
}

}  // namespace
}  // namespace tolvane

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
  CatchSignals();
  tolvane::Service service(tolvane::ProfileDirectory());
  return service.Run();
}
