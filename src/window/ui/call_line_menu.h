// The right-click menu of a call line, in the status pane and the Call Log:
// "Name this number...", "Block this number", "Copy number" and "Phone
// Book..." (opened at the number). Naming and
// blocking are written to TOLVANE.INI ([Names], [Block]) and take effect at
// the next call; in client mode (calls from NCID servers) they are sent to
// the servers as client jobs instead, and the answers come to the status
// pane. A line that is no call gets no menu. A profile that cannot be
// written is said in an "Error!" box; nothing else fails. A call the
// program took (in the status pane, or found in the history) gets its menu
// from its record; only a line of the call log, which has none, is read.
#pragma once

#include <QPoint>
#include <memory>
#include <string>

class QMenu;
class QWidget;

namespace tolvane {

struct App;
struct CallLineNumber;

// The menu for a call with number, its actions wired to app; nullptr for a
// call without digits. parent owns nothing: the caller owns the menu.
std::unique_ptr<QMenu> MakeCallLineMenu(QWidget* parent, App& app, const CallLineNumber& number);
// The same for a line of the call log; nullptr for a line that is no call.
std::unique_ptr<QMenu> MakeCallLineMenu(QWidget* parent, App& app, const std::string& line);
// Adds "Phone Book..." to menu: the phone book opened with search in its
// search field.
void AddPhoneBookAction(QMenu* menu, QWidget* parent, App& app, const std::string& search);
// Opens that menu at globalPos and runs the chosen action.
void RunCallLineMenu(QWidget* parent, App& app, const CallLineNumber& number, const QPoint& globalPos);
void RunCallLineMenu(QWidget* parent, App& app, const std::string& line, const QPoint& globalPos);

}  // namespace tolvane
