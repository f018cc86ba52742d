// Hostile input on a real pseudo-terminal: lines longer than the input queue,
// a stream with no line feed at all, every byte value, and a flood of line
// feeds. The port must keep its queue bounded, keep telling its owner so the
// owner keeps reading, and never have more than one notification waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/comm.h"
#include "platform/poll_loop.h"
#include "platform/posix_comm.h"
#include "support/files.h"
#include "support/random_bytes.h"

namespace tolvane {
namespace {

// Generous: the machines running these are shared and noisy.
constexpr int kWaitMs = 20000;
constexpr int kQueue = 1024;
// What the Caller ID modem's owner reads per notification.
constexpr int kOwnerRead = 1024;

// Descriptors go to a PollLoop; posted work waits here until the test runs
// it, so a test can let the port read while notifications are outstanding.
class HeldPostLoop final : public EventLoop {
 public:
  void WatchFd(int fd, bool read, bool write, FdHandler handler) override {
    fds.WatchFd(fd, read, write, std::move(handler));
  }
  void SetFdEvents(int fd, bool read, bool write) override { fds.SetFdEvents(fd, read, write); }
  void UnwatchFd(int fd) override { fds.UnwatchFd(fd); }
  void Post(std::function<void()> fn) override { held.push_back(std::move(fn)); }
  void PostAfter(int delayMs, std::function<void()> fn) override { fds.PostAfter(delayMs, std::move(fn)); }
  // Runs the posted work waiting now (not what it posts in turn).
  size_t RunHeld() {
    std::deque<std::function<void()>> now;
    now.swap(held);
    for (auto& fn : now) fn();
    return now.size();
  }

  PollLoop fds;
  std::deque<std::function<void()>> held;
};

class CommFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(profileDir_.empty());
    char name[PATH_MAX] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
    const std::string device = name;
    comm_ = std::make_unique<PosixComm>(
        loop_, [device](int comNumber) { return comNumber == 2 ? device : std::string(); },
        CommCallbacks{[this](int id) { OnNotify(id); }, [](int) {}}, std::vector<std::string>{profileDir_});
  }

  void TearDown() override {
    comm_.reset();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Open as the Caller ID port is: line feed as event character, notification on.
  int Listen() {
    int id = comm_->OpenComm(2, kQueue, 256);
    EXPECT_GE(id, 0);
    Dcb dcb;
    EXPECT_EQ(BuildCommDCB("COM2:2400,n,8,1", dcb), 0);
    dcb.fChEvt = true;
    dcb.evtChar = '\n';
    EXPECT_EQ(comm_->SetCommState(id, dcb), 0);
    comm_->SetCommEventMask(id, EV_RXFLAG);
    EXPECT_NE(comm_->EnableCommNotification(id, true), 0);
    return id;
  }

  // The owner: reads one block per notification, as the modem control does.
  void OnNotify(int id) {
    ++notifications_;
    if (!readOnNotify_) return;
    char block[kOwnerRead];
    int n = comm_->ReadComm(id, block, kOwnerRead);
    if (n > 0) received_.append(block, static_cast<size_t>(n));
  }

  ComStat Stat(int id) {
    ComStat stat;
    comm_->GetCommError(id, &stat);
    return stat;
  }

  // Writes as much of pending_ as the pty takes now; true when all went.
  bool Feed() {
    while (fed_ < pending_.size()) {
      ssize_t n = write(master_, pending_.data() + fed_, pending_.size() - fed_);
      if (n > 0) {
        fed_ += static_cast<size_t>(n);
      } else {
        EXPECT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  // Runs the loop with the modem sending text as fast as the pty takes it,
  // posted work run each round, until done() or the wait runs out. The input
  // queue is checked every round.
  bool Pump(const std::string& text, const std::function<bool()>& done) {
    pending_ = text;
    fed_ = 0;
    return loop_.fds.RunUntil(
        [&] {
          Feed();
          loop_.RunHeld();
          EXPECT_LE(Stat(port_).cbInQue, kQueue);
          return done();
        },
        kWaitMs);
  }

  test::TempDir tmp_{"tolvane-flood"};
  std::string profileDir_ = tmp_.path();
  int master_ = -1;
  int slave_ = -1;
  HeldPostLoop loop_;
  std::unique_ptr<PosixComm> comm_;
  int port_ = -1;
  bool readOnNotify_ = true;
  size_t notifications_ = 0;
  std::string received_;
  std::string pending_;
  size_t fed_ = 0;
};

using test::RandomBytes;

TEST_F(CommFloodTest, TheOwnerKeepsReadingThroughInputWithoutLineFeedsAndTheNextLineArrives) {
  struct Case {
    const char* what;
    std::string before;
  };
  const Case cases[] = {
      {"exactly one queue without a line feed", std::string(kQueue, 'x')},
      {"a line far longer than the queue", std::string(20 * kQueue + 17, 'A')},
      {"every byte value but the line feed, NUL and above 127", RandomBytes(300 * 1024, false, 7)},
      {"noise with occasional line feeds", RandomBytes(300 * 1024, true, 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    received_.clear();
    notifications_ = 0;
    port_ = Listen();
    const std::string text = c.before + "\r\nRING\r\n";
    EXPECT_TRUE(Pump(text, [&] { return received_.size() >= text.size(); }))
        << "the owner stopped hearing the modem after " << received_.size() << " of " << text.size()
        << " bytes";
    // Nothing lost, nothing changed, nothing more.
    EXPECT_EQ(received_, text);
    EXPECT_EQ(comm_->CloseComm(port_), 0);
  }
}

TEST_F(CommFloodTest, AQueueThatFilledBeforeNotificationWasOnIsToldWhenItGoesOn) {
  port_ = comm_->OpenComm(2, kQueue, 256);
  ASSERT_GE(port_, 0);
  Dcb dcb;
  ASSERT_EQ(BuildCommDCB("COM2:2400,n,8,1", dcb), 0);
  dcb.fChEvt = true;
  dcb.evtChar = '\n';
  ASSERT_EQ(comm_->SetCommState(port_, dcb), 0);
  comm_->SetCommEventMask(port_, EV_RXFLAG);
  pending_ = std::string(3 * kQueue, 'z');
  fed_ = 0;
  ASSERT_TRUE(loop_.fds.RunUntil(
      [&] {
        Feed();
        return Stat(port_).cbInQue == kQueue;
      },
      kWaitMs));
  loop_.RunHeld();
  EXPECT_EQ(notifications_, 0u);

  ASSERT_NE(comm_->EnableCommNotification(port_, true), 0);
  loop_.RunHeld();
  EXPECT_EQ(notifications_, 1u);
  EXPECT_EQ(received_, std::string(kQueue, 'z'));
}

TEST_F(CommFloodTest, AFloodOfLineFeedsNeverHasMoreThanOneNotificationWaiting) {
  // The owner falls behind: the port reads the flood while its posted
  // notification has not run yet, and the test drains the queue itself.
  readOnNotify_ = false;
  port_ = Listen();
  const std::string flood(64 * kQueue, '\n');
  pending_ = flood;
  fed_ = 0;
  std::string drained;
  size_t mostWaiting = 0;
  loop_.fds.RunUntil(
      [&] {
        Feed();
        mostWaiting = std::max(mostWaiting, loop_.held.size());
        char buf[kOwnerRead];
        int n = comm_->ReadComm(port_, buf, sizeof buf);
        if (n > 0) drained.append(buf, static_cast<size_t>(n));
        return drained.size() >= flood.size();
      },
      kWaitMs);
  ASSERT_EQ(drained, flood);
  EXPECT_EQ(mostWaiting, 1u);

  // The one that waited still runs; from then on each burst of lines is told
  // again, and everything reaches the owner.
  EXPECT_EQ(loop_.RunHeld(), 1u);
  EXPECT_EQ(notifications_, 1u);
  notifications_ = 0;
  readOnNotify_ = true;
  received_.clear();
  const std::string lines = "DATE = 0321\r\nTIME = 1405\r\n";
  EXPECT_TRUE(Pump(lines, [&] { return received_.size() >= lines.size(); }));
  loop_.RunHeld();
  EXPECT_EQ(received_, lines);
  EXPECT_GE(notifications_, 1u);
  EXPECT_LE(notifications_, 2u);
}

}  // namespace
}  // namespace tolvane
