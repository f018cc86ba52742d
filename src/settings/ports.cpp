#include "settings/ports.h"

#include <utility>

#include "platform/comm.h"
#include "platform/ini.h"

namespace tolvane {

PortMap LoadPortMap(const Profile& profile) {
  PortMap map;
  if (!profile.ini) return map;
  // One pass over the section. Keys are COM1 to COM255 (any case, no
  // leading zero); the first of two equal keys counts, even when it is
  // empty, as a lookup of that key would find it.
  std::map<int, bool> seen;
  for (const auto& [key, device] : profile.ini->Entries(kPortsSection)) {
    const int n = ComNumberOf(key);
    if (n < 1 || seen[n]) continue;
    seen[n] = true;
    if (!device.empty()) map.devices[n] = device;
  }
  return map;
}

PortMap LoadPortMap(const std::string& profileDir) {
  if (profileDir.empty()) return {};
  return LoadPortMap(ReadProfile(profileDir));
}

Result SavePortMap(const PortMap& ports, const std::string& profileDir) {
  if (ports.devices.empty()) return {};
  std::vector<std::pair<std::string, std::string>> keyValues;
  for (const auto& [n, device] : ports.devices) keyValues.emplace_back("COM" + std::to_string(n), device);
  return WriteProfileStrings(ProfilePath(profileDir), kPortsSection, keyValues);
}

Result SavePortMapChanges(const PortMap& ports, const PortMap& before, const std::string& profileDir) {
  std::vector<std::pair<std::string, std::string>> keyValues;
  for (const auto& [n, device] : ports.devices) {
    const auto was = before.devices.find(n);
    if (was == before.devices.end() || was->second != device)
      keyValues.emplace_back("COM" + std::to_string(n), device);
  }
  for (const auto& [n, device] : before.devices) {
    if (ports.devices.count(n) == 0) keyValues.emplace_back("COM" + std::to_string(n), std::string());
  }
  if (keyValues.empty()) return {};
  return WriteProfileStrings(ProfilePath(profileDir), kPortsSection, keyValues);
}

std::string DevicePathFor(const PortMap& ports, int comNumber) {
  auto it = ports.devices.find(comNumber);
  if (comNumber >= 1 && it != ports.devices.end()) return it->second;
  return BuiltInSerialDevice(comNumber);
}

}  // namespace tolvane
