/*
 * Turns a program path into the text of a login entry and keeps that entry on disk. Reading,
 * writing and removing all work on the one path AutostartFilePath gives, and the file itself is
 * the only state, so every query reads it again. A write makes the directory, composes the text,
 * fills a temporary file beside the target and renames it into place.
 */
#include "platform/autostart.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/profile_dir.h"

namespace tolvane {
namespace {

std::string ErrnoText(int e) { return std::strerror(e); }

// An Exec argument in double quotes, with the four characters the desktop
// entry rules reserve inside quotes escaped, and the percent sign (a field
// code otherwise) doubled.
std::string QuoteExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '\\') {
      // Escaped for the quoting and again for the string: four in the file.
      out += "\\\\\\\\";
    } else if (c == '"' || c == '`' || c == '$') {
      // The file gets two backslashes before the character: reading the entry's string turns them
      // into one, and the quoting rules then take that one as the escape. A path with 'a$b' is
      // written as 'a\\$b'.
      out += "\\\\";
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A list of allowed characters, so anything unforeseen gets quoted: '/usr/bin/app' stays bare,
// while '/opt/my app' fails on its blank. An empty argument fails too, as it would vanish from the
// line without quotes.
bool SafeUnquoted(const std::string& arg) {
  if (arg.empty()) return false;
  for (char c : arg) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_' || c == '+';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string AutostartFilePath() { return AutostartDirectory() + "/" + kAutostartFileName; }

bool AutostartEnabled() {
  std::ifstream in(AutostartFilePath());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The whole line must match, so 'Hidden=false' or a variant with blanks around the sign leaves
    // the entry on.
    if (line == "Hidden=true") return false;
  }
  return true;
}

std::string AutostartEntryText(const std::string& programPath) {
  const std::string exec = SafeUnquoted(programPath) ? programPath : QuoteExecArgument(programPath);
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Tolvane\n"
      << "Comment=Caller ID call monitor and pager dialer\n"
      << "Exec=" << exec << " " << kMinimizedOption << "\n"
      << "Icon=tolvane\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

std::string WriteAutostartEntry(const std::string& programPath) {
  const std::string dir = AutostartDirectory();
  if (!EnsureDirectory(dir)) return dir + ": " + ErrnoText(errno);
  const std::string path = AutostartFilePath();
  const std::string temp = path + ".new";
  const std::string text = AutostartEntryText(programPath);
  // A leftover from an interrupted write is truncated and reused; a symbolic link under the
  // temporary name makes the open fail instead of being followed.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return temp + ": " + ErrnoText(errno);
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int writeErrno = errno;
  if (n != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    // A short write or a failed fsync is reported as EIO; only a failed write has its own errno,
    // saved before close and unlink could change it.
    return temp + ": " + ErrnoText(n < 0 ? writeErrno : EIO);
  }
  ::close(fd);
  // Both names are in the same directory, so the rename swaps the entry in one step, and a failure
  // before it leaves the old entry as it was.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return path + ": " + ErrnoText(e);
  }
  return {};
}

std::string RemoveAutostartEntry() {
  const std::string path = AutostartFilePath();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path + ": " + ErrnoText(errno);
  return {};
}

std::string RunningProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "tolvane";
  // readlink adds no terminating NUL, so the length it returned sets the string's end.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace tolvane
