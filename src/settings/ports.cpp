#include "settings/ports.h"

#include "platform/ini.h"
#include "settings/settings.h"

namespace tolvane {

PortMap LoadPortMap(const std::string& profileDir) {
  PortMap map;
  if (profileDir.empty()) return map;
  std::optional<IniFile> ini = IniFile::Load(ProfilePath(profileDir));
  if (!ini) return map;
  // COM numbers are small; the ports a user can name are the ones the
  // settings can hold (a 16-bit integer), so only those keys are looked up.
  for (int n = 1; n <= 255; ++n) {
    std::optional<std::string> device = ini->Get(kPortsSection, "COM" + std::to_string(n));
    if (device && !device->empty()) map.devices[n] = *device;
  }
  return map;
}

std::string DevicePathFor(const PortMap& ports, int comNumber) {
  if (comNumber < 1) return {};
  auto it = ports.devices.find(comNumber);
  if (it != ports.devices.end()) return it->second;
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

}  // namespace tolvane
