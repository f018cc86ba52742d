#include "cycle/setup_ok.h"

#include <string>
#include <utility>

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
  if (saved.ok && !(ports == app.ports)) saved = SavePortMapChanges(ports, app.ports, app.profileDir);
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

namespace {

void ReopenAndReread(App& app, Profile profile) {
  ReopenCallerIdPort(app, std::move(profile));
  for (const auto& reread : app.afterSetupOk) reread();
}

// What the Caller ID modem's open and set-up use: its COM number, the
// device that number names, and the set-up command.
struct ModemUse {
  int port = 0;
  std::string device;
  std::string setup;
  bool operator==(const ModemUse&) const = default;
};

ModemUse ModemUseOf(const App& app, const PortMap& ports) {
  return {app.settings.CallerIDPort, DevicePathFor(ports, app.settings.CallerIDPort),
          app.settings.ModemSetup};
}

}  // namespace

void AfterSetupOk(App& app) { ReopenAndReread(app, ReadProfile(app.profileDir)); }

bool ReloadSetup(App& app, const Profile& profile) {
  if (!profile.exists) {
    app.screen.AppendStatus("No settings to read: " + ProfilePath(app.profileDir) + " is not there.");
    return false;
  }
  const ModemUse before = ModemUseOf(app, app.ports);
  LoadSettings(app.settings, profile);
  if (profile.tooLarge) {
    app.screen.MessageBox(ProfileTooLargeText(app.profileDir), "Error!", BoxButtons::Ok,
                          BoxIcon::Exclamation);
  }
  // As at start: the paging modem named by the Caller ID port is that modem.
  if (app.settings.PagePort == app.settings.CallerIDPort) app.settings.PagePort = 0;
  // Client mode switched on or off before the modem is reopened (or not).
  if (app.beforeModemOpen) app.beforeModemOpen(profile);
  // A modem that is open and set up as the profile still asks is left to
  // listen: a reset would leave it deaf for its set-up's seconds. [Ports],
  // [Names] and [Block] are taken from the same read all the same. A modem
  // that is not open (or lost) is opened again, as Setup's OK does.
  const PortMap ports = LoadPortMap(profile);
  if (app.modem.callerIdPort != kNoPort && !app.modem.callerIdLost && ModemUseOf(app, ports) == before) {
    app.profile = profile;
    app.ports = ports;
    app.callers = LoadCallers(app.profile);
    for (const auto& reread : app.afterSetupOk) reread();
    return true;
  }
  ReopenAndReread(app, profile);
  return true;
}

}  // namespace tolvane
