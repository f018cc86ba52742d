// The program without a window: `tolvane --headless` hands over to it (the
// window's program execs it before it loads anything of Qt's), and the
// systemd unit runs it that way. It is the whole call cycle on the core's
// own poll loop, with the same TOLVANE.INI and the same files as the window:
// monitoring, the call log, paging, the shared program, the OnCall program,
// the NCID server and MQTT.
// Boxes and status lines go to standard error (ServiceScreen). SIGTERM and
// SIGINT end it as the window's Close does; SIGHUP reads TOLVANE.INI again
// as Setup's OK does, reopening the Caller ID modem only when what it uses
// changed (ReloadSetup). Of the command line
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
#include "history/call_history.h"
#include "modem/modem_control.h"
#include "outputs/call_hook.h"
#include "outputs/outputs.h"
#include "platform/child_processes.h"
#include "platform/loop_timers.h"
#include "platform/poll_loop.h"
#include "platform/posix_comm.h"
#include "platform/posix_programs.h"
#include "platform/profile_dir.h"
#include "platform/standard_fds.h"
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
    "reads the settings again (the modem is reset only when its own changed);\n"
    "SIGTERM or Ctrl+C ends it.\n"
    "As a service: systemctl --user enable --now tolvane. See tolvane(1).\n";

}  // namespace

namespace tolvane {
namespace {

// The program's parts wired together, as the window's program has them, over
// the poll loop: the ports tell the call cycle of line feeds and lost
// devices, the timers run its ticks, the screen is standard error, and each
// call goes to the outputs. The parts go in the reverse order.
class Service {
 public:
  explicit Service(const std::string& profileDir)
      : comm_(
            loop_, [this](int comNumber) { return DevicePathOf(comNumber); },
            CallCycleCommCallbacks(app_, live_)),
        // A tick sees every byte that has arrived, held back by a resting
        // port or not.
        timers_(loop_,
                [this](TimerId id) {
                  comm_.TakeInHeldInput();
                  if (live_) OnTimer(app_, id);
                }),
        screen_(loop_, [this](Command command) { OnCommand(command); }),
        app_(comm_, timers_, screen_, programs_) {
    app_.profileDir = profileDir;
    app_.stateDir = StateDirectory();
    live_ = true;
    screen_.SetSyslogLevels(StderrIsJournal());
    // The outputs each call goes to besides the log and the pages: one
    // listener each on the call seam (src/app/call_events.h), set up from
    // the profile here and again in Reload.
    hooks_.SetCommand(LoadOnCallCommand(ReadProfile(profileDir)));
    app_.events.onCall.push_back([this](const CallRecord& call) { hooks_.OnCall(call); });
    // The NCID server and MQTT, as [Network] and [MQTT] ask; read again at
    // each reload (ReloadSetup runs app.afterSetupOk).
    AttachOutputs(app_, outputs_);
    app_.afterSetupOk.push_back([this] { outputs_.Apply(LoadOutputSettings(app_.profileDir)); });
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start-up, the loop until a close is asked for, and the shutdown. Returns
  // the exit status.
  int Run();

 private:
  // The port map is read at call time, as the window's program does.
  std::string DevicePathOf(int comNumber) const {
    return live_ ? DevicePathFor(app_.ports, comNumber) : std::string();
  }
  void OnCommand(Command command);
  void OnSignals();
  // SIGHUP: the profile read again, as the Setup dialog's OK leaves it.
  void Reload();

  // The call cycle is told of nothing before app_ exists or after shutdown.
  bool live_ = false;
  bool running_ = true;
  PollLoop loop_;
  PosixComm comm_;
  LoopTimers timers_;
  PosixPrograms programs_;
  ServiceScreen screen_;
  App app_;
  PosixChildProcesses children_{loop_};
  CallHooks hooks_{loop_, children_, screen_};
  Outputs outputs_{loop_, [this](const std::string& line) { screen_.AppendStatus(line); },
                   [this](std::size_t n) { return RecentCalls(app_.stateDir, n); }};
  HistoryLink history_;
};

void Service::OnCommand(Command command) {
  if (!live_) return;
  switch (command) {
    case Command::Setup:
      // The first start asks for the Setup dialog; without a window the
      // modem stays closed until there are settings, as after its Cancel:
      // a device nobody named may be something else than a modem.
      screen_.AppendStatus("No settings yet: write " + ProfilePath(app_.profileDir) +
                           " (see tolvane(1)), then reload (SIGHUP). The modem stays closed until then.");
      break;
    case Command::ResetModem:
      ResetModem(app_);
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
        Reload();
      }
    }
  }
}

void Service::Reload() {
  const Profile profile = ReadProfile(app_.profileDir);
  if (!ReloadSetup(app_, profile)) return;
  hooks_.SetCommand(LoadOnCallCommand(profile));
  screen_.AppendStatus("Settings read again from " + ProfilePath(app_.profileDir) + ".");
}

int Service::Run() {
  if (signalPipe[0] >= 0)
    loop_.WatchFd(signalPipe[0], true, false, [this](bool, bool, bool) { OnSignals(); });
  screen_.AppendStatus("Tolvane " TOLVANE_VERSION " without a window: settings " +
                       ProfilePath(app_.profileDir) + ", call log in " + app_.stateDir + ".");
  // Settings, then the Caller ID port (its error line comes first) or the
  // Setup command, then the poll timer.
  StartUp(app_);
  // After the start-up, which may have moved an older release's call log
  // into the state directory for the history to take in.
  AttachCallHistory(app_, history_);
  MarkSetupIndicator(app_);
  outputs_.Apply(LoadOutputSettings(app_.profileDir));
  while (running_) loop_.RunOnce(-1);
  // As the window's Close: a page being dialed is hung up, the Caller ID
  // port let go.
  ShutDown(app_);
  // MQTT says "offline" on its way out.
  outputs_.Stop();
  app_.events = CallEvents();
  live_ = false;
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
  CatchSignals();
  tolvane::Service service(tolvane::ProfileDirectory());
  return service.Run();
}
