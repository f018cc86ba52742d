// The call log file VARAZOD.TXT: one report line per call, CR LF, oldest first.
// It lives in the state directory; the functions take that directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvane {

constexpr const char* kCallLogFileName = "VARAZOD.TXT";

std::string CallLogPath(const std::string& dir);
// Appends line (text) + CR LF (O_APPEND) as the bytes the log has always
// kept (CallLogBytes: one byte a character, '?' beyond ASCII), creating the file (0600) and the
// directory (0700). Neither is ever followed through a symbolic link, and
// both must belong to the user: a link, another user's file or directory, or
// anything but a regular file fails (ok=false) with a reason naming the path.
// The read, tail and erase functions below refuse the same things.
// The log stays open for the next call for as long as its path names the
// same file (see CloseKeptCallLog).
Result AppendCallLog(const std::string& dir, std::string_view line);
// Closes the log AppendCallLog keeps open; the next call opens it again.
void CloseKeptCallLog();

// The newest part of the file: at most maxBytes from its end, starting at a
// line's start (the first line that fits whole) unless not one line end is
// in that part; olderBytes is the length of what comes before it. A file of
// at most maxBytes comes whole, with olderBytes 0. Memory is bounded by
// maxBytes whatever the file's size.
struct CallLogTail {
  std::string text;
  std::uint64_t olderBytes = 0;
};
std::optional<CallLogTail> ReadCallLogTail(const std::string& dir, std::size_t maxBytes);

// Deletes the file; a missing file is not an error, any other failure is.
Result EraseCallLog(const std::string& dir);

// Moves the log of an older release, which kept it beside the settings, from
// oldDir to newDir: only when oldDir holds a regular file of this user's of
// that name and newDir holds nothing of that name (a log in both places, or
// none, is left alone). A rename where both lie on one file system, else a
// copy (with the file's mode) that goes on while another program still
// appends to the old log, and the old one removed; a failed copy leaves the
// old log as it was and no part of it in newDir. newDir is made 0700 when
// missing, and refused (kFailed) when it is a link or another user's.
// copiedOnce, when set, is called once the copy has first reached the old
// log's end (tests append there, as another writer would).
struct CallLogMove {
  enum class Outcome { kNothingToMove, kMoved, kFailed };
  Outcome outcome = Outcome::kNothingToMove;
  std::string error;    // for kFailed: the reason
  std::string skipped;  // for kNothingToMove: why what is under the old name is no log to move
};
CallLogMove MoveCallLog(const std::string& oldDir, const std::string& newDir,
                        const std::function<void()>& copiedOnce = {});

}  // namespace tolvane
