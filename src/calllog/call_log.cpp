// The call log file VARAZOD.TXT in the state directory.
#include "calllog/call_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/profile_dir.h"

namespace tolvane {

namespace {

// A report line and its CR LF once had to fit a 100-byte buffer.
constexpr std::size_t kLogLineCapacity = 100;

}  // namespace

std::string CallLogPath(const std::string& dir) { return FileIn(dir, kCallLogFileName); }

Result AppendCallLog(const std::string& dir, std::string_view line) {
  const std::string path = CallLogPath(dir);
  line = line.substr(0, std::min(line.find('\0'), kLogLineCapacity - 3));
  std::string text(line);
  text += "\r\n";

  if (!EnsureDirectory(dir)) return Failure("Cannot write", path, errno);
  // O_APPEND: every write lands at the end, so two programs logging at once
  // never overwrite each other's lines.
  int fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd == kNotRegularFile) return Failure("Cannot write", path, kNotRegularText);
  if (fd < 0) return Failure("Cannot write", path, errno);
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
  if (err != 0) return Failure("Cannot write", path, err);
  return {};
}

std::optional<CallLogTail> ReadCallLogTail(const std::string& dir, std::size_t maxBytes) {
  int fd = OpenRegularFile(CallLogPath(dir), O_RDONLY, 0);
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
  const std::string path = CallLogPath(dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failure("Cannot erase", path, errno);
  return {};
}

namespace {

// Copies from to to, a file that must not exist yet, with mode; on any
// failure nothing of it is left at to. Returns 0 or the errno.
int CopyNew(int from, const std::string& to, mode_t mode) {
  const std::string part = to + ".moving";
  ::unlink(part.c_str());  // left by a copy that was cut off
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
  if (out < 0) return errno;
  int err = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
    if (err != 0) break;
  }
  if (err == 0 && ::fchmod(out, mode & 0777) != 0) err = errno;
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  // Into its name only if nothing took the name meanwhile.
  if (err == 0 && ::link(part.c_str(), to.c_str()) != 0) err = errno;
  ::unlink(part.c_str());
  return err;
}

CallLogMove MoveFailed(int err) {
  CallLogMove m;
  m.outcome = CallLogMove::Outcome::kFailed;
  m.error = std::strerror(err);
  return m;
}

}  // namespace

CallLogMove MoveCallLog(const std::string& oldDir, const std::string& newDir) {
  const std::string from = CallLogPath(oldDir);
  const std::string to = CallLogPath(newDir);
  CallLogMove nothing;
  // No directory (a program state never given one) is no place at all, not
  // the root directory.
  if (oldDir.empty() || newDir.empty() || from == to) return nothing;
  struct stat st;
  // A link, a directory or a FIFO under the old name is not a log of ours.
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nothing;
  struct stat there;
  if (::lstat(to.c_str(), &there) == 0) return nothing;
  if (errno != ENOENT && errno != ENOTDIR) return MoveFailed(errno);
  if (!EnsureDirectory(newDir)) return MoveFailed(errno);

  CallLogMove moved;
  moved.outcome = CallLogMove::Outcome::kMoved;
  // Never over a log that came into being since the look above.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return moved;
  int err = errno;
  if (err == EEXIST) return nothing;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the no-replace rename: a link does not replace
    // either, and where even links are refused, the plain rename.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return moved;
    }
    err = errno;
    if (err == EEXIST) return nothing;
    if (err != EXDEV) {
      if (::rename(from.c_str(), to.c_str()) == 0) return moved;
      return MoveFailed(errno);
    }
  }
  if (err != EXDEV) return MoveFailed(err);
  // Another file system: a copy, then the old one goes.
  int in = OpenRegularFile(from, O_RDONLY | O_NOFOLLOW, 0);
  if (in < 0) return MoveFailed(in == kNotRegularFile ? EINVAL : errno);
  err = CopyNew(in, to, st.st_mode);
  ::close(in);
  if (err == EEXIST) return nothing;
  if (err != 0) return MoveFailed(err);
  if (::unlink(from.c_str()) != 0) return MoveFailed(errno);
  return moved;
}

}  // namespace tolvane
