/*
 * Shows the stored calls in a sortable table with a text filter, a count line and a CSV export.
 * Each change of the filter runs a new query on a read-only history connection, whose result
 * replaces the model's rows; a sort proxy between model and table reorders them by hidden sort
 * keys. Rows in the model are newest first, and both the sort keys and the initial selection count
 * on that order. A failed read empties the table, puts the error in the count line and closes the
 * connection, so the next filter change opens it afresh.
 */
#include "history/ui/call_history_window.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "callerid/call_report.h"
#include "calllog/ui/call_log_dialog.h"
#include "history/call_history.h"

namespace tolvane {
namespace {

QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The program's text is UTF-8.
QString FromStored(const std::string& s) { return FromUtf8(s); }

QString ActionWords(CallAction action) {
  switch (action) {
    case CallAction::Shown:
      return QStringLiteral("Shown");
    case CallAction::PagePending:
      return QStringLiteral("Page pending");
    case CallAction::Paged:
      return QStringLiteral("Paged");
    case CallAction::Ignored:
      return QStringLiteral("Not paged (ignore number)");
    case CallAction::PageFailed:
      return QStringLiteral("Page failed");
    case CallAction::Blocked:
      return QStringLiteral("Blocked");
    case CallAction::PageReplaced:
      return QStringLiteral("Not paged (a later call was)");
  }
  // Reached only by a value outside the listed actions, which gives an empty cell.
  return {};
}

// Holds the rows of one query and serves each cell in two forms: the display text, and under
// Qt::UserRole a key the proxy compares. Row numbers here are the model's own, not those on screen
// once a header has been clicked.
class HistoryModel final : public QAbstractTableModel {
 public:
  // The begin/end pair makes the proxy and the table drop their indexes into the old rows, so the
  // selection is lost with each refill.
  void Reset(std::vector<CallRecord> calls) {
    beginResetModel();
    calls_ = std::move(calls);
    endResetModel();
  }
  // The row is not checked: it must be from 0 to size() - 1, in model order.
  const CallRecord& call(int row) const { return calls_[static_cast<std::size_t>(row)]; }
  int size() const { return static_cast<int>(calls_.size()); }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : size(); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kHistoryColumns; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const CallRecord& c = call(index.row());
    // Sorting by date or time is by the moment, within equal moments by the
    // order the calls came in (the rows are newest first).
    if (role == Qt::UserRole) {
      // Subtracting the row ranks the newer of two calls in the same second higher, as row 0 is
      // the newest. With takenAt 1000, rows 3 and 4 give 99,999,997 and 99,999,996, both still
      // above the 99,900,000 of second 999 at row 0. The order holds while row numbers stay below
      // 100,000.
      if (index.column() == kHistoryColumnDate || index.column() == kHistoryColumnTime)
        return QVariant::fromValue(static_cast<qlonglong>(c.takenAt) * 100000 - index.row());
      // Compared as a number, so COM10 sorts after COM2; as text it would come before.
      if (index.column() == kHistoryColumnPort) return c.port;
      return data(index, Qt::DisplayRole).toString().toCaseFolded();
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
      case kHistoryColumnDate:
        return Local(c.takenAt, "%Y-%m-%d");
      case kHistoryColumnTime:
        return Local(c.takenAt, "%H:%M");
      case kHistoryColumnNumber:
        return FromStored(CallerNumberText(c));
      case kHistoryColumnName: {
        const bool standIn = c.shownName == kPrivateName || c.shownName == kUnavailableName;
        return standIn ? QString() : FromStored(c.shownName);
      }
      case kHistoryColumnGivenName:
        return FromStored(c.givenName);
      case kHistoryColumnAction:
        return ActionWords(c.action);
      case kHistoryColumnPort:
        return c.port > 0 ? QStringLiteral("COM%1").arg(c.port) : QString();
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Indexed by column number, so the order must follow the kHistoryColumn constants. A new
    // column needs an entry here and in the constructor's widths.
    static const char* kTitles[] = {"Date", "Time", "Number", "Name", "Your name", "Action", "Port"};
    return section >= 0 && section < kHistoryColumns ? QString::fromLatin1(kTitles[section]) : QVariant();
  }

 private:
  static QString Local(std::time_t t, const char* format) {
    std::tm tm{};
    // A time of 0 counts as no time and gives an empty cell, not a date in 1970.
    if (t == 0 || !localtime_r(&t, &tm)) return {};
    char buf[32];
    return std::strftime(buf, sizeof buf, format, &tm) ? QString::fromLatin1(buf) : QString();
  }
  std::vector<CallRecord> calls_;
};

class CallHistoryDialog final : public QDialog {
 public:
  CallHistoryDialog(QWidget* parent, CallHistoryChoices choices)
      : QDialog(parent), choices_(std::move(choices)) {
    setWindowTitle(QStringLiteral("Call History"));
    filter_ = new QLineEdit(FromUtf8(choices_.filter));
    filter_->setObjectName(QLatin1String(kHistoryIdFilter));
    filter_->setPlaceholderText(QStringLiteral("name or number"));
    auto* caption = new QLabel(QStringLiteral("&Filter"));
    caption->setBuddy(filter_);
    sorted_.setSourceModel(&model_);
    sorted_.setSortRole(Qt::UserRole);
    table_ = new QTableView;
    table_->setObjectName(QLatin1String(kHistoryIdTable));
    table_->setAccessibleName(QStringLiteral("Calls"));
    table_->setModel(&sorted_);
    // Turning sorting on sorts at once by the header's current section, so the indicator is
    // cleared after this, not before. Section -1 makes the proxy keep the model's order.
    table_->setSortingEnabled(true);
    // Newest first until a header is clicked.
    table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {90, 55, 125, 150, 120, 150, 50};
    for (int c = 0; c < kHistoryColumns; ++c) table_->setColumnWidth(c, widths[c]);
    count_ = new QLabel;
    count_->setObjectName(QLatin1String(kHistoryIdCount));
    count_->setWordWrap(true);
    auto* exportButton = new QPushButton(QStringLiteral("E&xport..."));
    exportButton->setObjectName(QLatin1String(kHistoryIdExport));
    // Auto-default buttons in a dialog answer the Enter key, so without this Enter in the filter
    // field could start an export.
    exportButton->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("&Close"));
    close->setObjectName(QLatin1String(kHistoryIdClose));
    close->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(caption);
    top->addWidget(filter_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(count_, 1);
    bottom->addWidget(exportButton);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);
    resize(820, 480);

    connect(filter_, &QLineEdit::textChanged, this, [this] { Fill(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { Export(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The filter's starting text was set before the signal was connected, so the first query has
    // to be run here. SelectCall searches the rows it loads and must come after it.
    Fill();
    SelectCall();
    filter_->setFocus();
  }

 private:
  // Opens the history if needed, runs the query and replaces the rows. When opening fails, the
  // empty result still goes to the model, so no stale calls stay beside the error text.
  void Fill() {
    CallHistory::Found found;
    if (!history_.IsOpen()) {
      const HistoryResult opened = history_.OpenToRead(choices_.stateDir);
      if (!opened.ok) found.result = opened;
    }
    if (history_.IsOpen())
      found = history_.Find(filter_->text().trimmed().toStdString(), kHistoryWindowMaxCalls);
    // Newest first.
    std::reverse(found.calls.begin(), found.calls.end());
    model_.Reset(std::move(found.calls));
    if (!found.result.ok) {
      count_->setText(
          QStringLiteral("The call history cannot be read: %1").arg(FromUtf8(found.result.error)));
    } else if (model_.size() == 0) {
      count_->setText(QStringLiteral("No calls match."));
    } else if (found.more) {
      count_->setText(
          QStringLiteral("The newest %1 matching calls are shown; older ones match too.").arg(model_.size()));
    } else {
      count_->setText(model_.size() == 1 ? QStringLiteral("1 call shown.")
                                         : QStringLiteral("%1 calls shown.").arg(model_.size()));
    }
    // Erased meanwhile, or not made yet: the next keystroke looks again.
    if (!found.result.ok) history_.Close();
  }

  // Selects the call the dialog was asked to open at, matched by time and number; a time of 0
  // means none was asked for. If two calls match, the newer is taken. A call left out by the
  // filter or the row limit is not found, and nothing is selected.
  void SelectCall() {
    if (choices_.atTakenAt == 0) return;
    for (int row = 0; row < model_.size(); ++row) {
      const CallRecord& c = model_.call(row);
      if (c.takenAt != choices_.atTakenAt || c.number != choices_.atNumber) continue;
      // The table works with the proxy's indexes, so the model's row has to be translated first.
      const QModelIndex at = sorted_.mapFromSource(model_.index(row, 0));
      table_->setCurrentIndex(at);
      table_->scrollTo(at, QAbstractItemView::PositionAtCenter);
      return;
    }
  }

  // Writes the whole history, whatever the filter shows, through ExportHistoryCsv and not this
  // dialog's connection. An empty file name ends it with nothing changed. The outcome replaces the
  // count text until the next refill.
  void Export() {
    const std::string file =
        choices_.chooseExportFile ? choices_.chooseExportFile() : AskHistoryExportFile(this);
    if (file.empty()) return;
    const HistoryResult r = ExportHistoryCsv(choices_.stateDir, file);
    count_->setText(
        r.ok ? QStringLiteral("The whole history was exported to %1.")
                   .arg(QString::fromLocal8Bit(file.c_str()))
             : QStringLiteral("The call history could not be exported: %1").arg(FromUtf8(r.error)));
  }

  CallHistoryChoices choices_;
  CallHistory history_;
  HistoryModel model_;
  // Points at model_, so it is declared after it and destroyed before it.
  QSortFilterProxyModel sorted_;
  QLineEdit* filter_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* count_ = nullptr;
};

}  // namespace

// The caller must delete the dialog unless a parent is given, which then deletes it with its other
// children.
QDialog* CreateCallHistoryDialog(QWidget* parent, CallHistoryChoices choices) {
  return new CallHistoryDialog(parent, std::move(choices));
}

void RunCallHistoryDialog(QWidget* parent, CallHistoryChoices choices) {
  QDialog* dialog = CreateCallHistoryDialog(parent, std::move(choices));
  // Blocks in a nested event loop until the dialog is closed; only then is it deleted.
  dialog->exec();
  delete dialog;
}

}  // namespace tolvane
