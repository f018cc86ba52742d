// The Call Log dialog: layout "log". The log box shows the file as it was
// when the dialog opened; calls taken while it is open reach the file, not
// the box. The part of the file it shows is read at opening and goes into
// the box a piece at a time, each piece from a zero timer, so that a log of
// tens of thousands of lines does not freeze the window.
#include "calllog/ui/call_log_dialog.h"

#include <QKeySequence>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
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

}  // namespace

CallLogDialog::CallLogDialog(QWidget* parent, std::string stateDir)
    : QDialog(parent), stateDir_(std::move(stateDir)) {
  const BuiltDialog built = BuildDialog(this, LoadDialogTemplate(QStringLiteral("log")));
  auto* ok = static_cast<QPushButton*>(built.control(kCallLogIdOk));
  auto* erase = static_cast<QPushButton*>(built.control(kCallLogIdErase));
  box_ = static_cast<QPlainTextEdit*>(built.control(kCallLogIdLogBox));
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

  loader_.setInterval(0);
  connect(&loader_, &QTimer::timeout, this, [this] {
    const bool follow = followEnd_;  // the last piece ends the loading
    AppendPiece();
    if (follow) box_->moveCursor(QTextCursor::End);
  });
  connect(this, &QDialog::finished, this, &CallLogDialog::StopLoading);
  if (done_ < file_.size()) {
    loader_.start();
  } else {
    StopLoading();
  }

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

  ok->setFocus();
  // At 0,0 of the owner's client area.
  if (parent) move(parent->mapToGlobal(QPoint(0, 0)));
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
    Result erased = EraseCallLog(stateDir_);
    if (!erased.ok) {
      QMessageBox failed(QMessageBox::NoIcon, QStringLiteral("Error!"),
                         QStringLiteral("The call log could not be erased.\n\n") +
                             QString::fromLocal8Bit(erased.error.c_str()),
                         QMessageBox::Ok, this);
      failed.exec();
    }
  }
  accept();
}

void RunCallLogDialog(QWidget* parent, const std::string& stateDir) {
  // The owner may go first (the program closing while it is open).
  QPointer<CallLogDialog> dialog = new CallLogDialog(parent, stateDir);
  dialog->exec();
  delete dialog;
}

}  // namespace tolvane
