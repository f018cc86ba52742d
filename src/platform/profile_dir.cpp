// The profile directory, where TOLVANE.INI lives, and the state directory,
// where the call log lives.
#include "platform/profile_dir.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

std::string HomeDirectory() {
  const char* home = ::getenv("HOME");
  if (home && *home) return home;
  // No HOME (started by a service manager, say): the password database knows.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The variable's value, or fallback under the home directory.
std::string XdgBase(const char* variable, const char* fallback) {
  const char* value = ::getenv(variable);
  // Only an absolute path counts: a relative one would move the files with
  // the working directory, so it is ignored like an unset one.
  std::string base = (value && value[0] == '/') ? std::string(value) : HomeDirectory() + fallback;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string BaseDirectory(const char* variable, const char* fallback) {
  return XdgBase(variable, fallback) + "/tolvane";
}

}  // namespace

std::string ProfileDirectory() { return BaseDirectory("XDG_CONFIG_HOME", "/.config"); }

std::string StateDirectory() { return BaseDirectory("XDG_STATE_HOME", "/.local/state"); }

std::string AutostartDirectory() { return XdgBase("XDG_CONFIG_HOME", "/.config") + "/autostart"; }

bool EnsureDirectory(const std::string& dir, unsigned mode) {
  if (dir.empty()) {
    errno = ENOENT;
    return false;
  }
  if (IsDirectory(dir)) return true;
  // Parents first, one component at a time.
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    if (errno != EEXIST) return false;
    if (!IsDirectory(dir)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

}  // namespace tolvane
