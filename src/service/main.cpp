// The program without a window: `tolvane --headless` hands over to it (the
// window's program execs it before it loads anything of Qt's), and the
// systemd unit runs it that way. It is the whole call cycle on the core's
// own poll loop, with the same TOLVANE.INI and the same files as the window:
// monitoring, the call log, paging, the shared program, the OnCall program,
// the NCID server and MQTT.
// Boxes and status lines go to standard error (ServiceScreen). SIGTERM and
// SIGINT end it as the window's Close does; SIGHUP reads TOLVANE.INI again
// as Setup's OK does, reopening the Caller ID modem only when what it uses
// changed (ReloadSetup). Of the command line only --version, --help and
// --server HOST[:PORT] (client mode for this run) mean something. Exits
// with 0.
#include <signal.h>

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
#include "platform/signal_pipe.h"
#include "platform/standard_fds.h"
#include "program/call_program.h"
#include "service/service_screen.h"
#include "settings/settings.h"

namespace {

constexpr const char* kHelpText =
    "Usage: tolvane --headless [--help | --version | --server HOST[:PORT]]\n"
    "Tolvane without its window: it watches the telephone line through the Caller\n"
    "ID modem, appends every call to the call log, pages and runs the [Hooks]\n"
    "OnCall program as the window does, and writes what the window would show to\n"
    "standard error. Its settings are in $XDG_CONFIG_HOME/tolvane/TOLVANE.INI\n"
    "(~/.config/tolvane/ when XDG_CONFIG_HOME is not set), its call log is\n"
    "VARAZOD.TXT in $XDG_STATE_HOME/tolvane/ (~/.local/state/tolvane/). SIGHUP\n"
    "reads the settings again (the modem is reset only when its own changed);\n"
    "SIGTERM or Ctrl+C ends it. --server HOST[:PORT] takes the calls from that\n"
    "NCID server (port 3333 unless given) instead of a modem, for this run.\n"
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

  // Start-up, the loop until a close is asked for (by a command, or by a
  // signal on signalFd, CatchProgramSignals'; -1 for none), and the shutdown.
  // Returns the exit status.
  int Run(int signalFd);
  // --server HOST[:PORT]: client mode for this run.
  void SetServerOption(const std::string& text) { program_.SetServerOption(text); }

 private:
  void OnCommand(Command command);
  void OnSignals(int signalFd);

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

// SIGTERM and SIGINT end it as the window's Close does; SIGHUP reads the
// profile again, as the Setup dialog's OK leaves it.
void Service::OnSignals(int signalFd) {
  for (const char sig : TakeCaughtSignals(signalFd)) {
    if (sig != SIGHUP) {
      running_ = false;
    } else if (running_) {
      program_.Reload();
    }
  }
}

int Service::Run(int signalFd) {
  if (signalFd >= 0)
    loop_.WatchFd(signalFd, true, false, [this, signalFd](bool, bool, bool) { OnSignals(signalFd); });
  const App& app = program_.app();
  screen_.AppendStatus("Tolvane " TOLVANE_VERSION " without a window: settings " +
                       ProfilePath(app.profileDir) + ", call log in " + app.stateDir + ".");
  // Settings, then the Caller ID port (its error line comes first) or the
  // Setup command, then the poll timer, the history and the outputs.
  program_.Start([this] { MarkSetupIndicator(program_.app()); });
  while (running_) loop_.RunOnce(-1);
  // As the window's Close: a page being dialed is hung up, the Caller ID
  // port let go.
  program_.Stop();
  return 0;
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken
  // by the signals' socket pair or the Caller ID modem.
  if (!tolvane::OpenStandardDescriptors()) return 1;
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
  const int signalFd = tolvane::CatchProgramSignals();
  tolvane::Service service(tolvane::ProfileDirectory());
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], "--server") == 0 && argv[i + 1]) service.SetServerOption(argv[i + 1]);
  }
  return service.Run(signalFd);
}
