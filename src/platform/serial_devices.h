// The serial devices of this machine, for the Setup dialog's list, so that
// the user can pick the modem's device instead of editing the profile. A
// directory that cannot be read lists nothing; nothing here fails otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolvane {

// Whether the device at path is a serial port with hardware behind it: the
// kernel makes a /dev/ttyS<n> for every possible built-in port, and most of
// them answer with port type "unknown".
using SerialPortProbe = std::function<bool(const std::string& path)>;
bool IsRealSerialPort(const std::string& path);

// The serial devices under devRoot (normally /dev), in the order a user
// should try them: the stable names of /dev/serial/by-id first, then
// ttyACM<n> (USB modems), ttyUSB<n> (USB serial adapters), and the ttyS<n>
// that probe finds real; by name within each group, numbers in numeric order.
// A name that holds a line break (LF or CR) is never listed: [Ports] keeps
// a device on one line, and would keep only its part before the break. Such
// paths go to unlisted, when given.
std::vector<std::string> ListSerialDevices(const std::string& devRoot = "/dev",
                                           const SerialPortProbe& probe = IsRealSerialPort,
                                           std::vector<std::string>* unlisted = nullptr);

}  // namespace tolvane
