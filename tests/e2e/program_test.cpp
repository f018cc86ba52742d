// The built program, headless, against simulated modems: the modem set-up
// timeline, a call logged, a page through a separate paging modem, the first
// start without a profile, and a second instance that finds the port held.
// Spans are checked with wide margins: these are behaviour checks on a shared
// machine, not measurements.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "support/harness.h"
#include "support/program_fixture.h"

namespace tolvane::e2e {
namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr const char* kCallLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";

class ProgramTest : public ProgramFixture {
 protected:
  void StopAll() override {
    program.Kill();
    second.Kill();
    callerId.Stop();
    paging.Stop();
  }
  std::string Diagnostics() const override {
    return "--- program output:\n" + program.Output() + "\n--- Caller ID modem received:\n" +
           callerId.Received() + "\n";
  }

  // Starts the Caller ID modem simulator at 14:05 on 21 March.
  void StartCallerIdModem() {
    simStartMs = NowMs();
    ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405", "--log-sent"}));
  }

  // Waits for the reset and the set-up command, and until the program has
  // checked the answer and listens (2 s after the set-up command). Returns
  // the span from reset to set-up command in ms.
  long long AwaitModemListening() {
    auto atz = callerId.WaitReceived("ATZ\r", kStartTimeoutMs);
    EXPECT_TRUE(atz) << "no reset reached the modem";
    if (!atz) return -1;
    auto setup = callerId.WaitReceived("AT#CID=1\r", 15000, *atz);
    EXPECT_TRUE(setup) << "no set-up command reached the modem";
    if (!setup) return -1;
    const long long resetAt = *callerId.TimeOf("ATZ\r");
    const long long setupAt = *callerId.TimeOf("AT#CID=1\r", *atz);
    // The answer is checked and notification switched on 2 s after the set-up
    // command; this is the one span the outside cannot observe, so it is
    // waited out on the simulator's clock with room for a slow machine.
    const long long listeningBy = simStartMs + setupAt + 2000 + 1500;
    WaitFor([&] { return NowMs() >= listeningBy; }, 10000);
    return setupAt - resetAt;
  }

  // Plays the call and returns ms from its last line on the wire until the
  // report line is in the call log; -1 when it never comes.
  long long PlayCallAndTimeTheLog() {
    const size_t linesBefore = ParseSimLog(ReadFile(callerId.logPath()).value_or("")).size();
    EXPECT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
    const bool logged =
        WaitFor([&] { return ReadCallLogIn(home).find(kCallLine) != std::string::npos; }, 10000);
    const long long seenAt = NowMs();
    if (!logged) return -1;
    // The last line of the call the modem sent (NAME), on the simulator's clock.
    long long lastLineAt = -1;
    const auto all = ParseSimLog(ReadFile(callerId.logPath()).value_or(""));
    for (size_t i = linesBefore; i < all.size(); ++i)
      if (all[i].sent && all[i].bytes.find("NAME") != std::string::npos) lastLineAt = all[i].ms;
    EXPECT_GE(lastLineAt, 0) << "the simulator logged no NAME line";
    // simStartMs is taken before the simulator starts, so this span is if
    // anything too long.
    return seenAt - (simStartMs + lastLineAt);
  }

  ModemSim callerId;
  ModemSim paging;
  Program program;
  Program second;
  long long simStartMs = 0;
};

TEST_F(ProgramTest, SetsUpTheModemAndLogsACall) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(program.Start(home));

  auto atz = callerId.WaitReceived("ATZ\r", kStartTimeoutMs);
  ASSERT_TRUE(atz);
  const double cpuAtReset = program.CpuSeconds();
  const long long span = AwaitModemListening();
  RecordProperty("reset_to_setup_ms", std::to_string(span));
  EXPECT_GE(span, 2700);
  EXPECT_LE(span, 4500);
  // Waiting for the modem costs next to no processor time.
  const double cpuWaiting = program.CpuSeconds() - cpuAtReset;
  EXPECT_LT(cpuWaiting, 1.5);

  const long long delay = PlayCallAndTimeTheLog();
  RecordProperty("last_line_to_log_ms", std::to_string(delay));
  ASSERT_GE(delay, 0) << "the call never reached the log";
  EXPECT_LE(delay, 2000) << "the poll takes a ready call within half a second";
  EXPECT_EQ(ReadCallLogIn(home), std::string(kCallLine) + "\r\n");

  // A close request ends the program normally.
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// An older release kept the log beside the settings: the first start moves
// it to the state directory, and calls go on into it there.
TEST_F(ProgramTest, ALogInTheOldPlaceIsMovedAndCallsGoOnInIt) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  const std::string old = "Call: 03/20  11:15 am  (555) 000-1111  OLDER CALL\r\n";
  ASSERT_TRUE(WriteFile(ProfileDirIn(home) + "/VARAZOD.TXT", old));
  ASSERT_TRUE(program.Start(home));
  ASSERT_TRUE(WaitFor([&] { return ReadCallLogIn(home) == old; }, kStartTimeoutMs));
  EXPECT_FALSE(ReadFile(ProfileDirIn(home) + "/VARAZOD.TXT").has_value());
  ASSERT_GE(AwaitModemListening(), 0);
  ASSERT_GE(PlayCallAndTimeTheLog(), 0) << "the call never reached the log";
  EXPECT_EQ(ReadCallLogIn(home), old + kCallLine + "\r\n");
  EXPECT_FALSE(ReadFile(ProfileDirIn(home) + "/VARAZOD.TXT").has_value());
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

TEST_F(ProgramTest, PagesThroughASeparatePagingModemWithThePacedHangUp) {
  StartCallerIdModem();
  ASSERT_TRUE(paging.Start(home));
  const long long pagingStartMs = NowMs();
  constexpr int kCharWaitMs = 100;
  ASSERT_TRUE(WriteProfile(home,
                           {{"CallerIDPort", "2"},
                            {"Paging", "1"},
                            {"PagePort", "3"},
                            {"PageWait", "1"},
                            {"PageCharWait", std::to_string(kCharWaitMs)},
                            {"PagerNumber", "555-1212"},
                            {"PagerPrefix", ","},
                            {"PagerSuffix", "#"},
                            {"SendTime", "1"}},
                           {{"COM2", callerId.slave()}, {"COM3", paging.slave()}}));
  ASSERT_TRUE(program.Start(home));
  AwaitModemListening();
  ASSERT_GE(PlayCallAndTimeTheLog(), 0);
  const long long loggedAt = NowMs();

  auto dialChunk = paging.WaitReceived(";\r\n", 15000);
  ASSERT_TRUE(dialChunk) << "no dial command on the paging modem";
  auto hangChunk = paging.WaitReceived("ATH0\r\n", 15000, *dialChunk);
  ASSERT_TRUE(hangChunk) << "no hang-up on the paging modem";

  const std::string received = paging.Received();
  const std::string expectedDial = "555-1212,12345678901405#";
  EXPECT_EQ(received, "ATDT " + expectedDial + ";\r\nATH0\r\n");
  // The page goes out PageWait seconds after the report.
  const long long dialAt = pagingStartMs + *paging.TimeOf("ATDT ");
  EXPECT_GE(dialAt - loggedAt, 1000 - 700);
  EXPECT_LE(dialAt - loggedAt, 4000);
  // Hung up one PageCharWait per dial character, plus one, after the dial.
  const long long paced = *paging.TimeOf("ATH0\r\n") - *paging.TimeOf("ATDT ");
  const long long expected = static_cast<long long>(expectedDial.size() + 1) * kCharWaitMs;
  RecordProperty("dial_to_hangup_ms", std::to_string(paced));
  RecordProperty("log_to_dial_ms", std::to_string(dialAt - loggedAt));
  EXPECT_GE(paced, expected - 50);
  EXPECT_LE(paced, expected + 2000);
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// A second call while the first page still dials on the paging modem: the
// latest call is paged on the port the program already holds, not refused
// as "in use by another program".
TEST_F(ProgramTest, ASecondCallWhileTheFirstPageDialsIsPagedToo) {
  StartCallerIdModem();
  ASSERT_TRUE(paging.Start(home));
  ASSERT_TRUE(WriteProfile(home,
                           {{"CallerIDPort", "2"},
                            {"Paging", "1"},
                            {"PagePort", "3"},
                            {"PageWait", "1"},
                            {"PageCharWait", "2000"},
                            {"PagerNumber", "555-1212"},
                            {"PagerPrefix", ","},
                            {"PagerSuffix", "#"},
                            {"SendTime", "0"}},
                           {{"COM2", callerId.slave()}, {"COM3", paging.slave()}}));
  ASSERT_TRUE(program.Start(home));
  AwaitModemListening();
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  auto first = paging.WaitReceived("ATDT 555-1212,1234567890#;\r\n", 15000);
  ASSERT_TRUE(first) << "the first page never went out";
  ASSERT_TRUE(callerId.Command("call 5550001111 JANE ROE"));
  // The first page would hang up some 50 s after its dial: the second page
  // comes long before that.
  auto second = paging.WaitReceived("ATDT 555-1212,5550001111#;\r\n", 20000, *first);
  ASSERT_TRUE(second) << "the second call was never paged";
  const std::string received = paging.Received();
  EXPECT_EQ(received, "ATDT 555-1212,1234567890#;\r\nATH0\r\nATDT 555-1212,5550001111#;\r\n");
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// A [Ports] entry that names another user's pseudo-terminal (what a link in
// a shared directory finds once our simulator is gone) is not opened: no
// reset reaches it and what it sends is never logged as a call. Needs root,
// to give the simulator's device to a stand-in user of the test's own.
TEST_F(ProgramTest, AModemDeviceOfAnotherUserIsNeverOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the device to another user";
  StartCallerIdModem();
  ASSERT_EQ(chown(callerId.slave().c_str(), 23456, 23456), 0);
  const std::string link = home + "/modem";
  ASSERT_EQ(symlink(callerId.slave().c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", link}}));
  ASSERT_TRUE(program.Start(home));
  EXPECT_FALSE(callerId.WaitReceived("ATZ\r", 6000)) << "the other user's device was opened";
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  EXPECT_FALSE(WaitFor([&] { return !ReadCallLogIn(home).empty(); }, 3000));
  EXPECT_TRUE(callerId.Received().empty()) << callerId.Received();
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// The call log is private, and never written through a link: the first call
// makes the state directory 0700 and the log 0600; a log that is a link to
// another file (a shell start-up file, say) is left alone, and so is that file.
TEST_F(ProgramTest, TheCallLogIsPrivateAndNeverWrittenThroughALink) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(program.Start(home));
  AwaitModemListening();
  ASSERT_GE(PlayCallAndTimeTheLog(), 0) << "the call never reached the log";
  struct stat st;
  ASSERT_EQ(stat(StateDirIn(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 0777);
  const std::string log = StateDirIn(home) + "/VARAZOD.TXT";
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 0777);
  EXPECT_EQ(program.Stop(), std::optional<int>(0));

  const std::string victim = home + "/profile-of-another";
  ASSERT_TRUE(WriteFile(victim, "echo hello\n"));
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
  Program again;
  ASSERT_TRUE(again.Start(home));
  ASSERT_TRUE(callerId.WaitReceived("ATZ\r", kStartTimeoutMs, callerId.Log().size()));
  const long long listeningBy = NowMs() + 3000 + 2000 + 1500;
  WaitFor([&] { return NowMs() >= listeningBy; }, 10000);
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  EXPECT_FALSE(WaitFor([&] { return ReadFile(victim).value_or("") != "echo hello\n"; }, 4000));
  EXPECT_EQ(ReadFile(victim).value_or(""), "echo hello\n");
  EXPECT_TRUE(again.Running());
  EXPECT_EQ(again.Stop(), std::optional<int>(0));
}

TEST_F(ProgramTest, FirstStartWithoutAProfileOpensNoPort) {
  ASSERT_TRUE(program.Start(home));
  // Without a profile the Setup dialog opens and no port is touched until
  // it is confirmed. Watch the program for longer than a port open would
  // take to show (the reset and the set-up command are 3 s apart).
  auto openTty = [&] {
    for (const std::string& f : program.OpenFiles())
      if (f.rfind("/dev/tty", 0) == 0 || f.rfind("/dev/pts/", 0) == 0) return true;
    return false;
  };
  const long long until = NowMs() + 4000;
  bool touched = false;
  WaitFor(
      [&] {
        touched = touched || openTty();
        return touched || NowMs() >= until || !program.Running();
      },
      10000);
  EXPECT_FALSE(touched);
  ASSERT_TRUE(program.Running()) << program.Output();
  // Nothing was saved behind the user's back: the dialog waits for OK.
  EXPECT_FALSE(ReadFile(ProfileDirIn(home) + "/TOLVANE.INI").has_value());
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

TEST_F(ProgramTest, ASecondInstanceFindsThePortHeldAndTheFirstKeepsWorking) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(program.Start(home));
  AwaitModemListening();

  ASSERT_TRUE(second.Start(home));
  // The second instance's open fails (its box waits for the user); a reset
  // from it would reach the modem at once, its set-up command 3 s later.
  const long long until = NowMs() + 4000;
  WaitFor([&] { return NowMs() >= until || !second.Running(); }, 10000);
  ASSERT_TRUE(second.Running()) << second.Output();
  const std::string received = callerId.Received();
  size_t resets = 0;
  for (size_t at = received.find("ATZ\r"); at != std::string::npos; at = received.find("ATZ\r", at + 1))
    ++resets;
  EXPECT_EQ(resets, 1u);
  EXPECT_FALSE(second.HasOpen(callerId.slave()));
  // Closed while its box is open, it still shuts down normally.
  EXPECT_EQ(second.Stop(), std::optional<int>(0));

  ASSERT_GE(PlayCallAndTimeTheLog(), 0) << "the first instance stopped taking calls";
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tolvane::e2e
