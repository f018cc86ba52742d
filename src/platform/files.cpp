/*
 * Opens files without waiting, keeps only regular ones, and offers helpers to join paths and write
 * whole buffers. OpenRegularFile hands its descriptor to KeepIfRegular, which closes whatever it
 * refuses.
 */
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

int OpenRegularFile(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing.
    return (errno == ENXIO && (flags & O_ACCMODE) != O_RDONLY) ? kNotRegularFile : -1;
  }
  return KeepIfRegular(fd);
}

int KeepIfRegular(int fd, struct stat* st) {
  struct stat own;
  if (!st) st = &own;
  if (::fstat(fd, st) != 0) {
    // close may overwrite errno, and the caller needs the one from fstat.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    return kNotRegularFile;
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Clears only this flag, so others such as O_APPEND stay set.
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::string FileIn(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tolvane
