// The Caller ID modem control over the real port layer, against the modem simulator on its
// pseudo-terminal: the reset at open, the set-up command when timer 4 fires, "Modem Ready" after
// timer 5, a played call parsed line by line into a ready call, and the device going away. The window
// timers run on the virtual clock of the shared fakes and are fired from the test once the simulator
// has seen what should come before; the port is fed by a PollLoop, as the Qt loop would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "callerid/modem_control.h"
#include "platform/poll_loop.h"
#include "platform/posix_comm.h"
#include "support/fakes.h"
#include "window/app.h"
#include "window/call_cycle.h"

namespace tolvane {
namespace {

constexpr int kWaitMs = 20000;

// The simulator as a child: commands on its stdin, the device path from its first line of output.
class SimChild {
 public:
  explicit SimChild(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      std::string bin = TOLVANE_BINARY_DIR "/tolvane-modemsim";
      std::vector<char*> argv{bin.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, kWaitMs) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    path_ = line;
  }
  ~SimChild() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& path() const { return path_; }
  void Command(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), ssize_t(text.size()));
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string path_;
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every byte the simulator received, from its log ("<ms> <escaped>" lines; sent lines are not logged
// without --log-sent), unescaped.
std::string Received(const std::string& logPath) {
  std::string out;
  std::istringstream in(ReadWholeFile(logPath));
  std::string line;
  while (std::getline(in, line)) {
    std::string text = line.substr(line.find(' ') + 1);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        out += text[i];
        continue;
      }
      char e = text[++i];
      if (e == 'r')
        out += '\r';
      else if (e == 'n')
        out += '\n';
      else if (e == 't')
        out += '\t';
      else if (e == 'x' && i + 2 < text.size()) {
        out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else
        out += e;
    }
  }
  return out;
}

// A call field up to the end of its line.
std::string Line(const std::string& value) { return value.substr(0, value.find_first_of("\r\n")); }

class ModemIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/modem-integration-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    logPath_ = dir_ + "/modem.log";
    // The Caller ID port COM2 is the simulator's link, named in [Ports] as a user would.
    std::ofstream(dir_ + "/TOLVANE.INI") << "[Ports]\r\nCOM2=" << dir_ << "/modem\r\n";

    comm_.emplace(
        loop_, dir_,
        CommCallbacks{[this](int) { OnCommNotify(*app_); }, [this](int id) { OnCommLost(*app_, id); }});
    app_.emplace(*comm_, timers_, screen_, programs_);
    app_->profileDir = dir_;
    app_->settings.CallerIDPort = 2;
    app_->settings.DeluxeCallerID = true;
    timers_.onTick = [this](int id) { OnTimer(*app_, id); };
  }

  void TearDown() override {
    if (app_ && app_->callerIdPort >= 0) comm_->CloseComm(app_->callerIdPort);
    app_.reset();
    comm_.reset();
    sim_.reset();
    unlink(logPath_.c_str());
    unlink((dir_ + "/TOLVANE.INI").c_str());
    rmdir(dir_.c_str());
  }

  // The simulator behind the link COM2 names, logging what it receives.
  bool StartSim(std::vector<std::string> args) {
    for (const char* a : {"--log", logPath_.c_str(), "--link"}) args.push_back(a);
    args.push_back(dir_ + "/modem");
    sim_.emplace(args);
    return !sim_->path().empty();
  }

  // Runs the port's loop until the simulator has received text (everything so far ends with it).
  bool UntilReceived(const std::string& text) {
    return loop_.RunUntil(
        [&] {
          std::string all = Received(logPath_);
          return all.size() >= text.size() && all.compare(all.size() - text.size(), text.size(), text) == 0;
        },
        kWaitMs);
  }
  // Runs the loop until count bytes wait in the port's input queue.
  bool UntilQueued(int count) {
    return loop_.RunUntil(
        [&] {
          ComStat stat;
          comm_->GetCommError(app_->callerIdPort, &stat);
          return stat.cbInQue >= count;
        },
        kWaitMs);
  }

  std::string dir_;
  std::string logPath_;
  std::optional<SimChild> sim_;
  PollLoop loop_;
  test::FakeTimers timers_;
  test::FakeScreen screen_;
  test::FakePrograms programs_;
  std::optional<PosixComm> comm_;
  std::optional<App> app_;
};

TEST_F(ModemIntegration, SetsUpTheModemAndTakesACall) {
  ASSERT_TRUE(StartSim({"--clock", "03211405"}));
  App& app = *app_;
  app.callerIdPort = OpenCallerIdPort(app);
  ASSERT_GE(app.callerIdPort, 0);
  EXPECT_TRUE(screen_.boxes.empty());

  // The reset goes out at once; the modem echoes it and answers.
  ASSERT_TRUE(UntilReceived("ATZ\r"));
  EXPECT_EQ(Received(logPath_), "ATZ\r");
  ASSERT_TRUE(UntilQueued(int(std::string("ATZ\r\r\nOK\r\n").size())));

  // Timer 4, 3 s after the open: the set-up command (the reset's answer flushed before it).
  timers_.Advance(kModemResetWaitMs);
  EXPECT_EQ(timers_.FiredAt(kTimerModemReset), std::vector<uint64_t>{3000});
  ASSERT_TRUE(UntilReceived("AT#CID=1\r"));
  EXPECT_EQ(Received(logPath_), "ATZ\rAT#CID=1\r");
  const std::string answer = "AT#CID=1\r\r\nOK\r\n";
  ASSERT_TRUE(UntilQueued(int(answer.size())));

  // Timer 5, 2 s later: the echo and OK hold no "ER".
  timers_.Advance(kModemAnswerWaitMs);
  EXPECT_EQ(timers_.FiredAt(kTimerModemAnswer), std::vector<uint64_t>{5000});
  EXPECT_EQ(screen_.lines, (std::vector<std::string>{"Setting Up Modem...", "Modem Ready"}));
  EXPECT_TRUE(screen_.boxes.empty());
  EXPECT_EQ(screen_.State(), kStateSetup);

  // A call, at 2400 baud: each line feed is one notification and one block for the parser.
  sim_->Command("call 2125551234 JOHN DOE");
  ASSERT_TRUE(loop_.RunUntil([&] { return screen_.State() == kStateRinging; }, kWaitMs));
  EXPECT_EQ(app.call.callReady, 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return app.call.callReady == 1; }, kWaitMs));
  EXPECT_EQ(Line(app.call.date), "0321");
  EXPECT_EQ(Line(app.call.time), "1405");
  EXPECT_EQ(Line(app.call.number), "2125551234");
  EXPECT_EQ(Line(app.call.name), "JOHN DOE");

  // The device goes away: the owner hears of it once.
  sim_->Command("unplug");
  ASSERT_TRUE(loop_.RunUntil([&] { return screen_.CountLines("Caller ID modem lost") == 1; }, kWaitMs));
  EXPECT_EQ(screen_.State(), kStateSetup);
}

TEST_F(ModemIntegration, RejectedSetUpCommandIsAModemError) {
  ASSERT_TRUE(StartSim({"--error", "AT#CID"}));
  App& app = *app_;
  app.callerIdPort = OpenCallerIdPort(app);
  ASSERT_GE(app.callerIdPort, 0);
  ASSERT_TRUE(UntilReceived("ATZ\r"));
  // The whole answer to the reset first: the set-up's flush must not leave half of it behind.
  ASSERT_TRUE(UntilQueued(int(std::string("ATZ\r\r\nOK\r\n").size())));
  timers_.Advance(kModemResetWaitMs);
  ASSERT_TRUE(UntilReceived("AT#CID=1\r"));
  ASSERT_TRUE(UntilQueued(int(std::string("AT#CID=1\r\r\nERROR\r\n").size())));
  timers_.Advance(kModemAnswerWaitMs);
  EXPECT_EQ(screen_.lines,
            (std::vector<std::string>{"Setting Up Modem...", "Modem Error (setting up for Caller ID)."}));
}

}  // namespace
}  // namespace tolvane
