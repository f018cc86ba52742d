// The built program, headless, reading the Caller ID layouts that real
// modems print, played by the simulator over a pseudo-terminal, and a call
// behind a long run of line noise. Each call is checked in the call log.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_fixture.h"

namespace tolvane::e2e {
namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr int kLogTimeoutMs = 15000;

class ModemFormsTest : public ProgramFixture {
 protected:
  void StopAll() override {
    program.Kill();
    modem.Stop();
  }
  std::string Diagnostics() const override {
    return "--- program output:\n" + program.Output() + "\n--- call log:\n" + ReadCallLogIn(home) +
           "\n--- modem received:\n" + modem.Received() + "\n";
  }

  // The simulator at 14:05 on 21 March, the program with names expected (or
  // not) and no paging, until the modem listens (2 s after the set-up command).
  void StartListening(const std::vector<std::string>& simArgs, bool deluxe = true) {
    const long long simStartMs = NowMs();
    std::vector<std::string> args = {"--clock", "03211405", "--rings", "0"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    ASSERT_TRUE(modem.Start(home, args));
    ASSERT_TRUE(WriteProfile(home,
                             {{"CallerIDPort", "2"}, {"Paging", "0"}, {"DeluxeCallerID", deluxe ? "1" : "0"}},
                             {{"COM2", modem.slave()}}));
    ASSERT_TRUE(program.Start(home));
    ASSERT_TRUE(modem.WaitReceived("AT#CID=1\r", kStartTimeoutMs)) << "no set-up command reached the modem";
    const long long listeningBy = simStartMs + *modem.TimeOf("AT#CID=1\r") + 2000 + 1500;
    WaitFor([&] { return NowMs() >= listeningBy; }, 10000);
  }

  // Waits until the call log holds count lines; returns them.
  std::vector<std::string> AwaitLogLines(std::size_t count) {
    std::vector<std::string> lines;
    WaitFor(
        [&] {
          lines.clear();
          const std::string log = ReadCallLogIn(home);
          std::size_t pos = 0;
          for (std::size_t end; (end = log.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
            lines.push_back(log.substr(pos, end - pos));
          }
          return lines.size() >= count;
        },
        kLogTimeoutMs);
    return lines;
  }

  ModemSim modem;
  Program program;
};

struct FormCase {
  const char* form;
  const char* command;
  // The report line, or (starting with '*') its end: the date and time come
  // from the local clock.
  std::string report;
};

// One program run takes a call in every layout, one after the other.
TEST_F(ModemFormsTest, EveryLayoutGivesItsCall) {
  const FormCase cases[] = {
      {"standard", "call 5551234567 ARCHER L", "Call: 03/21  02:05 pm  (555) 123-4567  ARCHER L"},
      {"compact", "call 0712345678 JOHN DOE", "Call: 03/21  02:05 pm  (071) 234-5678  JOHN DOE"},
      {"one-blank", "call 5551234567 MARY SMITH", "Call: 03/21  02:05 pm  (555) 123-4567  MARY SMITH"},
      {"one-line", "call 5551234568 ARCHER L", "Call: 03/21  02:05 pm  (555) 123-4568  ARCHER L"},
      {"ddn", "call 4075550000 ORLANDO FL", "Call: 03/21  02:05 pm  (407) 555-0000  ORLANDO FL"},
      {"name-first", "call 6175550142 PAT JONES", "Call: 03/21  02:05 pm  (617) 555-0142  PAT JONES"},
      {"numbers-only", "call 8005551212", "Call: 03/21  02:05 pm  (800) 555-1212  "},
      {"marked-name", "call 3105559876", "Call: 03/21  02:05 pm  (310) 555-9876  <Unavailable>"},
      {"standard", "call 18005551234 TOLL FREE", "Call: 03/21  02:05 pm  1 (800) 555-1234  TOLL FREE"},
      {"standard", "call 5551234 SHORT", "Call: 03/21  02:05 pm  5551234  SHORT"},
      {"no-date", "call 2125550199 NO CLOCK", "*  (212) 555-0199  NO CLOCK"},
      {"nbr", "call 5551234569 NBR CALLER", "Call: 03/21  02:05 pm  (555) 123-4569  NBR CALLER"},
      {"short-ddn", "call 4075550001 DDN CALLER", "Call: 03/21  02:05 pm  (407) 555-0001  DDN CALLER"},
      {"caller-number", "call 5551234570 COLON FORM", "Call: 03/21  02:05 pm  (555) 123-4570  COLON FORM"},
      {"caller-number", "private", "Call: 03/21  02:05 pm  (999) 999-9999  <Private Call>"},
      {"empty-date", "call 5551234571 EMPTY DATE", "*  (555) 123-4571  EMPTY DATE"},
      {"placeholder", "unavailable", "Call: 03/21  02:05 pm  (000) 000-0000  <Unavailable>"},
      {"hex", "call 5551234572 HEX CALLER", "Call: 03/21  02:05 pm  (555) 123-4572  HEX CALLER"},
      {"hex", "private", "Call: 03/21  02:05 pm  (999) 999-9999  <Private Call>"},
      {"hex-single", "call 4075550002", "Call: 03/21  02:05 pm  (407) 555-0002  "},
      {"hex-wrapped", "call 5551234573 WRAPPED CALLER",
       "Call: 03/21  02:05 pm  (555) 123-4573  WRAPPED CALLER"},
      {"hex-bad-checksum", "call 5551234574 BAD SUM", "Call: 03/21  02:05 pm  (555) 123-4574  BAD SUM"},
      {"hex-cut", "call 5551234575 ARCHER L", "Call: 03/21  02:05 pm  (555) 123-4575  ARCHE"},
  };
  StartListening({});
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + ": " + c.command);
    ASSERT_TRUE(modem.Command(std::string("form ") + c.form));
    ASSERT_TRUE(modem.Command(c.command));
    const std::vector<std::string> lines = AwaitLogLines(++count);
    ASSERT_EQ(lines.size(), count) << "the call never reached the log";
    const std::string& line = lines.back();
    if (c.report.front() == '*') {
      const std::string tail = c.report.substr(1);
      EXPECT_EQ(line.rfind("Call: ", 0), 0u) << line;
      ASSERT_GE(line.size(), tail.size());
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
      // "Call: MM/DD  HH:MM am": a date and a time of the clock.
      EXPECT_EQ(line.size(), std::string("Call: 03/21  02:05 pm").size() + tail.size()) << line;
    } else {
      EXPECT_EQ(line, c.report);
    }
  }
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// Over a thousand bytes of noise without a line feed in front of the number
// line: the call comes through whole.
TEST_F(ModemFormsTest, NoiseInFrontOfTheNumberLineCutsNothing) {
  StartListening({"--seed", "7"});
  for (const char* command : {"send ", "send RING", "send ", "send DATE = 0321", "send TIME = 1405",
                              "garbage 1010", "send NMBR = 1234567890", "send NAME = JOHN DOE", "send "}) {
    ASSERT_TRUE(modem.Command(command));
  }
  const std::vector<std::string> lines = AwaitLogLines(1);
  ASSERT_EQ(lines.size(), 1u) << "the call never reached the log";
  EXPECT_EQ(lines[0], "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE");
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// The timing real services produce, played by the simulator: each call is
// logged exactly once, whole, with nothing of another call.
TEST_F(ModemFormsTest, CallsUnderRealTimingAreNeverLostOrMixed) {
  StartListening({}, false);
  // Caller ID before the first ring, and a name before its number at a pace
  // that puts a poll tick between them: the number is kept.
  for (const char* command :
       {"ring-order before", "rings 1", "form name-first", "pace 300", "call 6175550142 PAT JONES"}) {
    ASSERT_TRUE(modem.Command(command));
  }
  std::vector<std::string> lines = AwaitLogLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Call: 03/21  02:05 pm  (617) 555-0142  ");
  // Out of area, its name line 400 ms behind the number that completed it:
  // one call, not two.
  for (const char* command : {"ring-order after", "form marked-name", "pace 400", "unavailable"}) {
    ASSERT_TRUE(modem.Command(command));
  }
  lines = AwaitLogLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Call: 03/21  02:05 pm  (000) 000-0000  ");
  // Call waiting Caller ID: no ring, no date, and lines ending in CR alone,
  // after a quiet in which the program's poll has gone to sleep (the wait of
  // the call before for more of its lines ends after 2 s, and a tick after it).
  WaitFor([] { return false; }, 3500);
  for (const char* command : {"ring-order none", "rings 0", "pace 0", "line-end cr", "clock now",
                              "form no-date", "call 2125550199 SECOND CALLER"}) {
    ASSERT_TRUE(modem.Command(command));
  }
  lines = AwaitLogLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].rfind("Call: ", 0), 0u);
  EXPECT_NE(lines[2].substr(0, 21), "Call: 03/21  02:05 pm") << "the date of the call before";
  EXPECT_EQ(lines[2].substr(21), "  (212) 555-0199  ");
  // Nothing more comes of any of them.
  WaitFor([] { return false; }, 3000);
  EXPECT_EQ(AwaitLogLines(3).size(), 3u);
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// With names expected, a numbers-only call still waits for its name when the
// ring comes (Caller ID before the first ring): the ring does not wipe it.
TEST_F(ModemFormsTest, ARingBehindANumbersOnlyCallKeepsIt) {
  StartListening({"--ring-order", "before", "--rings", "2", "--form", "numbers-only"});
  ASSERT_TRUE(modem.Command("call 8005551212"));
  std::vector<std::string> lines = AwaitLogLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Call: 03/21  02:05 pm  (800) 555-1212  ");
  WaitFor([] { return false; }, 7000);  // the second ring and the quiet after it
  EXPECT_EQ(AwaitLogLines(1).size(), 1u);
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tolvane::e2e
