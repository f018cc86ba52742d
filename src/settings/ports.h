// Which device each COM<n> stands for: key COM<n> of section [Ports] in
// TOLVANE.INI, or the built-in serial port /dev/ttyS<n-1> without one. The
// map is read from the profile when it is needed (start-up, after Setup), not
// at every open: a lost modem is looked for every few seconds.
#pragma once

#include <map>
#include <string>

namespace tolvane {

constexpr const char* kPortsSection = "Ports";

struct PortMap {
  std::map<int, std::string> devices;  // COM number -> device path, from [Ports]
};

// A missing or unreadable profile gives an empty map.
PortMap LoadPortMap(const std::string& profileDir);
// The [Ports] entry of COM<comNumber>, else /dev/ttyS<comNumber-1>; "" for a
// number below 1.
std::string DevicePathFor(const PortMap& ports, int comNumber);

}  // namespace tolvane
