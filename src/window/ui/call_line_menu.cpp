#include "window/ui/call_line_menu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

#include "app/app.h"
#include "callerid/caller_lists.h"
#include "callerid/number_digits.h"
#include "platform/screen.h"
#include "window/ui/phone_book_window.h"

namespace tolvane {

namespace {

// The lists are read back whole from the profile rather than patched in memory; after a failed
// write app.callers stays as it was.
void Saved(QWidget* parent, App& app, const Result& r) {
  if (r.ok) {
    // In use from the next call on, without a Reset Modem.
    app.callers = LoadCallers(app.profileDir);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error!"),
                  QString::fromLocal8Bit(SaveFailureText(r, app.profileDir).c_str()), QMessageBox::Ok,
                  parent);
  box.exec();
}

// Client mode: the lists are the servers'. The job and a reload of the
// server's lists, as NCID clients send them; the answers come to the status
// pane.
void SendToServers(App& app, const std::vector<std::string>& jobs) {
  int sent = 0;
  for (const std::string& job : jobs) sent = app.servers.sendJob ? app.servers.sendJob(job) : 0;
  if (sent == 0) app.screen.AppendStatus("Not sent: no NCID server is connected.");
}

// A text as one quoted argument of a client job.
std::string JobText(std::string text) {
  for (char& c : text) {
    if (c == '"') c = '\'';
  }
  return text;
}

void NameNumber(QWidget* parent, App& app, const std::string& digits) {
  QInputDialog ask(parent);
  ask.setWindowTitle(QStringLiteral("Name this number"));
  ask.setLabelText(QStringLiteral("Name for %1:").arg(QString::fromLatin1(digits.c_str())));
  ask.setTextValue(QString::fromStdString(GivenNameFor(app.callers, digits)));
  if (auto* edit = ask.findChild<QLineEdit*>()) edit->setMaxLength(static_cast<int>(kGivenNameMax));
  if (ask.exec() != QDialog::Accepted) return;
  const std::string name = ask.textValue().toStdString();
  if (app.servers.on) {
    SendToServers(app,
                  {"REQ: alias add \"" + digits + "&&" + JobText(name) + "\" \"NAMEDEP&&\"", "REQ: RELOAD"});
    return;
  }
  Saved(parent, app, SaveGivenName(app.profileDir, digits, name));
}

}  // namespace

std::unique_ptr<QMenu> MakeCallLineMenu(QWidget* parent, App& app, const CallLineNumber& number) {
  if (number.digits.empty()) return nullptr;
  auto menu = std::make_unique<QMenu>(parent);
  const bool marked = number.privateCall || number.unavailableCall;
  QAction* name = menu->addAction(QStringLiteral("Name this number..."));
  // The stand-in digits of a withheld number belong to nobody.
  name->setEnabled(!marked);
  QObject::connect(name, &QAction::triggered, parent,
                   [parent, &app, digits = number.digits] { NameNumber(parent, app, digits); });
  QAction* block = menu->addAction(QStringLiteral("Block this number"));
  QObject::connect(block, &QAction::triggered, parent, [parent, &app, number] {
    // A withheld number is blocked by its mark: every private (or
    // unavailable) call.
    if (app.servers.on) {
      const std::string item = number.privateCall       ? "PRIVATE"
                               : number.unavailableCall ? "OUT-OF-AREA"
                                                        : number.digits;
      SendToServers(app, {"REQ: black add \"" + item + "\" \"\"", "REQ: RELOAD"});
    } else if (number.privateCall || number.unavailableCall) {
      Saved(parent, app, BlockMarkedCalls(app.profileDir, number.privateCall));
    } else {
      Saved(parent, app, AddBlockedNumber(app.profileDir, number.digits));
    }
  });
  QAction* copy = menu->addAction(QStringLiteral("Copy number"));
  QObject::connect(copy, &QAction::triggered, parent, [digits = number.digits] {
    QGuiApplication::clipboard()->setText(QString::fromLatin1(digits.c_str()));
  });
  menu->addSeparator();
  // The phone book opens at the number (a withheld one has none of its own).
  AddPhoneBookAction(menu.get(), parent, app, marked ? std::string() : number.digits);
  return menu;
}

void AddPhoneBookAction(QMenu* menu, QWidget* parent, App& app, const std::string& search) {
  QAction* book = menu->addAction(QStringLiteral("Phone Book..."));
  QObject::connect(book, &QAction::triggered, parent,
                   [parent, &app, search] { RunPhoneBookCommand(parent, app, search); });
}

std::unique_ptr<QMenu> MakeCallLineMenu(QWidget* parent, App& app, const std::string& line) {
  return MakeCallLineMenu(parent, app, NumberOfCallLine(line));
}

void RunCallLineMenu(QWidget* parent, App& app, const CallLineNumber& number, const QPoint& globalPos) {
  std::unique_ptr<QMenu> menu = MakeCallLineMenu(parent, app, number);
  if (menu) menu->exec(globalPos);
}

void RunCallLineMenu(QWidget* parent, App& app, const std::string& line, const QPoint& globalPos) {
  RunCallLineMenu(parent, app, NumberOfCallLine(line), globalPos);
}

}  // namespace tolvane
