// The status pane's bound: far past it the pane keeps only the newest lines,
// whole and in order, and the rules of an append (after any typed text, the
// caret at the start of the new line) hold across the drop of the oldest.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "window/ui/main_window.h"

namespace tolvane {
namespace {

std::string Line(int i) { return "Call: 03/21  02:05 pm  (123) 456-7890  CALLER " + std::to_string(i); }

class StatusPaneBoundTest : public ::testing::Test {
 protected:
  QTextDocument* doc() const { return window.statusPane()->document(); }
  // The pane's lines, the empty one after the newest CR LF not counted.
  int Lines() const { return doc()->blockCount() - 1; }
  QString LastLine() const { return doc()->lastBlock().previous().text(); }
  // Appends lines first..last-1, noting the most the pane ever held.
  void AppendLines(int first, int last) {
    for (int i = first; i < last; ++i) {
      window.AppendStatus(Line(i));
      mostBlocks = std::max(mostBlocks, doc()->blockCount());
      mostChars = std::max(mostChars, doc()->characterCount());
    }
  }
  // The pane's lines are exactly Line(first), Line(first + 1), ... Line(last - 1).
  void ExpectRun(int first, int last) const {
    ASSERT_EQ(Lines(), last - first);
    int i = first;
    for (QTextBlock b = doc()->begin(); b != doc()->lastBlock(); b = b.next(), ++i)
      ASSERT_EQ(b.text().toStdString(), Line(i)) << "line " << i - first;
    EXPECT_TRUE(doc()->lastBlock().text().isEmpty());
  }
  void TypeAtEnd(const QString& typed) {
    window.statusPane()->setFocus();
    window.statusPane()->moveCursor(QTextCursor::End);
    QTest::keyClicks(window.statusPane(), typed);
  }

  MainWindow window;
  int mostBlocks = 0;
  int mostChars = 0;
};

TEST_F(StatusPaneBoundTest, FarPastTheBoundOnlyTheNewestLinesStayWhole) {
  constexpr int kAppended = 5 * kStatusPaneMaxLines + 123;
  AppendLines(0, kAppended);
  EXPECT_LE(mostBlocks, kStatusPaneMaxLines);
  // Never fewer than the bound less one drop: the history is cut in blocks, not emptied.
  EXPECT_GE(Lines(), kStatusPaneMaxLines - kStatusPaneTrimLines - 1);
  ExpectRun(kAppended - Lines(), kAppended);
  // The caret stands at the start of the newest line.
  const std::string text = window.StatusText();
  EXPECT_EQ(window.StatusCaret(), static_cast<int>(text.size() - Line(kAppended - 1).size() - 2));
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(window.statusPane()->textCursor().block().text().toStdString(), Line(kAppended - 1));
}

// The append that makes the pane drop its oldest lines, with and without
// text typed before it: the typed text stays, the line follows it, the caret
// stands where the appended text starts, and that line is scrolled into view.
TEST_F(StatusPaneBoundTest, TheAppendThatDropsKeepsTypedTextAndTheCaretRule) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const QString& typed : {QString(), QStringLiteral("abc")}) {
    SCOPED_TRACE(typed.toStdString());
    window.statusPane()->clear();
    // One line short of a drop.
    AppendLines(0, kStatusPaneMaxLines - 1);
    ASSERT_EQ(doc()->blockCount(), kStatusPaneMaxLines);
    if (!typed.isEmpty()) TypeAtEnd(typed);
    window.AppendStatus("Next");
    EXPECT_LE(doc()->blockCount(), kStatusPaneMaxLines - kStatusPaneTrimLines);
    EXPECT_EQ(LastLine(), typed + QStringLiteral("Next"));
    EXPECT_EQ(doc()->lastBlock().previous().previous().text().toStdString(), Line(kStatusPaneMaxLines - 2));
    const std::string text = window.StatusText();
    EXPECT_EQ(window.StatusCaret(), static_cast<int>(text.size() - std::string("Next\r\n").size()));
    EXPECT_EQ(text.substr(text.size() - 6), "Next\r\n");
    // And the new line is in view, from its start.
    QCoreApplication::processEvents();
    QPlainTextEdit* pane = window.statusPane();
    EXPECT_TRUE(pane->viewport()->rect().contains(pane->cursorRect().center()));
    EXPECT_EQ(pane->horizontalScrollBar()->value(), 0);
    // Typing after the drop still works, and the next line follows it.
    TypeAtEnd(QStringLiteral("xy"));
    window.AppendStatus("After");
    EXPECT_EQ(LastLine(), QStringLiteral("xyAfter"));
  }
}

// Long lines reach the character bound before the line bound.
TEST_F(StatusPaneBoundTest, LongLinesAreBoundByCharacters) {
  const std::string pad(kStatusAppendMaxChars - 10, '.');
  const int perLine = kStatusAppendMaxChars - 10 + 8;  // "%07d " ... plus the line break
  const int appended = 3 * kStatusPaneMaxChars / perLine;
  ASSERT_LT(appended, kStatusPaneMaxLines);  // so the characters are what bind
  for (int i = 0; i < appended; ++i) {
    char head[8];
    std::snprintf(head, sizeof head, "%07d", i);
    window.AppendStatus(head + pad);
    mostChars = std::max(mostChars, doc()->characterCount());
  }
  EXPECT_LE(mostChars, kStatusPaneMaxChars);
  EXPECT_GE(doc()->characterCount(), kStatusPaneMaxChars - kStatusPaneMaxChars / 10 - perLine);
  // Whole lines, the newest last, in order.
  int i = appended - Lines();
  for (QTextBlock b = doc()->begin(); b != doc()->lastBlock(); b = b.next(), ++i) {
    char head[8];
    std::snprintf(head, sizeof head, "%07d", i);
    ASSERT_EQ(b.text().toStdString(), head + pad);
  }
  EXPECT_EQ(i, appended);
}

TEST_F(StatusPaneBoundTest, AnOverlongAppendKeepsItsStartOnItsOwnLine) {
  const std::vector<int> lengths = {kStatusAppendMaxChars - 1, kStatusAppendMaxChars,
                                    kStatusAppendMaxChars + 1, 100 * 1024};
  for (int length : lengths) {
    SCOPED_TRACE(length);
    window.statusPane()->clear();
    window.AppendStatus("Before");
    std::string text(static_cast<size_t>(length), 'n');
    text.replace(0, 5, "start");
    window.AppendStatus(text);
    const int kept = std::min(length, kStatusAppendMaxChars);
    EXPECT_EQ(LastLine().toStdString(), text.substr(0, static_cast<size_t>(kept)));
    EXPECT_EQ(window.StatusCaret(), static_cast<int>(std::string("Before\r\n").size()));
    window.AppendStatus("After");
    EXPECT_EQ(LastLine(), QStringLiteral("After"));
    EXPECT_EQ(Lines(), 3);
  }
}

}  // namespace
}  // namespace tolvane
