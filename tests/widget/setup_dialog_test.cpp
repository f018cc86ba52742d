// The Setup dialog offscreen, over the shared fakes: the list and what each
// item shows, edits that apply at every keystroke (and reach a call taken
// while the dialog is open), OK saving and reopening the Caller ID port,
// Cancel reloading, and a profile that cannot be written.
#include "settings/ui/setup_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "cycle/call_cycle.h"
#include "modem/modem_control.h"
#include "settings/settings.h"
#include "support/fakes.h"
#include "support/files.h"
#include "window/ui/setup_command.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
const auto ReadFile = test::ReadFileOrEmpty;

// Runs the loop until pred holds (a layout settles on the next events).
bool SpinUntilTrue(const std::function<bool()>& pred) {
  for (int i = 0; i < 200 && !pred(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return pred();
}

class SetupDialogTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    rig.app.profileDir = dir.path() + "/tolvane";
  }

  // The dialog up and its first item shown, as the Setup command opens it.
  void Open() {
    dialog.reset(CreateSetupCommandDialog(nullptr, rig.app, devices));
    dialog->show();
    QCoreApplication::processEvents();
  }
  template <typename W>
  W* control(int id) const {
    return dialog->findChild<W*>(QStringLiteral("ctl%1").arg(id));
  }
  QListWidget* keys() const { return control<QListWidget>(kSetupIdKeyList); }
  QLineEdit* value() const { return control<QLineEdit>(kSetupIdValue); }
  QPlainTextEdit* description() const { return control<QPlainTextEdit>(kSetupIdDescription); }
  QComboBox* deviceBox() const { return control<QComboBox>(kSetupIdDevice); }
  QPushButton* button(int id) const { return control<QPushButton>(id); }
  void Select(int item) { keys()->setCurrentRow(item - 1); }
  // Replaces the whole value box text by typing, as select-all and type would.
  void TypeOver(const QString& text) {
    value()->selectAll();
    QTest::keyClicks(value(), text);
  }

  TempDir dir;
  test::FakeRig rig;
  std::vector<std::string> devices;
  std::unique_ptr<QDialog> dialog;
};

TEST_F(SetupDialogTest, ListsTheSixteenKeysInOrderAndShowsEachItem) {
  dialog.reset(CreateSetupCommandDialog(nullptr, rig.app, devices));
  dialog->show();
  EXPECT_EQ(dialog->windowTitle(), "Tolvane Settings");
  // The first item is shown through a queued selection change, not at once.
  EXPECT_EQ(keys()->currentRow(), 0);
  EXPECT_TRUE(value()->text().isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(value()->text(), "2");

  ASSERT_EQ(keys()->count(), kSettingCount);
  rig.app.settings.PagerNumber = "555-1234";
  rig.app.settings.PageCharWait = -25536;
  for (int item = 1; item <= kSettingCount; ++item) {
    const SettingItem& row = SettingsTable()[item - 1];
    EXPECT_EQ(keys()->item(item - 1)->text().toStdString(), row.key);
    Select(item);
    EXPECT_EQ(value()->text().toStdString(), SettingAsText(rig.app.settings, item)) << row.key;
    // The two COM numbers say more about their device below the description.
    EXPECT_EQ(description()->toPlainText().toStdString().substr(0, std::string(row.description).size()),
              row.description)
        << row.key;
  }
  EXPECT_TRUE(description()->isReadOnly());
}

TEST_F(SetupDialogTest, ControlsStandWhereTheLayoutPutsThem) {
  Open();
  const QFontMetrics fm(dialog->font());
  const int cx = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
  // The value box starts at 107 dialog units across, the description at 86.
  EXPECT_NEAR(value()->x(), 107 * cx / 4, 1);
  EXPECT_NEAR(description()->x(), 86 * cx / 4, 1);
  EXPECT_LT(keys()->geometry().right(), description()->x());
  EXPECT_TRUE(button(kSetupIdOk)->isDefault());
  EXPECT_FALSE(button(kSetupIdCancel)->isDefault());
  EXPECT_EQ(button(kSetupIdOk)->text(), "&OK");
  EXPECT_EQ(button(kSetupIdCancel)->text(), "&Cancel");
}

TEST_F(SetupDialogTest, GreyEverywhereButTheListAndTheValueBox) {
  Open();
  EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::lightGray));
  EXPECT_EQ(button(kSetupIdOk)->palette().color(QPalette::Button), QColor(Qt::lightGray));
  EXPECT_EQ(description()->palette().color(QPalette::Base), QColor(Qt::lightGray));
  const QPalette standard = QApplication::palette(value());
  EXPECT_EQ(value()->palette().color(QPalette::Base), standard.color(QPalette::Base));
  EXPECT_EQ(keys()->palette().color(QPalette::Base), QApplication::palette(keys()).color(QPalette::Base));
  EXPECT_NE(keys()->palette().color(QPalette::Window), QColor(Qt::lightGray));
}

// Every text the box passes through is applied, so a boolean follows the
// first character of each one.
TEST_F(SetupDialogTest, BooleanFollowsEveryIntermediateText) {
  struct Case {
    const char* name;
    bool start;
    std::function<void(SetupDialogTest&)> edit;
    QString finalText;
    std::vector<bool> valuesSeen;  // DeluxeCallerID after each change of the box
  };
  const std::vector<Case> cases = {
      {"yes typed over TRUE", true, [](SetupDialogTest& t) { t.TypeOver("yes"); }, "yes", {true, true, true}},
      {"yes typed over FALSE",
       false,
       [](SetupDialogTest& t) { t.TypeOver("yes"); },
       "yes",
       {false, false, false}},
      {"FALSE cut down to F",
       false,
       [](SetupDialogTest& t) {
         QTest::keyClick(t.value(), Qt::Key_End);
         for (int i = 0; i < 4; ++i) QTest::keyClick(t.value(), Qt::Key_Backspace);
       },
       "F",
       {false, false, false, false}},
      {"T typed in front of FALSE",
       false,
       [](SetupDialogTest& t) {
         QTest::keyClick(t.value(), Qt::Key_Home);
         QTest::keyClicks(t.value(), "T");
       },
       "TFALSE",
       {true}},
      {"0 and 1",
       true,
       [](SetupDialogTest& t) {
         t.TypeOver("0");
         t.TypeOver("1");
       },
       "1",
       {false, true}},
      {"lower-case t is not true", false, [](SetupDialogTest& t) { t.TypeOver("t"); }, "t", {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.app.settings.DeluxeCallerID = c.start;
    Open();
    Select(2);
    ASSERT_EQ(value()->text(), c.start ? "TRUE" : "FALSE");
    std::vector<bool> seen;
    // Connected after the dialog's own handler, so it sees the applied value.
    QObject::connect(value(), &QLineEdit::textChanged, dialog.get(),
                     [&] { seen.push_back(rig.app.settings.DeluxeCallerID); });
    c.edit(*this);
    EXPECT_EQ(value()->text(), c.finalText);
    EXPECT_EQ(seen, c.valuesSeen);
    // Shown again, the item says what it holds.
    Select(3);
    Select(2);
    EXPECT_EQ(value()->text(), c.valuesSeen.back() ? "TRUE" : "FALSE");
  }
}

TEST_F(SetupDialogTest, IntegersAndTextsFollowEveryKeystroke) {
  Open();
  Select(6);  // PageWait
  TypeOver("12s");
  EXPECT_EQ(rig.app.settings.PageWait, 12);
  value()->selectAll();
  QTest::keyClick(value(), Qt::Key_Backspace);
  EXPECT_EQ(value()->text(), "");
  EXPECT_EQ(rig.app.settings.PageWait, 0);

  Select(5);  // PagerNumber, capacity 20
  TypeOver(QString(40, u'7'));
  EXPECT_EQ(rig.app.settings.PagerNumber, std::string(19, '7'));
  EXPECT_EQ(value()->text().size(), 40);

  // Only the first 99 characters of the box are read, whatever the item holds.
  Select(16);  // SharedEXEFileName, capacity 256
  TypeOver(QString(120, u'x'));
  EXPECT_EQ(rig.app.settings.SharedEXEFileName, std::string(99, 'x'));
}

// The list holds one item selected at all times: no click takes the mark off
// the item that typed values go to.
TEST_F(SetupDialogTest, AClickNeverLeavesTheKeyListWithoutASelection) {
  Open();
  Select(6);  // PageWait
  struct Click {
    int row;
    Qt::KeyboardModifiers modifiers;
    int selected;
  };
  const std::vector<Click> clicks = {
      {5, Qt::ControlModifier, 6},  // Ctrl+click on the selected item
      {5, Qt::NoModifier, 6},       // a plain click on it
      {2, Qt::ControlModifier, 3},  // Ctrl+click on another one moves there
      {2, Qt::ControlModifier, 3},  // and again on that one, now selected
      {5, Qt::ShiftModifier, 6},    // Shift+click moves back
  };
  for (const Click& c : clicks) {
    const QPoint at = keys()->visualItemRect(keys()->item(c.row)).center();
    QTest::mouseClick(keys()->viewport(), Qt::LeftButton, c.modifiers, at);
    EXPECT_EQ(keys()->currentRow(), c.selected - 1) << c.row;
    ASSERT_EQ(keys()->selectedItems().size(), 1) << c.row;
    EXPECT_EQ(keys()->row(keys()->selectedItems().first()), c.selected - 1) << c.row;
  }
  // Typed values still go to the item shown as selected.
  TypeOver("9");
  EXPECT_EQ(rig.app.settings.PageWait, 9);
}

// Every description can be read whole: Tab reaches the box, a text longer
// than the box gets a scroll bar, and the keyboard scrolls it to its end. A
// click still puts the caret in it so that its text can be copied.
TEST_F(SetupDialogTest, TheDescriptionIsReachedByTabAndScrollsWhenLong) {
  // Enough devices that the port item's text outgrows its box.
  for (int i = 0; i < 12; ++i)
    devices.push_back("/dev/serial/by-id/usb-Example_Modem_" + std::to_string(i) + "-if00");
  Open();
  QApplication::setActiveWindow(dialog.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  ASSERT_EQ(keys()->currentRow(), 0);  // CallerIDPort: the devices and the instruction
  QScrollBar* bar = description()->verticalScrollBar();
  ASSERT_TRUE(SpinUntilTrue([&] { return bar->maximum() > 0; }));
  EXPECT_TRUE(bar->isVisible()) << "a text longer than its box has a scroll bar";
  // Tab from the value box reaches the description.
  value()->setFocus();
  bool reached = false;
  for (int i = 0; i < 8 && !reached; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached = QApplication::focusWidget() == description();
  }
  ASSERT_TRUE(reached);
  // From the keyboard to the end of the text: its last line comes into view.
  QTest::keyClick(description(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_GT(bar->value(), 0);
  const QTextBlock last = description()->document()->lastBlock();
  EXPECT_TRUE(last.text().contains("OK keeps the choice")) << last.text().toStdString();
  EXPECT_TRUE(description()->viewport()->rect().intersects(
      description()->cursorRect(QTextCursor(last)).adjusted(0, 0, 0, -1)));

  // A short description has no scroll bar.
  Select(6);
  EXPECT_TRUE(SpinUntilTrue([&] { return bar->maximum() == 0 && !bar->isVisible(); }));

  QWidget* inside = description()->viewport();
  const QPoint word = description()->cursorRect(QTextCursor(description()->document())).center();
  QTest::mouseClick(inside, Qt::LeftButton, Qt::NoModifier, word);
  EXPECT_EQ(QApplication::focusWidget(), description());
  QTest::mouseDClick(inside, Qt::LeftButton, Qt::NoModifier, word);
  EXPECT_TRUE(description()->textCursor().hasSelection());
  EXPECT_TRUE(description()->isReadOnly());
}

// A call taken while the dialog is open pages after the edited delay; Cancel
// then brings back the saved one.
TEST_F(SetupDialogTest, EditedPageWaitAppliesAtOnceAndCancelRestoresIt) {
  ASSERT_TRUE(SaveSettings(rig.app.settings, rig.app.profileDir).ok);  // PageWait=5
  rig.app.settings.PagePort = 0;                                       // page through the Caller ID port
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  ASSERT_GE(rig.app.modem.callerIdPort, 0);
  Open();
  Select(6);
  TypeOver("2");
  ASSERT_EQ(rig.app.settings.PageWait, 2);

  rig.app.call.date = "0312";
  rig.app.call.time = "1430";
  rig.app.call.number = "5551234567";
  rig.app.call.name = "SMITH JOHN";
  rig.app.call.callReady = 1;
  Poll(rig.app);
  ASSERT_TRUE(rig.timers.Running(TimerId::PageDelay));
  const uint64_t taken = rig.timers.Now();
  auto dialed = [&] {
    return rig.comm.Written(rig.app.modem.callerIdPort).find("ATDT") != std::string::npos;
  };
  ASSERT_TRUE(rig.timers.AdvanceUntil(dialed, 10000));
  EXPECT_EQ(rig.timers.Now() - taken, 2000u);

  QTest::mouseClick(button(kSetupIdCancel), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(rig.app.settings.PageWait, 5);
}

TEST_F(SetupDialogTest, OkSavesAllSixteenKeysAndReopensThePort) {
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);  // COM2
  const int before = rig.app.modem.callerIdPort;
  ASSERT_GE(before, 0);
  Open();
  Select(1);
  TypeOver("4");
  Select(15);  // SharePageModem
  TypeOver("T");
  rig.journal.entries.clear();

  QTest::mouseClick(button(kSetupIdOk), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  // Closed first, then opened again with the new port number.
  const int closed = rig.journal.Find("close " + std::to_string(before));
  ASSERT_GE(closed, 0);
  EXPECT_GT(rig.journal.Find("open COM4 " + std::to_string(rig.app.modem.callerIdPort), closed), closed);
  ASSERT_FALSE(rig.comm.Opens().empty());
  EXPECT_EQ(rig.comm.Opens().back().second, "COM4");
  EXPECT_NE(rig.app.modem.callerIdPort, before);
  EXPECT_EQ(rig.app.modem.callerIdPort, rig.comm.Opens().back().first);
  EXPECT_FALSE(rig.comm.IsOpen(before));
  EXPECT_TRUE(rig.timers.Running(TimerId::ModemReset));

  const std::string profile = ReadFile(ProfilePath(rig.app.profileDir));
  EXPECT_NE(profile.find("[Tolvane]"), std::string::npos);
  for (const SettingItem& item : SettingsTable())
    EXPECT_NE(profile.find(std::string("\n") + item.key + "="), std::string::npos) << item.key;
  EXPECT_NE(profile.find("CallerIDPort=4\r\n"), std::string::npos);
  EXPECT_NE(profile.find("DeluxeCallerID=TRUE\r\n"), std::string::npos);
  EXPECT_NE(profile.find("SharePageModem=TRUE\r\n"), std::string::npos);
  EXPECT_NE(profile.find("IgnoreNumber#1=\r\n"), std::string::npos);
}

// OK pressed while the modem's answer is awaited: the check already due looks
// at the reopened port at once, and the reopen's own reset, set-up and check
// follow, so two result lines come.
TEST_F(SetupDialogTest, OkDuringTheAnswerWaitGivesTwoResultLines) {
  rig.app.settings.CallerIDPort = 2;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  ASSERT_GE(rig.app.modem.callerIdPort, 0);
  rig.timers.Advance(kModemResetWaitMs + 500);  // set-up sent at 3000, answer due at 5000
  ASSERT_TRUE(rig.timers.Running(TimerId::ModemAnswer));
  Open();
  const size_t from = rig.journal.entries.size();
  QTest::mouseClick(button(kSetupIdOk), Qt::LeftButton);
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  const int reopened = rig.app.modem.callerIdPort;
  ASSERT_GE(reopened, 0);

  rig.timers.Advance(10000);
  std::vector<std::pair<uint64_t, std::string>> status;
  for (size_t i = from; i < rig.journal.entries.size(); ++i) {
    const auto& e = rig.journal.entries[i];
    if (e.what.rfind("status ", 0) == 0) status.emplace_back(e.time, e.what.substr(7));
  }
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {5000, "Modem Ready"}, {3500 + 3000, "Setting Up Modem..."}, {3500 + 5000, "Modem Ready"}};
  EXPECT_EQ(status, expected);
  EXPECT_EQ(rig.app.modem.callerIdPort, reopened);
  EXPECT_EQ(rig.comm.Written(reopened), "ATZ\rAT#CID=1\r");
  EXPECT_TRUE(rig.comm.PortOf(reopened).notifyOn);
}

// Cancel, Esc and the window's close button: the saved values come back, no
// profile is written and the port is left as it was (none, on a first start).
TEST_F(SetupDialogTest, EveryWayOfCancellingLeavesFirstStartAsItWas) {
  const std::vector<std::pair<const char*, std::function<void(SetupDialogTest&)>>> ways = {
      {"Cancel", [](SetupDialogTest& t) { QTest::mouseClick(t.button(kSetupIdCancel), Qt::LeftButton); }},
      {"Esc", [](SetupDialogTest& t) { QTest::keyClick(t.value(), Qt::Key_Escape); }},
      {"close button", [](SetupDialogTest& t) { t.dialog->close(); }},
  };
  for (const auto& [name, cancel] : ways) {
    SCOPED_TRACE(name);
    test::FakeRig fresh;
    fresh.app.profileDir = rig.app.profileDir;
    SetStartValues(fresh.app.settings);
    ASSERT_FALSE(LoadSettings(fresh.app.settings, fresh.app.profileDir));
    dialog.reset(CreateSetupCommandDialog(nullptr, fresh.app, {}));
    dialog->show();
    QCoreApplication::processEvents();
    Select(6);
    TypeOver("99");
    Select(3);
    TypeOver("FALSE");
    ASSERT_EQ(fresh.app.settings.PageWait, 99);
    cancel(*this);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(fresh.app.settings.PageWait, 5);
    EXPECT_TRUE(fresh.app.settings.Paging);
    EXPECT_FALSE(fs::exists(ProfilePath(fresh.app.profileDir)));
    EXPECT_TRUE(fresh.comm.Opens().empty());
    EXPECT_EQ(fresh.app.modem.callerIdPort, kNoPort);
    dialog.reset();
  }
}

TEST_F(SetupDialogTest, ASaveFailureSaysWhereAndKeepsTheDialogOpen) {
  // The profile directory would have to be made under a regular file.
  const std::string blocker = dir.path() + "/not-a-directory";
  std::ofstream(blocker) << "x";
  rig.app.profileDir = blocker + "/tolvane";
  Open();
  Select(6);
  TypeOver("7");
  QTest::mouseClick(button(kSetupIdOk), Qt::LeftButton);

  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].caption, "Error!");
  EXPECT_EQ(rig.screen.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_NE(rig.screen.boxes[0].text.find("could not be saved"), std::string::npos);
  EXPECT_NE(rig.screen.boxes[0].text.find(ProfilePath(rig.app.profileDir)), std::string::npos);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(rig.comm.Opens().empty());
  EXPECT_EQ(rig.app.settings.PageWait, 7);
}

TEST_F(SetupDialogTest, RunSetupCommandIsModalAndReportsTheButton) {
  for (int id : {kSetupIdOk, kSetupIdCancel}) {
    SCOPED_TRACE(id);
    QWidget* seen = nullptr;
    QTimer::singleShot(0, [&] {
      seen = QApplication::activeModalWidget();
      if (auto* b = seen ? seen->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id)) : nullptr)
        b->click();
    });
    const bool ok = RunSetupCommand(nullptr, rig.app);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(ok, id == kSetupIdOk);
  }
}

// The dialog on its own: plain values in, whether OK was pressed out, and the
// caller's save asked before it closes. No App, no modem.
TEST(SetupDialogPlainTest, WorksOnPlainValuesAndSaysWhetherOkWasPressed) {
  TempDir dir;
  for (int id : {kSetupIdOk, kSetupIdCancel}) {
    SCOPED_TRACE(id);
    Settings settings;
    PortMap ports;
    int saves = 0;
    int16_t savedPageWait = -1;
    SetupChoices choices;
    choices.profileDir = dir.path();
    choices.save = [&](const Settings& s, const PortMap&) {
      ++saves;
      savedPageWait = s.PageWait;
      return true;
    };
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      modal->findChild<QListWidget*>(QStringLiteral("ctl%1").arg(kSetupIdKeyList))->setCurrentRow(5);
      auto* value = modal->findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(kSetupIdValue));
      value->selectAll();
      QTest::keyClicks(value, "17");
      EXPECT_EQ(settings.PageWait, 17) << "edits reach the value at once";
      modal->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id))->click();
    });
    const bool ok = RunSetupDialog(nullptr, settings, ports, choices);
    EXPECT_EQ(ok, id == kSetupIdOk);
    EXPECT_EQ(saves, id == kSetupIdOk ? 1 : 0);
    if (id == kSetupIdOk) {
      EXPECT_EQ(savedPageWait, 17);
      EXPECT_EQ(settings.PageWait, 17);
    } else {
      EXPECT_EQ(settings.PageWait, 5) << "Cancel reads the saved (here: default) value back";
    }
  }
}

TEST(SetupDialogPlainTest, ASaveThatFailsKeepsTheDialogOpen) {
  TempDir dir;
  Settings settings;
  PortMap ports;
  bool allow = false;
  int saves = 0;
  SetupChoices choices{dir.path(), {}, [&](const Settings&, const PortMap&) {
                         ++saves;
                         return allow;
                       }};
  std::unique_ptr<QDialog> dialog(CreateSetupDialog(nullptr, settings, ports, choices));
  dialog->show();
  QCoreApplication::processEvents();
  auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kSetupIdOk));
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(dialog->isVisible());
  allow = true;
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(saves, 2);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

const std::vector<std::string> kDevices = {"/dev/serial/by-id/usb-Conexant_USB_Modem-if00", "/dev/ttyACM0",
                                           "/dev/ttyS0"};

std::vector<std::string> Entries(QComboBox* box) {
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
  return out;
}

// CallerIDPort and PagePort say which device their number stands for and
// list the devices present, with a box to pick one; the other items show
// their description alone.
TEST_F(SetupDialogTest, ThePortItemsShowTheirDeviceAndTheDevicesPresent) {
  struct stat st;
  const bool ttyS1Node = ::stat("/dev/ttyS1", &st) == 0;
  const std::string ttyS1Entry = ttyS1Node ? "/dev/ttyS1 (no hardware)" : "/dev/ttyS1 (not found)";
  devices = kDevices;
  rig.app.ports.devices[3] = "/dev/ttyACM0";
  Open();
  const std::string text = description()->toPlainText().toStdString();
  EXPECT_EQ(text.rfind(SettingsTable()[0].description, 0), 0u);
  // /dev/ttyS1 is not among the devices found: either nothing is there, or
  // its node has no serial chip behind it.
  EXPECT_NE(text.find(std::string("COM2 is /dev/ttyS1 (the built-in serial port), ") +
                      (ttyS1Node ? "which has no serial hardware behind it." : "which is not found.")),
            std::string::npos)
      << text;
  for (const std::string& d : kDevices) EXPECT_NE(text.find("\n  " + d), std::string::npos) << d;
  EXPECT_NE(text.find("section [Ports]"), std::string::npos);
  ASSERT_TRUE(deviceBox()->isVisible());
  EXPECT_TRUE(deviceBox()->isEnabled());
  EXPECT_EQ(Entries(deviceBox()),
            (std::vector<std::string>{ttyS1Entry, kDevices[0], kDevices[1], kDevices[2]}));
  EXPECT_EQ(deviceBox()->currentIndex(), 0);
  EXPECT_LE(description()->geometry().bottom(), deviceBox()->geometry().top());

  // Another number, another device: COM3 is named in [Ports].
  TypeOver("3");
  EXPECT_NE(description()->toPlainText().toStdString().find("COM3 is /dev/ttyACM0."), std::string::npos);
  EXPECT_EQ(deviceBox()->currentText().toStdString(), "/dev/ttyACM0");
  EXPECT_EQ(Entries(deviceBox()), kDevices);

  Select(4);  // PagePort 3: the same device
  EXPECT_NE(description()->toPlainText().toStdString().find("COM3 is /dev/ttyACM0."), std::string::npos);
  TypeOver("0");
  EXPECT_NE(
      description()->toPlainText().toStdString().find("0 pages through the Caller ID modem's own port."),
      std::string::npos);
  EXPECT_FALSE(deviceBox()->isEnabled());

  Select(6);  // PageWait: nothing about devices
  EXPECT_EQ(description()->toPlainText().toStdString(), SettingsTable()[5].description);
  EXPECT_FALSE(deviceBox()->isVisible());
  const QFontMetrics fm(dialog->font());
  const int cy = fm.height();
  EXPECT_NEAR(description()->height(), 77 * cy / 8, 1) << "the description has its whole height again";

  Select(11);
  EXPECT_NE(description()->toPlainText().toStdString().find("AT+VCID=1"), std::string::npos);
}

TEST_F(SetupDialogTest, WithoutDevicesTheDescriptionSaysSo) {
  struct stat st;
  const bool ttyS1Node = ::stat("/dev/ttyS1", &st) == 0;
  Open();
  EXPECT_NE(description()->toPlainText().toStdString().find("No serial devices were found."),
            std::string::npos);
  EXPECT_EQ(Entries(deviceBox()),
            std::vector<std::string>{ttyS1Node ? "/dev/ttyS1 (no hardware)" : "/dev/ttyS1 (not found)"});
}

// A device picked for the number shown goes to [Ports] on OK, and the
// Caller ID port is opened again with it; the sixteen keys keep their form.
TEST_F(SetupDialogTest, APickedDeviceIsSavedInPortsOnOk) {
  devices = kDevices;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  Open();
  deviceBox()->setFocus();
  QTest::keyClick(deviceBox(), Qt::Key_Down);  // from "/dev/ttyS1 (not found)" to the by-id name
  QTest::keyClick(deviceBox(), Qt::Key_Down);  // to /dev/ttyACM0
  EXPECT_EQ(deviceBox()->currentText().toStdString(), "/dev/ttyACM0");
  EXPECT_NE(description()->toPlainText().toStdString().find("COM2 is /dev/ttyACM0."), std::string::npos);
  EXPECT_TRUE(rig.app.ports.devices.empty()) << "nothing changes before OK";
  rig.journal.entries.clear();

  QTest::mouseClick(button(kSetupIdOk), Qt::LeftButton);
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  const std::string profile = ReadFile(ProfilePath(rig.app.profileDir));
  EXPECT_NE(profile.find("[Ports]\r\nCOM2=/dev/ttyACM0\r\n"), std::string::npos) << profile;
  EXPECT_NE(profile.find("[Tolvane]\r\nCallerIDPort=2\r\nDeluxeCallerID=TRUE\r\n"), std::string::npos)
      << profile;
  EXPECT_EQ(rig.app.ports.devices, (std::map<int, std::string>{{2, "/dev/ttyACM0"}}));
  EXPECT_EQ(rig.journal.Starting("open COM2").size(), 1u) << "reopened after the save";
  EXPECT_TRUE(rig.screen.boxes.empty());
}

TEST_F(SetupDialogTest, CancelForgetsAPickedDevice) {
  devices = kDevices;
  rig.app.ports.devices[2] = "/dev/ttyS0";
  Open();
  deviceBox()->setFocus();
  QTest::keyClick(deviceBox(), Qt::Key_Up);
  EXPECT_EQ(deviceBox()->currentText().toStdString(), "/dev/ttyACM0");
  QTest::mouseClick(button(kSetupIdCancel), Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(rig.app.ports.devices, (std::map<int, std::string>{{2, "/dev/ttyS0"}}));
  EXPECT_FALSE(fs::exists(ProfilePath(rig.app.profileDir)));

  // Opened again, the number shows its saved device.
  Open();
  EXPECT_EQ(deviceBox()->currentText().toStdString(), "/dev/ttyS0");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A device the scan does not list is still a device: a pseudo-terminal or a
// link elsewhere is named as it is, and "not found" is kept for a path with
// nothing at it.
TEST_F(SetupDialogTest, ADeviceOutsideTheScannedNamesIsNamedAsItIs) {
  const std::string present = dir.path() + "/pts-link";
  std::ofstream(present).put('x');
  const std::string missing = dir.path() + "/gone";
  struct Case {
    std::string device;
    std::string line;
    std::string entry;
  } cases[] = {
      {present, "COM2 is " + present + ".", present},
      {missing, "COM2 is " + missing + ", which is not found.", missing + " (not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    rig.app.ports.devices[2] = c.device;
    Open();
    const std::string text = description()->toPlainText().toStdString();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(text.find("not among"), std::string::npos);
    ASSERT_GE(deviceBox()->count(), 1);
    EXPECT_EQ(deviceBox()->itemText(0).toStdString(), c.entry);
  }
}

// The first start opens on PagePort when the defaults would page through a
// port that is not there, and its description says what to change; with the
// paging port there, with paging off, or once the profile exists, it opens
// on the first item.
TEST_F(SetupDialogTest, TheFirstStartPointsAtPagingWhenThePagingPortIsMissing) {
  const std::string pager = dir.path() + "/pager";
  std::ofstream(pager).put('x');
  struct Case {
    const char* name;
    bool paging;
    std::string pageDevice;
    bool profile;
    int first;
  } cases[] = {
      {"missing paging port", true, dir.path() + "/no-pager", false, ItemOf(&Settings::PagePort)},
      {"paging port there", true, pager, false, 1},
      {"paging off", false, dir.path() + "/no-pager", false, 1},
      {"not the first start", true, dir.path() + "/no-pager", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir profileHome;
    rig.app.profileDir = profileHome.path() + "/tolvane";
    if (c.profile) {
      ASSERT_TRUE(SaveSettings(rig.app.settings, rig.app.profileDir).ok);
    }
    rig.app.settings.Paging = c.paging;
    rig.app.settings.PagePort = 3;
    rig.app.ports.devices[3] = c.pageDevice;
    EXPECT_EQ(SetupCommandFirstItem(rig.app, devices), c.first);
  }
  rig.app.settings.Paging = true;
  rig.app.ports.devices[3] = dir.path() + "/no-pager";
  dialog.reset(CreateSetupCommandDialog(nullptr, rig.app, devices, ItemOf(&Settings::PagePort)));
  dialog->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(keys()->currentRow(), ItemOf(&Settings::PagePort) - 1);
  const std::string text = description()->toPlainText().toStdString();
  EXPECT_NE(
      text.find("which is not found. Every page would fail: set PagePort to 0 to page through the Caller "
                "ID modem, or Paging to FALSE."),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace tolvane
