// The Call History window offscreen over a real history: its columns (the
// date with the year), newest first, sorting by a column, the filter with
// its count and "No calls match", the word after an export, opening at a
// given call, and the Call Log's button that opens it. The local time is
// fixed to UTC for the run, so the dates read the same on every machine.
#include "history/ui/call_history_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "history/call_history.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/qt_wait.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

using test::TempDir;

// 2026-12-31 23:58, 2027-01-01 00:05 and 00:07 UTC.
constexpr std::time_t kNewYearsEve = 1798761480;
// Midnight UTC is 1798761600, so this is 300 seconds past it and the constant above 120 seconds
// before it: the two calls fall in different years though only 420 seconds apart.
constexpr std::time_t kNewYear = 1798761900;

// The date and time texts stay "1231" and "2358" whatever the moment passed in, so a row reading
// 2027-01-01 00:05 must have come from takenAt.
CallRecord Call(const std::string& number, const std::string& name, std::time_t at, CallAction action,
                const std::string& given = {}) {
  CallRecord c;
  c.date = c.shownDate = "1231";
  c.time = c.shownTime = "2358";
  c.takenAt = at;
  c.number = c.shownNumber = number;
  c.name = c.shownName = name;
  c.givenName = given;
  c.port = 2;
  c.action = action;
  c.reportLine = "Call: 12/31  11:58 pm  " + number + "  " + name;
  return c;
}

// SetUp writes three calls into a temporary state directory, and a test then calls Open() to show
// the window over them. The helpers below it dereference dialog, so they need Open() first. dialog
// is declared after dir and so is destroyed before it.
class CallHistoryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (tz) oldTz_ = tz;
    // Kept apart from the text so that TearDown can tell a TZ that was unset from one set to an
    // empty string.
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    CallHistory h;
    ASSERT_TRUE(h.Open(dir.path()).ok);
    // The calls go in oldest first, the reverse of the order the table is expected to show them
    // in.
    ASSERT_TRUE(h.Add(Call("5551234567", "ROE MARY", kNewYearsEve, CallAction::Paged, "Aunt Mary")).ok);
    CallRecord withheld = Call("P", "", kNewYear, CallAction::Shown);
    withheld.shownNumber = "9999999999";
    withheld.shownName = "<Private Call>";
    withheld.numberMark = CallMark::Private;
    ASSERT_TRUE(h.Add(withheld).ok);
    ASSERT_TRUE(h.Add(Call("8005550199", "ACME", kNewYear + 120, CallAction::Blocked)).ok);
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void Open(CallHistoryChoices choices = {}) {
    choices.stateDir = dir.path();
    // Created without a parent, so the unique_ptr is the sole owner.
    dialog.reset(CreateCallHistoryDialog(nullptr, std::move(choices)));
    dialog->show();
  }
  QTableView* table() const { return dialog->findChild<QTableView*>(QLatin1String(kHistoryIdTable)); }
  // Reads through the view's own model, so row numbers follow the current sorting and filter, not
  // the order of the stored calls.
  QString Cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> out;
    for (int r = 0; r < table()->model()->rowCount(); ++r) out.push_back(Cell(r, column).toStdString());
    return out;
  }
  QString Count() const { return dialog->findChild<QLabel*>(QLatin1String(kHistoryIdCount))->text(); }
  QLineEdit* Filter() const { return dialog->findChild<QLineEdit*>(QLatin1String(kHistoryIdFilter)); }

  TempDir dir;
  std::unique_ptr<QDialog> dialog;

 private:
  std::string oldTz_;
  bool hadTz_ = false;
};

TEST_F(CallHistoryWindowTest, EveryColumnNewestFirst) {
  Open();
  EXPECT_EQ(dialog->windowTitle(), "Call History");
  ASSERT_EQ(table()->model()->rowCount(), 3);
  ASSERT_EQ(table()->model()->columnCount(), kHistoryColumns);
  const std::vector<std::vector<std::string>> rows = {
      {"2027-01-01", "00:07", "(800) 555-0199", "ACME", "", "Blocked", "COM2"},
      {"2027-01-01", "00:05", "Private number", "", "", "Shown", "COM2"},
      {"2026-12-31", "23:58", "(555) 123-4567", "ROE MARY", "Aunt Mary", "Paged", "COM2"},
  };
  for (int r = 0; r < 3; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < kHistoryColumns; ++c) row.push_back(Cell(r, c).toStdString());
    EXPECT_EQ(row, rows[static_cast<std::size_t>(r)]) << r;
  }
  EXPECT_EQ(Count(), "3 calls shown.");
}

TEST_F(CallHistoryWindowTest, SortsByTheColumnClicked) {
  Open();
  table()->sortByColumn(kHistoryColumnName, Qt::AscendingOrder);
  EXPECT_EQ(Column(kHistoryColumnName), (std::vector<std::string>{"", "ACME", "ROE MARY"}));
  // Two calls share the date 2027-01-01, so the Time column shows how that tie is settled: 00:05
  // before 00:07 going up, and the other way round going down. Comparing the date text alone would
  // not fix that order.
  table()->sortByColumn(kHistoryColumnDate, Qt::AscendingOrder);
  EXPECT_EQ(Column(kHistoryColumnTime), (std::vector<std::string>{"23:58", "00:05", "00:07"}));
  table()->sortByColumn(kHistoryColumnDate, Qt::DescendingOrder);
  EXPECT_EQ(Column(kHistoryColumnTime), (std::vector<std::string>{"00:07", "00:05", "23:58"}));
  // A click on a header sorts by it.
  const QHeaderView* header = table()->horizontalHeader();
  // The position is in the viewport's coordinates: 5 pixels into the Action section, at half the
  // header's height. Which direction a first click sorts in is left open, so both orders pass
  // below.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(kHistoryColumnAction) + 5, header->height() / 2));
  const std::vector<std::string> actions = Column(kHistoryColumnAction);
  EXPECT_TRUE(actions == (std::vector<std::string>{"Blocked", "Paged", "Shown"}) ||
              actions == (std::vector<std::string>{"Shown", "Paged", "Blocked"}));
}

TEST_F(CallHistoryWindowTest, TheFilterCountsWhatItShows) {
  Open();
  // Lower-case "aunt" has to find "Aunt Mary", which is in the given name and not in the caller's
  // name "ROE MARY".
  QTest::keyClicks(Filter(), "aunt");
  EXPECT_EQ(Column(kHistoryColumnGivenName), std::vector<std::string>{"Aunt Mary"});
  EXPECT_EQ(Count(), "1 call shown.");
  Filter()->clear();
  // Matches the number as displayed, (800) 555-0199; the stored digits 8005550199 do not contain
  // this text.
  QTest::keyClicks(Filter(), "(800) 555");
  EXPECT_EQ(Column(kHistoryColumnName), std::vector<std::string>{"ACME"});
  // Typed after the text already there, making the filter "(800) 555x", which fits no row.
  QTest::keyClicks(Filter(), "x");
  EXPECT_EQ(table()->model()->rowCount(), 0);
  EXPECT_EQ(Count(), "No calls match.");
}

TEST_F(CallHistoryWindowTest, ExportSaysWhereItWrote) {
  const std::string out = dir / "calls.csv";
  CallHistoryChoices choices;
  // Answers with a fixed path in place of asking the user for a file. The path is captured by
  // copy, so the callback does not depend on the local variable.
  choices.chooseExportFile = [out] { return out; };
  Open(choices);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(kHistoryIdExport)), Qt::LeftButton);
  // The commas on both sides show that the given name is a whole field with others around it, not
  // part of a longer one.
  EXPECT_NE(test::ReadFileOrEmpty(out).find(",Aunt Mary,"), std::string::npos);
  EXPECT_EQ(Count().toStdString(), "The whole history was exported to " + out + ".");
}

TEST_F(CallHistoryWindowTest, OpensAtTheCallAsked) {
  CallHistoryChoices choices;
  // The oldest of the three calls is asked for, so it lands on row 2 of the newest-first table; a
  // window that ignored the request and stayed on the first row would fail.
  choices.atTakenAt = kNewYearsEve;
  choices.atNumber = "5551234567";
  Open(choices);
  EXPECT_EQ(table()->currentIndex().row(), 2);
  EXPECT_EQ(table()->currentIndex().data().toString(), "2026-12-31");
}

TEST_F(CallHistoryWindowTest, WithoutAHistoryItSaysWhy) {
  // SetUp has already filled the directory, so it is removed here before the window opens. The
  // label that normally holds the count then carries the reason, of which just the fixed beginning
  // is compared.
  test::RemoveTree(dir.path());
  Open();
  EXPECT_EQ(table()->model()->rowCount(), 0);
  EXPECT_TRUE(Count().startsWith("The call history cannot be read: ")) << Count().toStdString();
}

// The Call Log stays as it was and opens the table from its History...
// button, with the filter typed there.
TEST_F(CallHistoryWindowTest, TheCallLogOpensIt) {
  test::FakeRig rig;
  rig.app.profileDir = dir.path();
  rig.app.stateDir = dir.path();
  // Declared before the log, so it outlives the hooks that were given its address.
  QWidget owner;
  CallLogDialog log(nullptr, dir.path(), CallLogHooksFor(&owner, rig.app));
  log.show();
  auto* history = log.findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kCallLogIdHistory));
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->text(), "&History...");
  log.findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(kCallLogIdFilter))->setText(QStringLiteral("acme"));
  // Starts at -1 so that a callback that never ran cannot pass for an empty table.
  int rows = -1;
  QString title;
  // The first callback opens the history as a modal window; the second reads what is needed from
  // it and then accepts it, so that the modal window ends. The values are copied out because the
  // checks come after it has closed.
  ASSERT_TRUE(test::WithModalOpenedBy(
      [&] { history->click(); },
      [&](QWidget* m) {
        title = m->windowTitle();
        rows = m->findChild<QTableView*>(QLatin1String(kHistoryIdTable))->model()->rowCount();
        static_cast<QDialog*>(m)->accept();
      }));
  EXPECT_EQ(title, "Call History");
  // One row out of the three stored calls shows that "acme" was carried over from the log's
  // filter.
  EXPECT_EQ(rows, 1);
  EXPECT_TRUE(log.isVisible());
}

}  // namespace
}  // namespace tolvane
