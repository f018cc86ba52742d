// The Call Log dialog: layout "log". The log box shows the file as it was
// when the dialog opened; calls taken while it is open reach the file, not
// the box. The file is read whole at opening and goes into the box a piece
// at a time, each piece from a zero timer, so that a log of hundreds of
// thousands of lines neither freezes the window nor is cut short.
#include "platform/ui/palette.h"
#include "calllog/ui/call_log_dialog.h"

#include <QDialog>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

#include "calllog/call_log.h"
#include "platform/ui/dialog_template.h"

namespace tolvane {
namespace {

constexpr int kOkId = 100;
constexpr int kEraseId = 101;
constexpr int kLogBoxId = 200;

const char* const kLoaderName = "callLogLoader";

// The file as read at opening, and how much of it is in the box.
struct Pending {
  std::string file;
  std::size_t done = 0;
  int lineChars = 0;  // characters shown since the last line end
  bool finished() const { return done >= file.size(); }
};

// The next piece of the file as the box shows it. The text is single-byte:
// every byte shows as its Latin-1 character, and a NUL, which would show as
// nothing at all, as the symbol for it. A CR LF, a lone LF and a lone CR
// each end a line. A line longer than kCallLogShownLineChars goes on in the
// next line of the box, as it would by wrapping.
QString NextPiece(Pending& p) {
  std::size_t cut = std::min(p.file.size(), p.done + static_cast<std::size_t>(kCallLogChunkBytes));
  // A piece never ends between the CR and the LF of a line end, which would
  // make two line ends of it.
  if (cut < p.file.size() && p.file[cut - 1] == '\r' && p.file[cut] == '\n') ++cut;
  // At most one break added per kCallLogShownLineChars characters, and one
  // more where the piece continues a line shown before.
  QString text(static_cast<qsizetype>(cut - p.done + (cut - p.done) / kCallLogShownLineChars + 1),
               Qt::Uninitialized);
  QChar* out = text.data();
  for (std::size_t i = p.done; i < cut; ++i) {
    const unsigned char c = static_cast<unsigned char>(p.file[i]);
    if (c == '\r' && i + 1 < cut && p.file[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n') {
      *out++ = QLatin1Char('\n');
      p.lineChars = 0;
      continue;
    }
    if (p.lineChars == kCallLogShownLineChars) {
      *out++ = QLatin1Char('\n');
      p.lineChars = 0;
    }
    *out++ = c == 0 ? QChar(0x2400) : QChar(c);
    ++p.lineChars;
  }
  text.truncate(out - text.constData());
  p.done = cut;
  return text;
}

// Puts the next piece at the end of the box.
void AppendPiece(QPlainTextEdit* box, Pending& p) {
  QTextCursor end(box->document());
  end.movePosition(QTextCursor::End);
  end.insertText(NextPiece(p));
}

bool AskErase(QWidget* parent) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Erase Log"),
                  QStringLiteral("Are you sure you want to erase the call log?"),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

QDialog* CreateCallLogDialog(QWidget* parent, const std::string& profileDir) {
  auto* dialog = new QDialog(parent);
  const BuiltDialog built = BuildDialog(dialog, LoadDialogTemplate(QStringLiteral("log")));
  auto* ok = static_cast<QPushButton*>(built.control(kOkId));
  auto* erase = static_cast<QPushButton*>(built.control(kEraseId));
  auto* box = static_cast<QPlainTextEdit*>(built.control(kLogBoxId));

  // Light grey everywhere, the read-only log box included.
  ApplyGreyPalette(dialog, Grey::kEverything);

  // The box is never edited; an undo record of a whole log is only memory.
  box->document()->setUndoRedoEnabled(false);
  auto pending = std::make_shared<Pending>();
  if (std::optional<std::string> log = ReadCallLog(profileDir)) pending->file = std::move(*log);
  if (!pending->finished()) AppendPiece(box, *pending);
  // Oldest calls first: the box opens at the start of the file, and stays
  // there while the rest comes in behind.
  box->moveCursor(QTextCursor::Start);

  auto* loader = new QTimer(dialog);
  loader->setObjectName(QLatin1String(kLoaderName));
  loader->setInterval(0);
  // Releases the file's copy once it is all in the box, or once the dialog
  // is closed before that.
  auto stop = [loader, pending] {
    loader->stop();
    pending->file = std::string();
    pending->done = 0;
  };
  QObject::connect(loader, &QTimer::timeout, box, [box, pending, stop] {
    AppendPiece(box, *pending);
    if (pending->finished()) stop();
  });
  QObject::connect(dialog, &QDialog::finished, loader, stop);
  if (!pending->finished()) {
    loader->start();
  } else {
    stop();
  }

  // Enter and Esc close it as OK does (the default button and reject()).
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(erase, &QPushButton::clicked, dialog, [dialog, profileDir] {
    if (AskErase(dialog)) {
      // A log that is still there after Yes must not look erased: it holds
      // callers' numbers and names.
      LogResult erased = EraseCallLog(profileDir);
      if (!erased.ok) {
        QMessageBox failed(QMessageBox::NoIcon, QStringLiteral("Error!"),
                           QStringLiteral("The call log could not be erased.\n\n") +
                               QString::fromLocal8Bit(erased.error.c_str()),
                           QMessageBox::Ok, dialog);
        failed.exec();
      }
    }
    dialog->accept();
  });

  ok->setFocus();
  // At 0,0 of the owner's client area.
  if (parent) dialog->move(parent->mapToGlobal(QPoint(0, 0)));
  return dialog;
}

bool CallLogLoading(const QDialog* dialog) {
  const auto* loader = dialog->findChild<QTimer*>(QLatin1String(kLoaderName), Qt::FindDirectChildrenOnly);
  return loader && loader->isActive();
}

void RunCallLogDialog(QWidget* parent, const std::string& profileDir) {
  QDialog* dialog = CreateCallLogDialog(parent, profileDir);
  dialog->exec();
  delete dialog;
}

}  // namespace tolvane
