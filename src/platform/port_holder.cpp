#include "platform/port_holder.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/utf8.h"

namespace tolvane {

namespace {

bool IsPid(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The file name of a process's executable, or its command name; only
// printable characters, so that a program's name cannot bring control
// characters into a message.
std::string ProgramName(const std::string& pidDir) {
  std::string name;
  char exe[PATH_MAX];
  ssize_t n = ::readlink((pidDir + "/exe").c_str(), exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<size_t>(n));
    name = path.substr(path.rfind('/') + 1);
  } else {
    // Another user's process: its exe link is closed to us, its command line
    // (whose first word names the program) and command name are not; the
    // command name is cut at 15 characters.
    std::ifstream cmdline(pidDir + "/cmdline");
    std::getline(cmdline, name, '\0');
    name = name.substr(name.rfind('/') + 1);
    if (name.empty()) {
      std::ifstream comm(pidDir + "/comm");
      std::getline(comm, name);
    }
  }
  name = ShownText(FirstBytes(name, 64));
  return name.empty() ? std::string("a program") : name;
}

// The process with a flock on the device, from /proc/locks, which lists
// every process's locks: the holder a refused flock met. 0 when none.
pid_t FlockHolder(const struct stat& device, pid_t self) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; waiters have "->".
    std::istringstream fields(line);
    std::string number, kind, mode, access, pidText, where;
    if (!(fields >> number >> kind >> mode >> access >> pidText >> where)) continue;
    if (kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (makedev(major, minor) != device.st_dev || inode != device.st_ino) continue;
    const long pid = std::strtol(pidText.c_str(), nullptr, 10);
    if (pid > 0 && pid != self) return static_cast<pid_t>(pid);
  }
  return 0;
}

}  // namespace

std::string DeviceHolderText(const std::string& path) {
  struct stat device;
  if (::stat(path.c_str(), &device) != 0) return {};
  // A program that locks the device as this one does is the holder, even
  // where others (a getty, a simulator) have it open as well.
  if (const pid_t locker = FlockHolder(device, ::getpid())) {
    return ProgramName("/proc/" + std::to_string(locker)) + ", process " + std::to_string(locker);
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  const std::string self = std::to_string(::getpid());
  std::string found;
  while (dirent* entry = ::readdir(proc)) {
    if (!IsPid(entry->d_name) || self == entry->d_name) continue;
    const std::string pidDir = std::string("/proc/") + entry->d_name;
    DIR* fds = ::opendir((pidDir + "/fd").c_str());
    if (!fds) continue;  // another user's process, or gone
    while (dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st;
      // stat follows the descriptor's link to what it has open: the same
      // device node, whatever name it was opened by.
      if (::stat((pidDir + "/fd/" + fd->d_name).c_str(), &st) != 0) continue;
      const bool sameDevice = S_ISCHR(device.st_mode) && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev;
      if (sameDevice || (st.st_dev == device.st_dev && st.st_ino == device.st_ino)) {
        found = ProgramName(pidDir) + ", process " + entry->d_name;
        break;
      }
    }
    ::closedir(fds);
    if (!found.empty()) break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace tolvane
