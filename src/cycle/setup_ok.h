// What the Setup dialog's OK does to the running program, around the dialog
// itself (which only edits values): the settings and the devices picked for
// the COM numbers are saved, and then the Caller ID modem is opened again so
// that a changed port or set-up command takes effect.
#pragma once

namespace tolvane {

struct App;
struct PortMap;

// Saves app.settings and ports (section [Ports]); a failure shows an
// "Error!" box saying where and why, and gives false (the dialog stays
// open). On success app.ports is ports.
bool SaveSetup(App& app, const PortMap& ports);

// After the dialog closed by OK: a fresh open of the Caller ID port, which
// also restarts the timed modem set-up, and then app.afterSetupOk.
void AfterSetupOk(App& app);

}  // namespace tolvane
