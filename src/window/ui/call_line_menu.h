// The right-click menu of a call line, in the status pane and the Call Log:
// "Name this number...", "Block this number" and "Copy number". Naming and
// blocking are written to TOLVANE.INI ([Names], [Block]) and take effect at
// the next call; in client mode (calls from NCID servers) they are sent to
// the servers as client jobs instead, and the answers come to the status
// pane. A line that is no call gets no menu. A profile that cannot be
// written is said in an "Error!" box; nothing else fails.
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
// Opens that menu at globalPos and runs the chosen action.
void RunCallLineMenu(QWidget* parent, App& app, const std::string& line, const QPoint& globalPos);

}  // namespace tolvane
