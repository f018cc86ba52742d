#include "cycle/setup_ok.h"

#include "app/app.h"
#include "modem/modem_control.h"
#include "platform/screen.h"
#include "settings/ports.h"
#include "settings/settings.h"

namespace tolvane {

bool SaveSetup(App& app, const PortMap& ports) {
  Result saved = SaveSettings(app.settings, app.profileDir);
  // The devices only when they changed, so a [Ports] written by hand keeps
  // its lines as they are.
  if (saved.ok && !(ports == app.ports)) saved = SavePortMap(ports, app.profileDir);
  if (!saved.ok) {
    app.screen.MessageBox(SaveFailureText(saved, app.profileDir), "Error!", BoxButtons::Ok,
                          BoxIcon::Exclamation);
    return false;
  }
  app.ports = ports;
  return true;
}

void AfterSetupOk(App& app) { ReopenCallerIdPort(app); }

}  // namespace tolvane
