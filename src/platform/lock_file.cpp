#include "platform/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tolvane {
namespace {

constexpr size_t kLockFileMax = 64;

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::vector<std::string> DefaultLockDirs() { return {"/run/lock", "/var/lock"}; }

pid_t LockFilePid(const std::string& file) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // for good; O_NOFOLLOW: a link is no lock. What opened must then be a
  // regular file, or a read could still block (a FIFO with a writer, a tty).
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  char text[kLockFileMax + 1];
  ssize_t n = read(fd, text, kLockFileMax);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  bool ascii = true;
  for (ssize_t i = 0; i < n; ++i) {
    char c = text[i];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c >= '0' && c <= '9'))) ascii = false;
  }
  if (!ascii) {
    if (n != static_cast<ssize_t>(sizeof(int))) return 0;
    int pid = 0;
    std::memcpy(&pid, text, sizeof pid);
    return pid > 0 ? pid : 0;
  }
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return (end != text && pid > 0 && pid <= INT_MAX) ? static_cast<pid_t>(pid) : 0;
}

std::string HeldByLockFile(const std::string& path, const std::vector<std::string>& lockDirs) {
  std::vector<std::string> names{BaseName(path)};
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string realName = BaseName(real);
    std::free(real);
    if (realName != names[0]) names.push_back(realName);
  }
  for (const std::string& dir : lockDirs) {
    for (const std::string& name : names) {
      std::string file = dir + "/LCK.." + name;
      pid_t pid = LockFilePid(file);
      if (pid > 0 && ProcessAlive(pid)) return file;
    }
  }
  return {};
}

}  // namespace tolvane
