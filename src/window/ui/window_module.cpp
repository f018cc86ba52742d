// The window's module (src/window/window_module.h): Qt's application, the
// main window as the program's screen, the desktop notifications and the
// tray, over the call program the program has started. Qt's loop runs the
// program's loop as one descriptor it watches, so the port's and the
// servers' events, the timers and posted work go on in every loop Qt runs,
// a box's or a dialog's too.
#include "window/window_module.h"

#include <unistd.h>

#include <QApplication>
#include <QThreadPool>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cycle/call_cycle.h"
#include "history/call_history.h"
#include "platform/epoll_loop.h"
#include "platform/profile_dir.h"
#include "platform/ui/loop_in_qt.h"
#include "platform/ui/palette.h"
#include "platform/ui/sound.h"
#include "program/call_program.h"
#include "window/ui/main_window.h"
#include "window/ui/notifier.h"
#include "window/ui/tray.h"

namespace tolvane {
namespace {

constexpr const char* kNoDisplayText =
    "cannot connect to a display; set DISPLAY or run it in a desktop session\n";

// What the program asked to run when there is no display.
std::function<void()>* noDisplayHook = nullptr;

// While Qt starts its platform: a display that is named but cannot be reached
// (a DISPLAY left from a session that is gone) makes Qt print its plugin
// list and abort. The user gets the one plain line instead, and status 1,
// once the program has let its ports go. The platform's own complaints on
// the way there are dropped with it.
void OnQtStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    if (noDisplayHook && *noDisplayHook) (*noDisplayHook)();
    std::fputs(kNoDisplayText, stderr);
    std::fflush(stderr);
    ::_exit(1);
  }
  if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
  if (text.contains(QLatin1String("platform plugin"))) return;
  std::fputs((text.toLocal8Bit() + '\n').constData(), stderr);
}

// Qt's application, set up as the program wants it.
std::unique_ptr<QApplication> MakeApplication(const WindowStart& start) {
  // Qt is given the program's name only: it would otherwise act on options
  // such as -platform, -reverse or -style, and the program takes none.
  // QApplication keeps both references for its whole life.
  static int qtArgc = 1;
  static char* qtArgv[] = {start.name, nullptr};
  // Qt itself asks the session bus for the accessibility bridge at the first
  // widget and for the tray, and would wait on a bus that never answers for
  // good (a stopped dbus-daemon, a planted socket): such a bus is given a
  // moment, and then no part of the program uses it. The notifications look
  // for it again after start-up, never waiting.
  SilenceAHungSessionBus();
  std::function<void()> noDisplay = start.noDisplay;
  noDisplayHook = &noDisplay;
  QtMessageHandler qtMessages = qInstallMessageHandler(OnQtStartMessage);
  auto qapp = std::make_unique<QApplication>(qtArgc, qtArgv);
  qInstallMessageHandler(qtMessages);
  noDisplayHook = nullptr;
  QApplication::setApplicationName(QStringLiteral("tolvane"));
  // A dark desktop theme: Fusion draws every control from the theme's
  // palette, where the default style leaves some of them light.
  if (DesktopIsDark()) QApplication::setStyle(QStringLiteral("Fusion"));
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
  return qapp;
}

// The window over the started program. Made once the Caller ID modem is
// open (or for the box of its failure); the parts go in the reverse order.
class WindowSession final : public Window {
 public:
  explicit WindowSession(const WindowStart& start)
      : qapp_(MakeApplication(start)),
        program_(start.program),
        loop_(start.loop),
        closing_(start.closing),
        inQt_(start.loop) {
    App& app = program_.app();
    window_ = std::make_unique<MainWindow>(nullptr, MainWindow::Controls::Later);
    notifier_ = std::make_unique<CallNotifier>();
    window_->Attach(app);
    notifier_->SetEnabled(LoadNotifyOnCalls(app.profileDir));
    window_->SetCallNotifier(notifier_.get());
    window_->SetSound(&SystemSound());
    QObject::connect(window_.get(), &MainWindow::closed, qapp_.get(), [this] { Finish(); });
    // The tray, where the desktop has one.
    if (CallTray::Available()) {
      CallTray::Commands commands;
      commands.showOrHide = [this] { window_->ShowOrHide(); };
      commands.show = [this] { window_->ShowFromTray(); };
      commands.callLog = [this] { window_->OnCommand(kWindowIdCallLog); };
      commands.history = [this](const CallRecord& call) {
        window_->ShowHistory(call.takenAt != 0 ? &call : nullptr);
      };
      commands.phoneBook = [this] { window_->ShowPhoneBook(); };
      commands.close = [this] { window_->close(); };
      commands.notifyOnCalls = window_->notifyAction();
      tray_ = std::make_unique<CallTray>(std::move(commands));
      tray_->Listen(app.events);
      tray_->Show();
      window_->SetTray(tray_.get());
    }
  }
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  ~WindowSession() override {
    tray_.reset();
    notifier_.reset();
    window_.reset();
    // A bus connection that hung on its thread would hold the exit for good
    // (Qt waits for its bus thread); everything of ours is let go by now.
    if (CallNotifier::ConnectStillHung()) {
      std::fflush(nullptr);
      ::_exit(0);
    }
  }

  Screen& screen() override { return *window_; }
  void BuildControls() override { window_->BuildControls(); }

  void Run(bool startHidden) override {
    // Started at login: into the tray where there is one, else as always.
    if (!startHidden || !tray_) window_->show();
    // Once the controls exist and show: mark Setup and give the pane its font.
    loop_.Post([this] {
      MarkSetupIndicator(program_.app());
      window_->SetStatusFont();
      // After the modem is opened, and never waited on: a session bus that
      // accepts and never answers costs the notifications, nothing else.
      notifier_->ConnectInBackground(SessionBusAddress());
    });
    if (!finished_) qapp_->exec();
  }

  void Close() override {
    window_->close();
    Finish();
  }

  void Stopped() override {
    window_->ReleaseStatusFont();
    // "Notify on calls" changed before the first Setup OK made the profile.
    if (notifier_->savePending()) notifier_->SaveChoice(program_.app().profileDir);
    window_->SavePendingChoices();
    window_->SetCallNotifier(nullptr);
    window_->SetTray(nullptr);
    tray_.reset();
  }

 private:
  void Finish() {
    finished_ = true;
    if (closing_) closing_();
    QCoreApplication::exit(0);  // leaves an open box's loop too
  }

  std::unique_ptr<QApplication> qapp_;
  CallProgram& program_;
  EpollLoop& loop_;
  std::function<void()> closing_;
  bool finished_ = false;
  // The program's loop in every loop Qt runs.
  LoopInQt inQt_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<CallNotifier> notifier_;
  std::unique_ptr<CallTray> tray_;
};

}  // namespace
}  // namespace tolvane

extern "C" __attribute__((visibility("default"))) tolvane::Window* tolvane_open_window(
    const tolvane::WindowStart& start) {
  return new tolvane::WindowSession(start);
}
