// Which device each COM<n> stands for: key COM<n> of section [Ports] in
// TOLVANE.INI, or the built-in serial port /dev/ttyS<n-1> without one. The
// map is read from the profile when it is needed (start-up, after Setup), not
// at every open: a lost modem is looked for every few seconds.
//
// The serial devices present are listed for the Setup dialog, so the user
// can pick the modem's device instead of editing the file.
#pragma once

#include <functional>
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
// The [Ports] entry of COM<comNumber>, else /dev/ttyS<comNumber-1>; "" for a
// number below 1.
std::string DevicePathFor(const PortMap& ports, int comNumber);

// Whether the device at path is a serial port with hardware behind it: the
// kernel makes a /dev/ttyS<n> for every possible built-in port, and most of
// them answer with port type "unknown".
using SerialPortProbe = std::function<bool(const std::string& path)>;
bool IsRealSerialPort(const std::string& path);

// The serial devices under devRoot (normally /dev), in the order a user
// should try them: the stable names of /dev/serial/by-id first, then
// ttyACM<n> (USB modems), ttyUSB<n> (USB serial adapters), and the ttyS<n>
// that probe finds real; by name within each group, numbers in numeric order.
std::vector<std::string> ListSerialDevices(const std::string& devRoot = "/dev",
                                           const SerialPortProbe& probe = IsRealSerialPort);

}  // namespace tolvane
