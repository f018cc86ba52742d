// Files that someone else may have planted: a FIFO (or a device) under a
// profile's or a log's name would block an open or every read and write for
// good and hang the program, so files are opened without waiting and kept
// only when they are regular files.
//
// Failures come back as values: a negative descriptor, with errno set for a
// system error, or kNotRegularFile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace tolvane {

// What OpenRegularFile returns when the name holds anything but a regular
// file (errno is then not meaningful).
constexpr int kNotRegularFile = -2;
constexpr const char* kNotRegularText = "not a regular file";

// Opens path with flags (O_NONBLOCK and O_CLOEXEC are added) and mode, and
// keeps the descriptor only for a regular file, which is then made blocking
// again. Returns the descriptor; -1 with errno set; or kNotRegularFile, also
// for a FIFO without a reader that refuses an open for writing.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0);

// The check of OpenRegularFile on a descriptor opened with O_NONBLOCK in
// some other way (openat, O_NOFOLLOW): fd is kept, made blocking, only for
// a regular file, and closed otherwise. Returns fd, -1 with errno set, or
// kNotRegularFile. Fills st when given.
int KeepIfRegular(int fd, struct stat* st = nullptr);

// The file name in dir: dir + "/" + name, without a second slash when dir
// ends with one.
std::string FileIn(const std::string& dir, std::string_view name);

// Writes all of data to fd, again after EINTR; false with errno set.
bool WriteAll(int fd, std::string_view data);

}  // namespace tolvane
