// The call log file: created on the first call, appended, read whole or its
// newest part, erased, and moved from the profile directory of an older
// release to the state directory.
#include "calllog/call_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "cycle/call_cycle.h"
#include "platform/profile_dir.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    dir_ = root_ + "/config/tolvane";  // not there yet, as on a first run
  }
  test::TempDir tmp_{"tolvane-calllog"};
  std::string root_ = tmp_.path(), dir_;
};

const char kLine1[] = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";

void WriteBytesTo(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
const char kLine2[] = "Call: 03/21  09:30 am  (999) 999-9999  <Private Call>";

TEST_F(CallLogTest, FirstCallCreatesDirectoryAndFile) {
  EXPECT_FALSE(test::ReadCallLogOf(dir_).has_value());
  Result r = AppendCallLog(dir_, kLine1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(), std::string(kLine1) + "\r\n");
  struct stat st;
  ASSERT_EQ(::stat(CallLogPath(dir_).c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Who called is nobody else's business: a new log and its new directories
  // are the user's alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~static_cast<unsigned>(mask));
  for (const std::string& d : {dir_, root_ + "/config"}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u & ~static_cast<unsigned>(mask)) << d;
  }
}

// A log that is there keeps its mode: shared on purpose, it stays shared.
TEST_F(CallLogTest, AnExistingLogKeepsItsMode) {
  ASSERT_TRUE(EnsureDirectory(dir_));
  WriteBytesTo(CallLogPath(dir_), std::string(kLine1) + "\r\n");
  ASSERT_EQ(::chmod(CallLogPath(dir_).c_str(), 0644), 0);
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  struct stat st;
  ASSERT_EQ(::stat(CallLogPath(dir_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The log is never written, read or erased through a symbolic link, nor in
// a directory that is a link: a call line appended to whatever a link names
// (another user's shell start-up file, say) would turn a caller's name into
// a command. The refusal names the path.
TEST_F(CallLogTest, LinksAreNeverFollowed) {
  const std::string victim = root_ + "/victim";
  const std::string victimDir = root_ + "/victimdir";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string named;  // what the reason must name
  };
  const std::string log = CallLogPath(dir_);
  const std::vector<Case> cases = {
      {"the log a link to a file", [&] { fs::create_symlink(victim, log); }, "symbolic link"},
      {"the log a dangling link", [&] { fs::create_symlink(root_ + "/nothing", log); }, "symbolic link"},
      {"the directory a link",
       [&] {
         fs::remove_all(dir_);
         fs::create_symlink(victimDir, dir_);
       },
       "its directory " + dir_ + " is a symbolic link"},
      {"the directory a dangling link",
       [&] {
         fs::remove_all(dir_);
         fs::create_symlink(root_ + "/nowhere", dir_);
       },
       "its directory " + dir_ + " is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::remove_all(victimDir);
    ASSERT_TRUE(EnsureDirectory(dir_));
    ASSERT_TRUE(EnsureDirectory(victimDir));
    WriteBytesTo(victim, "echo hello\n");
    WriteBytesTo(victimDir + "/VARAZOD.TXT", "theirs\r\n");
    c.make();
    Result r = AppendCallLog(dir_, kLine1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(log), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
    EXPECT_FALSE(ReadCallLogTail(dir_, 1 << 20).has_value());
    EXPECT_FALSE(ReadCallLogTail(dir_, 100).has_value());
    EXPECT_EQ(test::ReadFileOrEmpty(victim), "echo hello\n");
    EXPECT_EQ(test::ReadFileOrEmpty(victimDir + "/VARAZOD.TXT"), "theirs\r\n");
    EXPECT_FALSE(fs::exists(root_ + "/nothing"));
    EXPECT_FALSE(fs::exists(root_ + "/nowhere"));
    // Erase Log takes away no file of theirs either.
    EraseCallLog(dir_);
    EXPECT_TRUE(fs::exists(victimDir + "/VARAZOD.TXT"));
    EXPECT_TRUE(fs::exists(victim));
  }
}

// The log stays open from one call to the next, but only while its name
// still names the file that was opened: a log moved away, removed, or
// replaced (by a link, by another file, its directory by a link) is let go,
// and the next call goes where a first call would, or is refused as a first
// call would be. Nothing goes into the file that left.
TEST_F(CallLogTest, TheLogKeptOpenIsLetGoWhenItsNameNamesAnotherFile) {
  const std::string log = CallLogPath(dir_);
  const std::string away = root_ + "/away.txt";
  const std::string victim = root_ + "/victim";
  const std::string victimDir = root_ + "/victimdir";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool written;          // the second call reaches the log under the name
    std::string logAfter;  // what the name then holds
  };
  const std::string line2 = std::string(kLine2) + "\r\n";
  const std::vector<Case> cases = {
      {"moved away", [&] { fs::rename(log, away); }, true, line2},
      {"removed", [&] { fs::remove(log); }, true, line2},
      {"erased", [&] { ASSERT_TRUE(EraseCallLog(dir_).ok); }, true, line2},
      {"another file in its place",
       [&] {
         fs::rename(log, away);
         WriteBytesTo(log, "new\r\n");
       },
       true, "new\r\n" + line2},
      {"a link in its place",
       [&] {
         fs::rename(log, away);
         fs::create_symlink(victim, log);
       },
       false, "echo hello\n"},
      {"its directory a link",
       [&] {
         fs::rename(dir_, root_ + "/olddir");
         fs::create_symlink(victimDir, dir_);
       },
       false, "theirs\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::remove_all(root_ + "/olddir");
    fs::remove(away);
    fs::remove_all(victimDir);
    ASSERT_TRUE(EnsureDirectory(victimDir));
    WriteBytesTo(victim, "echo hello\n");
    WriteBytesTo(victimDir + "/VARAZOD.TXT", "theirs\r\n");
    ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
    c.change();
    EXPECT_EQ(AppendCallLog(dir_, kLine2).ok, c.written);
    EXPECT_EQ(test::ReadFileOrEmpty(log), c.logAfter);
    // The file that left has the first call only.
    for (const std::string& left : {away, root_ + "/olddir/VARAZOD.TXT"}) {
      if (fs::exists(left)) {
        EXPECT_EQ(test::ReadFileOrEmpty(left), std::string(kLine1) + "\r\n") << left;
      }
    }
    EXPECT_EQ(test::ReadFileOrEmpty(victim), "echo hello\n");
  }
  // Kept or not, lines follow each other as they always did.
  fs::remove_all(dir_);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
  CloseKeptCallLog();
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(),
            std::string(kLine1) + "\r\n" + kLine1 + "\r\n" + kLine1 + "\r\n" + line2);
}

// A log or a directory of another user (a shared XDG_STATE_HOME) is refused.
// Needs root, to give files to a stand-in user of the test's own.
TEST_F(CallLogTest, AnotherUsersLogOrDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  constexpr uid_t kOther = 23456;
  const std::string log = CallLogPath(dir_);
  struct Case {
    const char* what;
    std::string owned;
    std::string named;
  };
  const Case cases[] = {
      {"the log", log, "belongs to another user"},
      {"the directory", dir_, "its directory " + dir_ + " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    ASSERT_TRUE(EnsureDirectory(dir_));
    WriteBytesTo(log, "theirs\r\n");
    ASSERT_EQ(::chown(c.owned.c_str(), kOther, kOther), 0);
    Result r = AppendCallLog(dir_, kLine1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(log), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
    EXPECT_EQ(test::ReadFileOrEmpty(log), "theirs\r\n");
    EXPECT_FALSE(ReadCallLogTail(dir_, 1 << 20).has_value());
  }
}

TEST_F(CallLogTest, AppendsOldestFirstAndErases) {
  ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(), std::string(kLine1) + "\r\n" + kLine2 + "\r\n");
  Result erased = EraseCallLog(dir_);
  EXPECT_TRUE(erased.ok) << erased.error;
  EXPECT_FALSE(fs::exists(CallLogPath(dir_)));
  erased = EraseCallLog(dir_);  // a missing file is fine
  EXPECT_TRUE(erased.ok) << erased.error;
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(), std::string(kLine2) + "\r\n");
}

// Lines written by someone else in between are kept: every write goes to the end.
TEST_F(CallLogTest, AppendNeverOverwrites) {
  ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
  {
    std::ofstream other(CallLogPath(dir_), std::ios::binary | std::ios::app);
    other << "written elsewhere\r\n";
  }
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(),
            std::string(kLine1) + "\r\nwritten elsewhere\r\n" + kLine2 + "\r\n");
}

// A log of a few hundred calls is past 32,000 bytes; the newest calls are at
// its end and must be read too.
TEST_F(CallLogTest, ReadsTheWholeFile) {
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string line = std::string(kLine1) + " " + std::to_string(i);
    ASSERT_TRUE(AppendCallLog(dir_, line).ok);
    expected += line + "\r\n";
  }
  ASSERT_GT(expected.size(), 32000u);
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(), expected);
}

TEST_F(CallLogTest, LineIsCutToFitItsBuffer) {
  ASSERT_TRUE(AppendCallLog(dir_, std::string(120, 'x')).ok);
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(), std::string(97, 'x') + "\r\n");
}

TEST_F(CallLogTest, FailureIsReportedWithFileAndReason) {
  ASSERT_TRUE(fs::create_directories(CallLogPath(dir_)));  // a directory where the file should be
  Result r = AppendCallLog(dir_, kLine1);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(CallLogPath(dir_)), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(std::strerror(EISDIR)), std::string::npos) << r.error;

  std::ofstream(root_ + "/plain").close();
  r = AppendCallLog(root_ + "/plain", kLine1);  // the profile directory cannot be made
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(std::strerror(ENOTDIR)), std::string::npos) << r.error;
}

// An erase that fails says so (here a directory stands under the log's name
// and holds a file: that cannot be unlinked, even by root).
TEST_F(CallLogTest, FailedEraseIsReportedWithFileAndReason) {
  ASSERT_TRUE(fs::create_directories(CallLogPath(dir_)));
  std::ofstream(CallLogPath(dir_) + "/inside").close();
  Result r = EraseCallLog(dir_);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(CallLogPath(dir_)), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(std::strerror(EISDIR)), std::string::npos) << r.error;
  EXPECT_TRUE(fs::exists(CallLogPath(dir_) + "/inside"));
}

// A disk that takes only part of the line: the call is reported as not
// logged, and the part is taken back so the next line starts on its own.
TEST_F(CallLogTest, PartialWriteIsTakenBack) {
  ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
  const std::string before = test::ReadCallLogOf(dir_).value();
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = before.size() + 10;
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Result r = AppendCallLog(dir_, kLine2);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(std::strerror(EFBIG)), std::string::npos) << r.error;
  EXPECT_EQ(test::ReadCallLogOf(dir_).value(), before);
}

// A FIFO under the log's name would block an open, a read or a write for
// good. It is not read, and no line goes into it, with or without a reader
// on its other end.
TEST_F(CallLogTest, FifoIsNeitherReadNorWritten) {
  ASSERT_TRUE(fs::create_directories(dir_));
  const std::string path = CallLogPath(dir_);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_FALSE(test::ReadCallLogOf(dir_).has_value());

  Result r = AppendCallLog(dir_, kLine1);  // nobody reading
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;

  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  r = AppendCallLog(dir_, kLine1);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
  char buf[16];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing was written into it
  ::close(reader);
}

TEST_F(CallLogTest, PathNamesTheFileInTheDirectory) {
  EXPECT_EQ(CallLogPath("/x/y"), "/x/y/VARAZOD.TXT");
  EXPECT_EQ(CallLogPath("/x/y/"), "/x/y/VARAZOD.TXT");
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

TEST_F(CallLogTest, TheNewestPartStartsAtALineAndSaysWhatCameBefore) {
  struct Case {
    const char* name;
    std::string file;
    std::size_t maxBytes;
    std::string text;
    std::uint64_t olderBytes;
  };
  const std::vector<Case> cases = {
      {"empty", "", 8, "", 0},
      {"shorter than the bound", "ab\r\ncd\r\n", 100, "ab\r\ncd\r\n", 0},
      {"exactly the bound", "ab\r\ncd\r\n", 8, "ab\r\ncd\r\n", 0},
      {"the part starts right after a line end", "ab\r\ncd\r\nef\r\n", 8, "cd\r\nef\r\n", 4},
      {"a line cut at the part's start is left out", "abc\r\ncde\r\nef\r\n", 8, "ef\r\n", 10},
      {"the part starts at the LF of a CR LF", "ab\r\ncd\r\nef\r\n", 9, "cd\r\nef\r\n", 4},
      {"no line end at all: the last bytes as they are", "abcdefghij", 4, "ghij", 6},
      {"the only line end is the last byte", "abcdefgh\r\n", 4, "gh\r\n", 6},
      {"a lone LF line end", "aa\nbb\ncc\n", 4, "cc\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::create_directories(dir_) || fs::is_directory(dir_));
    WriteBytes(CallLogPath(dir_), c.file);
    std::optional<CallLogTail> tail = ReadCallLogTail(dir_, c.maxBytes);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->text, c.text);
    EXPECT_EQ(tail->olderBytes, c.olderBytes);
    EXPECT_EQ(tail->olderBytes + tail->text.size(), c.file.size());
  }
}

TEST_F(CallLogTest, TheNewestPartOfAGigabyteReadsNoMoreThanItsBound) {
  ASSERT_TRUE(EnsureDirectory(dir_));
  // Sparse: a hole of a gigabyte, then two calls.
  const std::string calls = std::string(kLine1) + "\r\n" + kLine2 + "\r\n";
  const off_t at = off_t(1) << 30;
  const int fd = ::open(CallLogPath(dir_).c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, calls.data(), calls.size(), at), ssize_t(calls.size()));
  ::close(fd);
  constexpr std::size_t kBound = 4096;
  std::optional<CallLogTail> tail = ReadCallLogTail(dir_, kBound);
  ASSERT_TRUE(tail.has_value());
  EXPECT_LE(tail->text.size(), kBound);
  EXPECT_LE(tail->text.capacity(), 2 * kBound);
  // The NULs of the hole before the first line end are left out with it.
  EXPECT_EQ(tail->text, calls.substr(calls.find('\n') + 1));
  EXPECT_EQ(tail->olderBytes, std::uint64_t(at) + calls.find('\n') + 1);
}

TEST_F(CallLogTest, TheNewestPartOfWhatIsNotAFileIsNothing) {
  ASSERT_TRUE(EnsureDirectory(dir_));
  EXPECT_FALSE(ReadCallLogTail(dir_, 100).has_value());  // missing
  ASSERT_EQ(::mkfifo(CallLogPath(dir_).c_str(), 0600), 0);
  EXPECT_FALSE(ReadCallLogTail(dir_, 100).has_value());  // a FIFO, without waiting for a writer
  ASSERT_EQ(::unlink(CallLogPath(dir_).c_str()), 0);
  ASSERT_TRUE(fs::create_directory(CallLogPath(dir_)));
  EXPECT_FALSE(ReadCallLogTail(dir_, 100).has_value());
}

// The state directory: $XDG_STATE_HOME/tolvane, else ~/.local/state/tolvane;
// a relative or empty value counts as unset.
TEST(StateDirectoryTest, FollowsXdgStateHomeThenHome) {
  std::optional<std::string> state, home;
  if (const char* v = ::getenv("XDG_STATE_HOME")) state = v;
  if (const char* v = ::getenv("HOME")) home = v;
  ::setenv("HOME", "/home/someone", 1);
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"/state", "/state/tolvane"},
      {"/state/", "/state/tolvane"},
      {"", "/home/someone/.local/state/tolvane"},
      {"state", "/home/someone/.local/state/tolvane"},
      {"~/state", "/home/someone/.local/state/tolvane"},
      {std::nullopt, "/home/someone/.local/state/tolvane"},
  };
  for (const auto& [value, expected] : cases) {
    if (value) {
      ::setenv("XDG_STATE_HOME", value->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
    EXPECT_EQ(StateDirectory(), expected) << value.value_or("(unset)");
  }
  // The settings stay where they were.
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(ProfileDirectory(), "/cfg/tolvane");
  EXPECT_EQ(StateDirectory(), "/state/tolvane");
  ::unsetenv("XDG_CONFIG_HOME");
  for (const auto& [name, saved] : {std::pair{"XDG_STATE_HOME", state}, std::pair{"HOME", home}}) {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

// Start-up over fakes with the profile in <root>/config/tolvane and the
// state in <root>/state/tolvane.
class CallLogMoveTest : public CallLogTest {
 protected:
  void SetUp() override {
    CallLogTest::SetUp();
    rig.app.profileDir = dir_;
    rig.app.stateDir = root_ + "/state/tolvane";
    ASSERT_TRUE(EnsureDirectory(rig.app.profileDir));
  }
  std::string OldLog() const { return CallLogPath(rig.app.profileDir); }
  std::string NewLog() const { return CallLogPath(rig.app.stateDir); }
  static std::optional<std::string> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::FakeRig rig;
};

TEST_F(CallLogMoveTest, AnOldLogAloneIsMovedAndTheStatusPaneSaysSo) {
  const std::string old = std::string(kLine1) + "\r\n" + kLine2 + "\r\n";
  WriteBytes(OldLog(), old);
  ASSERT_EQ(::chmod(OldLog().c_str(), 0600), 0);
  StartUp(rig.app);
  EXPECT_FALSE(fs::exists(OldLog()));
  EXPECT_EQ(Read(NewLog()), old);
  struct stat st;
  ASSERT_EQ(::stat(NewLog().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(rig.screen.CountLines("Call log moved to " + NewLog() + "."), 1)
      << ::testing::PrintToString(rig.screen.lines);
  // Calls go on into it, and the next start has nothing to move.
  ASSERT_TRUE(AppendCallLog(rig.app.stateDir, kLine1).ok);
  test::FakeRig next;
  next.app.profileDir = rig.app.profileDir;
  next.app.stateDir = rig.app.stateDir;
  StartUp(next.app);
  EXPECT_EQ(Read(NewLog()), old + kLine1 + "\r\n");
  EXPECT_EQ(next.screen.CountLines("Call log moved to " + NewLog() + "."), 0);
}

TEST_F(CallLogMoveTest, WithALogInBothPlacesOrInNeitherNothingMoves) {
  struct Case {
    const char* name;
    std::optional<std::string> old, now;
  };
  const std::vector<Case> cases = {
      {"both", std::string("old\r\n"), std::string("new\r\n")},
      {"an empty log in the new place", std::string("old\r\n"), std::string()},
      {"neither", std::nullopt, std::nullopt},
      {"only the new one", std::nullopt, std::string("new\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(OldLog());
    fs::remove_all(root_ + "/state");
    if (c.old) WriteBytes(OldLog(), *c.old);
    if (c.now) {
      ASSERT_TRUE(EnsureDirectory(rig.app.stateDir));
      WriteBytes(NewLog(), *c.now);
    }
    const std::size_t before = rig.screen.lines.size();
    StartUp(rig.app);
    EXPECT_EQ(Read(OldLog()), c.old);
    EXPECT_EQ(Read(NewLog()), c.now);
    EXPECT_EQ(rig.screen.lines.size(), before) << ::testing::PrintToString(rig.screen.lines);
    // Nor is the state directory made for nothing.
    if (!c.now) {
      EXPECT_FALSE(fs::exists(rig.app.stateDir));
    }
  }
}

TEST_F(CallLogMoveTest, WhatIsNotALogInTheOldPlaceStays) {
  const std::string target = root_ + "/elsewhere";
  WriteBytes(target, "not ours\r\n");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"a link", [&](const std::string& p) { fs::create_symlink(target, p); }},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(OldLog());
    c.make(OldLog());
    EXPECT_EQ(MoveCallLog(rig.app.profileDir, rig.app.stateDir).outcome,
              CallLogMove::Outcome::kNothingToMove);
    EXPECT_TRUE(fs::exists(fs::symlink_status(OldLog())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(NewLog())));
  }
  EXPECT_EQ(Read(target), "not ours\r\n");
}

TEST_F(CallLogMoveTest, NoStateDirectoryIsNoPlaceToMoveTo) {
  WriteBytes(OldLog(), "old\r\n");
  rig.app.stateDir.clear();
  StartUp(rig.app);
  EXPECT_EQ(Read(OldLog()), "old\r\n");
  EXPECT_TRUE(rig.screen.lines.empty()) << ::testing::PrintToString(rig.screen.lines);
  EXPECT_EQ(MoveCallLog("", rig.app.profileDir).outcome, CallLogMove::Outcome::kNothingToMove);
}

// A failed move keeps the old log, says why, and the calls go on into the
// old log: a log in two places would be split.
TEST_F(CallLogMoveTest, AMoveThatFailsKeepsTheOldLogAndSaysWhy) {
  WriteBytes(OldLog(), "old\r\n");
  // A file where the state directory's parent should be.
  WriteBytes(root_ + "/state", "");
  const std::string newLog = NewLog();
  StartUp(rig.app);
  EXPECT_EQ(Read(OldLog()), "old\r\n");
  ASSERT_FALSE(rig.screen.lines.empty());
  const std::string said = "Could not move the call log " + OldLog() + " to " + newLog + ": ";
  EXPECT_EQ(rig.screen.lines.front().rfind(said, 0), 0u) << rig.screen.lines.front();
  EXPECT_NE(rig.screen.lines.front().find(std::strerror(ENOTDIR)), std::string::npos)
      << rig.screen.lines.front();
  EXPECT_EQ(rig.app.stateDir, rig.app.profileDir);
  ASSERT_TRUE(AppendCallLog(rig.app.stateDir, kLine1).ok);
  EXPECT_EQ(Read(OldLog()), std::string("old\r\n") + kLine1 + "\r\n");
}

// An old log that is a link (or not a file, or another user's) is not moved,
// and the status pane says why; calls go to the new place.
TEST_F(CallLogMoveTest, ASkippedMoveSaysWhyInTheStatusPane) {
  const std::string target = root_ + "/elsewhere";
  WriteBytes(target, "not ours\r\n");
  fs::create_symlink(target, OldLog());
  const std::string newLog = NewLog();
  StartUp(rig.app);
  EXPECT_EQ(rig.screen.CountLines("The call log " + OldLog() + " is not moved to " + newLog +
                                  ": a symbolic link, which is not followed."),
            1)
      << ::testing::PrintToString(rig.screen.lines);
  EXPECT_EQ(rig.app.stateDir, root_ + "/state/tolvane");
  EXPECT_EQ(Read(target), "not ours\r\n");
}

// A new state directory that is a link, or another user's, takes no log:
// the move fails and the old log stays the log.
TEST_F(CallLogMoveTest, AStateDirectoryThatIsALinkTakesNoLog) {
  WriteBytes(OldLog(), "old\r\n");
  const std::string theirs = root_ + "/theirs";
  ASSERT_TRUE(EnsureDirectory(theirs));
  ASSERT_TRUE(EnsureDirectory(root_ + "/state"));
  fs::create_symlink(theirs, rig.app.stateDir);
  const CallLogMove move = MoveCallLog(rig.app.profileDir, rig.app.stateDir);
  EXPECT_EQ(move.outcome, CallLogMove::Outcome::kFailed);
  EXPECT_NE(move.error.find("symbolic link"), std::string::npos) << move.error;
  EXPECT_EQ(Read(OldLog()), "old\r\n");
  EXPECT_FALSE(fs::exists(theirs + "/VARAZOD.TXT"));
}

// Across file systems a rename cannot move it: the copy has the same bytes and
// mode, and nothing is left of it under a name of its own.
TEST_F(CallLogMoveTest, AcrossFileSystemsTheLogIsCopiedThenRemoved) {
  char tmpl[] = "/dev/shm/tolvane-calllog-XXXXXX";
  struct stat a, b;
  if (::mkdtemp(tmpl) == nullptr || ::stat(tmpl, &a) != 0 || ::stat(root_.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    if (tmpl[0]) fs::remove_all(tmpl);
    GTEST_SKIP() << "no second file system to move across";
  }
  const std::string other = tmpl;
  rig.app.stateDir = other + "/state/tolvane";
  std::string old;
  for (int i = 0; i < 5000; ++i)
    old += std::string(kLine1) + " " + std::to_string(i) + "\r\n";  // more than one buffer
  WriteBytes(OldLog(), old);
  ASSERT_EQ(::chmod(OldLog().c_str(), 0640), 0);
  const CallLogMove move = MoveCallLog(rig.app.profileDir, rig.app.stateDir);
  EXPECT_EQ(move.outcome, CallLogMove::Outcome::kMoved) << move.error;
  EXPECT_FALSE(fs::exists(OldLog()));
  EXPECT_EQ(Read(NewLog()), old);
  struct stat st;
  ASSERT_EQ(::stat(NewLog().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.app.stateDir), fs::directory_iterator()), 1);
  fs::remove_all(other);
}

// The copy across file systems against another writer, and a disk that fills
// during it. A line another program appends while the copy runs is moved
// too; a copy cut short leaves no part of it in the new place, the old log as
// it was, and the calls going on into the old log.
class CallLogCopyTest : public CallLogMoveTest {
 protected:
  void SetUp() override {
    CallLogMoveTest::SetUp();
    char tmpl[] = "/dev/shm/tolvane-calllog-XXXXXX";
    struct stat a, b;
    if (::mkdtemp(tmpl) == nullptr || ::stat(tmpl, &a) != 0 || ::stat(root_.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
      if (tmpl[0]) fs::remove_all(tmpl);
      GTEST_SKIP() << "no second file system to move across";
    }
    other_ = tmpl;
    rig.app.stateDir = other_ + "/state/tolvane";
    for (int i = 0; i < 5000; ++i) old_ += std::string(kLine1) + " " + std::to_string(i) + "\r\n";
    WriteBytes(OldLog(), old_);
  }
  void TearDown() override {
    if (!other_.empty()) fs::remove_all(other_);
    CallLogMoveTest::TearDown();
  }
  std::string other_, old_;
};

TEST_F(CallLogCopyTest, ALineAppendedDuringTheCopyIsMovedToo) {
  int appended = 0;
  const CallLogMove move = MoveCallLog(rig.app.profileDir, rig.app.stateDir, [&] {
    // Another writer, between the copy's passes.
    if (appended++ == 0) {
      EXPECT_TRUE(AppendCallLog(rig.app.profileDir, kLine2).ok);
    }
  });
  EXPECT_EQ(move.outcome, CallLogMove::Outcome::kMoved) << move.error;
  EXPECT_EQ(appended, 1);
  EXPECT_FALSE(fs::exists(OldLog()));
  EXPECT_EQ(Read(NewLog()), old_ + kLine2 + "\r\n");
}

TEST_F(CallLogCopyTest, ADiskThatFillsDuringTheCopyLeavesOneLogInTheOldPlace) {
  const std::string newLog = NewLog();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    StartUp(rig.app);
    if (rig.app.stateDir != rig.app.profileDir) _exit(1);
    if (rig.screen.lines.empty() || rig.screen.lines.front().rfind("Could not move the call log ", 0) != 0)
      _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(OldLog()), old_);
  EXPECT_FALSE(fs::exists(newLog));
  EXPECT_FALSE(fs::exists(newLog + ".moving"));
}

}  // namespace
}  // namespace tolvane
