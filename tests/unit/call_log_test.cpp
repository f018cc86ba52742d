// The call log file: created on the first call, appended, read whole, erased.
#include "calllog/call_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-calllog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/config/tolvane";  // not there yet, as on a first run
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_, dir_;
};

const char kLine1[] = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
const char kLine2[] = "Call: 03/21  09:30 am  (999) 999-9999  <Private Call>";

TEST_F(CallLogTest, FirstCallCreatesDirectoryAndFile) {
  EXPECT_FALSE(ReadCallLog(dir_).has_value());
  LogResult r = AppendCallLog(dir_, kLine1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadCallLog(dir_).value(), std::string(kLine1) + "\r\n");
  struct stat st;
  ASSERT_EQ(::stat(CallLogPath(dir_).c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(mask));
}

TEST_F(CallLogTest, AppendsOldestFirstAndErases) {
  ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  EXPECT_EQ(ReadCallLog(dir_).value(), std::string(kLine1) + "\r\n" + kLine2 + "\r\n");
  LogResult erased = EraseCallLog(dir_);
  EXPECT_TRUE(erased.ok) << erased.error;
  EXPECT_FALSE(fs::exists(CallLogPath(dir_)));
  erased = EraseCallLog(dir_);  // a missing file is fine
  EXPECT_TRUE(erased.ok) << erased.error;
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  EXPECT_EQ(ReadCallLog(dir_).value(), std::string(kLine2) + "\r\n");
}

// Lines written by someone else in between are kept: every write goes to the end.
TEST_F(CallLogTest, AppendNeverOverwrites) {
  ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
  {
    std::ofstream other(CallLogPath(dir_), std::ios::binary | std::ios::app);
    other << "written elsewhere\r\n";
  }
  ASSERT_TRUE(AppendCallLog(dir_, kLine2).ok);
  EXPECT_EQ(ReadCallLog(dir_).value(), std::string(kLine1) + "\r\nwritten elsewhere\r\n" + kLine2 + "\r\n");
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
  EXPECT_EQ(ReadCallLog(dir_).value(), expected);
}

TEST_F(CallLogTest, LineIsCutToFitItsBuffer) {
  ASSERT_TRUE(AppendCallLog(dir_, std::string(120, 'x')).ok);
  EXPECT_EQ(ReadCallLog(dir_).value(), std::string(97, 'x') + "\r\n");
}

TEST_F(CallLogTest, FailureIsReportedWithFileAndReason) {
  ASSERT_TRUE(fs::create_directories(CallLogPath(dir_)));  // a directory where the file should be
  LogResult r = AppendCallLog(dir_, kLine1);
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
  LogResult r = EraseCallLog(dir_);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(CallLogPath(dir_)), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(std::strerror(EISDIR)), std::string::npos) << r.error;
  EXPECT_TRUE(fs::exists(CallLogPath(dir_) + "/inside"));
}

// A disk that takes only part of the line: the call is reported as not
// logged, and the part is taken back so the next line starts on its own.
TEST_F(CallLogTest, PartialWriteIsTakenBack) {
  ASSERT_TRUE(AppendCallLog(dir_, kLine1).ok);
  const std::string before = ReadCallLog(dir_).value();
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = before.size() + 10;
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  LogResult r = AppendCallLog(dir_, kLine2);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(std::strerror(EFBIG)), std::string::npos) << r.error;
  EXPECT_EQ(ReadCallLog(dir_).value(), before);
}

// A FIFO under the log's name would block an open, a read or a write for
// good. It is not read, and no line goes into it, with or without a reader
// on its other end.
TEST_F(CallLogTest, FifoIsNeitherReadNorWritten) {
  ASSERT_TRUE(fs::create_directories(dir_));
  const std::string path = CallLogPath(dir_);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_FALSE(ReadCallLog(dir_).has_value());

  LogResult r = AppendCallLog(dir_, kLine1);  // nobody reading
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

}  // namespace
}  // namespace tolvane
