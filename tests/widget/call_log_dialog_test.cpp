// The Call Log dialog offscreen: the file as it was at opening and what is
// logged behind it, the erase question and its two answers, and every way of
// closing.
#include "calllog/ui/call_log_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calllog/call_log.h"
#include "platform/ui/dialog_template.h"
#include "support/files.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

using LogDir = test::TempDir;

// Runs the dialog without hooks on a log file in a temporary directory, checking what it shows,
// how keys move through it and what each way of closing leaves on disk. Every test starts from two
// logged calls, and Open builds a new dialog, so tests that loop over cases get a fresh one each
// round. The box takes in changes to the file when FollowLog is called. Modal boxes block the
// click that opens them, so answers are queued on a zero timer beforehand and their results are
// checked afterwards. The members are public because lambdas in the tests reach them through a
// reference to the fixture.
class CallLogDialogTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(AppendCallLog(dir.path(), "03/12 14:30  555-123-4567  SMITH JOHN").ok);
    ASSERT_TRUE(AppendCallLog(dir.path(), "03/12 15:02  555-987-6543  PRIVATE").ok);
  }
  void Open() {
    dialog = std::make_unique<CallLogDialog>(nullptr, dir.path());
    dialog->show();
    QCoreApplication::processEvents();
  }
  QPlainTextEdit* box() const {
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("ctl%1").arg(kCallLogIdLogBox));
  }
  QPushButton* button(int id) const {
    return dialog->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id));
  }

  LogDir dir;
  // Declared after the directory, so the dialog is destroyed before the directory object it reads
  // from.
  std::unique_ptr<CallLogDialog> dialog;
};

TEST_F(CallLogDialogTest, ShowsTheFileAsItWasAtOpening) {
  Open();
  EXPECT_EQ(dialog->windowTitle(), "Call Log");
  const QString shown = "03/12 14:30  555-123-4567  SMITH JOHN\n03/12 15:02  555-987-6543  PRIVATE\n";
  EXPECT_EQ(box()->toPlainText(), shown);
  EXPECT_EQ(box()->document()->blockCount(), 3);  // two lines and the empty one after the last CR LF
  EXPECT_EQ(box()->textCursor().position(), 0);   // the oldest call in view
  EXPECT_TRUE(box()->isReadOnly());
  EXPECT_EQ(box()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(QApplication::focusWidget(), button(kCallLogIdOk));
  EXPECT_TRUE(button(kCallLogIdOk)->isDefault());

  // A call logged while the dialog is open reaches the file, and the box at
  // the next look at the file.
  ASSERT_TRUE(AppendCallLog(dir.path(), "03/12 16:45  555-000-1111  DOE JANE").ok);
  QCoreApplication::processEvents();
  EXPECT_EQ(box()->toPlainText(), shown);
  dialog->FollowLog();
  // The appended text has no line end of its own, yet the box gains a whole line: the append adds
  // it.
  EXPECT_EQ(box()->toPlainText(), shown + "03/12 16:45  555-000-1111  DOE JANE\n");
  EXPECT_EQ(box()->textCursor().position(), 0) << "the view stays where it was";
  // An erased log (by another program) empties the box.
  ASSERT_TRUE(EraseCallLog(dir.path()).ok);
  dialog->FollowLog();
  EXPECT_TRUE(box()->toPlainText().isEmpty());
}

TEST_F(CallLogDialogTest, WithoutAFileTheBoxIsEmpty) {
  EraseCallLog(dir.path());
  Open();
  EXPECT_TRUE(box()->toPlainText().isEmpty());
}

TEST_F(CallLogDialogTest, GreyEverywhereTheLogBoxIncluded) {
  Open();
  EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::lightGray));
  // Base is the role that paints a text edit's background and is normally not the window's colour,
  // so it is checked apart from Window and Button.
  EXPECT_EQ(box()->palette().color(QPalette::Base), QColor(Qt::lightGray));
  EXPECT_EQ(button(kCallLogIdErase)->palette().color(QPalette::Button), QColor(Qt::lightGray));
}

TEST_F(CallLogDialogTest, TheLogIsInTheStatusPanesFixedPitch) {
  Open();
  const QFont f = box()->font();
  EXPECT_EQ(f.family(), FixedPitchFamily());
  EXPECT_EQ(f.family(), FixedPitchFamily());
  EXPECT_TRUE(f.fixedPitch());
  EXPECT_EQ(f.styleHint(), QFont::TypeWriter);
  // Its size stays the dialog's, and so do the box's place and size.
  EXPECT_EQ(f.pointSizeF(), dialog->font().pointSizeF());
  // The expected rectangle is worked out from the dialog's font. If the box's own fixed-pitch font
  // were used for the conversion, its place and size would shift.
  const QRect expected = DialogUnitsToPixels(QFontMetrics(dialog->font()), QRect(3, 4, 238, 152));
  EXPECT_EQ(box()->geometry(), expected);
  // The buttons keep the dialog's face.
  EXPECT_EQ(button(kCallLogIdOk)->font().family(), dialog->font().family());
}

TEST_F(CallLogDialogTest, CtrlEndAndCtrlHomeMoveToTheEndAndTheStart) {
  // With the two calls from SetUp this makes 202 lines, enough that the box has to scroll.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(AppendCallLog(dir.path(), "03/14 10:00  555-444-" + std::to_string(1000 + i)).ok);
  QScrollBar* bar = nullptr;
  // From the OK button, where the focus starts, and from the box itself.
  for (const bool inTheBox : {false, true}) {
    SCOPED_TRACE(inTheBox ? "focus in the box" : "focus on OK");
    Open();
    // Fetched again each round, because Open has deleted the previous dialog together with its
    // scroll bar.
    bar = box()->verticalScrollBar();
    // With a maximum of 0 the start and the end would be the same value, and the checks below
    // would pass without any movement.
    ASSERT_GT(bar->maximum(), 0);
    if (inTheBox) box()->setFocus();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(bar->value(), 0);
    // The key goes to the widget with the focus. In the first round that is OK, so the log must
    // move although the box never receives the key itself.
    QTest::keyClick(focus, Qt::Key_End, Qt::ControlModifier);
    // characterCount includes the final paragraph separator, so the last cursor position is one
    // less: an empty document counts 1 and its only position is 0.
    EXPECT_EQ(box()->textCursor().position(), box()->document()->characterCount() - 1);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(focus, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(box()->textCursor().position(), 0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), focus);
  }
}

TEST_F(CallLogDialogTest, EraseAsksAndClosesWhateverTheAnswer) {
  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    // Appending recreates the file if it is gone, so each round has a log to erase whatever the
    // one before it did.
    ASSERT_TRUE(AppendCallLog(dir.path(), "03/13 09:00  555-222-3333  BROWN").ok);
    Open();
    bool asked = false;
    // Queued before the click, which does not return until the question is answered.
    QTimer::singleShot(0, [&] {
      auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(question, nullptr);
      asked = true;
      EXPECT_EQ(question->windowTitle(), "Erase Log");
      EXPECT_EQ(question->text(), "Are you sure you want to erase the call log?");
      EXPECT_EQ(question->icon(), QMessageBox::Warning);
      EXPECT_EQ(question->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      // Enter erases the log here, whereas the question about the history defaults to No.
      EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::Yes));
      question->button(answer)->click();
    });
    QTest::mouseClick(button(kCallLogIdErase), Qt::LeftButton);
    // A failed ASSERT in the lambda leaves only the lambda, so this flag tells the test body that
    // the question really came up.
    EXPECT_TRUE(asked);
    EXPECT_FALSE(dialog->isVisible());
    // The file exists after No and is gone after Yes, while the dialog closes in both cases.
    EXPECT_EQ(fs::exists(CallLogPath(dir.path())), answer == QMessageBox::No);
  }
}

TEST_F(CallLogDialogTest, AnEraseThatFailsSaysSoAndKeepsTheLog) {
  // A directory in the log's place cannot be unlinked, even by root.
  EraseCallLog(dir.path());
  const std::string inTheWay = CallLogPath(dir.path());
  // The name is free only because the seeded log was erased first. The file put inside keeps the
  // directory from being empty, so a removal that accepts empty directories fails as well.
  ASSERT_TRUE(fs::create_directory(inTheWay));
  { std::ofstream(inTheWay + "/keep") << "x"; }
  Open();
  QStringList boxes;
  // Answers a chain of boxes: the question gets Yes and queues another run, and the error that
  // follows gets OK, which ends the chain. If no message box is open it just returns, and the
  // count below shows how far it got.
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    boxes << box->windowTitle() + ": " + box->text();
    if (box->windowTitle() == "Erase Log") QTimer::singleShot(0, answer);
    box->button(box->windowTitle() == "Erase Log" ? QMessageBox::Yes : QMessageBox::Ok)->click();
  };
  QTimer::singleShot(0, answer);
  QTest::mouseClick(button(kCallLogIdErase), Qt::LeftButton);
  // Must stop the test on a wrong count, because boxes[1] is read next.
  ASSERT_EQ(boxes.size(), 2) << boxes.join(" | ").toStdString();
  EXPECT_TRUE(boxes[1].startsWith("Error!: The call log could not be erased.")) << boxes[1].toStdString();
  EXPECT_TRUE(boxes[1].contains(QString::fromStdString(inTheWay))) << boxes[1].toStdString();
  EXPECT_FALSE(dialog->isVisible());
  // The failed erase must not have removed what was inside the directory.
  EXPECT_TRUE(fs::exists(inTheWay + "/keep"));
  fs::remove_all(inTheWay);
}

TEST_F(CallLogDialogTest, OkEnterEscAndTheCloseButtonClose) {
  // The table is built before any dialog exists, so each entry takes the fixture and looks its
  // widgets up when it runs. The same entries then work on the new dialog of every round.
  const std::vector<std::pair<const char*, std::function<void(CallLogDialogTest&)>>> ways = {
      {"OK", [](CallLogDialogTest& t) { QTest::mouseClick(t.button(kCallLogIdOk), Qt::LeftButton); }},
      {"Enter", [](CallLogDialogTest& t) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
      {"Enter in the log box",
       [](CallLogDialogTest& t) {
         t.box()->setFocus();
         QTest::keyClick(t.box(), Qt::Key_Return);
       }},
      {"Esc", [](CallLogDialogTest& t) { QTest::keyClick(t.box(), Qt::Key_Escape); }},
      {"close button", [](CallLogDialogTest& t) { t.dialog->close(); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    Open();
    // The "Enter" entry sends its key to the focus widget, which therefore must not be null.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    close(*this);
    EXPECT_FALSE(dialog->isVisible());
    // Closing by any of these ways leaves the log file in place; only the erase button removes it.
    EXPECT_TRUE(fs::exists(CallLogPath(dir.path())));
  }
}

TEST_F(CallLogDialogTest, RunCallLogDialogIsModal) {
  QString seen;
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    seen = modal->windowTitle();
    // Esc ends the dialog's event loop; without it RunCallLogDialog would not return.
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  RunCallLogDialog(nullptr, dir.path());
  // The title is recorded only by the timer, so a match shows that the dialog was the active modal
  // widget while the call was blocked.
  EXPECT_EQ(seen, "Call Log");
}

}  // namespace
}  // namespace tolvane
