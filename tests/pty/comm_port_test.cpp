// The termios port layer against real pseudo-terminals: the test holds the
// master side as "the modem", the port under test opens the slave through the
// port map, as the program gives it; lock files are looked for in a lock
// directory of the test's own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm.h"
#include "platform/poll_loop.h"
#include "platform/posix_comm.h"
#include "settings/ports.h"
#include "support/files.h"

namespace tolvane {
namespace {

// Generous: the machines running these are shared and noisy.
constexpr int kWaitMs = 5000;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs fn in a forked child and returns its exit code (or -1).
int RunInChild(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(profileDir_.empty());

    char name[PATH_MAX] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slavePath_ = name;
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);

    lockDir_ = profileDir_ + "/lock";
    ASSERT_TRUE(std::filesystem::create_directory(lockDir_));
    SetPort(2, slavePath_);
    comm_ = MakeComm(
        CommCallbacks{[this](int id) { notified_.push_back(id); }, [this](int id) { lost_.push_back(id); }});
  }

  void TearDown() override {
    comm_.reset();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  void SetPort(int comNumber, const std::string& device) { ports_.devices[comNumber] = device; }

  // A port layer that names devices by the test's port map, as the program's
  // own does by the map of the settings.
  std::unique_ptr<PosixComm> MakeComm(CommCallbacks callbacks, EventLoop* loop = nullptr) {
    return std::make_unique<PosixComm>(
        loop ? *loop : loop_, [this](int comNumber) { return DevicePathFor(ports_, comNumber); },
        std::move(callbacks), std::vector<std::string>{lockDir_});
  }

  // The Caller ID port's block: 2400,n,8,1, line feed as event character.
  static Dcb CallerIdDcb() {
    Dcb dcb;
    EXPECT_EQ(BuildCommDCB("COM2:2400,n,8,1", dcb), 0);
    dcb.fChEvt = true;
    dcb.evtChar = '\n';
    return dcb;
  }

  int OpenPort(int inQueue = 1024, int outQueue = 256, Dcb dcb = CallerIdDcb()) {
    int id = comm_->OpenComm(2, inQueue, outQueue);
    EXPECT_GE(id, 0);
    if (id >= 0) {
      EXPECT_EQ(comm_->SetCommState(id, dcb), 0);
    }
    return id;
  }

  int Listen(int inQueue = 1024) {
    int id = OpenPort(inQueue);
    comm_->SetCommEventMask(id, EV_RXFLAG);
    EXPECT_NE(comm_->EnableCommNotification(id, true), 0);
    return id;
  }

  void ModemSends(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
      pollfd p{master_, POLLOUT, 0};
      ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    }
  }

  // What the modem received, until want bytes came or the wait ran out; the
  // loop keeps running so that queued output can drain.
  std::string ModemReceives(size_t want) {
    std::string got;
    loop_.RunUntil(
        [&] {
          char buf[4096];
          ssize_t n;
          while ((n = read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
          return got.size() >= want;
        },
        kWaitMs);
    return got;
  }

  ComStat Stat(int id) {
    ComStat stat;
    comm_->GetCommError(id, &stat);
    return stat;
  }

  bool WaitInQueue(int id, size_t count) {
    return loop_.RunUntil([&] { return Stat(id).cbInQue >= count; }, kWaitMs);
  }

  std::string ReadAll(int id) {
    std::string got;
    char buf[2048];
    int n;
    while ((n = comm_->ReadComm(id, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  // Waits until the kernel holds count bytes of input for the port, without
  // running the loop (the pty hands written bytes on in the background).
  bool KernelHolds(int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int waiting = 0;
    while ((ioctl(slave_, FIONREAD, &waiting) != 0 || waiting < count) &&
           std::chrono::steady_clock::now() < until) {
      poll(nullptr, 0, 1);
    }
    return waiting == count;
  }

  // Sends a line and runs the loop until its owner has been told of it.
  bool SendAndTell(const std::string& line) {
    const size_t before = notified_.size();
    ModemSends(line);
    return loop_.RunUntil([&] { return notified_.size() > before; }, kWaitMs);
  }

  // Runs the loop a while for things that must not happen.
  void RunIdle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) loop_.RunOnce(20);
  }

  test::TempDir tmp_{"tolvane-comm"};
  std::string profileDir_ = tmp_.path();
  std::string lockDir_;
  PortMap ports_;
  std::string slavePath_;
  int master_ = -1;
  int slave_ = -1;
  PollLoop loop_;
  std::vector<int> notified_;
  std::vector<int> lost_;
  std::unique_ptr<PosixComm> comm_;
};

TEST_F(CommPortTest, ComNumbersResolveThroughTheMap) {
  struct Path {
    int comNumber;
    std::string path;
  };
  const Path paths[] = {
      {2, slavePath_}, {1, "/dev/ttyS0"}, {10, "/dev/ttyS9"}, {255, "/dev/ttyS254"},
      {0, ""},         {256, ""},         {-1, ""},
  };
  for (const Path& c : paths) EXPECT_EQ(comm_->DevicePathOf(c.comNumber), c.path) << c.comNumber;

  // Only COM1 to COM255 name a port.
  for (int comNumber : {0, 256, -1}) {
    EXPECT_EQ(comm_->OpenComm(comNumber, 1024, 256), IE_BADID) << comNumber;
    EXPECT_EQ(comm_->LastOpenError(), "no such device.") << comNumber;
  }
  int id = comm_->OpenComm(2, 1024, 256);
  EXPECT_GE(id, 0);
  EXPECT_EQ(comm_->CloseComm(id), 0);

  SetPort(3, profileDir_ + "/no-such-device");
  WriteFile(profileDir_ + "/plain", "not a device\n");
  SetPort(4, profileDir_ + "/plain");
  EXPECT_EQ(comm_->OpenComm(3, 1024, 256), IE_BADID);
  EXPECT_EQ(comm_->OpenComm(4, 1024, 256), IE_BADID);  // a plain file is no serial port

  // The map is asked at each open: a port named anew is used at once.
  SetPort(4, slavePath_);
  id = comm_->OpenComm(4, 1024, 256);
  EXPECT_GE(id, 0);
  EXPECT_EQ(comm_->CloseComm(id), 0);
}

// Why an open failed, as the end of the sentence a box shows, on real
// devices and paths.
TEST_F(CommPortTest, LastOpenErrorSaysWhyTheOpenFailed) {
  const std::string pid = std::to_string(getpid());
  char lockText[16];
  std::snprintf(lockText, sizeof lockText, "%10d\n", static_cast<int>(getpid()));
  WriteFile(profileDir_ + "/plain", "x");
  std::filesystem::create_directory(profileDir_ + "/folder");
  const std::string lockedLink = profileDir_ + "/locked-modem";
  ASSERT_EQ(symlink(slavePath_.c_str(), lockedLink.c_str()), 0);

  struct Case {
    const char* what;
    std::string device;
    std::function<void()> before;
    int code;
    std::string reason;
  };
  int holder = -1;
  const Case cases[] = {
      {"missing", profileDir_ + "/nothing-here", {}, IE_BADID, "no such device."},
      {"a plain file", profileDir_ + "/plain", {}, IE_BADID, "not a serial device."},
      {"a directory", profileDir_ + "/folder", {}, IE_BADID, "not a serial device."},
      {"held by a lock file", lockedLink, [&] { WriteFile(lockDir_ + "/LCK..locked-modem", lockText); },
       IE_OPEN, "in use by another program (lock file " + lockDir_ + "/LCK..locked-modem)."},
      {"held by another opener", slavePath_,
       [&] {
         holder = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
         ASSERT_GE(holder, 0);
         ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
       },
       IE_OPEN, "in use by another program."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPort(5, c.device);
    if (c.before) c.before();
    EXPECT_EQ(comm_->OpenComm(5, 1024, 256), c.code);
    EXPECT_EQ(comm_->LastOpenError(), c.reason);
    EXPECT_EQ(comm_->DevicePathOf(5), c.device);
    EXPECT_EQ(OpenFailureText(*comm_, 5), "COM5 is " + c.device + ": " + c.reason);
  }
  if (holder >= 0) close(holder);

  // Permission: a device this user may not open (as nobody when root).
  ASSERT_EQ(chmod(slavePath_.c_str(), 0), 0);
  std::string reason;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int code = RunInChild([&] {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    PollLoop loop;
    auto comm = MakeComm({}, &loop);
    int result = comm->OpenComm(2, 1024, 256) == IE_DEFAULT ? 0 : 1;
    std::string why = comm->LastOpenError();
    (void)!write(fds[1], why.data(), why.size());
    return result;
  });
  close(fds[1]);
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  if (n > 0) reason.assign(buf, static_cast<size_t>(n));
  ASSERT_EQ(chmod(slavePath_.c_str(), 0620), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reason, "permission denied. Your user must be in the group dialout.");
}

// A device of another ordinary user (their pseudo-terminal under a link in a
// shared directory) is refused; root's, our own, and one of a serial group
// are fine. Needs root, to give the device to a stand-in user of the test's
// own.
TEST_F(CommPortTest, ADeviceOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the device to another user";
  constexpr uid_t kOther = 23456;
  const group* dialout = getgrnam("dialout");
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    bool opens;
  };
  std::vector<Case> cases = {
      {"another user's", kOther, kOther, false},
      {"root's", 0, kOther, true},
  };
  if (dialout) cases.push_back({"another user's in group dialout", kOther, dialout->gr_gid, true});
  const std::string link = profileDir_ + "/modem";
  std::filesystem::create_symlink(slavePath_, link);
  SetPort(3, link);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chown(slavePath_.c_str(), c.uid, c.gid), 0);
    int id = comm_->OpenComm(3, 1024, 256);
    if (c.opens) {
      EXPECT_GE(id, 0) << comm_->LastOpenError();
      comm_->CloseComm(id);
      continue;
    }
    EXPECT_EQ(id, IE_DEFAULT);
    EXPECT_EQ(comm_->LastOpenError(), "owned by another user.");
    EXPECT_EQ(OpenFailureText(*comm_, 3), "COM3 is " + link + ": owned by another user.");
  }
  ASSERT_EQ(chown(slavePath_.c_str(), 0, 0), 0);
}

// The terminal the program was started from, by its own name or as
// /dev/tty, is no modem: it is refused before anything is written to it or
// its mode changed.
TEST_F(CommPortTest, TheControllingTerminalIsRefused) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int code = RunInChild([&] {
    close(fds[0]);
    if (setsid() < 0) return 10;
    if (ioctl(slave_, TIOCSCTTY, 0) != 0) return 11;
    PollLoop loop;
    SetPort(3, "/dev/tty");
    auto comm = MakeComm({}, &loop);
    std::string why;
    int result = 0;
    for (int com : {2, 3}) {
      int id = comm->OpenComm(com, 1024, 256);
      if (id >= 0) {
        comm->WriteComm(id, "ATZ\r", 4);
        result = 1;
      } else if (id != IE_DEFAULT) {
        result = 2;
      }
      why += comm->LastOpenError() + "|";
    }
    (void)!write(fds[1], why.data(), why.size());
    return result;
  });
  close(fds[1]);
  char buf[512];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ(code, 0);
  const std::string reason = "the terminal this program was started from, not a modem.";
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), reason + "|" + reason + "|");
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  char got[16];
  EXPECT_LE(read(master_, got, sizeof got), 0);
}

TEST_F(CommPortTest, OperationsOnNoPortDoNothing) {
  int closed = OpenPort();
  ASSERT_EQ(comm_->CloseComm(closed), 0);
  for (int id : {-1, closed, 7}) {
    SCOPED_TRACE(id);
    char buf[8];
    ComStat stat;
    stat.cbInQue = 99;
    EXPECT_LT(comm_->SetCommState(id, CallerIdDcb()), 0);
    EXPECT_EQ(comm_->GetCommError(id, &stat), 0);
    EXPECT_EQ(stat.cbInQue, 0);
    EXPECT_LT(comm_->FlushComm(id, kReceiveQueue), 0);
    EXPECT_EQ(comm_->ReadComm(id, buf, sizeof buf), 0);
    EXPECT_LT(comm_->WriteComm(id, "ATZ\r", 4), 0);
    EXPECT_LT(comm_->EscapeCommFunction(id, SETDTR), 0);
    EXPECT_EQ(comm_->SetCommEventMask(id, EV_RXFLAG), 0);
    EXPECT_EQ(comm_->GetCommEventMask(id, EV_RXFLAG), 0);
    EXPECT_EQ(comm_->EnableCommNotification(id, true), 0);
    EXPECT_LT(comm_->CloseComm(id), 0);
  }
  char buf[8];
  EXPECT_EQ(read(master_, buf, sizeof buf), -1);  // nothing reached the modem
}

TEST_F(CommPortTest, SecondOpenerInThisProcessGetsIeOpenUntilClosed) {
  int id = OpenPort();
  EXPECT_EQ(comm_->OpenComm(2, 1024, 256), IE_OPEN);
  auto other = MakeComm({});
  EXPECT_EQ(other->OpenComm(2, 150, 150), IE_OPEN);

  ASSERT_EQ(comm_->CloseComm(id), 0);
  int again = other->OpenComm(2, 150, 150);
  EXPECT_GE(again, 0);
  EXPECT_EQ(other->CloseComm(again), 0);
}

TEST_F(CommPortTest, OtherProcessGetsIeOpen) {
  int id = OpenPort();
  int code = RunInChild([&] {
    PollLoop loop;
    auto comm = MakeComm({}, &loop);
    return comm->OpenComm(2, 1024, 256) == IE_OPEN ? 0 : 1;
  });
  EXPECT_EQ(code, 0);

  // Exclusive mode on its own keeps out an ordinary user's program that does
  // not flock: its plain open is refused. (Root passes it; the flock above is
  // what stops root.)
  ASSERT_EQ(chmod(slavePath_.c_str(), 0666), 0);
  std::string path = slavePath_;
  code = RunInChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return (fd < 0 && errno == EBUSY) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);

  // Closing lets the same ordinary user in again: exclusive mode went with us.
  ASSERT_EQ(comm_->CloseComm(id), 0);
  code = RunInChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(CommPortTest, DeviceLockedByAnotherOpenerGivesIeOpen) {
  int holder = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(comm_->OpenComm(2, 1024, 256), IE_OPEN);
  close(holder);
  int id = comm_->OpenComm(2, 1024, 256);
  EXPECT_GE(id, 0);
}

TEST_F(CommPortTest, UucpLockFileOfALiveProcessGivesIeOpen) {
  // The device by a name of its own, as /dev/modem would be: the lock is
  // looked for under both that name and the tty's.
  const std::string linkName = "modem";
  const std::string link = profileDir_ + "/" + linkName;
  ASSERT_EQ(symlink(slavePath_.c_str(), link.c_str()), 0);
  SetPort(2, link);

  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t live = fork();
  if (live == 0) {
    char c;
    close(gate[1]);
    (void)!read(gate[0], &c, 1);  // until the test closes its end
    _exit(0);
  }
  close(gate[0]);
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);

  char hdbLive[16], hdbDead[16];
  std::snprintf(hdbLive, sizeof hdbLive, "%10d\n", static_cast<int>(live));
  std::snprintf(hdbDead, sizeof hdbDead, "%10d\n", static_cast<int>(dead));
  int binaryPid = static_cast<int>(live);
  struct Case {
    std::string content;
    bool held;
  };
  const Case cases[] = {
      {hdbLive, true},  {std::string(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid), true},
      {hdbDead, false}, {"not a pid\n", false},
      {"", false},
  };
  const std::string ttyName = std::filesystem::path(slavePath_).filename().string();
  for (const std::string& name : {linkName, ttyName}) {
    std::string lock = lockDir_ + "/LCK.." + name;
    for (const Case& c : cases) {
      SCOPED_TRACE(lock + " holding \"" + c.content + "\"");
      WriteFile(lock, c.content);
      int id = comm_->OpenComm(2, 1024, 256);
      std::filesystem::remove(lock);
      if (c.held) {
        EXPECT_EQ(id, IE_OPEN);
      } else {
        EXPECT_GE(id, 0);
        comm_->CloseComm(id);
      }
    }
  }
  close(gate[1]);
  waitpid(live, nullptr, 0);
}

// Anyone may plant a file under a lock's name in the shared lock directory.
// Only a regular file is a lock: a FIFO (whose open would wait for a writer
// for good), a directory, a device or a link is no lock, and the port opens;
// a real lock beside such a thing still holds. Each open runs in a child
// that an alarm ends, so a hang fails the case instead of the whole run.
TEST_F(CommPortTest, WhatIsPlantedAsALockFileNeverHangsAndIsNoLock) {
  const std::string ttyName = std::filesystem::path(slavePath_).filename().string();
  const std::string lock = lockDir_ + "/LCK.." + ttyName;
  const std::string target = profileDir_ + "/real-lock";
  char livePid[16];
  std::snprintf(livePid, sizeof livePid, "%10d\n", static_cast<int>(getpid()));
  WriteFile(target, livePid);

  struct Case {
    const char* what;
    std::function<void()> plant;
    bool held;
  };
  int writer = -1;
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }, false},
      {"a FIFO with a writer that never writes",
       [&] {
         ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
         // Held open for writing by the test, so an open for reading would
         // not wait but a read would.
         writer = open(lock.c_str(), O_RDWR | O_NONBLOCK);
         ASSERT_GE(writer, 0);
       },
       false},
      {"a directory", [&] { ASSERT_TRUE(std::filesystem::create_directory(lock)); }, false},
      {"a link to a terminal", [&] { ASSERT_EQ(symlink(slavePath_.c_str(), lock.c_str()), 0); }, false},
      {"a device (a copy of /dev/null, where this user may make one)",
       [&] {
         if (mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) WriteFile(lock, "");
       },
       false},
      {"a link to a FIFO",
       [&] {
         const std::string fifo = profileDir_ + "/fifo";
         ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
         ASSERT_EQ(symlink(fifo.c_str(), lock.c_str()), 0);
       },
       false},
      {"a link to a lock of a live process", [&] { ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0); },
       false},
      {"a regular lock of a live process", [&] { WriteFile(lock, livePid); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(lock);
    std::filesystem::remove(profileDir_ + "/fifo");
    c.plant();
    const int expected = c.held ? 1 : 0;
    int code = RunInChild([&] {
      alarm(5);
      PollLoop loop;
      auto comm = MakeComm({}, &loop);
      int id = comm->OpenComm(2, 1024, 256);
      if (id >= 0) return 0;
      return id == IE_OPEN ? 1 : 3;
    });
    EXPECT_EQ(code, expected) << (code == -1 ? "the open hung" : "");
    if (writer >= 0) close(writer);
    writer = -1;
  }
  std::filesystem::remove_all(lock);
}

TEST_F(CommPortTest, SetCommStateAppliesTheBlock) {
  struct Case {
    const char* mode;
    bool cts;
    bool inX;
    speed_t speed;
    tcflag_t parity;  // PARODD|CMSPAR bits expected
    bool twoStop;
  };
  // A pseudo-terminal forces 8 data bits and clears PARENB whatever it is
  // told, so data bits and parity on/off cannot be seen here; which parity
  // (odd, mark, space) still can.
  const Case cases[] = {
      {"COM2:2400,n,8,1", false, false, B2400, 0, false},
      {"COM2:1200,e,7,2", false, false, B1200, 0, true},
      {"COM2:9600,o,8,1", true, false, B9600, PARODD, false},
      {"COM2:300,m,7,1", false, true, B300, PARODD | CMSPAR, false},
      {"COM2:19200,s,6,1", false, false, B19200, CMSPAR, false},
  };
  int id = comm_->OpenComm(2, 1024, 256);
  ASSERT_GE(id, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Dcb dcb;
    ASSERT_EQ(BuildCommDCB(c.mode, dcb), 0);
    dcb.fOutxCtsFlow = c.cts;
    dcb.fInX = c.inX;
    ASSERT_EQ(comm_->SetCommState(id, dcb), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.cts);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.inX);
    EXPECT_EQ(t.c_iflag & IXON, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), CLOCAL | CREAD | HUPCL);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | ISTRIP), 0u);
  }

  Dcb bad = CallerIdDcb();
  bad.baudRate = 2401;
  EXPECT_LT(comm_->SetCommState(id, bad), 0);
  bad = CallerIdDcb();
  bad.byteSize = 9;
  EXPECT_LT(comm_->SetCommState(id, bad), 0);
  bad = CallerIdDcb();
  bad.stopBits = 3;
  EXPECT_LT(comm_->SetCommState(id, bad), 0);

  // No modem lines on a pseudo-terminal: raising DTR quietly does nothing.
  EXPECT_EQ(comm_->EscapeCommFunction(id, SETDTR), 0);
}

TEST_F(CommPortTest, ReadTakesWhatArrivedWithoutWaiting) {
  int id = OpenPort();
  char buf[16];
  EXPECT_EQ(comm_->ReadComm(id, buf, sizeof buf), 0);

  ModemSends("RING\r\n");
  ASSERT_TRUE(WaitInQueue(id, 6));
  ASSERT_EQ(comm_->ReadComm(id, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "RING");
  ASSERT_EQ(comm_->ReadComm(id, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "\r\n");
  EXPECT_EQ(comm_->ReadComm(id, buf, sizeof buf), 0);
}

// A read takes what the device holds even when the loop has not run since it
// arrived (a timer's read in the same loop pass as the bytes). Line feeds so
// taken notify as if the loop had read them: once each, never twice.
TEST_F(CommPortTest, ReadTakesWhatTheDeviceHoldsBeforeTheLoopRuns) {
  struct Case {
    const char* what;
    bool listening;
    int inQueue;
    std::string text;
    std::string firstRead;
    size_t notifications;
  };
  const Case cases[] = {
      {"not listening", false, 1024, "ERROR\r\n", "ERROR\r\n", 0},
      {"listening", true, 1024, "RING\r\n", "RING\r\n", 1},
      {"more than the queue holds", true, 4, "ab\ncd\n", "ab\nc", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    notified_.clear();
    int id = c.listening ? Listen(c.inQueue) : OpenPort(c.inQueue);
    ModemSends(c.text);
    // Waits on the test's own descriptor of the same terminal; the loop does not run.
    pollfd ready{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, kWaitMs), 1);
    char buf[64];
    int n = comm_->ReadComm(id, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.firstRead);
    std::string got = c.firstRead;
    loop_.RunUntil(
        [&] {
          got += ReadAll(id);
          return got.size() >= c.text.size() && notified_.size() >= c.notifications;
        },
        kWaitMs);
    RunIdle();
    EXPECT_EQ(got, c.text);
    EXPECT_EQ(notified_, std::vector<int>(c.notifications, id));
    comm_->CloseComm(id);
  }
}

TEST_F(CommPortTest, InputQueueHoldsAtMostItsSizeAndTheRestFollows) {
  int id = OpenPort(1024);
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<char>(i * 7 % 256));  // every byte value
  ModemSends(sent);

  ASSERT_TRUE(WaitInQueue(id, 1024));
  // Full: the descriptor is no longer watched for reading, so nothing runs.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loop_.RunOnce(50), 0);
  EXPECT_EQ(Stat(id).cbInQue, 1024);

  std::string got;
  loop_.RunUntil(
      [&] {
        got += ReadAll(id);
        return got.size() >= sent.size();
      },
      kWaitMs);
  EXPECT_EQ(got, sent);
}

// Lines that come in together are one notification: at most one waits, and
// it tells of every line feed read before it runs. With a queue smaller than
// the text, each queue's worth that holds a line feed is told.
TEST_F(CommPortTest, OneNotificationPerBurstOfLines) {
  struct Case {
    int inQueue;
    std::string text;
    size_t notifications;
  };
  const Case cases[] = {
      {1024, "DATE = 0321\r\nTIME = 1405\r\nNMBR = 2125551234\r\n", 1},
      {4, "ab\ncd\nef\n", 3},  // "ab\nc", "d\nef", "\n"
      {1024, "\n\n\n\n\n", 1},
      {1024, "no line feed\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    notified_.clear();
    int id = Listen(c.inQueue);
    ModemSends(c.text);
    // All of it waits in the kernel before the loop runs, so the first read takes a whole burst.
    ASSERT_TRUE(KernelHolds(static_cast<int>(c.text.size())));
    std::string got;
    loop_.RunUntil(
        [&] {
          got += ReadAll(id);
          return got.size() >= c.text.size() && notified_.size() >= c.notifications;
        },
        kWaitMs);
    RunIdle();
    EXPECT_EQ(got, c.text);
    EXPECT_EQ(notified_, std::vector<int>(c.notifications, id));
    EXPECT_EQ(comm_->GetCommEventMask(id, EV_RXFLAG), c.notifications ? EV_RXFLAG : 0);
    EXPECT_EQ(comm_->GetCommEventMask(id, EV_RXFLAG), 0);  // read and cleared
    comm_->CloseComm(id);
  }
}

// An owner that reads less than what waits is told again while it keeps
// reading and line feeds it has not read remain: every block reaches it.
TEST_F(CommPortTest, AnOwnerReadingABlockAtATimeIsToldUntilNoLineIsLeft) {
  struct Case {
    int block;
    std::string text;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {5, "abcd\nefgh\nijkl\n", {"abcd\n", "efgh\n", "ijkl\n"}},
      {4, "ab\ncdefgh", {"ab\nc"}},  // no line feed left after the first block: the rest waits
      {3, "a\nbc\n", {"a\nb", "c\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> reads;
    int id = -1;
    comm_ = MakeComm(CommCallbacks{[&](int port) {
                                     char buf[16];
                                     int n = comm_->ReadComm(port, buf, c.block);
                                     reads.emplace_back(buf, static_cast<size_t>(std::max(n, 0)));
                                   },
                                   {}});
    id = Listen();
    ModemSends(c.text);
    ASSERT_TRUE(loop_.RunUntil(
        [&] { return Stat(id).cbInQue + reads.size() > 0 && reads.size() >= c.reads.size(); }, kWaitMs));
    RunIdle();
    EXPECT_EQ(reads, c.reads);
    comm_->CloseComm(id);
  }
}

// Reads that take all the kernel holds, twice in a row, start a rest: what
// comes meanwhile waits in the kernel until the rest ends, or until
// TakeInHeldInput takes it in and tells the owner before it returns.
TEST_F(CommPortTest, ARestingPortLeavesInputInTheKernelUntilTheRestEndsOrItIsTakenIn) {
  comm_->SetReadRestMs(60 * 1000);  // longer than the test: only TakeInHeldInput ends this one
  int id = Listen();
  ASSERT_TRUE(SendAndTell("DATE = 0321\r\n"));
  ASSERT_TRUE(SendAndTell("TIME = 1405\r\n"));
  std::string got = ReadAll(id);

  ModemSends("NMBR = 2125551234\r\n");
  ASSERT_TRUE(KernelHolds(19));
  RunIdle();
  EXPECT_EQ(notified_.size(), 2u);
  EXPECT_EQ(Stat(id).cbInQue, 0);
  comm_->TakeInHeldInput();
  EXPECT_EQ(notified_.size(), 3u);
  got += ReadAll(id);
  EXPECT_EQ(got, "DATE = 0321\r\nTIME = 1405\r\nNMBR = 2125551234\r\n");

  // A rest ends with its port: the same handle, opened again, reads at once.
  ModemSends("NAME = JOHN DOE\r\n");
  ASSERT_TRUE(KernelHolds(17));
  ASSERT_EQ(comm_->CloseComm(id), 0);
  ASSERT_EQ(Listen(), id);
  ASSERT_TRUE(loop_.RunUntil([&] { return notified_.size() == 4; }, kWaitMs));
  EXPECT_EQ(ReadAll(id), "NAME = JOHN DOE\r\n");
}

// Reads that each take all the kernel held start a rest only when they come
// less than a rest apart: lines that come slower (a Caller ID modem's, a tenth
// of a second apart) are each read the moment they arrive.
TEST_F(CommPortTest, OnlyReadsLessThanARestApartStartARest) {
  struct Case {
    int gapMs;  // between the two reads, on the port's clock
    bool rests;
  };
  std::chrono::steady_clock::time_point clock{};
  comm_->SetRestClock([&clock] { return clock; });
  comm_->SetReadRestMs(60 * 1000);  // longer than the test: a rest that starts holds the third line
  for (const Case& c : {Case{0, true}, Case{59999, true}, Case{60000, false}, Case{3600000, false}}) {
    SCOPED_TRACE(c.gapMs);
    notified_.clear();
    int id = Listen();
    ASSERT_TRUE(SendAndTell("DATE = 0321\r\n"));
    clock += std::chrono::milliseconds(c.gapMs);
    ASSERT_TRUE(SendAndTell("TIME = 1405\r\n"));
    std::string got = ReadAll(id);
    ModemSends("NMBR = 2125551234\r\n");
    if (c.rests) {
      ASSERT_TRUE(KernelHolds(19));
      RunIdle();
      EXPECT_EQ(notified_.size(), 2u);
      EXPECT_EQ(Stat(id).cbInQue, 0);
      comm_->TakeInHeldInput();
    } else {
      ASSERT_TRUE(loop_.RunUntil([&] { return notified_.size() == 3; }, kWaitMs));
    }
    EXPECT_EQ(notified_.size(), 3u);
    got += ReadAll(id);
    EXPECT_EQ(got, "DATE = 0321\r\nTIME = 1405\r\nNMBR = 2125551234\r\n");
    ASSERT_EQ(comm_->CloseComm(id), 0);
  }
}

// With the rest it has, a port reads every line of a slow stream: each is
// told, whether a read or a rest's end took it in.
TEST_F(CommPortTest, LinesThatComeDuringRestsAllReachTheOwner) {
  int id = Listen();
  std::string sent, got;
  for (int i = 0; i < 6; ++i) {
    const std::string line = "LINE " + std::to_string(i) + "\r\n";
    sent += line;
    ASSERT_TRUE(SendAndTell(line)) << line;
    got += ReadAll(id);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(notified_.size(), 6u);
}

TEST_F(CommPortTest, LineFeedsNotifyOnlyWhileNotificationIsOn) {
  int id = OpenPort();
  comm_->SetCommEventMask(id, EV_RXFLAG);
  ModemSends("OK\r\n");
  ASSERT_TRUE(WaitInQueue(id, 4));
  RunIdle();
  EXPECT_TRUE(notified_.empty());
  EXPECT_EQ(comm_->GetCommEventMask(id, EV_RXFLAG), EV_RXFLAG);  // recorded all the same

  ASSERT_NE(comm_->EnableCommNotification(id, true), 0);
  ModemSends("RING\r\n");
  ASSERT_TRUE(loop_.RunUntil([&] { return notified_.size() == 1; }, kWaitMs));
  ASSERT_NE(comm_->EnableCommNotification(id, false), 0);
  ModemSends("RING\r\n");
  ASSERT_TRUE(WaitInQueue(id, 14));
  RunIdle();
  EXPECT_EQ(notified_.size(), 1u);
}

// Text without a line feed is told only while the mask asks for every byte.
TEST_F(CommPortTest, EveryByteNotifiesWhileTheMaskAsksForIt) {
  int id = Listen();
  ModemSends("\rRING\r");
  ASSERT_TRUE(WaitInQueue(id, 6));
  RunIdle();
  EXPECT_TRUE(notified_.empty());
  EXPECT_EQ(ReadAll(id), "\rRING\r");

  comm_->SetCommEventMask(id, EV_RXFLAG | EV_RXCHAR);
  ModemSends("\rNMBR = 1234567890\r");
  ASSERT_TRUE(loop_.RunUntil([&] { return notified_.size() == 1; }, kWaitMs));
  EXPECT_EQ(ReadAll(id), "\rNMBR = 1234567890\r");
  EXPECT_EQ(comm_->GetCommEventMask(id, EV_RXFLAG | EV_RXCHAR), EV_RXCHAR);

  comm_->SetCommEventMask(id, EV_RXFLAG);
  ModemSends("\rNAME = JOHN DOE\r");
  ASSERT_TRUE(WaitInQueue(id, 17));
  RunIdle();
  EXPECT_EQ(notified_.size(), 1u);
}

TEST_F(CommPortTest, NotificationForAPortSinceClosedIsDropped) {
  int id = Listen();
  ModemSends("RING\r\n");
  // The line feed is in the queue and its notification posted, not yet run.
  ASSERT_TRUE(WaitInQueue(id, 6));
  ASSERT_EQ(comm_->CloseComm(id), 0);
  int reopened = Listen();
  ASSERT_EQ(reopened, id);  // the same handle, as a reset reopens it
  RunIdle();
  EXPECT_TRUE(notified_.empty());
}

TEST_F(CommPortTest, FlushEmptiesOurQueueAndTheKernels) {
  int id = OpenPort(16);
  ModemSends(std::string(100, 'x'));
  ASSERT_TRUE(WaitInQueue(id, 16));
  ASSERT_EQ(comm_->FlushComm(id, kReceiveQueue), 0);
  EXPECT_EQ(Stat(id).cbInQue, 0);

  ModemSends("Z");
  ASSERT_TRUE(WaitInQueue(id, 1));
  RunIdle();
  EXPECT_EQ(ReadAll(id), "Z");  // the 84 bytes the kernel held went too
}

// The transmit flush a call makes skips the kernel when nothing was written
// since the last one; a write in between is flushed from the kernel still.
// The modem's side of the pseudo-terminal, in packet mode, is told of every
// flush of the kernel's output queue.
TEST_F(CommPortTest, ATransmitFlushAfterAnEmptyOneStillEmptiesTheKernel) {
  int id = OpenPort();
  int on = 1;
  ASSERT_EQ(ioctl(master_, TIOCPKT, &on), 0);
  // The next packet at the modem's side: its first byte is TIOCPKT_DATA
  // (0) before data, or the flags of what happened.
  auto packet = [this](int waitMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return std::string();
    char buf[256];
    const ssize_t n = read(master_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  const std::string flushed(1, static_cast<char>(TIOCPKT_FLUSHWRITE));
  ASSERT_EQ(comm_->WriteComm(id, "ONE", 3), 3);
  EXPECT_EQ(packet(kWaitMs), std::string(1, '\0') + "ONE");
  ASSERT_EQ(comm_->FlushComm(id, kTransmitQueue), 0);
  EXPECT_EQ(packet(kWaitMs), flushed);
  ASSERT_EQ(comm_->FlushComm(id, kTransmitQueue), 0);
  EXPECT_EQ(packet(0), "") << "nothing written since the last flush";
  ASSERT_EQ(comm_->WriteComm(id, "TWO", 3), 3);
  EXPECT_EQ(packet(kWaitMs), std::string(1, '\0') + "TWO");
  ASSERT_EQ(comm_->FlushComm(id, kTransmitQueue), 0);
  EXPECT_EQ(packet(kWaitMs), flushed);
  on = 0;
  ioctl(master_, TIOCPKT, &on);
}

TEST_F(CommPortTest, XoffHoldsOutputAndShowsInTheStatus) {
  Dcb dcb = CallerIdDcb();
  dcb.fOutX = true;
  int id = OpenPort(1024, 256, dcb);
  EXPECT_EQ(Stat(id).status, 0);

  ModemSends("\x13");
  ASSERT_TRUE(loop_.RunUntil([&] { return Stat(id).status != 0; }, kWaitMs));
  ASSERT_EQ(comm_->WriteComm(id, "ATZ\r", 4), 4);
  EXPECT_EQ(Stat(id).cbOutQue, 4);
  ASSERT_EQ(comm_->FlushComm(id, kTransmitQueue), 0);
  EXPECT_EQ(Stat(id).cbOutQue, 0);

  ASSERT_EQ(comm_->WriteComm(id, "AT\r", 3), 3);
  ModemSends("\x11");
  EXPECT_EQ(ModemReceives(3), "AT\r");  // the flushed bytes never went out
  EXPECT_EQ(Stat(id).status, 0);
  EXPECT_EQ(ReadAll(id), "");  // XON and XOFF are not data here
}

TEST_F(CommPortTest, XoffIsPlainDataWithoutSoftwareFlowControl) {
  int id = OpenPort();
  ModemSends("\x13");
  ASSERT_TRUE(WaitInQueue(id, 1));
  EXPECT_EQ(Stat(id).status, 0);
  EXPECT_EQ(ReadAll(id), "\x13");
  ASSERT_EQ(comm_->WriteComm(id, "ATZ\r", 4), 4);
  EXPECT_EQ(ModemReceives(4), "ATZ\r");
}

TEST_F(CommPortTest, WriteQueuesWhatFitsAndReportsTheCut) {
  int id = OpenPort(1024, 256);
  std::string text(300, 'a');
  EXPECT_EQ(comm_->WriteComm(id, text.data(), static_cast<int>(text.size())), 256);
  EXPECT_NE(comm_->GetCommError(id, nullptr), 0);
  EXPECT_EQ(comm_->GetCommError(id, nullptr), 0);  // cleared by reading it
  EXPECT_EQ(ModemReceives(256), std::string(256, 'a'));
}

TEST_F(CommPortTest, CloseSendsWhatIsStillQueued) {
  int id = OpenPort(1024, 256);
  // Fill the kernel's side so that our own queue has to hold the command.
  ASSERT_EQ(fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK), 0);
  std::string filler(4096, 'f');
  size_t filled = 0;
  // The pty moves bytes on to the master side in the background, so it is
  // full only once it stays unwritable for a while.
  for (;;) {
    ssize_t n = write(slave_, filler.data(), filler.size());
    if (n > 0) {
      filled += static_cast<size_t>(n);
      continue;
    }
    pollfd p{slave_, POLLOUT, 0};
    if (poll(&p, 1, 200) == 0) break;
  }
  ASSERT_GT(filled, 0u);
  ASSERT_EQ(comm_->WriteComm(id, "ATH0\r\n", 6), 6);
  ASSERT_EQ(Stat(id).cbOutQue, 6);

  // The modem starts reading only once the close is under way.
  std::string got;
  std::thread modem([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < filled + 6 && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(comm_->CloseComm(id), 0);
  modem.join();
  ASSERT_EQ(got.size(), filled + 6);
  EXPECT_EQ(got.substr(filled), "ATH0\r\n");
}

TEST_F(CommPortTest, HangUpStopsWatchingAndTellsTheOwnerOnce) {
  int id = Listen();
  close(master_);
  master_ = -1;
  ASSERT_TRUE(loop_.RunUntil([&] { return !lost_.empty(); }, kWaitMs));

  // A dead descriptor is always "ready"; still watching it would spin, a
  // handler run in every round.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loop_.RunOnce(50), 0);
  EXPECT_EQ(lost_, std::vector<int>{id});

  // Still the owner's until it closes it; meanwhile nothing happens.
  char buf[8];
  EXPECT_LT(comm_->WriteComm(id, "ATZ\r", 4), 0);
  EXPECT_EQ(comm_->ReadComm(id, buf, sizeof buf), 0);
  EXPECT_LT(comm_->FlushComm(id, kReceiveQueue), 0);
  EXPECT_EQ(comm_->EnableCommNotification(id, true), 0);
  EXPECT_EQ(comm_->CloseComm(id), 0);
  EXPECT_LT(comm_->CloseComm(id), 0);
  RunIdle();
  EXPECT_EQ(lost_.size(), 1u);
}

TEST_F(CommPortTest, ASymlinkedDeviceIsFollowedAfreshAtEachOpen) {
  // udev's /dev/serial/by-id names are links that point at a new tty each
  // time the modem comes back; the lost port's name must lead to the new one.
  const std::string link = profileDir_ + "/modem";
  ASSERT_EQ(symlink(slavePath_.c_str(), link.c_str()), 0);
  SetPort(2, link);
  int id = OpenPort();
  ASSERT_GE(id, 0);
  close(master_);  // the first device goes away
  master_ = -1;
  ASSERT_TRUE(loop_.RunUntil([&] { return !lost_.empty(); }, kWaitMs));
  EXPECT_EQ(comm_->CloseComm(id), 0);

  int master2 = -1;
  int slave2 = -1;
  char name2[PATH_MAX] = {};
  ASSERT_EQ(openpty(&master2, &slave2, name2, nullptr, nullptr), 0);
  ASSERT_EQ(fcntl(master2, F_SETFL, fcntl(master2, F_GETFL) | O_NONBLOCK), 0);
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(name2, link.c_str()), 0);

  int again = OpenPort();
  ASSERT_GE(again, 0);
  ASSERT_EQ(comm_->WriteComm(again, "ATZ\r", 4), 4);
  std::string got;
  loop_.RunUntil(
      [&] {
        char buf[16];
        ssize_t n;
        while ((n = read(master2, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got.size() >= 4;
      },
      kWaitMs);
  EXPECT_EQ(got, "ATZ\r");
  EXPECT_EQ(comm_->CloseComm(again), 0);
  close(master2);
  close(slave2);
}

}  // namespace
}  // namespace tolvane
