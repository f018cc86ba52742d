// The Phone Book window offscreen over real files: the names, blocks and
// exceptions of the profile and of PHONEBOOK.INI in one table, the search
// with its count, adding, changing and removing through the entry dialog
// (each change written at once, and the program told to read the lists
// again), the switches for withheld calls, CSV import and export, and each
// control's key.
#include "window/ui/phone_book_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "callerid/caller_lists.h"
#include "support/files.h"
#include "support/qt_wait.h"

namespace tolvane {
namespace {

using test::ReadFileOrEmpty;
using test::TempDir;
using test::WriteFile;

// Each test gets its own directory holding a profile and a phone book file, opens the window over
// them, and drives it through its widgets, found by object name. Results are checked on two sides:
// what the table and the count label show, and what LoadCallers or a plain read finds on disk
// afterwards. Paths in importFile and exportFile take the place of a file chooser, and changes
// counts how often the window reports a change. Open must come before the accessors, which all go
// through dialog.
class PhoneBookWindowTest : public ::testing::Test {
 protected:
  // Each file holds one name and one entry of another kind, so a test can tell which file an entry
  // came from. The exception 19005550100 falls under the block 1900*.
  void SetUp() override {
    ASSERT_TRUE(
        WriteFile(dir / "TOLVANE.INI",
                  "[Tolvane]\r\nPaging=0\r\n[Names]\r\n5551234567=Uncle John\r\n[Block]\r\n1900*\r\n"));
    ASSERT_TRUE(
        WriteFile(dir / "PHONEBOOK.INI", "[Names]\r\n5559876543=Aunt Mary\r\n[Allow]\r\n19005550100\r\n"));
  }
  // The callbacks read the fixture's members when called, not when the window is made. The dialog
  // has no parent, so the unique_ptr owns it.
  void Open(const std::string& search = {}) {
    PhoneBookChoices choices;
    choices.profileDir = dir.path();
    choices.search = search;
    choices.changed = [this] { ++changes; };
    choices.chooseFile = [this](bool save) { return save ? exportFile : importFile; };
    dialog.reset(CreatePhoneBookDialog(nullptr, std::move(choices)));
    dialog->show();
  }
  QTableView* table() const { return dialog->findChild<QTableView*>(QLatin1String(kPhoneBookIdTable)); }
  // Reads the model the table shows, so a search narrows the result. An empty cell leaves two bars
  // together, as in "Blocked|1900*||TOLVANE.INI".
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    QAbstractItemModel* m = table()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      std::string row;
      for (int c = 0; c < m->columnCount(); ++c)
        row += (c ? "|" : "") + m->index(r, c).data().toString().toStdString();
      out.push_back(row);
    }
    return out;
  }
  QString Count() const { return dialog->findChild<QLabel*>(QLatin1String(kPhoneBookIdCount))->text(); }
  QLineEdit* Search() const { return dialog->findChild<QLineEdit*>(QLatin1String(kPhoneBookIdSearch)); }
  QPushButton* Button(const char* id) const { return dialog->findChild<QPushButton*>(QLatin1String(id)); }
  // Presses the button and fills the entry dialog it opens.
  void Enter(const char* button, int list, const QString& number, const QString& name) {
    ASSERT_TRUE(test::WithModalOpenedBy(
        [&] { Button(button)->click(); },
        [&](QWidget* m) {
          auto* l = m->findChild<QComboBox*>(QLatin1String(kPhoneEntryIdList));
          // setCurrentIndex would change even a disabled box, so a list the user could not choose
          // is left as it is.
          if (l->isEnabled()) l->setCurrentIndex(list);
          m->findChild<QLineEdit*>(QLatin1String(kPhoneEntryIdNumber))->setText(number);
          m->findChild<QLineEdit*>(QLatin1String(kPhoneEntryIdName))->setText(name);
          m->findChild<QPushButton*>(QLatin1String(kPhoneEntryIdOk))->click();
        }));
  }

  TempDir dir;
  std::unique_ptr<QDialog> dialog;
  int changes = 0;
  std::string importFile;
  std::string exportFile;
};

TEST_F(PhoneBookWindowTest, ListsBothFilesAndSearches) {
  Open();
  EXPECT_EQ(dialog->windowTitle(), "Phone Book");
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "Name|5551234567|Uncle John|TOLVANE.INI", "Name|5559876543|Aunt Mary|PHONEBOOK.INI",
                        "Blocked|1900*||TOLVANE.INI", "Never blocked|19005550100||PHONEBOOK.INI"}));
  EXPECT_EQ(Count(), "4 entries.");
  // keyClicks adds to the text already there, so the box is cleared wherever a new search is
  // meant.
  QTest::keyClicks(Search(), "john");
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Count(), "1 of 4 entries match.");
  Search()->clear();
  // A number written with blanks and dashes finds its digits.
  QTest::keyClicks(Search(), "555-987");
  EXPECT_EQ(Rows(), std::vector<std::string>{"Name|5559876543|Aunt Mary|PHONEBOOK.INI"});
  // The box now holds "555-9870". Its digits 5559870 part from 5559876543 at the last one, so
  // nothing is left.
  QTest::keyClicks(Search(), "0");
  EXPECT_EQ(Count(), "No entries match.");
  Search()->clear();
  // The word stands only in the list column, "Never blocked", so that column is searched too.
  QTest::keyClicks(Search(), "never");
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(PhoneBookWindowTest, OpensWithTheSearchGiven) {
  Open("5551234567");
  EXPECT_EQ(Search()->text(), "5551234567");
  EXPECT_EQ(Rows(), std::vector<std::string>{"Name|5551234567|Uncle John|TOLVANE.INI"});
}

TEST_F(PhoneBookWindowTest, AddChangeAndRemoveWriteAtOnce) {
  Open();
  Enter(kPhoneBookIdAdd, 0, "(555) 000-1111", "Dentist");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(GivenNameFor(LoadCallers(dir.path()), "5550001111"), "Dentist");
  // The entry just added is the table's current row.
  EXPECT_EQ(
      table()->currentIndex().sibling(table()->currentIndex().row(), kPhoneBookColumnName).data().toString(),
      "Dentist");
  // Entered with a leading 1 and asked for without it: both forms mean the same number.
  Enter(kPhoneBookIdAdd, 1, "18005551234", "");
  EXPECT_TRUE(IsBlocked(LoadCallers(dir.path()), "8005551234", false, false));
  // 19005559999 falls under the block 1900* and under this new exception, and the exception wins.
  // The one from SetUp names a single other number and would not cover it.
  Enter(kPhoneBookIdAdd, 2, "1900555*", "");
  EXPECT_FALSE(IsBlocked(LoadCallers(dir.path()), "19005559999", false, false));

  // Change the name kept in the phone book file.
  QTest::keyClicks(Search(), "aunt");
  table()->setCurrentIndex(table()->model()->index(0, 0));
  Enter(kPhoneBookIdChange, 0, "5559876543", "Aunt Mary Roe");
  EXPECT_EQ(GivenNameFor(LoadCallers(dir.path()), "5559876543"), "Aunt Mary Roe");
  // The changed name stays in the file it came from.
  EXPECT_NE(ReadFileOrEmpty(dir / "PHONEBOOK.INI").find("Aunt Mary Roe"), std::string::npos);

  // Remove the block of the profile.
  Search()->clear();
  QTest::keyClicks(Search(), "1900*");
  ASSERT_FALSE(Rows().empty());
  table()->setCurrentIndex(table()->model()->index(0, 0));
  // Other entries also begin with 1900, so the row is checked to be the block before it is
  // removed.
  ASSERT_EQ(table()->model()->index(0, kPhoneBookColumnList).data().toString(), "Blocked");
  QTest::mouseClick(Button(kPhoneBookIdRemove), Qt::LeftButton);
  EXPECT_EQ(ReadFileOrEmpty(dir / "TOLVANE.INI").find("1900*"), std::string::npos);
  // Three additions, one change and one removal. Searching and selecting rows report nothing.
  EXPECT_EQ(changes, 5);
}

TEST_F(PhoneBookWindowTest, SwitchesForWithheldCalls) {
  Open();
  auto* priv = dialog->findChild<QCheckBox*>(QLatin1String(kPhoneBookIdBlockPrivate));
  auto* unavailable = dialog->findChild<QCheckBox*>(QLatin1String(kPhoneBookIdBlockUnavailable));
  EXPECT_FALSE(priv->isChecked());
  priv->click();
  Callers c = LoadCallers(dir.path());
  EXPECT_TRUE(c.blockPrivate);
  EXPECT_FALSE(c.blockUnavailable);
  unavailable->click();
  // One switch goes on and the other off before the next load, which shows that they are kept
  // apart.
  priv->click();
  c = LoadCallers(dir.path());
  EXPECT_FALSE(c.blockPrivate);
  EXPECT_TRUE(c.blockUnavailable);
  EXPECT_EQ(changes, 3);
}

TEST_F(PhoneBookWindowTest, ImportAndExportCsv) {
  importFile = dir / "in.csv";
  exportFile = dir / "out.csv";
  ASSERT_TRUE(
      WriteFile(importFile, "list,number,name\r\nname,5552223333,\"Smith, Jo\"\r\nblock,5554445555,\r\n"));
  Open();
  QTest::mouseClick(Button(kPhoneBookIdImport), Qt::LeftButton);
  // The four entries of SetUp and the two imported ones.
  EXPECT_EQ(Rows().size(), 6u);
  EXPECT_TRUE(Count().contains("Imported 2 from " + QString::fromStdString(importFile)))
      << Count().toStdString();
  EXPECT_EQ(GivenNameFor(LoadCallers(dir.path()), "5552223333"), "Smith, Jo");
  QTest::mouseClick(Button(kPhoneBookIdExport), Qt::LeftButton);
  const std::string csv = ReadFileOrEmpty(exportFile);
  // rfind from position 0 finds the text only at the very start.
  EXPECT_EQ(csv.rfind("list,number,name\r\nname,5551234567,Uncle John\r\n", 0), 0u) << csv;
  // The name holds a comma, so it must be quoted again on the way out.
  EXPECT_NE(csv.find("name,5552223333,\"Smith, Jo\"\r\n"), std::string::npos) << csv;
  EXPECT_TRUE(Count().contains("Exported 6 entries to " + QString::fromStdString(exportFile)))
      << Count().toStdString();
}

// Every button and captioned field has a key of its own.
TEST_F(PhoneBookWindowTest, EveryControlHasItsOwnKey) {
  Open();
  std::map<QChar, QString> letters;
  auto note = [&](const QString& text) {
    const int amp = text.indexOf(QLatin1Char('&'));
    ASSERT_GE(amp, 0) << text.toStdString();
    // Lower case, because "&A" and "&a" would be the same key.
    const QChar m = text.at(amp + 1).toLower();
    EXPECT_EQ(letters.count(m), 0u) << text.toStdString() << " and " << letters[m].toStdString();
    letters[m] = text;
  };
  // The table's corner button is the table's own.
  for (auto* b : dialog->findChildren<QPushButton*>()) note(b->text());
  for (auto* b : dialog->findChildren<QCheckBox*>()) note(b->text());
  for (auto* l : dialog->findChildren<QLabel*>()) {
    // A label's key moves the focus to its buddy, so a label without one needs no key.
    if (l->buddy()) note(l->text());
  }
  // A repeated letter overwrites its entry, so nine means nine different keys, and a control that
  // goes missing shows here too.
  EXPECT_EQ(letters.size(), 9u);
  EXPECT_EQ(table()->accessibleName(), "Phone book entries");
}

}  // namespace
}  // namespace tolvane
