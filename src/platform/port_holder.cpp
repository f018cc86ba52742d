#include "platform/port_holder.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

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
    std::ifstream comm(pidDir + "/comm");
    std::getline(comm, name);
  }
  if (name.size() > 64) name.resize(64);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  return name.empty() ? std::string("a program") : name;
}

}  // namespace

std::string DeviceHolderText(const std::string& path) {
  struct stat device;
  if (::stat(path.c_str(), &device) != 0) return {};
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
