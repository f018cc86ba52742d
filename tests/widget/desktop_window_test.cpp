// The main window on a desktop: F1 opens About (window managers keep
// Alt+Space), and the Setup dialog of the first start waits until the window
// is on the screen, so that it lands at the window's client area as it does
// from the Setup... button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <string>

#include "app/app.h"
#include "cycle/call_cycle.h"
#include "support/fakes.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

bool Spin(const std::function<bool()>& pred, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Notes the first dialog shown while it lives: its title, where it is, and
// whether the main window was on the screen at that moment; then closes it.
class DialogWatch final : public QObject {
 public:
  explicit DialogWatch(QWidget& main) : main_(main) { qApp->installEventFilter(this); }
  ~DialogWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* d = qobject_cast<QDialog*>(o);
    if (d && e->type() == QEvent::Show && title.empty()) {
      title = d->windowTitle().toStdString();
      pos = d->pos();
      mainExposed = main_.windowHandle() && main_.windowHandle()->isExposed();
      QTimer::singleShot(0, d, [d] { d->done(QDialog::Rejected); });
    }
    return false;
  }
  std::string title;
  QPoint pos;
  bool mainExposed = false;

 private:
  QWidget& main_;
};

struct Rig {
  Rig() {
    app.profileDir = (std::filesystem::temp_directory_path() / "tolvane-desktop-window-none").string();
    std::filesystem::remove_all(app.profileDir);
    window.Attach(app);
  }
  ~Rig() { std::filesystem::remove_all(app.profileDir); }
  test::FakeTimers timers;
  test::FakeComm comm;
  test::FakePrograms programs;
  MainWindow window;
  App app{comm, timers, window, programs};
};

TEST(DesktopWindowTest, F1OpensAbout) {
  Rig rig;
  rig.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.window));
  QApplication::setActiveWindow(&rig.window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
  rig.window.sendBox()->setFocus();
  DialogWatch seen(rig.window);
  QTest::keyClick(rig.window.sendBox(), Qt::Key_F1);
  EXPECT_EQ(seen.title, "About Tolvane");
}

TEST(DesktopWindowTest, FirstStartSetupLandsAtTheWindowsClientArea) {
  Rig rig;
  // As the program starts: no profile, so start-up posts the Setup command,
  // and then the window is shown.
  DialogWatch seen(rig.window);
  ASSERT_FALSE(StartUp(rig.app));
  rig.window.show();
  ASSERT_TRUE(Spin([&] { return !seen.title.empty(); })) << "the Setup dialog did not open";
  EXPECT_TRUE(seen.mainExposed) << "the Setup dialog opened before the window was on the screen";
  EXPECT_EQ(seen.pos, rig.window.mapToGlobal(QPoint(0, 0)));
}

TEST(DesktopWindowTest, SetupAskedForBeforeTheWindowIsOnTheScreenWaitsForIt) {
  Rig rig;
  rig.window.show();
  // Offscreen, as under a window manager, the window is exposed only once
  // the loop runs.
  DialogWatch seen(rig.window);
  rig.window.OnCommand(kWindowIdSetup);
  ASSERT_TRUE(Spin([&] { return !seen.title.empty(); })) << "the Setup dialog did not open";
  EXPECT_TRUE(seen.mainExposed) << "the Setup dialog opened before the window was on the screen";
}

}  // namespace
}  // namespace tolvane
