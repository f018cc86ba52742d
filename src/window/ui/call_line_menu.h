// The right-click menu of a call line, in the status pane and the Call Log:
// "Name this number...", "Block this number", "Copy number" and "Phone
// Book..." (opened at the number). Naming and
// blocking are written to TOLVANE.INI ([Names], [Block]) and take effect at
// the next call. A line that is no call gets no menu. A profile that cannot
// be written is said in an "Error!" box; nothing else fails.
#pragma once

#include <QPoint>
#include <memory>
#include <string>

class QMenu;
class QWidget;

namespace tolvane {

struct App;

// The menu for line, its actions wired to app; nullptr for a line that is
// no call. parent owns nothing: the caller owns the menu.
std::unique_ptr<QMenu> MakeCallLineMenu(QWidget* parent, App& app, const std::string& line);
// Adds "Phone Book..." to menu: the phone book opened with search in its
// search field.
void AddPhoneBookAction(QMenu* menu, QWidget* parent, App& app, const std::string& search);
// Opens that menu at globalPos and runs the chosen action.
void RunCallLineMenu(QWidget* parent, App& app, const std::string& line, const QPoint& globalPos);

}  // namespace tolvane
