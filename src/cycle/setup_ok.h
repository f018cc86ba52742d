// What the Setup dialog's OK does to the running program, around the dialog
// itself (which only edits values): the settings and the devices picked for
// the COM numbers are saved, and then the Caller ID modem is opened again so
// that a changed port or set-up command takes effect.
#pragma once

#include <string>
#include <vector>

#include "platform/serial_devices.h"

namespace tolvane {

struct App;
struct PortMap;
struct Profile;

// Saves app.settings and ports (section [Ports]); a failure shows an
// "Error!" box saying where and why, and gives false (the dialog stays
// open). On success app.ports is ports.
bool SaveSetup(App& app, const PortMap& ports);

// The serial devices the Setup dialog offers (ListSerialDevices); for each
// name left out because it holds a line break, a line in the status pane
// says so, the break shown as '?'.
std::vector<std::string> SerialDevicesToOffer(App& app, const std::string& devRoot = "/dev",
                                              const SerialPortProbe& probe = IsRealSerialPort);

// After the dialog closed by OK: the profile read once (into app.profile), a
// fresh open of the Caller ID port, which also restarts the timed modem
// set-up, and then app.afterSetupOk.
void AfterSetupOk(App& app);

// The service's reload (SIGHUP): the settings and [Ports] of profile, as a
// fresh start reads them, and then what OK does after its save, with the
// profile as read (it is not read again), except that a Caller ID modem
// that is open and whose port, device and set-up command did not change
// keeps listening (no reopen, no reset); its [Ports], [Names] and [Block]
// are taken all the same. A profile that is not there changes nothing (the
// status pane says so) and gives false; one too large to read is said in
// its box and runs the defaults, as at start.
bool ReloadSetup(App& app, const Profile& profile);

}  // namespace tolvane
