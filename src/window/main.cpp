// The program: the call program on the core's own loop, started first (the
// profile read, the Caller ID modem opened and reset, the NCID server
// listening, MQTT begun), and only then the main window, which is loaded as
// a module of its own (everything of Qt's is in it: its libraries alone take
// longer to load than the modem's reset may wait) and runs Qt's loop with the
// program's loop inside it. The profile directory is its only configuration,
// the state directory holds its call log and history; of the command line
// only --version, --help and --export-csv FILE (they print or export and
// exit before any display is needed), --server HOST[:PORT] (client mode for
// this run), --minimized (start in the tray, as the autostart entry does)
// and --headless, which hands over to the program without a window
// (src/service/main.cpp), mean something; every other argument is ignored.
// Exits with 0, or 1 when there is no display to show the window on, the
// window cannot be loaded or the program without a window cannot be started.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/call_history.h"
#include "platform/autostart.h"
#include "platform/child_processes.h"
#include "platform/deferred_screen.h"
#include "platform/epoll_loop.h"
#include "platform/loop_timers.h"
#include "platform/posix_comm.h"
#include "platform/posix_programs.h"
#include "platform/profile_dir.h"
#include "platform/signal_pipe.h"
#include "platform/standard_fds.h"
#include "program/call_program.h"
#include "window/window_module.h"

namespace {

constexpr const char* kHelpText =
    "Usage: tolvane [--help | --version | --minimized | --headless |\n"
    "                --export-csv FILE | --server HOST[:PORT]]\n"
    "Tolvane watches one telephone line through a Caller ID modem: it shows every\n"
    "call in its window, appends it to the call log and can dial your pager. Its\n"
    "settings are in $XDG_CONFIG_HOME/tolvane/TOLVANE.INI (~/.config/tolvane/ when\n"
    "XDG_CONFIG_HOME is not set) and its call log is VARAZOD.TXT in\n"
    "$XDG_STATE_HOME/tolvane/ (~/.local/state/tolvane/), beside its call history\n"
    "calls.sqlite; --export-csv FILE writes the history to FILE (- for standard\n"
    "output) as CSV and exits.\n"
    "--minimized starts it in the tray (as \"Start at login\" does). --headless\n"
    "runs it without a window or display, as the systemd user unit does\n"
    "(systemctl --user enable --now tolvane). --server HOST[:PORT] takes the\n"
    "calls from that NCID server (port 3333 unless given) instead of a modem,\n"
    "for this run.\n"
    "It takes no other options: everything is set in its Setup dialog, the\n"
    "sixteen settings in its list and the rest (NCID server and client mode,\n"
    "MQTT, the OnCall program, the desktop, the block switches, the ports) under\n"
    "More Settings...; names, blocks and exceptions are in its Phone Book (Setup,\n"
    "the status pane's right-click or the tray), kept in PHONEBOOK.INI beside\n"
    "TOLVANE.INI, and Call Log... opens the call history as a table.\n"
    "See tolvane(1).\n";

constexpr const char* kNoDisplayText =
    "cannot connect to a display; set DISPLAY or run it in a desktop session\n";

bool IsSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// What the command line asks for before the window: the first of --version,
// --help and --export-csv FILE wins; anything else is not ours and is
// ignored.
enum class EarlyAction { Run, Version, Help, ExportCsv, ExportCsvWithoutFile };

EarlyAction ReadCommandLine(int argc, char** argv, const char** exportFile) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (std::strcmp(argv[i], "--version") == 0) return EarlyAction::Version;
    if (std::strcmp(argv[i], "--help") == 0) return EarlyAction::Help;
    if (std::strcmp(argv[i], "--export-csv") == 0) {
      if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) return EarlyAction::ExportCsvWithoutFile;
      *exportFile = argv[i + 1];
      return EarlyAction::ExportCsv;
    }
  }
  return EarlyAction::Run;
}

// What the command line asks for, done: the exit status for --version,
// --help and an export, nothing for a run.
std::optional<int> DoEarlyAction(EarlyAction action, const char* exportFile) {
  switch (action) {
    case EarlyAction::Version:
      std::fputs("tolvane " TOLVANE_VERSION "\n", stdout);
      return 0;
    case EarlyAction::Help:
      std::fputs(kHelpText, stdout);
      return 0;
    case EarlyAction::ExportCsvWithoutFile:
      std::fputs("tolvane: --export-csv needs the name of the file to write\n", stderr);
      return 2;
    case EarlyAction::ExportCsv: {
      const tolvane::HistoryResult r = tolvane::ExportHistoryCsv(tolvane::StateDirectory(), exportFile);
      if (r.ok) return 0;
      std::fprintf(stderr, "tolvane: %s\n", r.error.c_str());
      return 1;
    }
    case EarlyAction::Run:
      break;
  }
  return std::nullopt;
}

// The folder this program was started from, with its closing slash.
std::string OwnFolder() {
  std::string dir;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    dir.assign(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
  }
  return dir;
}

// A part of the program by its name: beside this program in a build tree,
// and at fromBin (relative to this program's folder) once installed.
std::vector<std::string> PlacesOf(const std::string& dir, const char* name, const char* fromBin) {
  std::vector<std::string> places = {dir + name};
  if (fromBin && *fromBin) places.push_back(dir + fromBin);
  return places;
}

#ifndef TOLVANE_HEADLESS_FROM_BIN
#define TOLVANE_HEADLESS_FROM_BIN ""
#endif
#ifndef TOLVANE_WINDOW_FROM_BIN
#define TOLVANE_WINDOW_FROM_BIN ""
#endif

// --headless: the program without a window takes over this process, with
// the other arguments, so that a service manager's signals reach it. It
// lies beside this program in a build tree, and in the package's libexec
// folder once installed.
[[noreturn]] void HandOverToHeadless(int argc, char** argv) {
  const std::string dir = OwnFolder();
  std::vector<char*> args = {nullptr};
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--headless") != 0) args.push_back(argv[i]);
  args.push_back(nullptr);
  int error = ENOENT;
  for (const std::string& path : PlacesOf(dir, "tolvane-headless", TOLVANE_HEADLESS_FROM_BIN)) {
    if (::access(path.c_str(), X_OK) != 0) continue;
    // Its own path as its name, so that ps and the port's "in use by" name it.
    args[0] = const_cast<char*>(path.c_str());
    ::execv(path.c_str(), args.data());
    error = errno;
  }
  std::fprintf(stderr, "cannot start tolvane without its window (%s%s): %s\n", dir.c_str(),
               "tolvane-headless", std::strerror(error));
  std::exit(1);
}

// The window's module, loaded once and kept for the whole run; nullptr (and
// the reason on standard error) when it cannot be loaded.
tolvane::OpenWindowFunction LoadWindowModule() {
  const std::string dir = OwnFolder();
  std::string failure = "not found";
  std::string tried;
  for (const std::string& path : PlacesOf(dir, "tolvane-window.so", TOLVANE_WINDOW_FROM_BIN)) {
    tried += (tried.empty() ? "" : ", ") + path;
    if (::access(path.c_str(), R_OK) != 0) continue;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* error = ::dlerror();
      failure = error ? error : "cannot be loaded";
      continue;
    }
    if (void* entry = ::dlsym(module, tolvane::kOpenWindowSymbol))
      return reinterpret_cast<tolvane::OpenWindowFunction>(entry);
    failure = path + " has no entry";
  }
  std::fprintf(stderr, "tolvane: cannot load its window (%s): %s\n", tried.c_str(), failure.c_str());
  return nullptr;
}

bool HasArgument(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

// The word after option, or nullptr when there is none.
const char* ArgumentOf(int argc, char** argv, const char* option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], option) == 0) return argv[i + 1];
  }
  return nullptr;
}

// Without any display Qt would abort with its plugin list. QT_QPA_PLATFORM
// (offscreen, for one) is the user's own choice and left to Qt.
bool HasDisplay() { return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

}  // namespace

namespace tolvane {
namespace {

// The window's program: the platform parts the program without a window
// makes, over a loop that Qt's loop runs once the window is there, handed to
// the call program (src/program/call_program.h). Its screen keeps what it is
// given until the window attaches. The parts go in the reverse order.
class Program {
 public:
  Program(const std::string& profileDir, char* name)
      : name_(name),
        program_(link_, {loop_, comm_, timers_, screen_, programs_, children_}, profileDir,
                 StateDirectory()) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Start-up, the window's loop until it closes or a close is asked for by
  // a signal (on signalFd, CatchProgramSignals'; -1 for none), and the
  // shutdown. startHidden: into the tray, where there is one. Returns the
  // exit status.
  int Run(bool startHidden, int signalFd);
  // --server HOST[:PORT]: client mode for this run.
  void SetServerOption(const char* text) {
    if (text) program_.SetServerOption(text);
  }

 private:
  // The window, loaded and made once: at the first message box, or once the
  // program has started.
  bool OpenWindow();

  char* name_;
  bool closing_ = false;
  bool windowFailed_ = false;
  ProgramLink link_;
  EpollLoop loop_;
  PosixComm comm_{loop_, link_.DevicePaths(), link_.CommEvents()};
  LoopTimers timers_{loop_, link_.Ticks([this] { comm_.TakeInHeldInput(); })};
  PosixPrograms programs_;
  DeferredScreen screen_{[this] { OpenWindow(); }};
  PosixChildProcesses children_{loop_};
  // Goes after the call program, before the parts: Qt's application with it.
  std::unique_ptr<Window> window_;
  CallProgram program_;
};

bool Program::OpenWindow() {
  if (window_) return true;
  if (windowFailed_) return false;
  const OpenWindowFunction open = LoadWindowModule();
  if (open) {
    WindowStart start{program_, loop_, name_, [this] { closing_ = true; },
                      [this] {
                        screen_.Attach(nullptr);
                        program_.Stop();
                      }};
    window_.reset(open(start));
  }
  if (!window_) {
    windowFailed_ = true;
    return false;
  }
  screen_.Attach(&window_->screen());
  return true;
}

int Program::Run(bool startHidden, int signalFd) {
  // A request to close (SIGTERM, as a program sharing the paging modem
  // sends it, or Ctrl+C) closes the window like its Close button, so the port
  // is released through the normal shutdown; so does SIGHUP, the terminal or
  // session going away.
  if (signalFd >= 0) {
    loop_.WatchFd(signalFd, true, false, [this, signalFd](bool, bool, bool) {
      TakeCaughtSignals(signalFd);
      closing_ = true;
      if (window_) window_->Close();
    });
  }
  // Settings, then the Caller ID port (its error box comes first, and loads
  // the window for it) or the Setup command, then the poll timer, the
  // history and the servers; the window after them, so that neither the
  // modem's reset nor the NCID server waits for Qt.
  program_.Start(
      [this] {
        if (OpenWindow()) window_->BuildControls();
      },
      [this] { return closing_; });
  int status = 0;
  if (!window_) {
    status = 1;
  } else if (!closing_) {
    window_->Run(startHidden);
  }
  // Hangs up a page being dialed and lets the Caller ID port go.
  program_.Stop();
  if (window_) window_->Stopped();
  screen_.Attach(nullptr);
  return status;
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken
  // by the first socket or port.
  if (!tolvane::OpenStandardDescriptors()) return 1;
  // Then the program without a window sets up the rest of its process itself.
  if (HasArgument(argc, argv, "--headless")) HandOverToHeadless(argc, argv);
  // A closed stdout or stderr (a pipe nobody reads) must not end the program
  // at its first line of output: a failed write is only a failed write.
  ::signal(SIGPIPE, SIG_IGN);

  const char* exportFile = nullptr;
  // Read first: the action's file is known only once the line is read.
  const EarlyAction action = ReadCommandLine(argc, argv, &exportFile);
  if (const std::optional<int> status = DoEarlyAction(action, exportFile)) return *status;
  // One plain line tells the user what is missing.
  if (!HasDisplay()) {
    std::fputs(kNoDisplayText, stderr);
    return 1;
  }

  static char fallbackName[] = "tolvane";
  char* name = (argc > 0 && argv[0]) ? argv[0] : fallbackName;
  const int signalFd = tolvane::CatchProgramSignals();
  tolvane::Program program(tolvane::ProfileDirectory(), name);
  program.SetServerOption(ArgumentOf(argc, argv, "--server"));
  return program.Run(HasArgument(argc, argv, tolvane::kMinimizedOption), signalFd);
}
