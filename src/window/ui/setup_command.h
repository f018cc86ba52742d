// The main window's Setup command: the Setup dialog on the program's own
// settings and [Ports] map, with the devices present offered, saving on OK
// and then reopening the Caller ID modem.
#pragma once

#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace tolvane {

struct App;

// Modal; true when OK closed it.
bool RunSetupCommand(QWidget* parent, App& app);

// The same dialog, not yet shown, for the given devices (tests drive it).
QDialog* CreateSetupCommandDialog(QWidget* parent, App& app, std::vector<std::string> serialDevices);

}  // namespace tolvane
