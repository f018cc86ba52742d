// Reading UUCP lock files: the forms a pid is written in, and files that are
// no lock at all.
#include "platform/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"

namespace tolvane {
namespace {

// Each test runs on a fresh fixture and so has a directory of its own. Write puts the given bytes
// there and returns the path, which the tests hand to LockFilePid or HeldByLockFile.
class LockFileTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, which would otherwise build its paths straight under
  // "/".
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a caller reads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Must stay declared before dir_, whose initialiser calls tmp_.path(); members are built in
  // declaration order.
  test::TempDir tmp_{"tolvane-lock"};
  std::string dir_ = tmp_.path();
};

TEST_F(LockFileTest, PidFormsAndWhatNamesNone) {
  const int binary = 4321;
  struct Case {
    const char* what;
    std::string text;
    pid_t pid;
  };
  const Case cases[] = {
      {"ten digits padded with blanks", "      4321\n", 4321},
      {"plain digits", "4321", 4321},
      {"the old binary form", std::string(reinterpret_cast<const char*>(&binary), sizeof binary), 4321},
      {"empty", "", 0},
      {"text", "not a pid\n", 0},
      {"zero", "         0\n", 0},
      {"negative", "-5\n", 0},
      {"beyond a pid", "99999999999\n", 0},
  };
  for (const Case& c : cases) {
    // The name is the same for each case: opening the stream truncates the file, so nothing of a
    // longer earlier text is left behind.
    EXPECT_EQ(LockFilePid(Write("LCK..ttyS1", c.text)), c.pid) << c.what;
  }
  EXPECT_EQ(LockFilePid(dir_ + "/LCK..none"), 0);
}

TEST_F(LockFileTest, OnlyARegularFileIsALock) {
  const std::string lock = Write("real", "      4321\n");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(lock.c_str(), link.c_str()), 0);
  EXPECT_EQ(LockFilePid(lock), 4321);
  EXPECT_EQ(LockFilePid(fifo), 0);  // and returns at once: nothing writes to it
  // The link leads to the lock that has just given 4321, so 0 here means the link itself is
  // refused, not its content.
  EXPECT_EQ(LockFilePid(link), 0);
  EXPECT_EQ(LockFilePid(dir_), 0);
}

TEST_F(LockFileTest, HeldOnlyByALiveProcessUnderEitherName) {
  char live[16];
  // The test's own pid is sure to be live. Ten columns, the line feed and the closing NUL take 12
  // of the 16 bytes.
  std::snprintf(live, sizeof live, "%10d\n", static_cast<int>(getpid()));
  const std::string device = Write("ttyFAKE0", "");
  const std::string link = dir_ + "/modem";
  ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
  const std::string locks = dir_ + "/locks";
  std::filesystem::create_directory(locks);

  EXPECT_EQ(HeldByLockFile(link, {locks}), "");
  std::ofstream(locks + "/LCK..ttyFAKE0") << live;
  EXPECT_EQ(HeldByLockFile(link, {locks}), locks + "/LCK..ttyFAKE0");
  // The first directory was never created; the search has to pass over it and go on to the next.
  EXPECT_EQ(HeldByLockFile(device, {dir_ + "/elsewhere", locks}), locks + "/LCK..ttyFAKE0");
  std::filesystem::remove(locks + "/LCK..ttyFAKE0");
  std::ofstream(locks + "/LCK..modem") << live;
  EXPECT_EQ(HeldByLockFile(link, {locks}), locks + "/LCK..modem");
  // Names are followed from link to device only: a lock under the link's name does not show when
  // asking by the device.
  EXPECT_EQ(HeldByLockFile(device, {locks}), "");
}

}  // namespace
}  // namespace tolvane
