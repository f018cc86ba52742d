// Calls under the timing real modems and services produce, on the virtual
// clock with the poll running: Caller ID before the first ring, no ring
// between two calls, a name before its number, lines of one call on either
// side of a poll tick, lines that end in CR alone. Every call is handed to
// the listeners exactly once, never lost and never mixed with another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "calllog/call_log.h"
#include "cycle/call_cycle.h"
#include "modem/modem_control.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::FakeRig;

// A listening Caller ID modem at t = 5000 with the poll running, the local
// clock at 07/04 15:30, and every taken call kept.
struct Line {
  explicit Line(bool deluxe = true, bool paging = false) {
    rig.app.profileDir = test::MakeTempDir();
    rig.app.stateDir = rig.app.profileDir + "/state";
    rig.app.settings.DeluxeCallerID = deluxe;
    rig.app.settings.Paging = paging;
    rig.app.settings.PagePort = 0;
    rig.app.localClock = [] { return std::string("07041530"); };
    rig.app.events.onCall.push_back([this](const CallRecord& r) { calls.push_back(r); });
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    rig.timers.Advance(kModemResetWaitMs + kModemAnswerWaitMs);
    rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  }
  ~Line() { std::filesystem::remove_all(rig.app.profileDir); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Bytes from the modem, handed over as the port notifies.
  void Modem(std::string_view bytes) {
    rig.comm.Receive(rig.app.modem.callerIdPort, bytes);
    rig.comm.DeliverAll(rig.app);
  }
  void Wait(uint64_t ms) { rig.timers.Advance(ms); }
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.reportLine);
    return out;
  }
  std::string Log() const { return test::ReadFileOrEmpty(CallLogPath(rig.app.stateDir)); }
  int Pages() const {
    int pages = 0;
    for (const auto& l : rig.screen.lines)
      pages += l.rfind("Page: ", 0) == 0 || l == "Ignored call (no page sent)";
    return pages;
  }

  FakeRig rig;
  std::vector<CallRecord> calls;
};

// Services in the UK and elsewhere send Caller ID before the first ring, and
// a numbers-only call waits for its name: the ring comes before the poll
// took the call. It is reported as it stands, once.
TEST(CallTimingTest, ARingAfterTheDataNeverWipesTheCall) {
  const struct {
    const char* what;
    bool deluxe;
    std::string data;
    uint64_t ringAfterMs;
    std::string report;
  } cases[] = {
      {"a whole call, the ring before the poll", true,
       "\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n", 10,
       "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"},
      {"a numbers-only call waiting for its name", true,
       "\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\n", 1200,
       "Call: 03/21  02:05 pm  (123) 456-7890  "},
      {"the ring in the same read", true, "\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\n", 0,
       "Call: 03/21  02:05 pm  (123) 456-7890  "},
      {"a name waiting for its number, no names expected", false, "\r\nDATE = 0321\r\nNAME = JOHN DOE\r\n",
       300, "Call: 03/21  03:30 pm  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Line l(c.deluxe);
    l.Wait(170);  // between poll ticks
    if (c.ringAfterMs == 0) {
      l.Modem(c.data + "\r\nRING\r\n");
    } else {
      l.Modem(c.data);
      l.Wait(c.ringAfterMs);
      l.Modem("\r\nRING\r\n");
    }
    l.Wait(kCallSettleMs + kPollPeriodMs);
    EXPECT_EQ(l.Reports(), std::vector<std::string>{c.report});
    EXPECT_EQ(l.Log(), c.report + "\r\n");
  }
}

// Call waiting Caller ID, or a ring line lost in noise: the second call is
// never shown with the first one's date, time or name.
TEST(CallTimingTest, WithoutARingBetweenThemTwoCallsShareNothing) {
  const struct {
    const char* what;
    bool deluxe;
    std::string second;
    std::string report;
  } cases[] = {
      {"number and name, no date", true, "\r\nNMBR = 5551234567\r\nNAME = MARY SMITH\r\n",
       "Call: 07/04  03:30 pm  (555) 123-4567  MARY SMITH"},
      {"a number alone, names expected", true, "\r\nNMBR = 5551234567\r\n",
       "Call: 07/04  03:30 pm  (555) 123-4567  "},
      {"a number alone, no names", false, "\r\nNMBR = 5551234567\r\n",
       "Call: 07/04  03:30 pm  (555) 123-4567  "},
      {"a date of its own", true, "\r\nDATE = 0322\r\nNMBR = 5551234567\r\n",
       "Call: 03/22  03:30 pm  (555) 123-4567  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Line l(c.deluxe);
    l.Modem("\r\nRING\r\n");
    l.Wait(500);
    l.Modem("\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
    l.Wait(kCallSettleMs + 10000);
    l.Modem(c.second);
    l.Wait(kCallSettleMs + kPollPeriodMs);
    ASSERT_EQ(l.calls.size(), 2u);
    EXPECT_EQ(l.calls[1].reportLine, c.report);
    EXPECT_EQ(l.calls[1].date, c.second.find("DATE") == std::string::npos ? "" : "0322");
    EXPECT_EQ(l.calls[1].time, "");
  }
}

// With names not expected, a name before the number waits for it: the poll
// that ticks between the two lines takes nothing, and no number is lost.
TEST(CallTimingTest, ANameBeforeTheNumberKeepsTheNumber) {
  for (uint64_t pace : {5u, 120u, 499u, 600u, 1500u}) {
    SCOPED_TRACE("pace " + std::to_string(pace));
    Line l(false, true);
    l.Modem("\r\nRING\r\n");
    l.Wait(430);
    l.Modem("\r\nDATE = 0321\r\nTIME = 1405\r\nNAME = JOHN DOE\r\n");
    l.Wait(pace);
    l.Modem("NMBR = 1234567890\r\n");
    l.Wait(kCallSettleMs + 10000);
    EXPECT_EQ(l.Reports(), std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  "});
    // One page, of the number.
    EXPECT_EQ(l.rig.screen.CountLines("Page: \"12345678901405\" -> 000-0000"), 1);
  }
}

// One call gives one log line, one page at most and one notification, however
// its lines fall around the poll's ticks.
TEST(CallTimingTest, TheLinesOfOneCallAreOneCall) {
  const struct {
    const char* what;
    bool deluxe;
    std::vector<std::string> lines;
    std::string report;
  } cases[] = {
      {"out of area, then its name",
       true,
       {"NMBR = O\r\n", "NAME = O\r\n"},
       "Call: 03/21  02:05 pm  (000) 000-0000  <Unavailable>"},
      {"private, then its name",
       true,
       {"NMBR = P\r\n", "NAME = P\r\n"},
       "Call: 03/21  02:05 pm  (999) 999-9999  <Private Call>"},
      {"a name behind the reported number",
       false,
       {"NMBR = 1234567890\r\n", "NAME = JOHN DOE\r\n"},
       "Call: 03/21  02:05 pm  (123) 456-7890  "},
      {"a dialable number behind the number",
       false,
       {"NMBR = 1234567890\r\n", "DDN_NMBR = 1234567890\r\n"},
       "Call: 03/21  02:05 pm  (123) 456-7890  "},
      {"placeholder digits, then the mark",
       true,
       {"NMBR = ##########\r\n", "NMBR = O\r\n"},
       "Call: 03/21  02:05 pm  (000) 000-0000  <Unavailable>"},
  };
  for (const auto& c : cases) {
    for (uint64_t gap : {1u, 300u, 700u, 1900u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(gap) + " ms apart");
      Line l(c.deluxe, true);
      l.Modem("\r\nRING\r\n");
      l.Wait(480);
      l.Modem("\r\nDATE = 0321\r\nTIME = 1405\r\n");
      for (const auto& line : c.lines) {
        l.Modem(line);
        l.Wait(gap);
      }
      l.Wait(kCallSettleMs + 10000);
      EXPECT_EQ(l.Reports(), std::vector<std::string>{c.report});
      EXPECT_EQ(l.Log(), c.report + "\r\n");
      EXPECT_EQ(l.Pages(), 1);
    }
  }
}

// A modem whose lines end in CR alone raises no line-feed notification; the
// poll reads its text all the same.
TEST(CallTimingTest, LinesThatEndInCrAloneAreACall) {
  Line l;
  l.Modem("\rRING\r");
  l.Wait(600);
  l.Modem("\rDATE = 0321\rTIME = 1405\rNMBR = 1234567890\rNAME = JOHN DOE\r");
  EXPECT_EQ(l.rig.comm.TakeNotifications(l.rig.app.modem.callerIdPort), 0);
  l.Wait(kPollPeriodMs);
  EXPECT_EQ(l.Reports(), std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"});
  // The last line's CR, taken by the poll, and an LF that then follows it are
  // one line end.
  l.Modem("\n\rRING\r\n");
  EXPECT_EQ(l.rig.screen.State(), Indicator::Ringing);
  l.Wait(kCallSettleMs + 5000);
  EXPECT_EQ(l.calls.size(), 1u);
}

// A poll with nothing to do sleeps: a minute of waiting costs a few ticks,
// not 120. What comes meanwhile is taken on the tick it would have had, had
// the poll never slept: lines that end in CR alone (which raise no line-feed
// notification) and the call they make.
TEST(CallTimingTest, AnIdlePollSleepsAndTakesWhatComesOnItsOwnSteps) {
  Line l;  // the poll's steps are at 5000 + k * 500
  const int port = l.rig.app.modem.callerIdPort;
  const size_t before = l.rig.timers.FiredAt(TimerId::Poll).size();
  l.Wait(60000);
  EXPECT_LE(l.rig.timers.FiredAt(TimerId::Poll).size() - before, 3u);
  EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll));
  EXPECT_EQ(l.rig.comm.PortOf(port).eventMask, EV_RXFLAG | EV_RXCHAR) << "every byte wakes it";

  l.Wait(123);  // 65,123: off the steps
  l.Modem("\rRING\r");
  l.Wait(377);  // 65,500: the lone CR is the poll's to take
  EXPECT_EQ(l.rig.screen.State(), Indicator::Ringing);
  l.Wait(200);
  l.Modem("\rDATE = 0321\rTIME = 1405\rNMBR = 1234567890\rNAME = JOHN DOE\r");
  l.Wait(299);
  EXPECT_TRUE(l.calls.empty());
  l.Wait(1);  // 66,000
  EXPECT_EQ(l.Reports(), std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"});
  EXPECT_EQ(l.rig.comm.PortOf(port).eventMask, EV_RXFLAG) << "a busy line is told of its line feeds only";
  for (uint64_t at : l.rig.timers.FiredAt(TimerId::Poll)) EXPECT_EQ(at % kPollPeriodMs, 0u) << at;
  l.Wait(60000);
  EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll)) << "asleep again";
  EXPECT_EQ(l.rig.screen.State(), Indicator::Waiting);
  EXPECT_EQ(l.calls.size(), 1u);
}

// A tick after which the next would find nothing sleeps at once: the tick
// that takes a call whose lines ended in line feeds, and the tick after a
// ring that replaces the ring's mark. Where no indicator is shown (the
// program without a window) a ring's mark needs no tick at all.
TEST(CallTimingTest, ATickThatLeavesNothingToDoSleepsAtOnce) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "indicator shown" : "no indicator");
    Line l;
    l.rig.screen.showsIndicator = shown;
    l.Wait(60000);
    ASSERT_FALSE(l.rig.timers.Running(TimerId::Poll));
    const size_t before = l.rig.timers.FiredAt(TimerId::Poll).size();
    l.Modem("\r\nRING\r\n");
    EXPECT_EQ(l.rig.timers.Running(TimerId::Poll), shown);
    l.Wait(1000);
    EXPECT_EQ(l.rig.timers.FiredAt(TimerId::Poll).size() - before, shown ? 1u : 0u);
    EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll));
    EXPECT_EQ(l.rig.screen.State(), shown ? Indicator::Waiting : Indicator::Ringing);
    l.Modem("\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
    l.Wait(500);
    EXPECT_EQ(l.Reports(), std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"});
    EXPECT_EQ(l.rig.timers.FiredAt(TimerId::Poll).size() - before, shown ? 2u : 1u);
    EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll)) << "asleep after the call's tick";
    // Asleep, it still takes the next call on its own step.
    l.Modem("\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1406\r\nNMBR = 5551234\r\nNAME = JANE ROE\r\n");
    l.Wait(500);
    EXPECT_EQ(l.calls.size(), 2u);
    for (uint64_t at : l.rig.timers.FiredAt(TimerId::Poll)) EXPECT_EQ(at % kPollPeriodMs, 0u) << at;
  }
}

// The poll never throws away text that has not been parsed: a line half
// come when it ticks is still whole when its rest comes.
TEST(CallTimingTest, ThePollThrowsNoTextAway) {
  Line l;
  l.Modem("\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
  // The next call follows at once (Caller ID before its ring), half of its
  // number line in when the poll takes the first call.
  l.Modem("\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1406\r\nNMBR = 555");
  l.Wait(kPollPeriodMs);
  ASSERT_EQ(l.calls.size(), 1u);
  l.Modem("1234567\r\nNAME = MARY SMITH\r\n");
  l.Wait(kPollPeriodMs);
  EXPECT_EQ(l.Reports(), (std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE",
                                                   "Call: 03/21  02:06 pm  (555) 123-4567  MARY SMITH"}));
}

}  // namespace
}  // namespace tolvane
