// Both built programs as processes, against the modem simulator: started
// with standard descriptors closed, they neither write into the modem nor
// mistake their own output for a signal; closed during a page, they hang
// the paging modem up; stopped, they end every OnCall program still running,
// with what it started, and show only the first bytes a run writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "support/headless_fixture.h"

namespace tolvane::e2e {
namespace {

struct ClosedDescriptors {
  bool window;
  const char* redirections;
};

void PrintTo(const ClosedDescriptors& c, std::ostream* os) {
  *os << (c.window ? "tolvane " : "tolvane-headless ") << c.redirections;
}

class ClosedDescriptorsTest : public HeadlessFixture,
                              public ::testing::WithParamInterface<ClosedDescriptors> {};

// With 0-2 closed the modem would be opened as standard error and receive
// the status lines; with 1-2 closed the signals' socket pair would read the
// first status line back as a close request.
TEST_P(ClosedDescriptorsTest, StatusTextNeverReachesTheModemAndCallsGoOn) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(service.StartRedirected(GetParam().window, GetParam().redirections, home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs)) << "no set-up command reached the modem";
  // Its output goes nowhere, so a call is offered until one is logged.
  bool logged = false;
  for (int i = 0; i < 10 && !logged; ++i) {
    ASSERT_TRUE(callerId.Command("call 555010" + std::to_string(i) + " JANE ROE"));
    logged = WaitFor([&] { return ReadCallLogIn(home).find("JANE ROE") != std::string::npos; }, 2000);
  }
  EXPECT_TRUE(logged) << "no call was logged";
  EXPECT_TRUE(service.Running());
  const std::string received = callerId.Received();
  for (const char* text : {"Modem Ready", "JANE ROE", "Tolvane"})
    EXPECT_EQ(received.find(text), std::string::npos) << text << " reached the modem: " << received;
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

// Named as "Service012": the program and the descriptors closed.
std::string CaseName(const ::testing::TestParamInfo<ClosedDescriptors>& info) {
  std::string name = info.param.window ? "Window" : "Service";
  for (const char* c = info.param.redirections; *c; ++c)
    if (*c >= '0' && *c <= '2') name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ClosedDescriptorsTest,
                         ::testing::Values(ClosedDescriptors{false, "0<&- 1>&- 2>&-"},
                                           ClosedDescriptors{false, "1>&- 2>&-"},
                                           ClosedDescriptors{false, "2>&-"},
                                           ClosedDescriptors{true, "0<&- 1>&- 2>&-"},
                                           ClosedDescriptors{true, "1>&- 2>&-"}),
                         CaseName);

// The window's program (true) or the one without a window (false).
class BothProgramsTest : public HeadlessFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Started, and its modem sent the set-up command (the service's output
  // says it is ready too; the window's status pane is not on its output).
  void StartTheProgram() {
    if (GetParam()) {
      ASSERT_TRUE(service.Start(home));
      ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs));
    } else {
      ASSERT_TRUE(service.StartService(home));
      AwaitReady();
    }
  }
  // Offers the call "call <number> <name>" until taken() holds, ten times
  // at most; whether it did.
  bool OfferCall(const std::string& numberAndName, const std::function<bool()>& taken) {
    for (int i = 0; i < 10; ++i) {
      if (!callerId.Command("call " + numberAndName)) return false;
      if (WaitFor(taken, 3000)) return true;
    }
    return false;
  }
};

std::string ProgramName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Window" : "Service";
}

using CloseDuringAPageTest = BothProgramsTest;

TEST_P(CloseDuringAPageTest, HangsUpThePagingModemBeforeItExits) {
  StartCallerIdModem();
  ASSERT_TRUE(paging.Start(home));
  // Seventeen dial characters a second apart: SIGTERM comes in the middle.
  ASSERT_TRUE(WriteProfile(home,
                           {{"CallerIDPort", "2"},
                            {"Paging", "1"},
                            {"PagePort", "3"},
                            {"PageWait", "1"},
                            {"PageCharWait", "1000"},
                            {"PagerNumber", "555-1212"}},
                           {{"COM2", callerId.slave()}, {"COM3", paging.slave()}}));
  StartTheProgram();
  ASSERT_TRUE(OfferCall("1234567890 JOHN DOE", [&] { return paging.WaitReceived("ATDT", 0).has_value(); }))
      << "no page was dialed";
  ASSERT_TRUE(service.Signal(SIGTERM));
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  const std::string received = paging.Received();
  ASSERT_GE(received.size(), 6u);
  EXPECT_EQ(received.substr(received.size() - 6), "ATH0\r\n") << received;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CloseDuringAPageTest, ::testing::Bool(), ProgramName);

using StopWithHooksTest = BothProgramsTest;

TEST_P(StopWithHooksTest, EndsEveryOnCallSessionAndKeepsTheFirstBytesOfItsOutput) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  // The first call's run writes 200 KB and ends; the second's ignores
  // SIGTERM and leaves a program of its own running.
  const std::string tag = std::to_string(getpid());
  const std::string inner = home + "/tolvane-e2e-hook-inner-" + tag;
  const std::string hook = home + "/tolvane-e2e-hook-stays-" + tag;
  const std::string pids = home + "/pids";
  ASSERT_TRUE(WriteFile(inner, "#!/bin/sh\nexec sleep 300\n"));
  ASSERT_TRUE(WriteFile(hook,
                        "#!/bin/sh\nif [ \"$TOLVANE_NUMBER\" = 5550101 ]; then\n"
                        "  echo first line of the hook; i=0\n"
                        "  while [ $i -lt 20000 ]; do echo 0123456789; i=$((i+1)); done; exit 0\nfi\n"
                        "trap '' TERM\n\"$1\" &\necho $$ $! > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n"
                        "while :; do sleep 1; done\n"));
  ::chmod(inner.c_str(), 0700);
  ::chmod(hook.c_str(), 0700);
  const std::string profile = ProfileDirIn(home) + "/TOLVANE.INI";
  ASSERT_TRUE(WriteFile(profile, ReadFile(profile).value_or("") + "[Hooks]\r\nOnCall=" + hook + " " + inner +
                                     " " + pids + "\r\n"));
  StartTheProgram();
  ASSERT_TRUE(OfferCall("5550101 JANE ROE",
                        [&] { return ReadCallLogIn(home).find("JANE ROE") != std::string::npos; }));
  // The window's status pane is not on its output: the service alone is
  // checked for the hook's lines.
  if (!GetParam()) {
    EXPECT_TRUE(WaitFor(
        [&] {
          return service.Output().find(hook.substr(hook.rfind('/') + 1) + ": first line of the hook") !=
                 std::string::npos;
        },
        15000))
        << service.Output();
    EXPECT_TRUE(WaitFor(
        [&] { return service.Output().find("wrote more; only its first 4096 bytes") != std::string::npos; },
        15000));
    // 4 KB of it, a line each with the program's name: far from its 220 KB.
    EXPECT_LT(service.Output().size(), 32768u) << "the hook's output was not bounded";
  }
  ASSERT_TRUE(callerId.Command("call 5550202 JOHN DOE"));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(pids).has_value(); }, 15000)) << "the second run did not start";
  int hookPid = 0, innerPid = 0;
  ASSERT_EQ(std::sscanf(ReadFile(pids)->c_str(), "%d %d", &hookPid, &innerPid), 2);
  ASSERT_TRUE(service.Signal(SIGTERM));
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  for (int pid : {hookPid, innerPid}) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << pid << " still runs: " << stat;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, StopWithHooksTest, ::testing::Bool(), ProgramName);

}  // namespace
}  // namespace tolvane::e2e
