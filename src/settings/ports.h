// Which device each COM<n> stands for: key COM<n> of section [Ports] in
// TOLVANE.INI, or the built-in serial port /dev/ttyS<n-1> without one. The
// map is read from the profile when it is needed (start-up, after Setup), not
// at every open: a lost modem is looked for every few seconds.
//
// The serial devices present, for the Setup dialog's list, are found by
// platform/serial_devices.h.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace tolvane {

constexpr const char* kPortsSection = "Ports";

struct PortMap {
  std::map<int, std::string> devices;  // COM number -> device path, from [Ports]
  bool operator==(const PortMap&) const = default;
};

// A missing, unreadable or too large profile gives an empty map.
PortMap LoadPortMap(const std::string& profileDir);
PortMap LoadPortMap(const Profile& profile);
// Writes key COM<n> of section [Ports] for every entry; other keys and
// sections stay as they are. An empty map writes nothing.
Result SavePortMap(const PortMap& ports, const std::string& profileDir);
// Writes what ports changed from before: every entry that is new or other,
// and an empty COM<n>= for an entry taken away (the built-in port again);
// other keys and sections stay as they are.
Result SavePortMapChanges(const PortMap& ports, const PortMap& before, const std::string& profileDir);
// The [Ports] entry of COM<comNumber>, else /dev/ttyS<comNumber-1>; "" for a
// number below 1.
std::string DevicePathFor(const PortMap& ports, int comNumber);

}  // namespace tolvane
