// The call log file VARAZOD.TXT in the state directory.
#include "calllog/call_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/files.h"
#include "platform/profile_dir.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

// A report line and its CR LF once had to fit a 100-byte buffer.
constexpr std::size_t kLogLineCapacity = 100;

// The log, or its directory, is refused: a link, another user's, not a
// directory. The reason is in the caller's text.
constexpr int kRefused = -3;

constexpr const char* kLinkNotFollowed = "a symbolic link, which is not followed";
constexpr const char* kOtherUsers = "it belongs to another user";

std::string WithoutTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The log's directory, opened without following a link: a call line written
// through a link (or into a directory another user owns, a shared
// XDG_STATE_HOME say) could land in any file that other user's link names.
// Made (0700: who called is nobody else's business) when create is set and
// it is missing. Returns the descriptor; -1 with errno set (ENOENT: not
// there); kRefused with why set, naming the directory.
int OpenLogDirectory(const std::string& dir, bool create, std::string& why) {
  const std::string path = WithoutTrailingSlashes(dir);
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (!EnsureDirectory(path, 0700)) {
      struct stat st;
      if (errno != ENOTDIR || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
      errno = ELOOP;  // a dangling link in the directory's place
    } else {
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (err == ELOOP || (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      why = "its directory " + path + " is " + kLinkNotFollowed;
      return kRefused;
    }
    errno = err;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    why = "its directory " + path + " belongs to another user";
    return kRefused;
  }
  return fd;
}

// VARAZOD.TXT in the directory dfd, never through a link, and only a regular
// file of this user's. Returns the descriptor, -1 with errno set,
// kNotRegularFile, or kRefused with why set.
int OpenLogIn(int dfd, int flags, mode_t mode, std::string& why) {
  int fd = ::openat(dfd, kCallLogFileName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP) {
      why = kLinkNotFollowed;
      return kRefused;
    }
    // A FIFO without a reader refuses a non-blocking open for writing.
    return errno == ENXIO ? kNotRegularFile : -1;
  }
  struct stat st;
  fd = KeepIfRegular(fd, &st);
  if (fd >= 0 && st.st_uid != ::geteuid()) {
    ::close(fd);
    why = kOtherUsers;
    return kRefused;
  }
  return fd;
}

// The log of dir for reading: -1 when it is missing, refused or unreadable.
int OpenLogForReading(const std::string& dir) {
  std::string why;
  int dfd = OpenLogDirectory(dir, false, why);
  if (dfd < 0) return -1;
  int fd = OpenLogIn(dfd, O_RDONLY, 0, why);
  ::close(dfd);
  return fd < 0 ? -1 : fd;
}

// The log last appended to, kept open for the next call: a call then costs
// one lstat and its write instead of opening the directory and the file and
// checking both. Kept only while its path still names the very file that was
// opened and checked: a log moved or removed, a link or another file put in
// its place, each gives another inode (or none) under the name, and the log
// is opened and checked again as at the first call.
struct KeptLog {
  std::mutex mutex;
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;

  // The kept descriptor for path, or -1.
  int For(const std::string& logPath) {
    if (fd < 0) return -1;
    struct stat st;
    if (logPath == path && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev &&
        st.st_ino == ino)
      return fd;
    Forget();
    return -1;
  }
  void Keep(const std::string& logPath, int keptFd, const struct stat& st) {
    Forget();
    path = logPath;
    fd = keptFd;
    dev = st.st_dev;
    ino = st.st_ino;
  }
  void Forget() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    path.clear();
  }
};

KeptLog& Kept() {
  static KeptLog kept;
  return kept;
}

}  // namespace

std::string CallLogPath(const std::string& dir) { return FileIn(dir, kCallLogFileName); }

Result AppendCallLog(const std::string& dir, std::string_view line) {
  const std::string path = CallLogPath(dir);
  line = line.substr(0, line.find('\0'));
  std::string text = CallLogBytes(line);
  text.resize(std::min(text.size(), kLogLineCapacity - 3));
  text += "\r\n";

  KeptLog& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  int fd = kept.For(path);
  if (fd < 0) {
    std::string why;
    int dfd = OpenLogDirectory(dir, true, why);
    if (dfd == kRefused) return Failure("Cannot write", path, why);
    if (dfd < 0) return Failure("Cannot write", path, errno);
    // O_APPEND: every write lands at the end, so two programs logging at once
    // never overwrite each other's lines. A new log is the user's alone; one
    // that is there keeps its mode (shared on purpose, say).
    fd = OpenLogIn(dfd, O_WRONLY | O_APPEND | O_CREAT, 0600, why);
    const int openErr = errno;
    ::close(dfd);
    if (fd == kRefused) return Failure("Cannot write", path, why);
    if (fd == kNotRegularFile) return Failure("Cannot write", path, kNotRegularText);
    if (fd < 0) return Failure("Cannot write", path, openErr);
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      kept.Keep(path, fd, st);
    } else {
      ::close(fd);
      return Failure("Cannot write", path, errno);
    }
  }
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
    // The whole line in one write: no part of it can be left to take back.
    if (rest.empty() && start < 0) break;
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
  // A failed write is tried with a fresh open at the next call.
  if (err != 0) {
    kept.Forget();
    return Failure("Cannot write", path, err);
  }
  return {};
}

void CloseKeptCallLog() {
  KeptLog& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.Forget();
}

std::optional<CallLogTail> ReadCallLogTail(const std::string& dir, std::size_t maxBytes) {
  int fd = OpenLogForReading(dir);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // One byte more than the part, from before it: when that byte ends a line,
  // the part starts at a line's start as it is.
  std::uint64_t from = 0;
  std::size_t want = static_cast<std::size_t>(size);
  if (size > maxBytes) {
    from = size - maxBytes - 1;
    want = maxBytes + 1;
  }
  CallLogTail tail;
  tail.text.resize(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, tail.text.data() + got, want - got, static_cast<off_t>(from + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;  // cut short since the size was taken
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  tail.text.resize(got);
  if (size > maxBytes) {
    // A line cut at the part's start is left out whole, unless the part holds
    // no line end at all (a file that is not a log): then it is shown as it is.
    std::size_t skip = tail.text.find('\n');
    if (skip == std::string::npos || skip + 1 >= tail.text.size()) skip = 0;
    ++skip;
    if (skip > tail.text.size()) skip = tail.text.size();
    tail.text.erase(0, skip);
    tail.olderBytes = from + skip;
  }
  return tail;
}

Result EraseCallLog(const std::string& dir) {
  // Its bytes leave the disk with the name, not once the next call is logged.
  CloseKeptCallLog();
  const std::string path = CallLogPath(dir);
  std::string why;
  int dfd = OpenLogDirectory(dir, false, why);
  if (dfd == kRefused) return Failure("Cannot erase", path, why);
  if (dfd < 0) {
    if (errno == ENOENT) return {};
    return Failure("Cannot erase", path, errno);
  }
  int err = ::unlinkat(dfd, kCallLogFileName, 0) != 0 ? errno : 0;
  ::close(dfd);
  if (err != 0 && err != ENOENT) return Failure("Cannot erase", path, err);
  return {};
}

namespace {

// Reads from in (at its position) to its end and appends it to out; adds the
// bytes moved to copied. Returns 0 or the errno.
int CopyRest(int in, int out, std::uint64_t& copied) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

// Copies the old log in (path from) to its name in the new directory dfd,
// where nothing may be yet, with mode, and removes the old one. Another
// program may still append to the old log while the copy runs: the copy goes
// on until the old log has stopped growing, and what a writer that held it
// open appends after the removal is copied too. On any failure nothing of it
// is left in the new place and the old log is as it was. Returns 0 or the
// errno.
int CopyAndRemove(int in, const std::string& from, int dfd, mode_t mode,
                  const std::function<void()>& copiedOnce) {
  const std::string part = std::string(kCallLogFileName) + ".moving";
  ::unlinkat(dfd, part.c_str(), 0);  // left by a copy that was cut off
  int out = ::openat(dfd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
  if (out < 0) return errno;
  std::uint64_t copied = 0;
  int err = CopyRest(in, out, copied);
  if (err == 0 && copiedOnce) copiedOnce();
  // Until the old log ends where the copy does.
  for (int round = 0; err == 0; ++round) {
    struct stat st;
    if (::fstat(in, &st) != 0) {
      err = errno;
      break;
    }
    if (static_cast<std::uint64_t>(st.st_size) <= copied) break;
    if (round >= 100) {
      err = EBUSY;  // a writer that never stops: moved at another start
      break;
    }
    err = CopyRest(in, out, copied);
  }
  if (err == 0 && ::fchmod(out, mode & 0777) != 0) err = errno;
  if (err == 0 && ::fsync(out) != 0) err = errno;
  // Into its name only if nothing took the name meanwhile.
  if (err == 0 && ::linkat(dfd, part.c_str(), dfd, kCallLogFileName, 0) != 0) err = errno;
  ::unlinkat(dfd, part.c_str(), 0);
  if (err == 0 && ::unlink(from.c_str()) != 0) {
    // Both logs would now be read and written: the old one stays the log.
    err = errno;
    ::unlinkat(dfd, kCallLogFileName, 0);
  }
  // A writer that had the old log open may have appended since the last look.
  if (err == 0 && CopyRest(in, out, copied) == 0) ::fsync(out);
  if (::close(out) != 0 && err == 0) err = errno;
  return err;
}

CallLogMove MoveFailed(int err) {
  CallLogMove m;
  m.outcome = CallLogMove::Outcome::kFailed;
  m.error = std::strerror(err);
  return m;
}

CallLogMove MoveFailed(const std::string& reason) {
  CallLogMove m;
  m.outcome = CallLogMove::Outcome::kFailed;
  m.error = reason;
  return m;
}

}  // namespace

CallLogMove MoveCallLog(const std::string& oldDir, const std::string& newDir,
                        const std::function<void()>& copiedOnce) {
  const std::string from = CallLogPath(oldDir);
  const std::string to = CallLogPath(newDir);
  CallLogMove nothing;
  // No directory (a program state never given one) is no place at all, not
  // the root directory.
  if (oldDir.empty() || newDir.empty() || from == to) return nothing;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return nothing;
  // A link, a directory or a FIFO under the old name is not a log of ours.
  if (!S_ISREG(st.st_mode)) {
    nothing.skipped = S_ISLNK(st.st_mode) ? kLinkNotFollowed : kNotRegularText;
    return nothing;
  }
  if (st.st_uid != ::geteuid()) {
    nothing.skipped = kOtherUsers;
    return nothing;
  }
  struct stat there;
  if (::lstat(to.c_str(), &there) == 0) return nothing;
  if (errno != ENOENT && errno != ENOTDIR) return MoveFailed(errno);
  std::string why;
  int dfd = OpenLogDirectory(newDir, true, why);
  if (dfd == kRefused) return MoveFailed(why);
  if (dfd < 0) return MoveFailed(errno);

  CallLogMove moved;
  moved.outcome = CallLogMove::Outcome::kMoved;
  auto done = [dfd](CallLogMove m) {
    ::close(dfd);
    return m;
  };
  // Never over a log that came into being since the look above.
  if (::renameat2(AT_FDCWD, from.c_str(), dfd, kCallLogFileName, RENAME_NOREPLACE) == 0) return done(moved);
  int err = errno;
  if (err == EEXIST) return done(nothing);
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the no-replace rename: a link does not replace
    // either, and where even links are refused, the plain rename.
    if (::linkat(AT_FDCWD, from.c_str(), dfd, kCallLogFileName, 0) == 0) {
      ::unlink(from.c_str());
      return done(moved);
    }
    err = errno;
    if (err == EEXIST) return done(nothing);
    if (err != EXDEV) {
      if (::renameat(AT_FDCWD, from.c_str(), dfd, kCallLogFileName) == 0) return done(moved);
      return done(MoveFailed(errno));
    }
  }
  if (err != EXDEV) return done(MoveFailed(err));
  // Another file system: a copy, then the old one goes.
  int in = OpenRegularFile(from, O_RDONLY | O_NOFOLLOW, 0);
  if (in < 0) return done(MoveFailed(in == kNotRegularFile ? EINVAL : errno));
  err = CopyAndRemove(in, from, dfd, st.st_mode, copiedOnce);
  ::close(in);
  if (err == EEXIST) return done(nothing);
  if (err != 0) return done(MoveFailed(err));
  return done(moved);
}

}  // namespace tolvane
