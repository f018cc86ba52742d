// The Call Log dialog: layout "log". The log box is filled once when the
// dialog opens; calls taken while it is open reach the file, not the box.
#include "calllog/ui/call_log_dialog.h"

#include <QDialog>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <optional>

#include "calllog/call_log.h"
#include "platform/ui/dialog_template.h"

namespace tolvane {
namespace {

constexpr int kOkId = 100;
constexpr int kEraseId = 101;
constexpr int kLogBoxId = 200;

// The file's CR LF line ends as the box's lines; the text is single-byte.
QString LogText(const std::string& file) {
  QString text = QString::fromLatin1(file.data(), static_cast<qsizetype>(file.size()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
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
  QPalette grey = dialog->palette();
  grey.setColor(QPalette::Window, Qt::lightGray);
  grey.setColor(QPalette::Button, Qt::lightGray);
  grey.setColor(QPalette::Base, Qt::lightGray);
  grey.setColor(QPalette::WindowText, Qt::black);
  grey.setColor(QPalette::ButtonText, Qt::black);
  grey.setColor(QPalette::Text, Qt::black);
  dialog->setPalette(grey);

  if (std::optional<std::string> log = ReadCallLog(profileDir)) box->setPlainText(LogText(*log));
  // Oldest calls first: the box opens at the start of the file.
  box->moveCursor(QTextCursor::Start);

  // Enter and Esc close it as OK does (the default button and reject()).
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(erase, &QPushButton::clicked, dialog, [dialog, profileDir] {
    if (AskErase(dialog)) EraseCallLog(profileDir);
    dialog->accept();
  });

  ok->setFocus();
  // At 0,0 of the owner's client area.
  if (parent) dialog->move(parent->mapToGlobal(QPoint(0, 0)));
  return dialog;
}

void RunCallLogDialog(QWidget* parent, const std::string& profileDir) {
  QDialog* dialog = CreateCallLogDialog(parent, profileDir);
  dialog->exec();
  delete dialog;
}

}  // namespace tolvane
