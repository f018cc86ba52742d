/*
 * Turns port names into COM numbers, and those numbers into a default device path or the text for
 * a failed open.
 */
#include "platform/comm.h"

#include "platform/text.h"

namespace tolvane {

int ComNumberOf(std::string_view name) {
  // Four to six characters leave one to three digits, so n cannot overflow.
  if (name.size() < 4 || name.size() > 6 || !StartsWithIgnoreCase(name, "COM") || name[3] == '0') return 0;
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // Three digits can still exceed the limit: "COM256" gives 0.
  return n <= kMaxComNumber ? n : 0;
}

std::string BuiltInSerialDevice(int comNumber) {
  if (comNumber < 1) return {};
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::string OpenFailureText(const CommPorts& comm, int comNumber) {
  const std::string device = comm.DevicePathOf(comNumber);
  if (device.empty()) return {};
  std::string text = "COM" + std::to_string(comNumber) + " is " + device;
  const std::string reason = comm.LastOpenError();
  text += reason.empty() ? std::string(".") : ": " + reason;
  return text;
}

}  // namespace tolvane
