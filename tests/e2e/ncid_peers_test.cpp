// The built program against the NCID project's own programs, both started
// here from ../shared/peers/ncid (see its README): its server ncidd, built in
// a temporary copy, with a pseudo-terminal for its modem and a free loopback
// port; and its text client, `tclsh ncid.sh --no-gui`. Tolvane as a client of
// ncidd logs ncidd's calls and keeps its call log in the history once; the
// ncid client shows Tolvane's blocked call as the hung-up call it was, and
// Tolvane answers the client jobs as that client reads them. Nothing of the
// peers is copied into the project: they run beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/mqtt_broker.h"
#include "support/ncid_client.h"
#include "support/program_fixture.h"

namespace tolvane::e2e {
namespace {

using test::FreePort;
using test::NcidClient;

constexpr int kStartTimeoutMs = 20000;

// ../shared/peers/ncid beside the source tree (tests/data is TOLVANE_TEST_DATA).
std::string PeersDir() { return std::string(TOLVANE_TEST_DATA) + "/../../../shared/peers/ncid"; }

bool PeersThere() {
  struct stat st {};
  return ::stat((PeersDir() + "/server/ncidd.c").c_str(), &st) == 0;
}

// A child with its output in a file, stopped by its process id.
class Child {
 public:
  ~Child() { Stop(); }
  bool Start(const std::vector<std::string>& argv, const std::string& out, const std::string& cwd = "") {
    out_ = out;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Output() const { return ReadFile(out_).value_or(""); }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

class NcidPeersTest : public ProgramFixture {
 protected:
  // ncidd is built once for all the tests of the suite.
  static void SetUpTestSuite() {
    if (!PeersThere()) return;
    buildDir_ = MakeTempDir("tolvane-ncidd-");
    const std::string cmd = "cp -r '" + PeersDir() + "' '" + buildDir_ + "/' && make -C '" + buildDir_ +
                            "/ncid/server' local >'" + buildDir_ + "/build.log' 2>&1";
    if (std::system(cmd.c_str()) == 0) ncidd_ = buildDir_ + "/ncid/server/ncidd";
  }
  static void TearDownTestSuite() {
    if (!buildDir_.empty()) RemoveTree(buildDir_);
  }

  void SetUp() override {
    ProgramFixture::SetUp();
    if (!PeersThere()) GTEST_SKIP() << "no NCID peers at " << PeersDir() << " (the shared folder is absent)";
    ASSERT_FALSE(ncidd_.empty()) << "ncidd did not build: "
                                 << ReadFile(buildDir_ + "/build.log").value_or("");
  }
  void StopAll() override {
    ncidClient.Stop();
    ncidd.Stop();
    tolvane.Kill();
    callerId.Stop();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
  }
  std::string Diagnostics() const override {
    return "--- tolvane output:\n" + tolvane.Output() + "\n--- ncidd output:\n" + ncidd.Output() +
           "\n--- ncidd log:\n" + ReadFile(home + "/ncidd/ncidd.log").value_or("") + "\n--- ncid client:\n" +
           ncidClient.Output() + "\n";
  }

  // ncidd on a pseudo-terminal of ours, on port, with earlier calls in its
  // call log.
  void StartNcidd(int port, const std::string& earlierCalls = "") {
    const std::string d = home + "/ncidd";
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    char name[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    for (const char* f : {"ncidd.alias", "ncidd.blacklist", "ncidd.whitelist"})
      ASSERT_TRUE(WriteFile(d + "/" + f, ""));
    ASSERT_TRUE(WriteFile(d + "/cidcall.log", earlierCalls));
    const std::string conf =
        "set ttyport = " + std::string(name) + "\nset ttyclocal = 1\nset nomodem = 1\nset lockfile = " + d +
        "/LCK..modem\nset cidlog = " + d + "/cidcall.log\nset cidalias = " + d +
        "/ncidd.alias\nset blacklist = " + d + "/ncidd.blacklist\nset whitelist = " + d +
        "/ncidd.whitelist\nset pidfile = " + d + "/ncidd.pid\nset port = " + std::to_string(port) +
        "\nsend cidlog\nsend cidinfo\n";
    ASSERT_TRUE(WriteFile(d + "/ncidd.conf", conf));
    ASSERT_TRUE(ncidd.Start({ncidd_, "-D", "-C", d + "/ncidd.conf", "-L", d + "/ncidd.log"}, d + "/out.txt"));
    // Its log says when it listens. (A probe connection would not do: a
    // client that goes before its start-up is over costs ncidd the next.)
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(d + "/ncidd.log").value_or("").find("End of startup") != std::string::npos; },
        kStartTimeoutMs))
        << "ncidd does not listen";
  }
  // What a Caller ID modem sends for a call, on ncidd's pseudo-terminal.
  void RingAtNcidd(const std::string& number, const std::string& name) {
    const std::string text = "RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = " + number +
                             "\r\nNAME = " + name + "\r\n\r\nRING\r\n";
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Rows of the program's history with number.
  int HistoryRows(const std::string& number) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((StateDirIn(home) + "/calls.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      sqlite3_close(db);
      return -1;
    }
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM calls WHERE number = ?1", -1, &st, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(st, 1, number.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  Child ncidd;
  Child ncidClient;
  Program tolvane;
  ModemSim callerId;
  int master_ = -1;
  int slave_ = -1;
  static inline std::string buildDir_;
  static inline std::string ncidd_;
};

TEST_F(NcidPeersTest, TolvaneAsAClientOfNciddLogsItsCalls) {
  const int port = FreePort();
  StartNcidd(port, "CID: *DATE*03202026*TIME*0900*LINE*-*NMBR*5551110001*MESG*NONE*NAME*EARLIER CALL*\n");
  ASSERT_TRUE(WriteProfile(home, {{"Paging", "0"}}, {}));
  {
    std::ofstream ini(ProfileDirIn(home) + "/TOLVANE.INI", std::ios::app | std::ios::binary);
    ini << "[Client]\r\nServer=127.0.0.1:" << port << "\r\n";
  }
  ASSERT_TRUE(tolvane.StartService(home));
  const std::string connected = "Taking calls from the NCID server 127.0.0.1:" + std::to_string(port) + ".";
  ASSERT_TRUE(
      WaitFor([&] { return tolvane.Output().find(connected) != std::string::npos; }, kStartTimeoutMs));
  // The server's log went to the history, and to nothing else.
  ASSERT_TRUE(WaitFor([&] { return HistoryRows("5551110001") == 1; }, 10000));
  EXPECT_EQ(ReadCallLogIn(home), "");

  RingAtNcidd("4075551212", "JOHN DOE");
  ASSERT_TRUE(WaitFor(
      [&] { return ReadCallLogIn(home).find("(407) 555-1212  JOHN DOE") != std::string::npos; }, 10000));
  EXPECT_EQ(ReadCallLogIn(home), "Call: 03/21  02:05 pm  (407) 555-1212  JOHN DOE\r\n");
  EXPECT_NE(tolvane.Output().find("Call: 03/21  02:05 pm  (407) 555-1212  JOHN DOE"), std::string::npos);
  // No modem was opened: the program took no Caller ID port.
  EXPECT_EQ(tolvane.Output().find("CallerID port"), std::string::npos);
  EXPECT_EQ(tolvane.Stop(), 0);

  // Connected again, the log holds both calls: neither is stored twice.
  ASSERT_TRUE(tolvane.StartService(home));
  ASSERT_TRUE(
      WaitFor([&] { return tolvane.Output().find(connected) != std::string::npos; }, kStartTimeoutMs));
  WaitFor([] { return false; }, 1000);
  EXPECT_EQ(tolvane.Stop(), 0);
  EXPECT_EQ(HistoryRows("5551110001"), 1);
  EXPECT_EQ(HistoryRows("4075551212"), 1);
}

TEST_F(NcidPeersTest, TheNcidClientShowsABlockedCallAndGetsItsInfo) {
  ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"}));
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  const int port = FreePort();
  {
    std::ofstream ini(ProfileDirIn(home) + "/TOLVANE.INI", std::ios::app | std::ios::binary);
    ini << "[Network]\r\nNcidServer=TRUE\r\nNcidPort=" << port
        << "\r\n[Block]\r\n8005550123\r\nBlockHoldMs=100\r\n";
  }
  ASSERT_TRUE(tolvane.StartService(home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs));
  NcidClient probe;
  ASSERT_TRUE(WaitFor([&] { return probe.Connect(port); }, kStartTimeoutMs));
  ASSERT_TRUE(ncidClient.Start(
      {"tclsh", PeersDir() + "/client/ncid.sh", "--no-gui", "127.0.0.1", std::to_string(port)},
      home + "/ncid-client.txt"));
  ASSERT_TRUE(
      WaitFor([&] { return ncidClient.Output().find("Tolvane (NCID)") != std::string::npos; }, 10000));

  // The program listens 2 s after its set-up command.
  WaitFor([] { return false; }, 2500);
  ASSERT_TRUE(callerId.Command("call 8005550123 TELEMARKETER"));
  ASSERT_TRUE(WaitFor([&] { return ncidClient.Output().find("HUP: ") != std::string::npos; }, 15000));
  const std::string shown = ncidClient.Output();
  const std::size_t hup = shown.find("HUP: ");
  const std::string hupLine = shown.substr(hup, shown.find('\n', hup) - hup);
  EXPECT_NE(hupLine.find("800-555-0123"), std::string::npos) << hupLine;
  EXPECT_NE(hupLine.find("TELEMARKETER"), std::string::npos) << hupLine;
  EXPECT_EQ(shown.find("CID: "), std::string::npos) << "the blocked call is no ordinary call:\n" << shown;

  // What the client's Server menu asks when the call is selected, answered
  // in the form it reads: a number on the block list.
  probe.Startup();
  ASSERT_TRUE(probe.Send("REQ: INFO 8005550123&&TELEMARKETER&&COM2"));
  std::string line;
  for (line = probe.Line(); !line.empty() && line.rfind("403", 0) != 0; line = probe.Line()) {
  }
  EXPECT_EQ(line, "403 Start of data defining permitted requests");
  EXPECT_EQ(probe.Line(), "INFO: alias NOALIAS NOALIAS");
  EXPECT_EQ(probe.Line(), "INFO: black number");
  EXPECT_EQ(probe.Line(), "411 End of response");
  // And its "Remove from Blacklist" with the reload behind it, from this
  // machine: the next call of the number rings through.
  ASSERT_TRUE(probe.Send("REQ: black remove \"8005550123\" \"\""));
  for (line = probe.Line(); !line.empty() && line.rfind("411", 0) != 0; line = probe.Line()) {
  }
  ASSERT_TRUE(probe.Send("REQ: INFO 8005550123&&TELEMARKETER"));
  for (line = probe.Line(); !line.empty() && line.rfind("403", 0) != 0; line = probe.Line()) {
  }
  EXPECT_EQ(probe.Line(), "INFO: alias NOALIAS");
  EXPECT_EQ(probe.Line(), "INFO: neither");
  EXPECT_EQ(ReadFile(ProfileDirIn(home) + "/TOLVANE.INI").value_or("").find("\r\n8005550123\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvane::e2e
