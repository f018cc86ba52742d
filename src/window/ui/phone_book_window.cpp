/*
 * Builds the phone book dialog around a table model that holds the entries and the indexes of
 * those the search lets through. A button's handler asks for input, hands the edit to the core's
 * functions and passes their Result to Wrote, which either reports a failure or calls the changed
 * hook and reloads the table and the switches from the profile. What is shown thus comes from the
 * files: no handler edits the model's entries itself. A reload keeps the search but loses the
 * current row, so Add and Change select their entry again afterwards. Export writes nothing to the
 * profile and does not go through Wrote.
 */
#include "window/ui/phone_book_window.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "app/app.h"
#include "callerid/caller_lists.h"
#include "settings/settings.h"

namespace tolvane {
namespace {

QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }

// The text serves the List column, the entry dialog's choices and the search. Searching "blocked"
// therefore finds both the block list and the exceptions, while "never" finds the exceptions.
// Names leaves the switch and takes the last return.
QString ListText(PhoneBookList list) {
  switch (list) {
    case PhoneBookList::Block:
      return QStringLiteral("Blocked");
    case PhoneBookList::Allow:
      return QStringLiteral("Never blocked");
    case PhoneBookList::Names:
      break;
  }
  return QStringLiteral("Name");
}

// The entries, with the text a search looks in made once, and the rows the
// search lets through. A new search resets the model: 100,000 rows each
// taken out or put back one range at a time would cost the view seconds.
// A row matches when its text holds every word of the search; a word of
// digits (with blanks, dashes, dots or brackets) matches the number's digits.
class PhoneBookModel final : public QAbstractTableModel {
 public:
  // The words of the search are kept, so a reload after a write still shows the same selection.
  // search_[i] belongs to entries_[i], and Select relies on that. References handed out by entry()
  // before this call are no longer valid after it.
  void Reset(std::vector<PhoneBookEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    search_.clear();
    search_.reserve(entries_.size());
    for (const PhoneBookEntry& e : entries_) {
      // The line breaks keep a word from matching across two fields: number 5551234 with the name
      // "5 Oaks" must not answer to 12345. The text is case-folded because the words of the search
      // are too.
      search_.push_back(
          (FromUtf8(e.number) + QLatin1Char('\n') + FromUtf8(e.name) + QLatin1Char('\n') + ListText(e.list))
              .toCaseFolded());
    }
    Select();
    endResetModel();
  }
  // "Bob 555-1234" becomes the words "bob" and "5551234", and a row must hold both, in either
  // order. Blanks part words, so "555 1234" is two words, each looked for on its own.
  void SetSearch(const QString& text) {
    words_.clear();
    for (const QString& w : text.toCaseFolded().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      QString digits;
      bool onlyNumber = true;
      for (QChar c : w) {
        if (c.isDigit()) {
          digits += c;
        } else if (c != u'(' && c != u')' && c != u'-' && c != u'.' && c != u'+') {
          onlyNumber = false;
        }
      }
      // A word of punctuation alone, such as "-", has no digits and stays as typed; as an empty
      // string it would match every row.
      words_.push_back(onlyNumber && !digits.isEmpty() ? digits : w);
    }
    beginResetModel();
    Select();
    endResetModel();
  }
  // The entry of a row shown.
  const PhoneBookEntry& entry(int row) const { return entries_[shown_[static_cast<std::size_t>(row)]]; }
  int shown() const { return static_cast<int>(shown_.size()); }
  int size() const { return static_cast<int>(entries_.size()); }
  // The row that shows entries_[index], or -1.
  int RowOf(std::size_t index) const {
    // The binary search needs shown_ in rising order, which Select gives by walking the entries
    // from first to last. With shown_ {0, 3, 7}, index 3 gives row 1, while index 4 lands on 7 and
    // gives -1.
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), index);
    return it != shown_.end() && *it == index ? static_cast<int>(it - shown_.begin()) : -1;
  }
  const std::vector<PhoneBookEntry>& entries() const { return entries_; }

  // A valid parent asks for the children of a cell; a flat table has none, so both counts are 0
  // there.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : shown(); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const PhoneBookEntry& e = entry(index.row());
    switch (index.column()) {
      case kPhoneBookColumnList:
        return ListText(e.list);
      case kPhoneBookColumnNumber:
        return FromUtf8(e.number);
      case kPhoneBookColumnName:
        return FromUtf8(e.name);
      default:
        // The column left over is kPhoneBookColumnFile: the name of the file that keeps the entry.
        return e.inProfile ? QString::fromLatin1(kProfileFileName) : QString::fromLatin1(kPhoneBookFileName);
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles stand in the order of PhoneBookColumn. A new column needs a title here, a higher
    // limit below, a higher columnCount and a case in data.
    static const char* kTitles[] = {"List", "Number", "Name", "Kept in"};
    return section >= 0 && section < 4 ? QString::fromLatin1(kTitles[section]) : QVariant();
  }

 private:
  // Call it only between beginResetModel and endResetModel, since it changes the number of rows
  // under the view. Without words every entry passes.
  void Select() {
    shown_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const QString& text = search_[i];
      bool all = true;
      for (const QString& w : words_) {
        if (!text.contains(w)) {
          all = false;
          break;
        }
      }
      if (all) shown_.push_back(i);
    }
  }

  std::vector<PhoneBookEntry> entries_;
  std::vector<QString> search_;
  std::vector<QString> words_;
  std::vector<std::size_t> shown_;
};

void ErrorBox(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error!"), FromUtf8(text), QMessageBox::Ok, parent);
  box.exec();
}

// One entry to add or change: its list, number (a prefix ends in '*') and
// name. The list is fixed for a change.
bool AskEntry(QWidget* parent, PhoneBookEntry& e, bool change) {
  // e is written only after OK, so a cancelled dialog leaves the caller's entry as it was. The
  // widgets are made without a parent; they become children of d when their layouts join its
  // layout, and go with it.
  QDialog d(parent);
  d.setWindowTitle(change ? QStringLiteral("Change Entry") : QStringLiteral("Add Entry"));
  auto* form = new QFormLayout;
  auto* list = new QComboBox;
  list->setObjectName(QLatin1String(kPhoneEntryIdList));
  for (PhoneBookList l : {PhoneBookList::Names, PhoneBookList::Block, PhoneBookList::Allow})
    list->addItem(ListText(l), static_cast<int>(l));
  // The list's value is used as a row, which holds only while PhoneBookList counts Names, Block,
  // Allow as 0, 1, 2, the order of the loop above. Reading the choice back goes through the item's
  // data instead.
  list->setCurrentIndex(static_cast<int>(e.list));
  list->setEnabled(!change);
  auto* number = new QLineEdit(FromUtf8(e.number));
  number->setObjectName(QLatin1String(kPhoneEntryIdNumber));
  number->setPlaceholderText(QStringLiteral("5551234567, or 1800* for a prefix"));
  auto* name = new QLineEdit(FromUtf8(e.name));
  name->setObjectName(QLatin1String(kPhoneEntryIdName));
  name->setMaxLength(static_cast<int>(kGivenNameMax));
  auto caption = [](const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
  };
  form->addRow(caption(QStringLiteral("&List"), list), list);
  form->addRow(caption(QStringLiteral("&Number"), number), number);
  form->addRow(caption(QStringLiteral("N&ame"), name), name);
  // Only an entry of Names carries a name, so the field is off for the other lists. It is called
  // once by hand because the list was set before the signal was connected.
  auto syncName = [name, list] {
    name->setEnabled(static_cast<PhoneBookList>(list->currentData().toInt()) == PhoneBookList::Names);
  };
  syncName();
  QObject::connect(list, &QComboBox::currentIndexChanged, &d, syncName);
  auto* ok = new QPushButton(QStringLiteral("&OK"));
  ok->setObjectName(QLatin1String(kPhoneEntryIdOk));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"));
  QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(&d);
  layout->addLayout(form);
  layout->addLayout(buttons);
  if (d.exec() != QDialog::Accepted) return false;
  e.list = static_cast<PhoneBookList>(list->currentData().toInt());
  e.number = ToUtf8(number->text().trimmed());
  // Text left in the disabled field is dropped: a name typed before switching to "Blocked" comes
  // back empty.
  e.name = e.list == PhoneBookList::Names ? ToUtf8(name->text().trimmed()) : std::string();
  return true;
}

class PhoneBookDialog final : public QDialog {
 public:
  PhoneBookDialog(QWidget* parent, PhoneBookChoices choices) : QDialog(parent), choices_(std::move(choices)) {
    setWindowTitle(QStringLiteral("Phone Book"));
    search_ = new QLineEdit;
    search_->setObjectName(QLatin1String(kPhoneBookIdSearch));
    search_->setPlaceholderText(QStringLiteral("name or number"));
    search_->setClearButtonEnabled(false);
    auto* searchCaption = new QLabel(QStringLiteral("&Search"));
    searchCaption->setBuddy(search_);
    table_ = new QTableView;
    table_->setObjectName(QLatin1String(kPhoneBookIdTable));
    table_->setAccessibleName(QStringLiteral("Phone book entries"));
    table_->setModel(&model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // Rows of one height, measured once: 100,000 rows must not each be
    // asked for their size.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The widths come after setModel, because the header has no columns to size until it has a
    // model.
    table_->setColumnWidth(kPhoneBookColumnList, 110);
    table_->setColumnWidth(kPhoneBookColumnNumber, 130);
    table_->setColumnWidth(kPhoneBookColumnName, 220);
    count_ = new QLabel;
    count_->setObjectName(QLatin1String(kPhoneBookIdCount));

    blockPrivate_ = new QCheckBox(QStringLiteral("Block &private calls"));
    blockPrivate_->setObjectName(QLatin1String(kPhoneBookIdBlockPrivate));
    blockUnavailable_ = new QCheckBox(QStringLiteral("Block &unavailable calls"));
    blockUnavailable_->setObjectName(QLatin1String(kPhoneBookIdBlockUnavailable));

    auto* top = new QHBoxLayout;
    top->addWidget(searchCaption);
    top->addWidget(search_, 1);
    auto* switches = new QHBoxLayout;
    switches->addWidget(blockPrivate_);
    switches->addWidget(blockUnavailable_);
    switches->addStretch();
    auto* buttons = new QHBoxLayout;
    for (auto [id, text] :
         {std::pair{kPhoneBookIdAdd, "&Add..."}, std::pair{kPhoneBookIdChange, "C&hange..."},
          std::pair{kPhoneBookIdRemove, "&Remove"}, std::pair{kPhoneBookIdImport, "&Import..."},
          std::pair{kPhoneBookIdExport, "E&xport..."}, std::pair{kPhoneBookIdClose, "&Close"}}) {
      auto* b = new QPushButton(QString::fromLatin1(text));
      b->setObjectName(QLatin1String(id));
      // In a dialog, push buttons are auto-default unless told otherwise, and Enter in the search
      // field would then press one of them.
      b->setAutoDefault(false);
      buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addWidget(count_);
    layout->addLayout(switches);
    layout->addLayout(buttons);
    resize(640, 480);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { Search(t); });
    connect(table_, &QTableView::doubleClicked, this, [this] { Change(); });
    // Button looks among the dialog's children, and the buttons become children only when their
    // layout is added above. Earlier, it would return null.
    connect(Button(kPhoneBookIdAdd), &QPushButton::clicked, this, [this] { Add(); });
    connect(Button(kPhoneBookIdChange), &QPushButton::clicked, this, [this] { Change(); });
    connect(Button(kPhoneBookIdRemove), &QPushButton::clicked, this, [this] { Remove(); });
    connect(Button(kPhoneBookIdImport), &QPushButton::clicked, this, [this] { Import(); });
    connect(Button(kPhoneBookIdExport), &QPushButton::clicked, this, [this] { Export(); });
    connect(Button(kPhoneBookIdClose), &QPushButton::clicked, this, &QDialog::accept);
    connect(blockPrivate_, &QCheckBox::toggled, this, [this] { SaveSwitches(); });
    connect(blockUnavailable_, &QCheckBox::toggled, this, [this] { SaveSwitches(); });

    Reload();
    // Setting the text fires textChanged, so Search filters the entries just loaded. An empty
    // search changes nothing and fires nothing; the count from Reload then stands.
    search_->setText(FromUtf8(choices_.search));
    search_->setFocus();
  }

 private:
  QPushButton* Button(const char* id) const { return findChild<QPushButton*>(QLatin1String(id)); }

  void Reload() {
    model_.Reset(ListPhoneBook(choices_.profileDir));
    const Callers callers = LoadCallers(choices_.profileDir);
    // Without the blockers, setChecked would fire toggled and so SaveSwitches. With both switches
    // on in the profile, ticking the first would write the second as off, because its box is not
    // ticked yet.
    const QSignalBlocker quietPrivate(blockPrivate_);
    const QSignalBlocker quietUnavailable(blockUnavailable_);
    blockPrivate_->setChecked(callers.blockPrivate);
    blockUnavailable_->setChecked(callers.blockUnavailable);
    ShowCount();
  }

  void Search(const QString& text) {
    model_.SetSearch(text);
    ShowCount();
  }

  void ShowCount() {
    const int shown = model_.shown();
    // An empty book also shows no rows, so it is tested before "No entries match."
    if (model_.size() == 0) {
      count_->setText(QStringLiteral("The phone book is empty: Add... or Import... entries."));
    } else if (shown == 0) {
      count_->setText(QStringLiteral("No entries match."));
    } else if (shown == model_.size()) {
      count_->setText(QStringLiteral("%1 entries.").arg(shown));
    } else {
      count_->setText(QStringLiteral("%1 of %2 entries match.").arg(shown).arg(model_.size()));
    }
  }

  // The entry of the current row, if there is one.
  const PhoneBookEntry* Current() const {
    // The pointer returned leads into the model's entries and is good only until the next Reset,
    // so the handlers copy the entry before they write.
    const QModelIndex at = table_->currentIndex();
    if (!at.isValid()) return nullptr;
    return &model_.entry(at.row());
  }

  // After a write: the program reads the lists again, the table shows them.
  bool Wrote(const Result& r) {
    if (!r.ok) {
      ErrorBox(this, SaveFailureText(r, choices_.profileDir));
      return false;
    }
    if (choices_.changed) choices_.changed();
    // This resets the model and the count line, so a caller selects a row or adds to the count
    // only after Wrote has returned.
    Reload();
    return true;
  }

  void Add() {
    PhoneBookEntry e;
    if (!AskEntry(this, e, false)) return;
    if (Wrote(SetPhoneBookEntry(choices_.profileDir, e.list, e.number, e.name))) Select(e);
  }

  void Change() {
    const PhoneBookEntry* current = Current();
    if (!current) return;
    const PhoneBookEntry before = *current;
    PhoneBookEntry e = before;
    if (!AskEntry(this, e, true)) return;
    // Another number is another entry: the old one goes.
    Result r;
    // Changing 5551234 to 5559876 removes the first, then writes the second. When only the name
    // changes, nothing is removed and r keeps its default, which must count as ok for the write to
    // run. A failed removal skips the write and is reported by Wrote.
    if (e.number != before.number) r = RemovePhoneBookEntry(choices_.profileDir, before.list, before.number);
    if (r.ok) r = SetPhoneBookEntry(choices_.profileDir, e.list, e.number, e.name);
    if (Wrote(r)) Select(e);
  }

  void Remove() {
    const PhoneBookEntry* current = Current();
    if (!current) return;
    const PhoneBookEntry e = *current;
    Wrote(RemovePhoneBookEntry(choices_.profileDir, e.list, e.number));
  }

  // The row of an entry just written, shown and current.
  void Select(const PhoneBookEntry& e) {
    const std::vector<PhoneBookEntry>& all = model_.entries();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The list is compared too, since a number may stand in more than one. Digits are compared
      // rather than text, so the punctuation typed does not matter.
      if (all[i].list != e.list || NumberDigitsOf(all[i].number) != NumberDigitsOf(e.number)) continue;
      const int row = model_.RowOf(i);
      // The search hides the entry: the search is left alone, and no row becomes current.
      if (row < 0) return;
      const QModelIndex shown = model_.index(row, 0);
      table_->setCurrentIndex(shown);
      table_->scrollTo(shown);
      return;
    }
  }
  // "(555) 123-4567" gives "5551234567". The '*' is kept so that the prefix "1800*" is not taken
  // for the number "1800".
  static QString NumberDigitsOf(const std::string& number) {
    QString d;
    for (char c : number)
      if ((c >= '0' && c <= '9') || c == '*') d += QLatin1Char(c);
    return d;
  }

  void SaveSwitches() {
    // SaveBlockSwitches also takes the hold time, which this window has no control for, so the
    // value in the profile is read and handed back. Wrote ends in Reload, whose blockers keep the
    // boxes from calling this again.
    const Callers callers = LoadCallers(choices_.profileDir);
    Wrote(SaveBlockSwitches(choices_.profileDir, blockPrivate_->isChecked(), blockUnavailable_->isChecked(),
                            callers.blockHoldMs));
  }

  std::string ChooseFile(bool save) {
    if (choices_.chooseFile) return choices_.chooseFile(save);
    const QString filter = QStringLiteral("CSV files (*.csv);;All files (*)");
    const QString file =
        save ? QFileDialog::getSaveFileName(this, QStringLiteral("Export Phone Book"),
                                            QDir::homePath() + QStringLiteral("/phonebook.csv"), filter)
             : QFileDialog::getOpenFileName(this, QStringLiteral("Import Phone Book"), QDir::homePath(),
                                            filter);
    // A cancelled dialog gives an empty string, which Import and Export take as nothing to do.
    return file.toLocal8Bit().toStdString();
  }

  void Import() {
    const std::string file = ChooseFile(false);
    if (file.empty()) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      ErrorBox(this, "Cannot read " + file + ".");
      return;
    }
    std::ostringstream text;
    // An empty file adds nothing to text, and the import then gets an empty string.
    text << in.rdbuf();
    const PhoneBookImport imported = ImportPhoneBookCsv(choices_.profileDir, text.str());
    if (!Wrote(imported.result)) return;
    // Added to the line Reload has just set; the next ShowCount replaces it.
    count_->setText(count_->text() +
                    QStringLiteral(" Imported %1 from %2; %3 rows left out (already listed, or no entry).")
                        .arg(imported.added)
                        .arg(FromUtf8(file))
                        .arg(imported.skipped));
  }

  void Export() {
    const std::string file = ChooseFile(true);
    if (file.empty()) return;
    // Read from the profile, not from the rows shown, so a search does not narrow the export.
    std::vector<PhoneBookEntry> all = ListPhoneBook(choices_.profileDir);
    const std::string csv = PhoneBookCsv(all);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << csv;
    // Closing flushes what is still buffered, so a late error, such as a full disk, shows in the
    // test below only after it.
    out.close();
    if (!out) {
      ErrorBox(this, "Cannot write " + file + ".");
      return;
    }
    count_->setText(count_->text() +
                    QStringLiteral(" Exported %1 entries to %2.").arg(all.size()).arg(FromUtf8(file)));
  }

  PhoneBookChoices choices_;
  PhoneBookModel model_;
  QLineEdit* search_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* count_ = nullptr;
  QCheckBox* blockPrivate_ = nullptr;
  QCheckBox* blockUnavailable_ = nullptr;
};

}  // namespace

QDialog* CreatePhoneBookDialog(QWidget* parent, PhoneBookChoices choices) {
  return new PhoneBookDialog(parent, std::move(choices));
}

void RunPhoneBookDialog(QWidget* parent, PhoneBookChoices choices) {
  QDialog* dialog = CreatePhoneBookDialog(parent, std::move(choices));
  dialog->exec();
  // exec does not delete the dialog, and a parent would keep the closed one until its own end.
  delete dialog;
}

void RunPhoneBookCommand(QWidget* parent, App& app, const std::string& search) {
  PhoneBookChoices choices;
  choices.profileDir = app.profileDir;
  choices.search = search;
  // Holding app by reference is enough: the dialog and this hook are gone when RunPhoneBookDialog
  // returns.
  choices.changed = [&app] { app.callers = LoadCallers(app.profileDir); };
  RunPhoneBookDialog(parent, std::move(choices));
}

}  // namespace tolvane
