// The modem simulator as the program meets it: started as a child with pipes, its device opened like a
// serial port, its answers, calls, log and device changes checked. Every wait is on a condition (data
// on a descriptor, a child's exit) with a generous limit; timings are only ever checked as lower bounds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

constexpr int kWaitMs = 15000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads from fd into buf until done(buf) holds, fd hangs up or timeoutMs passes. Returns done(buf).
template <typename Done>
bool ReadUntil(int fd, std::string& buf, Done done, int timeoutMs = kWaitMs) {
  int64_t deadline = NowMs() + timeoutMs;
  while (!done(buf)) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    char tmp[4096];
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n > 0) {
      buf.append(tmp, size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return done(buf);
    }
  }
  return true;
}

bool ReadBytes(int fd, std::string& buf, size_t count) {
  return ReadUntil(fd, buf, [count](const std::string& b) { return b.size() >= count; });
}

bool ReadTo(int fd, std::string& buf, const std::string& needle) {
  return ReadUntil(fd, buf, [&](const std::string& b) { return b.find(needle) != std::string::npos; });
}

// The simulator as a child process: commands on its stdin, its stdout read line by line.
class Sim {
 public:
  explicit Sim(std::vector<std::string> args) {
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
    stdout_ = out[0];
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Sim() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
    if (pidfd_ >= 0) close(pidfd_);
  }

  // The next line on its stdout, without the newline; nullopt when none comes.
  std::optional<std::string> Line() {
    bool got =
        ReadUntil(stdout_, out_, [](const std::string& b) { return b.find('\n') != std::string::npos; });
    if (!got) return std::nullopt;
    size_t nl = out_.find('\n');
    std::string line = out_.substr(0, nl);
    out_.erase(0, nl + 1);
    return line;
  }
  // Everything up to end of file on its stdout.
  std::string AllOutput() {
    ReadUntil(stdout_, out_, [](const std::string&) { return false; });
    return std::exchange(out_, {});
  }

  void Command(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), ssize_t(text.size()));
  }
  void CloseStdin() {
    close(stdin_);
    stdin_ = -1;
  }

  // Waits for the child's exit; its exit code, or -1 for a signal, nullopt when it does not end.
  std::optional<int> Wait(int timeoutMs = kWaitMs) {
    if (!status_) {
      pollfd p{pidfd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
      int st = 0;
      waitpid(pid_, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return status_;
  }
  void Signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string out_;
  std::optional<int> status_;
};

// The device opened the way the program opens a serial port.
int OpenPort(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fd;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

void Put(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// A started simulator with its device open.
struct Rig {
  explicit Rig(std::vector<std::string> args) : sim(std::move(args)) {
    if (auto line = sim.Line()) path = *line;
    if (!path.empty()) fd = OpenPort(path);
  }
  ~Rig() {
    if (fd >= 0) close(fd);
  }
  // Sends bytes and returns exactly as many bytes of reply as expected holds.
  std::string Exchange(const std::string& bytes, const std::string& expected) {
    Put(fd, bytes);
    std::string reply;
    ReadBytes(fd, reply, expected.size());
    return reply;
  }
  Sim sim;
  std::string path;
  int fd = -1;
};

struct Step {
  const char* send;
  const char* reply;  // echo included, exactly
};

TEST(ModemSim, AnswersEchoesAndIgnoresNonCommands) {
  Rig rig({"--baud", "0"});
  ASSERT_GE(rig.fd, 0) << rig.path;
  const std::string tooLong = "AT" + std::string(300, 'X') + "\r";
  const Step steps[] = {
      {"ATZ\r", "ATZ\r\r\nOK\r\n"},
      {"AT\r", "AT\r\r\nOK\r\n"},
      {"ati\r", "ati\r\r\nTolvane modemsim 1.0\r\n\r\nOK\r\n"},
      {"AT#CID=1\r", "AT#CID=1\r\r\nOK\r\n"},
      {"AT+VCID=1\r", "AT+VCID=1\r\r\nOK\r\n"},
      {"AT#CC1\r", "AT#CC1\r\r\nOK\r\n"},
      {"AT-SCID=1\r", "AT-SCID=1\r\r\nOK\r\n"},
      {"ATS40.2=1\r", "ATS40.2=1\r\r\nOK\r\n"},
      {"ATS40.2?\r", "ATS40.2?\r\r\n001\r\n\r\nOK\r\n"},
      {"ATS7=45S7?\r", "ATS7=45S7?\r\r\n045\r\n\r\nOK\r\n"},
      {"ATH0\r", "ATH0\r\r\nOK\r\n"},
      {"AT&F&C1X4\r", "AT&F&C1X4\r\r\nOK\r\n"},
      // Text that is no command is echoed and gets no answer; the LF right after a CR is echoed too.
      {"hello\r\nAT\r", "hello\r\nAT\r\r\nOK\r\n"},
      {"AT\r\nAT\r\n", "AT\r\r\nOK\r\n\nAT\r\r\nOK\r\n\n"},
      // Echo off, and back on, by command and by reset.
      {"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT\r", "\r\nOK\r\n"},
      {"ATE1\r", "\r\nOK\r\n"},
      {"AT\r", "AT\r\r\nOK\r\n"},
      {"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"ATZ\r", "\r\nOK\r\n"},
      {"AT\r", "AT\r\r\nOK\r\n"},
      // Numeric answers, and a line too long for the modem.
      {"ATV0\r", "ATV0\r0\r"},
      {"ATV1\r", "ATV1\r\r\nOK\r\n"},
      {tooLong.c_str(), nullptr},
  };
  for (const Step& step : steps) {
    std::string send = step.send;
    std::string expected = step.reply ? step.reply : send + "\r\nERROR\r\n";
    EXPECT_EQ(rig.Exchange(send, expected), expected) << "sending " << send;
  }
}

TEST(ModemSim, ErrorOptionFailsCommandsByPrefixInAnyCase) {
  Rig rig({"--baud", "0", "--error", "AT#CID", "--error", "atdt"});
  ASSERT_GE(rig.fd, 0);
  const Step steps[] = {
      {"AT#CID=1\r", "AT#CID=1\r\r\nERROR\r\n"},
      {"at#cid=2\r", "at#cid=2\r\r\nERROR\r\n"},
      {"ATDT5551234;\r", "ATDT5551234;\r\r\nERROR\r\n"},
      {"AT+VCID=1\r", "AT+VCID=1\r\r\nOK\r\n"},
      {"ATZ\r", "ATZ\r\r\nOK\r\n"},
  };
  for (const Step& step : steps) EXPECT_EQ(rig.Exchange(step.send, step.reply), step.reply) << step.send;
}

TEST(ModemSim, DialAnswersAfterThePauseOfItsDigitsAndStopsOnACharacter) {
  Rig rig({"--baud", "0"});
  ASSERT_GE(rig.fd, 0);
  // The program's dial command: CR LF after the semicolon. Seven tone digits take 7 x 2 x 95 ms.
  int64_t start = NowMs();
  EXPECT_EQ(rig.Exchange("ATDT 5551234;\r\n", "ATDT 5551234;\r\n\r\nOK\r\n"), "ATDT 5551234;\r\n\r\nOK\r\n");
  EXPECT_GE(NowMs() - start, 1300);

  // A command typed while the modem dials stops the dialing first, then runs.
  std::string reply = rig.Exchange("ATDT5551234,,,,,,1234#;\r", "ATDT5551234,,,,,,1234#;\r");
  EXPECT_EQ(reply, "ATDT5551234,,,,,,1234#;\r");
  EXPECT_EQ(rig.Exchange("ATH0\r", "\r\nOK\r\nATH0\r\r\nOK\r\n"), "\r\nOK\r\nATH0\r\r\nOK\r\n");
}

TEST(ModemSim, CallIsPlayedAtTheLineRateWithItsLinesInOrder) {
  Rig rig({"--clock", "03211405"});
  ASSERT_GE(rig.fd, 0);
  const std::string ring = "\r\nRING\r\n";
  const std::string data = "\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 2125551234\r\nNAME = JOHN DOE\r\n\r\n";
  int64_t start = NowMs();
  rig.sim.Command("call 2125551234 JOHN DOE");
  std::string got;
  ASSERT_TRUE(ReadBytes(rig.fd, got, ring.size() + 1));
  int64_t dataStart = NowMs() - start;
  ASSERT_TRUE(ReadBytes(rig.fd, got, ring.size() + data.size()));
  int64_t dataEnd = NowMs() - start;
  ASSERT_TRUE(ReadBytes(rig.fd, got, 2 * ring.size() + data.size()));
  int64_t secondRing = NowMs() - start;
  EXPECT_EQ(got, ring + data + ring);

  // Lower bounds only (a busy machine only makes things later): the data half a second after the
  // ring, its last byte no sooner than its length at about 4.2 ms a character allows, and the next
  // ring about 6 s after the first.
  EXPECT_GE(dataStart, 450);
  EXPECT_GE(dataEnd, 450 + int64_t((data.size() - 1) * 4.1));
  EXPECT_GE(secondRing, 5500);
}

TEST(ModemSim, CallFormsAndTheClockCommand) {
  Rig rig({"--baud", "0", "--rings", "0", "--clock", "01020304"});
  ASSERT_GE(rig.fd, 0);
  struct Case {
    const char* command;
    const char* lines;  // after the RING, up to the blank line
  };
  const Case cases[] = {
      {"private", "\r\nDATE = 0102\r\nTIME = 0304\r\nNMBR = P\r\n\r\n"},
      {"unavailable", "\r\nDATE = 0102\r\nTIME = 0304\r\nNMBR = O\r\n\r\n"},
      {"numbers-only 5551234", "\r\nDATE = 0102\r\nTIME = 0304\r\nNMBR = 5551234\r\n\r\n"},
      {"call 3105559876   ACME  PLUMBING ",
       "\r\nDATE = 0102\r\nTIME = 0304\r\nNMBR = 3105559876\r\n"
       "NAME = ACME  PLUMBING\r\n\r\n"},
  };
  for (const Case& c : cases) {
    rig.sim.Command(c.command);
    std::string expected = std::string("\r\nRING\r\n") + c.lines;
    std::string got;
    ReadBytes(rig.fd, got, expected.size());
    EXPECT_EQ(got, expected) << c.command;
  }

  // Without a name a made-up one; the date and time as set by the clock command.
  rig.sim.Command("clock 12312359");
  rig.sim.Command("call 5551234");
  std::string got;
  ASSERT_TRUE(ReadUntil(rig.fd, got, [](const std::string& b) {
    size_t name = b.find("NAME = ");
    return name != std::string::npos && b.find("\r\n\r\n", name) != std::string::npos;
  }));
  const std::string head = "\r\nRING\r\n\r\nDATE = 1231\r\nTIME = 2359\r\nNMBR = 5551234\r\nNAME = ";
  ASSERT_EQ(got.substr(0, head.size()), head);
  EXPECT_GT(got.size(), head.size() + 4) << "a name, CR LF and the blank line";
  EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n");
}

TEST(ModemSim, RawTextNoiseAndGarbage) {
  Rig rig({"--baud", "0", "--seed", "7"});
  ASSERT_GE(rig.fd, 0);
  rig.sim.Command("send hello  world");
  std::string got;
  ReadBytes(rig.fd, got, 14);
  EXPECT_EQ(got, "hello  world\r\n");

  // Each burst is followed by a marker, so its exact length shows.
  for (bool lineFeeds : {false, true}) {
    rig.sim.Command(std::string(lineFeeds ? "noise" : "garbage") + " 3000");
    rig.sim.Command("send END");
    std::string burst;
    ASSERT_TRUE(ReadTo(rig.fd, burst, "END\r\n"));
    ASSERT_EQ(burst.size(), 3005u);
    burst.resize(3000);
    EXPECT_EQ(burst.find('\n') != std::string::npos, lineFeeds);
    EXPECT_NE(burst.find('\0'), std::string::npos);
    EXPECT_NE(burst.find('\r'), std::string::npos);
    EXPECT_TRUE(std::any_of(burst.begin(), burst.end(), [](char c) { return (unsigned char)c > 127; }));
  }
}

struct LogLine {
  long long ms;
  bool sent;
  std::string text;
};

std::vector<LogLine> ParseLog(const std::string& text) {
  std::vector<LogLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    LogLine l{std::stoll(line.substr(0, sp)), false, line.substr(sp + 1)};
    if (l.text.rfind("> ", 0) == 0) {
      l.sent = true;
      l.text.erase(0, 2);
    }
    lines.push_back(l);
  }
  return lines;
}

TEST(ModemSim, LogRecordsEveryReceivedChunkWithItsTime) {
  tolvane::test::TempDir tmp("modemsim-test");
  const std::string& dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  std::string logPath = dir + "/modem.log";
  int64_t before = NowMs();
  Rig rig({"--baud", "0", "--log", logPath, "--log-sent"});
  ASSERT_GE(rig.fd, 0);
  EXPECT_EQ(rig.Exchange("ATZ\r", "ATZ\r\r\nOK\r\n"), "ATZ\r\r\nOK\r\n");
  const std::string odd("\x01\xff\t\\x\r", 6);
  EXPECT_EQ(rig.Exchange(odd, odd), odd);
  EXPECT_EQ(rig.Exchange(">AT\r", ">AT\r"), ">AT\r");  // no command: echoed only
  int64_t elapsed = NowMs() - before;

  // The echo of a chunk comes after its log line is written, so the file is complete here.
  auto lines = ParseLog(tolvane::test::ReadFileOrEmpty(logPath));
  std::string received, sent;
  long long last = 0;
  for (auto& l : lines) {
    (l.sent ? sent : received) += l.text + "|";
    EXPECT_GE(l.ms, last);
    last = l.ms;
  }
  EXPECT_EQ(received, "ATZ\\r|\\x01\\xff\\t\\\\x\\r|\\x3eAT\\r|");
  EXPECT_NE(sent.find("ATZ\\r|\\r\\nOK\\r\\n|"), std::string::npos) << sent;
  EXPECT_LE(last, elapsed);
  unlink(logPath.c_str());
  rmdir(dir.c_str());
}

TEST(ModemSim, DeviceSurvivesTheProgramClosingAnExclusivePort) {
  Rig rig({"--baud", "0"});
  ASSERT_GE(rig.fd, 0);
  int other = OpenPort(rig.path);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(rig.fd, TIOCEXCL), 0);
  EXPECT_EQ(rig.Exchange("ATE0\r", "ATE0\r\r\nOK\r\n"), "ATE0\r\r\nOK\r\n");
  close(rig.fd);
  // The exclusive flag of a closed port must not outlive it, or a user who is not root could never
  // open the port again while the simulator holds the device.
  rig.sim.Command("send SYNC");
  std::string got;
  ASSERT_TRUE(ReadTo(other, got, "SYNC\r\n"));
  int exclusive = 1;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(other);

  // With nobody holding the port, output waits for the next opener, and the modem keeps its settings
  // (echo still off).
  rig.sim.Command("send WHILE CLOSED");
  rig.fd = OpenPort(rig.path);
  ASSERT_GE(rig.fd, 0) << strerror(errno);
  got.clear();
  ASSERT_TRUE(ReadTo(rig.fd, got, "WHILE CLOSED\r\n"));
  EXPECT_EQ(got, "WHILE CLOSED\r\n");
  EXPECT_EQ(rig.Exchange("AT\r", "\r\nOK\r\n"), "\r\nOK\r\n");
}

TEST(ModemSim, UnplugHangsUpAndPlugMakesANewDeviceBehindTheLink) {
  tolvane::test::TempDir tmp("modemsim-test");
  const std::string& dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  std::string link = dir + "/modem";
  ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);  // an old link is replaced
  Rig rig({"--baud", "0", "--link", link});
  ASSERT_GE(rig.fd, 0);
  char target[256] = {0};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), rig.path);

  rig.sim.Command("unplug");
  pollfd p{rig.fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link goes with the device";
  close(rig.fd);

  rig.sim.Command("plug");
  auto newPath = rig.sim.Line();
  ASSERT_TRUE(newPath);
  std::memset(target, 0, sizeof target);
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), *newPath);
  rig.fd = OpenPort(link);
  ASSERT_GE(rig.fd, 0);
  EXPECT_EQ(rig.Exchange("ATZ\r", "ATZ\r\r\nOK\r\n"), "ATZ\r\r\nOK\r\n");

  rig.sim.Signal(SIGTERM);
  EXPECT_EQ(rig.sim.Wait(), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "removed at exit";
  rmdir(dir.c_str());
}

TEST(ModemSim, KeepsRunningAfterStdinEndsUntilQuitOrSignal) {
  {
    Rig rig({"--baud", "0"});
    ASSERT_GE(rig.fd, 0);
    rig.sim.CloseStdin();
    EXPECT_EQ(rig.Exchange("AT\r", "AT\r\r\nOK\r\n"), "AT\r\r\nOK\r\n");
    rig.sim.Signal(SIGINT);
    EXPECT_EQ(rig.sim.Wait(), 0);
  }
  Rig rig({"--baud", "0"});
  rig.sim.Command("quit");
  EXPECT_EQ(rig.sim.Wait(), 0);
}

TEST(ModemSim, ScriptAndDemoCallsPlayByThemselves) {
  tolvane::test::TempDir tmp("modemsim-test");
  const std::string& dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  std::string script = dir + "/calls.txt";
  std::ofstream(script) << "# a comment\n\n0.2 call 5551234 JANE ROE\n0.9 send SCRIPTED\n";
  {
    Rig rig({"--baud", "0", "--rings", "0", "--script", script});
    ASSERT_GE(rig.fd, 0);
    std::string got;
    ASSERT_TRUE(ReadTo(rig.fd, got, "SCRIPTED\r\n"));
    EXPECT_NE(got.find("NMBR = 5551234\r\nNAME = JANE ROE\r\n\r\nSCRIPTED\r\n"), std::string::npos) << got;
  }
  {
    Rig rig({"--baud", "0", "--rings", "0", "--every", "1"});
    ASSERT_GE(rig.fd, 0);
    std::string got;
    ASSERT_TRUE(ReadTo(rig.fd, got, "NMBR = 5551234\r\nNAME = MARY SMITH\r\n\r\n"));
    EXPECT_EQ(got.find("\r\nRING\r\n"), 0u);
    EXPECT_NE(got.find("NMBR = 2125551234\r\nNAME = JOHN DOE\r\n"), std::string::npos);
  }
  unlink(script.c_str());
  rmdir(dir.c_str());
}

TEST(ModemSim, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, 0},       {{"--bogus"}, 2}, {{"--clock", "13011200"}, 2},
      {{"--every", "0"}, 2}, {{"--baud"}, 2},  {{"--script", "/nonexistent/calls.txt"}, 1},
  };
  for (const Case& c : cases) {
    Sim sim(c.args);
    std::string out = sim.AllOutput();
    EXPECT_EQ(sim.Wait(), c.status) << c.args[0];
    if (c.status == 0) {
      EXPECT_NE(out.find("Usage: tolvane-modemsim"), std::string::npos);
    }
  }
}

}  // namespace
