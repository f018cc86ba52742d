// The program: the main window over the Qt loop, the serial ports, the window
// timers and the other programs, started and shut down in the order the call
// cycle needs. The profile directory is its only configuration, the state
// directory holds its call log and history; of the command line only
// --version, --help and --export-csv FILE (they print or export and exit
// before any display is needed), --server HOST[:PORT] (client mode for this
// run), --minimized
// (start in the tray, as the autostart entry does) and --headless, which
// hands over to the program without a window (src/service/main.cpp) before
// anything of Qt is made, mean something; every other argument is ignored.
// Exits with 0, or 1 when there is no display to show the window on or the
// program without a window cannot be started.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cycle/call_cycle.h"
#include "history/call_history.h"
#include "platform/autostart.h"
#include "platform/child_processes.h"
#include "platform/posix_comm.h"
#include "platform/posix_programs.h"
#include "platform/profile_dir.h"
#include "platform/signal_pipe.h"
#include "platform/standard_fds.h"
#include "platform/ui/palette.h"
#include "platform/ui/qt_event_loop.h"
#include "platform/ui/qt_timers.h"
#include "platform/ui/sound.h"
#include "program/call_program.h"
#include "window/ui/main_window.h"
#include "window/ui/notifier.h"
#include "window/ui/tray.h"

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

// While Qt starts its platform: a display that is named but cannot be reached
// (a DISPLAY left from a session that is gone) makes Qt print its plugin
// list and abort. The user gets the one plain line instead, and status 1.
// The platform's own complaints on the way there are dropped with it.
void OnQtStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(kNoDisplayText, stderr);
    std::fflush(stderr);
    ::_exit(1);
  }
  if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
  if (text.contains(QLatin1String("platform plugin"))) return;
  std::fputs((text.toLocal8Bit() + '\n').constData(), stderr);
}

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

// --headless: the program without a window takes over this process, with
// the other arguments, so that a service manager's signals reach it. It
// lies beside this program in a build tree, and in the package's libexec
// folder once installed.
[[noreturn]] void HandOverToHeadless(int argc, char** argv) {
  std::string dir;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    dir.assign(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
  }
  std::vector<std::string> candidates = {dir + "tolvane-headless"};
#ifdef TOLVANE_HEADLESS_FROM_BIN
  candidates.push_back(dir + TOLVANE_HEADLESS_FROM_BIN);
#endif
  std::vector<char*> args = {nullptr};
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--headless") != 0) args.push_back(argv[i]);
  args.push_back(nullptr);
  int error = ENOENT;
  for (const std::string& path : candidates) {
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

// The window's program: the platform parts over the Qt loop handed to the
// call program (src/program/call_program.h), with the window as its screen,
// the desktop notifications and the tray. Built once QApplication exists;
// the parts go in the reverse order.
class Program {
 public:
  explicit Program(const std::string& profileDir)
      : program_(link_, {loop_, comm_, timers_, window_, programs_, children_}, profileDir,
                 StateDirectory()) {
    App& app = program_.app();
    window_.Attach(app);
    notifier_.SetEnabled(LoadNotifyOnCalls(profileDir));
    window_.SetCallNotifier(&notifier_);
    window_.SetSound(&SystemSound());
    // The tray, where the desktop has one.
    if (CallTray::Available()) {
      CallTray::Commands commands;
      commands.showOrHide = [this] { window_.ShowOrHide(); };
      commands.show = [this] { window_.ShowFromTray(); };
      commands.callLog = [this] { window_.OnCommand(kWindowIdCallLog); };
      commands.history = [this](const CallRecord& call) {
        window_.ShowHistory(call.takenAt != 0 ? &call : nullptr);
      };
      commands.phoneBook = [this] { window_.ShowPhoneBook(); };
      commands.close = [this] { window_.close(); };
      commands.notifyOnCalls = window_.notifyAction();
      tray_ = std::make_unique<CallTray>(std::move(commands));
      tray_->Listen(app.events);
      tray_->Show();
      window_.SetTray(tray_.get());
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Start-up, the Qt loop until the window closes or a close is asked for
  // by a signal (on signalFd, CatchProgramSignals'; -1 for none), and the
  // shutdown. startHidden: into the tray, where there is one. Returns the
  // exit status.
  int Run(QApplication& qapp, bool startHidden, int signalFd);
  // --server HOST[:PORT]: client mode for this run.
  void SetServerOption(const char* text) {
    if (text) program_.SetServerOption(text);
  }

 private:
  ProgramLink link_;
  QtEventLoop loop_;
  PosixComm comm_{loop_, link_.DevicePaths(), link_.CommEvents()};
  QtTimers timers_{link_.Ticks([this] { comm_.TakeInHeldInput(); })};
  PosixPrograms programs_;
  // Its controls are made once the Caller ID modem has been opened.
  MainWindow window_{nullptr, MainWindow::Controls::Later};
  PosixChildProcesses children_{loop_};
  CallProgram program_;
  CallNotifier notifier_;
  std::unique_ptr<CallTray> tray_;
};

int Program::Run(QApplication& qapp, bool startHidden, int signalFd) {
  bool closing = false;
  auto finish = [&] {
    closing = true;
    QCoreApplication::exit(0);  // leaves an open box's loop too
  };
  QObject::connect(&window_, &MainWindow::closed, &qapp, finish);
  // A request to close (SIGTERM, as a program sharing the paging modem
  // sends it, or Ctrl+C) closes the window like its Close button, so the port
  // is released through the normal shutdown; so does SIGHUP, the terminal or
  // session going away.
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (signalFd >= 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &qapp, [&, signalFd] {
      TakeCaughtSignals(signalFd);
      window_.close();
      finish();
    });
  }

  // Settings, then the Caller ID port (its error box comes before the window)
  // or the Setup command, then the poll timer; the window's controls after
  // them, so that the modem's reset does not wait for the window.
  program_.Start([this] { window_.BuildControls(); }, [&] { return closing; });
  if (!closing) {
    // Started at login: into the tray where there is one, else as always.
    if (!startHidden || !tray_) window_.show();
    // Once the controls exist and show: mark Setup and give the pane its font.
    loop_.Post([this] {
      MarkSetupIndicator(program_.app());
      window_.SetStatusFont();
      // After the modem is opened, and never waited on: a session bus that
      // accepts and never answers costs the notifications, nothing else.
      notifier_.ConnectInBackground(SessionBusAddress());
    });
    qapp.exec();
  }

  // Hangs up a page being dialed and lets the Caller ID port go.
  program_.Stop();
  window_.ReleaseStatusFont();
  // "Notify on calls" changed before the first Setup OK made the profile.
  if (notifier_.savePending()) notifier_.SaveChoice(program_.app().profileDir);
  window_.SavePendingChoices();
  window_.SetCallNotifier(nullptr);
  window_.SetTray(nullptr);
  tray_.reset();
  return 0;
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

  // Qt is given the program's name only: it would otherwise act on options
  // such as -platform, -reverse or -style, and the program takes none.
  // QApplication keeps both references for its whole life.
  static char fallbackName[] = "tolvane";
  int qtArgc = 1;
  char* qtArgv[] = {(argc > 0 && argv[0]) ? argv[0] : fallbackName, nullptr};
  // Qt itself asks the session bus for the accessibility bridge at the first
  // widget and for the tray, and would wait on a bus that never answers for
  // good (a stopped dbus-daemon, a planted socket): such a bus is given a
  // moment, and then no part of the program uses it. The notifications look
  // for it again after start-up, never waiting.
  tolvane::SilenceAHungSessionBus();
  QtMessageHandler qtMessages = qInstallMessageHandler(OnQtStartMessage);
  QApplication qapp(qtArgc, qtArgv);
  qInstallMessageHandler(qtMessages);
  QApplication::setApplicationName(QStringLiteral("tolvane"));
  // A dark desktop theme: Fusion draws every control from the theme's
  // palette, where the default style leaves some of them light.
  if (tolvane::DesktopIsDark()) QApplication::setStyle(QStringLiteral("Fusion"));
  // Only the main window's close ends the program; an error box shown before
  // the window is must not.
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's raster engine hands a fill of a hundred rows or more (the pane's
  // background, a scroll bar's groove) to the threads of the global pool,
  // and waits for them: a repaint of the pane woke five threads, and each
  // was made anew after half a minute without work. One thread, kept, does
  // the same fills with one wakeup each, and nothing else of the program
  // uses the pool.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  QThreadPool::globalInstance()->setExpiryTimeout(-1);

  const int signalFd = tolvane::CatchProgramSignals();
  int status = 0;
  {
    tolvane::Program program(tolvane::ProfileDirectory());
    program.SetServerOption(ArgumentOf(argc, argv, "--server"));
    status = program.Run(qapp, HasArgument(argc, argv, tolvane::kMinimizedOption), signalFd);
  }
  // A bus connection that hung on its thread would hold the exit for good
  // (Qt waits for its bus thread); everything of ours is let go by now.
  if (tolvane::CallNotifier::ConnectStillHung()) {
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
