#include "platform/comm.h"

namespace tolvane {

std::string OpenFailureText(const CommPorts& comm, int comNumber) {
  const std::string device = comm.DevicePathOf(comNumber);
  if (device.empty()) return {};
  std::string text = "COM" + std::to_string(comNumber) + " is " + device;
  const std::string reason = comm.LastOpenError();
  text += reason.empty() ? std::string(".") : ": " + reason;
  return text;
}

}  // namespace tolvane
