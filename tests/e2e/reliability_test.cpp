// The built program, headless, against a modem that goes away and comes back
// on the same symlinked path, and against hostile input at the highest rate
// (line noise, a stream with no line feed at all): it finds the modem again,
// does not spin while it is away, keeps its memory bounded and still logs the
// next call. Bounds are wide: these are behaviour checks on a shared machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "support/harness.h"
#include "support/program_fixture.h"

namespace tolvane::e2e {
namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr const char* kCallLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
// The simulator keeps at most 256 KB of output waiting; hostile bursts are
// fed in pieces small enough that none of it is dropped.
constexpr long kPiece = 64 * 1024;
constexpr long kMaxAhead = 128 * 1024;

// A counter of /proc/PID/<file> given as "<key> <number>"; -1 when unreadable.
long long ProcCounter(pid_t pid, const std::string& file, const std::string& key) {
  auto text = ReadFile("/proc/" + std::to_string(pid) + "/" + file);
  if (!text) return -1;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}
long long BytesRead(pid_t pid) { return ProcCounter(pid, "io", "rchar:"); }
long long ResidentKb(pid_t pid) { return ProcCounter(pid, "status", "VmRSS:"); }

class ReliabilityTest : public ProgramFixture {
 protected:
  void StopAll() override {
    program.Kill();
    modem.Stop();
  }
  std::string Diagnostics() const override {
    return "--- program output:\n" + program.Output() + "\n--- modem received:\n" +
           modem.Received().substr(0, 4096) + "\n";
  }

  // The simulator on a link, unpaced, at 14:05 on 21 March, and the program
  // pointed at the link; returns once the program listens.
  void StartBoth() {
    simStartMs = NowMs();
    ASSERT_TRUE(modem.Start(home, {"--link", link, "--clock", "03211405", "--baud", "0"}));
    ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", link}}));
    ASSERT_TRUE(program.Start(home));
    AwaitSetUp(0);
  }

  // Waits for a reset and the set-up command at or after log entry from,
  // then until the answer has been checked and notification is on (2 s
  // after the set-up command, which the outside cannot see).
  void AwaitSetUp(size_t from) {
    auto atz = modem.WaitReceived("ATZ\r", kStartTimeoutMs, from);
    ASSERT_TRUE(atz) << "no reset reached the modem";
    auto setup = modem.WaitReceived("AT#CID=1\r", 15000, *atz);
    ASSERT_TRUE(setup) << "no set-up command reached the modem";
    const long long listeningBy = simStartMs + *modem.TimeOf("AT#CID=1\r", *atz) + 2000 + 1500;
    WaitFor([&] { return NowMs() >= listeningBy; }, 10000);
  }

  int CallsLogged() const {
    const std::string log = ReadCallLogIn(home);
    int n = 0;
    for (size_t at = log.find(kCallLine); at != std::string::npos; at = log.find(kCallLine, at + 1)) ++n;
    return n;
  }

  // Plays a call; whether it reached the call log.
  bool CallLogged() {
    const int before = CallsLogged();
    EXPECT_TRUE(modem.Command("call 1234567890 JOHN DOE"));
    return WaitFor([&] { return CallsLogged() == before + 1; }, 15000);
  }

  // Has the modem send total bytes of noise or garbage as fast as the
  // program takes them, and waits until the program has read them all;
  // the largest resident size seen on the way, in kB (-1 when it stalled).
  long long Flood(const std::string& kind, long total) {
    const long long readAtStart = BytesRead(program.pid());
    EXPECT_GE(readAtStart, 0) << "no /proc/PID/io";
    long long most = ResidentKb(program.pid());
    long sent = 0;
    auto readSince = [&] { return BytesRead(program.pid()) - readAtStart; };
    while (sent < total) {
      const long piece = std::min(kPiece, total - sent);
      const bool caughtUp = WaitFor(
          [&] {
            most = std::max(most, ResidentKb(program.pid()));
            return readSince() >= sent - kMaxAhead + piece;
          },
          20000);
      if (!caughtUp) {
        ADD_FAILURE() << "the program stopped reading after " << readSince() << " of " << sent << " bytes";
        return -1;
      }
      if (!modem.Command(kind + " " + std::to_string(piece))) return -1;
      sent += piece;
    }
    if (!WaitFor(
            [&] {
              most = std::max(most, ResidentKb(program.pid()));
              return readSince() >= total;
            },
            20000)) {
      ADD_FAILURE() << "the program stopped reading after " << readSince() << " of " << total << " bytes";
      return -1;
    }
    return most;
  }

  // Whether the simulator had to drop output anywhere (the flood was not
  // what the test meant to send).
  bool SimulatorDroppedOutput() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("sim-", 0) != 0 || entry.path().extension() != ".out") continue;
      if (ReadFile(entry.path().string()).value_or("").find("dropping output") != std::string::npos)
        return true;
    }
    return false;
  }

  std::string link = home + "/modem";
  ModemSim modem;
  Program program;
  long long simStartMs = 0;
};

TEST_F(ReliabilityTest, AnUnpluggedModemIsFoundAgainOnItsLinkWithoutSpinningMeanwhile) {
  StartBoth();
  auto holdsATty = [&] {
    for (const std::string& f : program.OpenFiles())
      if (f.rfind("/dev/pts/", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(holdsATty());

  ASSERT_TRUE(modem.Command("unplug"));
  // "Caller ID modem lost": the dead port is let go at once.
  ASSERT_TRUE(WaitFor([&] { return !holdsATty(); }, 10000)) << "the lost port is still held";
  ASSERT_TRUE(program.Running());

  // Away for 10 s: two quiet tries, and next to no processor time.
  const double cpuAtLoss = program.CpuSeconds();
  const long long backAt = NowMs() + 10000;
  WaitFor([&] { return NowMs() >= backAt || !program.Running(); }, 15000);
  const double cpuAway = program.CpuSeconds() - cpuAtLoss;
  RecordProperty("cpu_seconds_away", std::to_string(cpuAway));
  EXPECT_LT(cpuAway, 0.5);
  ASSERT_TRUE(program.Running());

  const size_t logBefore = modem.Log().size();
  ASSERT_TRUE(modem.Command("plug"));
  const long long pluggedAt = NowMs();
  // Within one retry period the normal opening and timed set-up run again.
  AwaitSetUp(logBefore);
  auto resetSimMs = modem.TimeOf("ATZ\r", logBefore);
  ASSERT_TRUE(resetSimMs);
  const long long resetAt = simStartMs + *resetSimMs;
  RecordProperty("plug_to_reset_ms", std::to_string(resetAt - pluggedAt));
  EXPECT_LE(resetAt - pluggedAt, 5000 + 3000);
  EXPECT_TRUE(holdsATty());

  EXPECT_TRUE(CallLogged()) << "the modem found again took no call";
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

TEST_F(ReliabilityTest, AMegabyteOfLineNoiseThenACallIsLogged) {
  StartBoth();
  const long long rssBefore = ResidentKb(program.pid());
  const long long most = Flood("noise", 1024 * 1024);
  ASSERT_GE(most, 0);
  RecordProperty("rss_growth_kb", std::to_string(most - rssBefore));
  EXPECT_LT(most - rssBefore, 50 * 1024);
  EXPECT_FALSE(SimulatorDroppedOutput());
  EXPECT_TRUE(CallLogged()) << "the call after the noise was not taken";
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

TEST_F(ReliabilityTest, AStreamWithoutLineFeedsKeepsMemoryBoundedAndTheNextCallIsLogged) {
  StartBoth();
  const long long rssBefore = ResidentKb(program.pid());
  // Without a line feed nothing ever says "a line came"; the program must
  // read on anyway, or it would be deaf to every later call.
  const long long most = Flood("garbage", 4 * 1024 * 1024);
  ASSERT_GE(most, 0);
  RecordProperty("rss_growth_kb", std::to_string(most - rssBefore));
  EXPECT_LT(most - rssBefore, 50 * 1024);
  EXPECT_FALSE(SimulatorDroppedOutput());
  EXPECT_TRUE(CallLogged()) << "the call after the stream was not taken";
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tolvane::e2e
