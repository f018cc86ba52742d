// The call log file VARAZOD.TXT in the profile directory.
#include "calllog/call_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/profile_dir.h"

namespace tolvane {

namespace {

// A report line and its CR LF once had to fit a 100-byte buffer.
constexpr std::size_t kLogLineCapacity = 100;

constexpr const char* kNotRegular = "not a regular file";

LogResult Failure(const char* what, const std::string& path, const char* reason) {
  LogResult r;
  r.ok = false;
  r.error = std::string(what) + " " + path + ": " + reason;
  return r;
}

LogResult Failure(const std::string& path, int err) {
  return Failure("Cannot write", path, std::strerror(err));
}

// A FIFO (or a device) under the log's name would block the open or every
// read and write for good and hang the program, so the file is opened without
// waiting (O_NONBLOCK) and kept only when it is a regular file; it is then
// made blocking again. Returns the descriptor, or -1 with errno set, or -2
// for a file that is not a regular one.
constexpr int kNotRegularFile = -2;

int OpenRegular(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing.
    return errno == ENXIO ? kNotRegularFile : -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNotRegularFile;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::string CallLogPath(const std::string& profileDir) {
  if (!profileDir.empty() && profileDir.back() == '/') return profileDir + kCallLogFileName;
  return profileDir + "/" + kCallLogFileName;
}

LogResult AppendCallLog(const std::string& profileDir, std::string_view line) {
  const std::string path = CallLogPath(profileDir);
  line = line.substr(0, std::min(line.find('\0'), kLogLineCapacity - 3));
  std::string text(line);
  text += "\r\n";

  if (!EnsureDirectory(profileDir)) return Failure(path, errno);
  // O_APPEND: every write lands at the end, so two programs logging at once
  // never overwrite each other's lines.
  int fd = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd == kNotRegularFile) return Failure("Cannot write", path, kNotRegular);
  if (fd < 0) return Failure(path, errno);
  std::string_view rest = text;
  // Where our bytes went: [start, end), as long as each write followed the
  // one before it with nobody else's line in between.
  off_t start = -1, end = -1;
  bool ours = true;
  int err = 0;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    off_t after = ::lseek(fd, 0, SEEK_CUR);
    if (after < 0) {
      ours = false;
      continue;
    }
    if (start < 0) {
      start = after - n;
    } else if (after - n != end) {
      ours = false;
    }
    end = after;
  }
  // A full disk can take part of the line; the part is taken back, so the
  // next call's line does not run on from half a line. Only while the file
  // still ends with our part: a line another program appended since then is
  // not ours to cut.
  if (err != 0 && start >= 0 && ours) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size == end && ::ftruncate(fd, start) != 0) {
      // Nothing more can be taken back; the write's own error is reported.
    }
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return Failure(path, err);
  return {};
}

std::optional<std::string> ReadCallLog(const std::string& profileDir) {
  int fd = OpenRegular(CallLogPath(profileDir), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

LogResult EraseCallLog(const std::string& profileDir) {
  const std::string path = CallLogPath(profileDir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return Failure("Cannot erase", path, std::strerror(errno));
  return {};
}

}  // namespace tolvane
