#include "cycle/setup_ok.h"

#include "app/app.h"
#include "modem/modem_control.h"
#include "platform/screen.h"
#include "platform/utf8.h"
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

std::vector<std::string> SerialDevicesToOffer(App& app, const std::string& devRoot,
                                              const SerialPortProbe& probe) {
  std::vector<std::string> unlisted;
  std::vector<std::string> devices = ListSerialDevices(devRoot, probe, &unlisted);
  for (const std::string& name : unlisted) {
    app.screen.AppendStatus("Not offered in Setup: the serial device " + ShownText(name) +
                            " (its name holds a line break, which [Ports] cannot keep).");
  }
  return devices;
}

void AfterSetupOk(App& app) {
  ReopenCallerIdPort(app);
  for (const auto& reread : app.afterSetupOk) reread();
}

bool ReloadSetup(App& app, const Profile& profile) {
  if (!profile.exists) {
    app.screen.AppendStatus("No settings to read: " + ProfilePath(app.profileDir) + " is not there.");
    return false;
  }
  LoadSettings(app.settings, profile);
  app.ports = LoadPortMap(profile);
  if (profile.tooLarge) {
    app.screen.MessageBox(ProfileTooLargeText(app.profileDir), "Error!", BoxButtons::Ok,
                          BoxIcon::Exclamation);
  }
  // As at start: the paging modem named by the Caller ID port is that modem.
  if (app.settings.PagePort == app.settings.CallerIDPort) app.settings.PagePort = 0;
  AfterSetupOk(app);
  return true;
}

}  // namespace tolvane
