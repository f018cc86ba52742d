// The Call Log dialog: layout "log". The log box shows the file as it was
// when the dialog opened and takes in what is logged behind it while it is
// open. The part of the file it shows is read at opening and goes into the
// box a piece at a time, each piece from a zero timer, so that a log of
// tens of thousands of lines does not freeze the window.
#include "calllog/ui/call_log_dialog.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "calllog/call_log.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/palette.h"

namespace tolvane {
namespace {

// The first line of a box that shows only the newest part of the log.
QString OlderCallsLine(std::uint64_t olderBytes, const std::string& path) {
  const double mb = static_cast<double>(olderBytes) / (1 << 20);
  return QStringLiteral("Older calls are in %1 (its first %2 MB are not shown here).\n")
      .arg(QString::fromLocal8Bit(path.c_str()), QString::number(mb, 'f', 1));
}

bool AskErase(QWidget* parent) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Erase Log"),
                  QStringLiteral("Are you sure you want to erase the call log?"),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

// The history is kept apart from the log; erasing one need not erase the
// other, so the answer that keeps it is the default.
bool AskEraseHistory(QWidget* parent) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Erase Log"),
                  QStringLiteral("Erase the call history (calls.sqlite) too?"),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void ErrorBox(QWidget* parent, const QString& text, const std::string& error) {
  QMessageBox failed(QMessageBox::NoIcon, QStringLiteral("Error!"),
                     text + QStringLiteral("\n\n") + QString::fromLocal8Bit(error.c_str()), QMessageBox::Ok,
                     parent);
  failed.exec();
}

}  // namespace

CallLogDialog::CallLogDialog(QWidget* parent, std::string stateDir, CallLogHooks hooks)
    : QDialog(parent), stateDir_(std::move(stateDir)), hooks_(std::move(hooks)) {
  const BuiltDialog built = BuildDialog(this, LoadDialogTemplate(QStringLiteral("log")));
  auto* ok = static_cast<QPushButton*>(built.control(kCallLogIdOk));
  auto* erase = static_cast<QPushButton*>(built.control(kCallLogIdErase));
  auto* exportButton = static_cast<QPushButton*>(built.control(kCallLogIdExport));
  box_ = static_cast<QPlainTextEdit*>(built.control(kCallLogIdLogBox));
  filter_ = static_cast<QLineEdit*>(built.control(kCallLogIdFilter));
  filter_->setAccessibleName(QStringLiteral("Filter"));
  filter_->setPlaceholderText(QStringLiteral("name or number"));
  // The box has no caption of its own for a screen reader to read.
  box_->setAccessibleName(QStringLiteral("Call log"));
  // Nor a caption to underline a letter in: Alt+L reaches it.
  auto* boxKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_L), this);
  connect(boxKey, &QShortcut::activated, this, [this] { box_->setFocus(Qt::ShortcutFocusReason); });

  // Light grey everywhere, the read-only log box included.
  ApplyGreyPalette(this, Grey::kEverything);
  // The status pane's fixed pitch, so the columns of the calls line up; the
  // box keeps its place and size.
  box_->setFont(FixedPitchFont(box_->font()));

  // The box is never edited; an undo record of a whole log is only memory.
  box_->document()->setUndoRedoEnabled(false);
  loader_.setInterval(0);
  connect(&loader_, &QTimer::timeout, this, [this] {
    const bool follow = followEnd_;  // the last piece ends the loading
    AppendPiece();
    if (follow) box_->moveCursor(QTextCursor::End);
  });
  connect(this, &QDialog::finished, this, [this] {
    StopLoading();
    follower_.stop();
  });
  LoadLog();
  follower_.setInterval(kCallLogFollowMs);
  connect(&follower_, &QTimer::timeout, this, &CallLogDialog::FollowLog);
  follower_.start();

  box_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(box_, &QWidget::customContextMenuRequested, this, &CallLogDialog::LineMenu);
  connect(filter_, &QLineEdit::textChanged, this, &CallLogDialog::ApplyFilter);
  // Enter in the filter is the dialog's OK; the filter applies as it is typed.

  // The ends of the log from anywhere in the dialog: the focus starts on OK.
  auto* toEnd = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_End), this);
  auto* toStart = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Home), this);
  toEnd->setContext(Qt::WidgetWithChildrenShortcut);
  toStart->setContext(Qt::WidgetWithChildrenShortcut);
  connect(toEnd, &QShortcut::activated, this, [this] { MoveToEnd(true); });
  connect(toStart, &QShortcut::activated, this, [this] { MoveToEnd(false); });

  // Enter and Esc close it as OK does (the default button and reject()).
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(erase, &QPushButton::clicked, this, &CallLogDialog::Erase);
  connect(exportButton, &QPushButton::clicked, this, &CallLogDialog::Export);
  auto* history = static_cast<QPushButton*>(built.control(kCallLogIdHistory));
  if (hooks_.openHistory) {
    connect(history, &QPushButton::clicked, this,
            [this] { hooks_.openHistory(filter_->text().trimmed().toStdString()); });
  } else {
    delete history;
  }

  ok->setFocus();
  // At 0,0 of the owner's client area.
  if (parent) move(parent->mapToGlobal(QPoint(0, 0)));
}

std::uint64_t CallLogDialog::LogSize() const {
  struct stat st;
  const std::string path = CallLogPath(stateDir_);
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The log's newest part into the box, from the start.
void CallLogDialog::LoadLog() {
  StopLoading();
  box_->clear();
  lineChars_ = 0;
  olderBytes_ = 0;
  shownBytes_ = 0;
  if (std::optional<CallLogTail> tail = ReadCallLogTail(stateDir_, kCallLogShownBytes)) {
    file_ = std::move(tail->text);
    olderBytes_ = tail->olderBytes;
    shownBytes_ = file_.size();
  }
  if (olderBytes_ > 0) box_->setPlainText(OlderCallsLine(olderBytes_, CallLogPath(stateDir_)));
  if (done_ < file_.size()) AppendPiece();
  // Oldest calls first: the box opens at the start of what it shows, and
  // stays there while the rest comes in behind.
  box_->moveCursor(QTextCursor::Start);
  if (done_ < file_.size()) {
    loader_.start();
  } else {
    StopLoading();
  }
}

void CallLogDialog::FollowLog() {
  const std::uint64_t size = LogSize();
  if (filtering_) {
    if (size != filteredAtSize_) ApplyFilter();
    return;
  }
  if (loading()) return;  // what came meanwhile follows the last piece
  const std::uint64_t end = olderBytes_ + shownBytes_;
  if (size == end) return;
  // Erased, or replaced by another file, or grown past what the box holds:
  // read afresh, so the box stays within its bound.
  if (size < end || shownBytes_ + (size - end) > kCallLogShownBytes + kCallLogShownBytes / 2) {
    LoadLog();
    return;
  }
  std::optional<CallLogTail> added = ReadCallLogTail(stateDir_, static_cast<std::size_t>(size - end));
  if (!added || added->olderBytes != end) {
    LoadLog();
    return;
  }
  file_ = std::move(added->text);
  done_ = 0;
  shownBytes_ += file_.size();
  AppendPiece();
  if (done_ < file_.size()) loader_.start();
}

void CallLogDialog::ApplyFilter() {
  const std::string filter = filter_->text().trimmed().toStdString();
  if (filter.empty()) {
    if (filtering_) {
      filtering_ = false;
      LoadLog();
    }
    return;
  }
  filtering_ = true;
  StopLoading();
  filteredAtSize_ = LogSize();
  CallLogHooks::Found found;
  if (hooks_.find) {
    found = hooks_.find(filter, kCallLogFilterMaxCalls);
  } else {
    found.error = "no call history here";
  }
  QString text;
  foundLines_ = found.lines.size();
  if (!found.error.empty()) {
    text = QStringLiteral("The call history cannot be searched: %1\n")
               .arg(QString::fromLocal8Bit(found.error.c_str()));
  } else if (found.more) {
    text =
        QStringLiteral("The newest %1 matching calls; older ones match too.\n").arg(kCallLogFilterMaxCalls);
  } else if (found.lines.empty()) {
    text = QStringLiteral("No calls match.\n");
  }
  std::size_t size = static_cast<std::size_t>(text.size());
  for (const std::string& line : found.lines) size += line.size() + 1;
  text.reserve(static_cast<qsizetype>(size));
  // The history's calls are text (UTF-8); the log's lines are its bytes.
  for (const std::string& line : found.lines) {
    text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    text += QLatin1Char('\n');
  }
  box_->setPlainText(text);
  // The calls follow the line that says why (or that more match), if any.
  foundFirst_ = box_->document()->blockCount() - 1 - static_cast<int>(foundLines_);
  // The newest match is the one wanted most.
  box_->moveCursor(QTextCursor::End);
}

std::string AskHistoryExportFile(QWidget* parent) {
  return QFileDialog::getSaveFileName(parent, QStringLiteral("Export Call History"),
                                      QDir::homePath() + QStringLiteral("/calls.csv"),
                                      QStringLiteral("CSV files (*.csv);;All files (*)"))
      .toLocal8Bit()
      .toStdString();
}

void CallLogDialog::Export() {
  const std::string file = hooks_.chooseExportFile ? hooks_.chooseExportFile() : AskHistoryExportFile(this);
  if (file.empty()) return;
  const std::string error = hooks_.exportCsv ? hooks_.exportCsv(file) : std::string("no call history here");
  if (!error.empty()) ErrorBox(this, QStringLiteral("The call history could not be exported."), error);
}

void CallLogDialog::LineMenu(const QPoint& pos) {
  const QTextBlock block = box_->cursorForPosition(pos).block();
  const QString line = block.text();
  // A call the filter found is a call of the history: its menu is made from
  // its record, never from its line.
  const int found = block.blockNumber() - foundFirst_;
  if (filtering_ && hooks_.foundMenu && found >= 0 && static_cast<std::size_t>(found) < foundLines_) {
    hooks_.foundMenu(box_->mapToGlobal(pos), static_cast<std::size_t>(found));
    return;
  }
  if (hooks_.lineMenu) {
    const QByteArray bytes = line.toLatin1();
    hooks_.lineMenu(box_->mapToGlobal(pos),
                    std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    return;
  }
  std::unique_ptr<QMenu> menu(box_->createStandardContextMenu());
  menu->exec(box_->mapToGlobal(pos));
}

// The next piece of the file as the box shows it, put at the end of the box.
// The text is single-byte: every byte shows as its Latin-1 character, and a
// NUL, which would show as nothing at all, as the symbol for it. A CR LF, a
// lone LF and a lone CR each end a line. A line longer than
// kCallLogShownLineChars goes on in the next line of the box, as it would by
// wrapping.
void CallLogDialog::AppendPiece() {
  std::size_t cut = std::min(file_.size(), done_ + static_cast<std::size_t>(kCallLogChunkBytes));
  // A piece never ends between the CR and the LF of a line end, which would
  // make two line ends of it.
  if (cut < file_.size() && file_[cut - 1] == '\r' && file_[cut] == '\n') ++cut;
  // At most one break added per kCallLogShownLineChars characters, and one
  // more where the piece continues a line shown before.
  QString text(static_cast<qsizetype>(cut - done_ + (cut - done_) / kCallLogShownLineChars + 1),
               Qt::Uninitialized);
  QChar* out = text.data();
  for (std::size_t i = done_; i < cut; ++i) {
    const unsigned char c = static_cast<unsigned char>(file_[i]);
    if (c == '\r' && i + 1 < cut && file_[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n') {
      *out++ = QLatin1Char('\n');
      lineChars_ = 0;
      continue;
    }
    if (lineChars_ == kCallLogShownLineChars) {
      *out++ = QLatin1Char('\n');
      lineChars_ = 0;
    }
    *out++ = c == 0 ? QChar(0x2400) : QChar(c);
    ++lineChars_;
  }
  text.truncate(out - text.constData());
  done_ = cut;

  QTextCursor end(box_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(text);
  if (done_ >= file_.size()) StopLoading();
}

// Releases the file's copy once it is all in the box, or once the dialog is
// closed before that.
void CallLogDialog::StopLoading() {
  loader_.stop();
  file_ = std::string();
  done_ = 0;
  followEnd_ = false;
}

void CallLogDialog::MoveToEnd(bool end) {
  box_->moveCursor(end ? QTextCursor::End : QTextCursor::Start);
  // The newest call stays in view while the rest comes in.
  followEnd_ = end && loading();
}

void CallLogDialog::Erase() {
  if (AskErase(this)) {
    // A log that is still there after Yes must not look erased: it holds
    // callers' numbers and names.
    const bool history = hooks_.eraseHistory && AskEraseHistory(this);
    Result erased = EraseCallLog(stateDir_);
    if (!erased.ok) ErrorBox(this, QStringLiteral("The call log could not be erased."), erased.error);
    if (history) {
      const std::string error = hooks_.eraseHistory();
      if (!error.empty()) ErrorBox(this, QStringLiteral("The call history could not be erased."), error);
    }
  }
  accept();
}

void RunCallLogDialog(QWidget* parent, const std::string& stateDir, CallLogHooks hooks) {
  // The owner may go first (the program closing while it is open).
  QPointer<CallLogDialog> dialog = new CallLogDialog(parent, stateDir, std::move(hooks));
  dialog->exec();
  delete dialog;
}

}  // namespace tolvane
