// The window's desktop choices: "Sound on calls" (off at first) plays the
// sound theme's ringing telephone for each taken call; "Hide when minimized"
// (off at first, and only with a tray) hides a minimized window into the
// tray; "Start at login" writes and removes the XDG autostart entry. The
// sound and hide choices are kept in [Desktop] of TOLVANE.INI. And the tray's
// own parts: its state icons, tooltip and last five calls.
#include "settings/desktop_choices.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <optional>
#include <string>

#include "app/app.h"
#include "platform/autostart.h"
#include "platform/ini.h"
#include "settings/settings.h"
#include "support/fake_sound.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/qt_wait.h"
#include "window/ui/main_window.h"
#include "window/ui/tray.h"

namespace tolvane {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = std::string(old);
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

CallRecord Call(const std::string& line) {
  CallRecord r;
  r.reportLine = line;
  return r;
}

class DesktopChoicesTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.app.profileDir = dir.path() + "/tolvane"; }
  void MakeProfile() { ASSERT_TRUE(SaveSettings(rig.app.settings, rig.app.profileDir).ok); }
  std::string Stored(const char* key) {
    return GetProfileString(rig.app.profileDir + "/" + kProfileFileName, kDesktopSectionName, key, "(none)");
  }

  test::TempDir dir;
  test::FakeRig rig;
  test::FakeSound sound;
};

TEST_F(DesktopChoicesTest, SoundOnCallsPlaysTheCallSoundForEachCallOnceSwitchedOn) {
  MakeProfile();
  {
    MainWindow window;
    window.SetSound(&sound);
    window.Attach(rig.app);
    ASSERT_TRUE(window.soundAction()->isCheckable());
    EXPECT_FALSE(window.soundAction()->isChecked()) << "off at first";
    rig.app.events.Call(Call("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"));
    EXPECT_TRUE(sound.themeSounds.empty());
    window.soundAction()->trigger();
    EXPECT_EQ(Stored(kSoundOnCallsKey), "TRUE");
    rig.app.events.Call(Call("Call: 03/21  02:09 pm  (999) 999-9999  <Private Call>"));
    rig.app.events.Call(Call("Call: 03/21  02:15 pm  (000) 000-0000  <Unavailable>"));
    EXPECT_EQ(sound.themeSounds, (std::vector<std::string>{kIncomingCallSound, kIncomingCallSound}));
  }
  // The next start keeps it on.
  rig.app.events.onCall.clear();
  MainWindow again;
  again.SetSound(&sound);
  again.Attach(rig.app);
  EXPECT_TRUE(again.soundAction()->isChecked());
  again.soundAction()->trigger();
  EXPECT_EQ(Stored(kSoundOnCallsKey), "FALSE");
}

// Before the first Setup OK there is no profile, and a choice does not make
// one (that would skip the first-start Setup): it is saved at shutdown once
// the profile exists.
TEST_F(DesktopChoicesTest, AChoiceBeforeTheFirstSaveWaitsForTheProfile) {
  MainWindow window;
  window.Attach(rig.app);
  window.soundAction()->trigger();
  EXPECT_FALSE(FileExists(rig.app.profileDir + "/" + kProfileFileName));
  MakeProfile();
  window.SavePendingChoices();
  EXPECT_EQ(Stored(kSoundOnCallsKey), "TRUE");
  EXPECT_EQ(Stored(kHideWhenMinimizedKey), "(none)");
}

TEST_F(DesktopChoicesTest, HideWhenMinimizedHidesIntoTheTrayOnlyWhenChosen) {
  MakeProfile();
  MainWindow window;
  window.Attach(rig.app);
  EXPECT_FALSE(window.hideWhenMinimizedAction()->isEnabled()) << "without a tray it would lose the window";
  EXPECT_FALSE(window.hideWhenMinimizedAction()->isChecked()) << "off at first";

  CallTray::Commands commands;
  commands.showOrHide = [&window] { window.ShowOrHide(); };
  CallTray tray(commands);
  tray.Show();
  window.SetTray(&tray);
  EXPECT_TRUE(window.hideWhenMinimizedAction()->isEnabled());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Off: minimized stays minimized, not hidden.
  window.showMinimized();
  QTest::qWait(0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(tray.showHideAction()->text(), "Show");
  window.ShowFromTray();
  EXPECT_EQ(tray.showHideAction()->text(), "Hide");

  window.hideWhenMinimizedAction()->trigger();
  EXPECT_EQ(Stored(kHideWhenMinimizedKey), "TRUE");
  window.showMinimized();
  ASSERT_TRUE(test::SpinUntil([&] { return !window.isVisible(); }));
  EXPECT_EQ(tray.showHideAction()->text(), "Show");
  // Show/Hide in the tray brings it back.
  tray.showHideAction()->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  tray.showHideAction()->trigger();
  EXPECT_FALSE(window.isVisible());
  window.SetTray(nullptr);
}

TEST_F(DesktopChoicesTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  const ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/config");
  const std::string entry = dir.path() + "/config/autostart/tolvane.desktop";
  MainWindow window;
  window.Attach(rig.app);
  EXPECT_FALSE(window.startAtLoginAction()->isChecked());
  window.startAtLoginAction()->trigger();
  ASSERT_TRUE(FileExists(entry));
  const std::string text = test::ReadFileOrEmpty(entry);
  EXPECT_NE(text.find("Exec=" + RunningProgramPath() + " --minimized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  // As a desktop reads it.
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(entry)});
  ASSERT_TRUE(validate.waitForFinished(30000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
  // A window made now finds it on.
  {
    MainWindow other;
    EXPECT_TRUE(other.startAtLoginAction()->isChecked());
  }
  window.startAtLoginAction()->trigger();
  EXPECT_FALSE(FileExists(entry));
  EXPECT_TRUE(rig.screen.lines.empty());
}

TEST_F(DesktopChoicesTest, AnAutostartEntryThatCannotBeWrittenIsSaidAndStaysOff) {
  // A file where the autostart folder would be.
  test::WriteFile(dir.path() + "/config", "");
  const ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/config");
  MainWindow window;
  window.Attach(rig.app);
  window.startAtLoginAction()->trigger();
  EXPECT_FALSE(window.startAtLoginAction()->isChecked());
  const std::string pane = window.StatusText();
  EXPECT_EQ(pane.rfind("Could not change Start at login: ", 0), 0u) << pane;
}

// The tray's icon is marked while a ring or a page is in hand, its tooltip
// is the last call, and its menu keeps the last five calls, newest first.
TEST(CallTrayTest, StatesTooltipAndTheLastFiveCalls) {
  const QImage plain = CallTray::StateIcon(Indicator::Waiting).pixmap(32).toImage();
  const QImage ringing = CallTray::StateIcon(Indicator::Ringing).pixmap(32).toImage();
  const QImage paging = CallTray::StateIcon(Indicator::Paging).pixmap(32).toImage();
  EXPECT_EQ(CallTray::StateIcon(Indicator::Setup).pixmap(32).toImage(), plain);
  EXPECT_NE(ringing, plain);
  EXPECT_NE(paging, plain);
  EXPECT_NE(paging, ringing);

  CallTray tray({});
  EXPECT_EQ(tray.icon()->toolTip(), "Tolvane");
  CallEvents events;
  tray.Listen(events);
  for (int i = 1; i <= 7; ++i)
    events.Call(Call("Call: 03/21  02:0" + std::to_string(i) + " pm  CALLER & " + std::to_string(i)));
  EXPECT_EQ(tray.icon()->toolTip(), "Call: 03/21  02:07 pm  CALLER & 7");
  ASSERT_EQ(tray.recentCalls().size(), 5u);
  EXPECT_EQ(tray.recentCalls().front(), "Call: 03/21  02:07 pm  CALLER & 7");
  EXPECT_EQ(tray.recentCalls().back(), "Call: 03/21  02:03 pm  CALLER & 3");
  std::vector<std::string> items;
  for (QAction* a : tray.menu()->actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0], "Hide");
  EXPECT_EQ(items[2], "Call: 03/21  02:07 pm  CALLER && 7") << "an & in a name is no mnemonic";
  EXPECT_EQ(items[8], "Call &Log...");
  EXPECT_EQ(items[10], "&Close");
}

// A state's icon is made once: the ring's mark comes back as the same icon
// at the next ring, the plain one at the ring's end.
TEST(CallTrayTest, EachStatesIconIsMadeOnce) {
  CallTray tray({});
  const qint64 setup = tray.icon()->icon().cacheKey();
  tray.SetState(Indicator::Ringing);
  const qint64 ringing = tray.icon()->icon().cacheKey();
  EXPECT_NE(ringing, setup);
  EXPECT_EQ(tray.icon()->icon().pixmap(32).toImage(),
            CallTray::StateIcon(Indicator::Ringing).pixmap(32).toImage());
  tray.SetState(Indicator::Waiting);
  EXPECT_EQ(tray.icon()->icon().cacheKey(), setup);
  tray.SetState(Indicator::Ringing);
  EXPECT_EQ(tray.icon()->icon().cacheKey(), ringing);
  tray.SetState(Indicator::Paging);
  EXPECT_EQ(tray.icon()->icon().pixmap(32).toImage(),
            CallTray::StateIcon(Indicator::Paging).pixmap(32).toImage());
}

// The ring's and the page's marks differ in shape, not in colour only: a
// grey rendering (as a colour-blind eye or a monochrome panel sees them)
// still tells them apart.
TEST(CallTrayTest, RingAndPageMarksDifferInShape) {
  QImage ringing = CallTray::StateIcon(Indicator::Ringing).pixmap(64).toImage();
  QImage paging = CallTray::StateIcon(Indicator::Paging).pixmap(64).toImage();
  // Where the mark's corner is: the page's square fills it, the ring's
  // round mark leaves it to the program's icon.
  const QPoint corner(63 - 2, 63 - 2);
  const QColor pageCorner = paging.pixelColor(corner);
  const QColor ringCorner = ringing.pixelColor(corner);
  EXPECT_NE(qGray(pageCorner.rgb()) / 16, qGray(ringCorner.rgb()) / 16)
      << pageCorner.name().toStdString() << " " << ringCorner.name().toStdString();
}

// Picking one of the recent calls opens the call history at that call; the
// menu also opens the history and the phone book.
TEST(CallTrayTest, ARecentCallOpensTheHistoryAtIt) {
  std::vector<CallRecord> opened;
  int phoneBooks = 0;
  CallTray::Commands commands;
  commands.history = [&](const CallRecord& call) { opened.push_back(call); };
  commands.phoneBook = [&] { ++phoneBooks; };
  CallTray tray(std::move(commands));
  CallEvents events;
  tray.Listen(events);
  CallRecord call = Call("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE");
  call.takenAt = 1774098300;
  call.number = "1234567890";
  events.Call(call);
  QAction* recent = nullptr;
  QAction* history = nullptr;
  QAction* book = nullptr;
  for (QAction* a : tray.menu()->actions()) {
    if (a->text().startsWith("Call: ")) recent = a;
    if (a->text() == "Call &History...") history = a;
    if (a->text() == "&Phone Book...") book = a;
  }
  ASSERT_TRUE(recent && history && book);
  recent->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].takenAt, 1774098300);
  EXPECT_EQ(opened[0].number, "1234567890");
  history->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].takenAt, 0) << "the history at its newest call";
  book->trigger();
  EXPECT_EQ(phoneBooks, 1);
}

}  // namespace
}  // namespace tolvane
