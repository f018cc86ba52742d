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

// The same dialog, not yet shown, for the given devices, showing item
// firstItem (1..16) first (tests drive it).
QDialog* CreateSetupCommandDialog(QWidget* parent, App& app, std::vector<std::string> serialDevices,
                                  int firstItem = 1);
// The item the command opens on: before the profile has been saved once
// (the first start), PagePort when its device is not there (see
// FirstSetupItem); else the first.
int SetupCommandFirstItem(const App& app, const std::vector<std::string>& serialDevices);

}  // namespace tolvane
