#include "platform/serial_devices.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tolvane {

namespace {

// The names in dir (no "." or ".."); none when it cannot be read.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

// The number behind prefix in name ("ttyACM12" -> 12), or -1 when name is
// not prefix and digits.
long NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  long n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 100000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::vector<std::string> Numbered(const std::string& devRoot, const std::vector<std::string>& names,
                                  const std::string& prefix) {
  std::vector<std::pair<long, std::string>> found;
  for (const std::string& name : names) {
    long n = NumberAfter(name, prefix);
    if (n >= 0) found.emplace_back(n, devRoot + "/" + name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [n, path] : found) paths.push_back(std::move(path));
  return paths;
}

}  // namespace

bool IsRealSerialPort(const std::string& path) {
  // O_NONBLOCK: the open must not wait for carrier; O_NOCTTY: the device
  // must not become our terminal. Only the port's type is asked for.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A port held exclusively (TIOCEXCL: our own Caller ID modem, or another
  // program's) is a real one.
  if (fd < 0) return errno == EBUSY;
  serial_struct info{};
  const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return real;
}

std::vector<std::string> ListSerialDevices(const std::string& devRoot, const SerialPortProbe& probe,
                                           std::vector<std::string>* unlisted) {
  std::vector<std::string> out;
  const std::string byId = devRoot + "/serial/by-id";
  std::vector<std::string> stable = NamesIn(byId);
  std::sort(stable.begin(), stable.end());
  for (const std::string& name : stable) {
    if (name.find_first_of("\r\n") != std::string::npos) {
      if (unlisted) unlisted->push_back(byId + "/" + name);
      continue;
    }
    out.push_back(byId + "/" + name);
  }

  const std::vector<std::string> names = NamesIn(devRoot);
  for (const char* prefix : {"ttyACM", "ttyUSB"}) {
    for (std::string& path : Numbered(devRoot, names, prefix)) out.push_back(std::move(path));
  }
  for (std::string& path : Numbered(devRoot, names, "ttyS")) {
    if (probe && probe(path)) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace tolvane
