// The Setup dialog: the sixteen settings edited one at a time, on a Settings
// value and a PortMap of the caller's. Edits of the settings take effect in
// that value at once (a call taken while the dialog is open uses them); the
// device picked for CallerIDPort or PagePort goes into the PortMap only on
// OK. OK asks the caller's save and closes only when it succeeded; Cancel
// reads the saved settings back from the profile directory and leaves the
// PortMap as it was. The dialog knows nothing of the modem: the caller
// reopens the Caller ID port after an OK.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings/ports.h"
#include "settings/settings.h"

class QDialog;
class QWidget;

namespace tolvane {

// Control ids of the layout "setup", and the device box added for the ports.
constexpr int kSetupIdValue = 100;
constexpr int kSetupIdDescription = 101;
constexpr int kSetupIdDevice = 102;
constexpr int kSetupIdKeyList = 200;
constexpr int kSetupIdOk = 300;
constexpr int kSetupIdCancel = 301;
constexpr int kSetupIdMore = 302;
constexpr int kSetupIdPhoneBook = 303;

struct SetupChoices {
  std::string profileDir;                  // Cancel reloads the settings from here
  std::vector<std::string> serialDevices;  // offered for the COM numbers (ListSerialDevices)
  // OK: saves the settings and ports; true closes the dialog, false keeps it
  // open (the caller has told the user why). Without one, OK just closes.
  std::function<bool(const Settings&, const PortMap&)> save;
  // The item shown first (1..16).
  int firstItem = 1;
  // "More Settings...": the sections beyond the sixteen, edited by the
  // caller's own dialog over the same PortMap as the device box (OK saves
  // them with the rest). Unset: the dialog has no such button.
  std::function<void(QWidget* dialog, PortMap& ports)> moreSettings = {};
  // "Phone Book...": the names and lists. Unset: no such button.
  std::function<void(QWidget* dialog)> phoneBook = {};
};

// The item the first-start Setup opens on: PagePort while Paging is on and
// PagePort stands for a device that is not there, or a built-in port with no
// hardware (the first call's page would fail), else the first.
int FirstSetupItem(const Settings& settings, const PortMap& ports,
                   const std::vector<std::string>& serialDevices);

// Modal. True when the dialog was closed by OK.
bool RunSetupDialog(QWidget* parent, Settings& settings, PortMap& ports, SetupChoices choices);

// The same dialog built and wired but not shown, with its first item not yet
// shown (that waits for the event loop). RunSetupDialog execs it; tests show
// it and drive it directly. Owned by parent, or by the caller without one.
QDialog* CreateSetupDialog(QWidget* parent, Settings& settings, PortMap& ports, SetupChoices choices);

// The text the description box shows for item (1..16) when it holds
// settings: the item's description and, for the two COM numbers, which
// device the number stands for and which serial devices are present.
std::string SetupDescription(int item, const Settings& settings, const PortMap& ports,
                             const std::vector<std::string>& serialDevices);

}  // namespace tolvane
