// Calls under the timing real modems and services produce, on the virtual
// clock with the poll running: Caller ID before the first ring, no ring
// between two calls, a name before its number, lines of one call on either
// side of a poll tick, lines that end in CR alone. Every call is handed to
// the listeners exactly once, never lost and never mixed with another.
#include <gtest/gtest.h>

#include <algorithm>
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

// The lines of one call, as the modem sends them, and the report they make.
struct LinesOfACall {
  const char* what;
  bool deluxe;
  std::vector<std::string> lines;
  std::string report;
};

// One call gives one log line, one page at most and one notification, however
// its lines fall around the poll's ticks.
TEST(CallTimingTest, TheLinesOfOneCallAreOneCall) {
  const LinesOfACall cases[] = {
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
// not 120. What comes meanwhile is read as it comes, and the poll, woken,
// ticks on the steps it would have kept had it never slept; whatever the
// line ends (a lone CR raises no line-feed notification: once seen, the port
// tells of every byte).
TEST(CallTimingTest, AnIdlePollSleepsAndTakesWhatComesOnItsOwnSteps) {
  for (const std::string eol : {"\r\n", "\r", "\n", "\n\r"}) {
    SCOPED_TRACE(::testing::PrintToString(eol));
    Line l;  // the poll's steps are at 5000 + k * 500
    const int port = l.rig.app.modem.callerIdPort;
    const size_t before = l.rig.timers.FiredAt(TimerId::Poll).size();
    l.Wait(60000);
    EXPECT_LE(l.rig.timers.FiredAt(TimerId::Poll).size() - before, 3u);
    EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll));
    EXPECT_EQ(l.rig.comm.PortOf(port).eventMask, EV_RXFLAG | EV_RXCHAR) << "every byte wakes it";

    l.Wait(123);  // 65,123: off the steps
    l.Modem(eol + "RING" + eol);
    EXPECT_EQ(l.rig.screen.State(), Indicator::Ringing) << "shown as it comes";
    EXPECT_EQ(l.rig.comm.PortOf(port).eventMask, eol == "\r" ? EV_RXFLAG | EV_RXCHAR : EV_RXFLAG)
        << "awake, the port tells of line feeds only, unless its lines end in a CR alone";
    l.Wait(377);  // 65,500: the poll's step
    EXPECT_EQ(l.rig.screen.State(), Indicator::Waiting);
    l.Wait(200);
    l.Modem(eol + "DATE = 0321" + eol + "TIME = 1405" + eol + "NMBR = 1234567890" + eol + "NAME = JOHN DOE" +
            eol);
    EXPECT_EQ(l.Reports(), std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"})
        << "reported as its last byte comes, not at the poll";
    EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll)) << "a call taken as it comes leaves the poll asleep";
    EXPECT_EQ(l.rig.comm.PortOf(port).eventMask, EV_RXFLAG | EV_RXCHAR) << "so every byte still wakes it";
    for (uint64_t at : l.rig.timers.FiredAt(TimerId::Poll)) EXPECT_EQ(at % kPollPeriodMs, 0u) << at;
    l.Wait(60000);
    EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll)) << "asleep again";
    EXPECT_EQ(l.rig.screen.State(), Indicator::Waiting);
    EXPECT_EQ(l.calls.size(), 1u);
  }
}

// A complete call is reported in the turn that read its last byte, wherever
// that falls against the poll and whatever the line ends: the log line, the
// status pane, the listeners and the page delay; once, and not a byte early.
TEST(CallTimingTest, ACompleteCallIsReportedAsItsLastByteComes) {
  const LinesOfACall cases[] = {
      {"number and name",
       true,
       {"DATE = 0321", "TIME = 1405", "NMBR = 1234567890", "NAME = JOHN DOE"},
       "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"},
      {"a number, no names expected",
       false,
       {"DATE = 0321", "TIME = 1405", "NMBR = 1234567890"},
       "Call: 03/21  02:05 pm  (123) 456-7890  "},
      {"the name before the number",
       true,
       {"NAME = JOHN DOE", "NMBR = 1234567890"},
       "Call: 07/04  03:30 pm  (123) 456-7890  JOHN DOE"},
      {"a private number",
       true,
       {"DATE = 0321", "TIME = 1405", "NMBR = P"},
       "Call: 03/21  02:05 pm  (999) 999-9999  <Private Call>"},
      {"the number in a MESG parameter, and the name",
       true,
       {"DATE = 0321", "TIME = 1405", "MESG = 030A31323334353637383930", "NAME = JOHN DOE"},
       "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"},
  };
  for (const auto& c : cases) {
    for (const std::string eol : {"\r\n", "\r", "\n", "\n\r"}) {
      for (uint64_t phase : {0u, 1u, 170u, 499u}) {
        SCOPED_TRACE(std::string(c.what) + ", " + ::testing::PrintToString(eol) + ", " +
                     std::to_string(phase) + " ms after a poll step");
        Line l(c.deluxe, true);
        l.rig.app.settings.PageWait = 5;
        l.Modem(eol + "RING" + eol);
        l.Wait(1000 + phase);
        std::string text = eol;
        for (const auto& line : c.lines) text += line + eol;
        // A byte at a time, each read as it comes: nothing before the last
        // line's end.
        const std::size_t last = text.size() - eol.size();
        for (std::size_t i = 0; i < last; ++i) l.Modem(text.substr(i, 1));
        ASSERT_TRUE(l.calls.empty());
        const uint64_t lastByteAt = l.rig.timers.Now();
        l.Modem(text.substr(last));
        ASSERT_EQ(l.Reports(), std::vector<std::string>{c.report});
        EXPECT_EQ(l.Log(), c.report + "\r\n");
        EXPECT_EQ(l.rig.screen.CountLines(c.report), 1);
        EXPECT_TRUE(l.rig.timers.Running(TimerId::PageDelay));
        // Paged PageWait seconds after the call's last byte.
        ASSERT_TRUE(l.rig.timers.AdvanceUntil([&] { return l.Pages() > 0; }, 60000));
        EXPECT_EQ(l.rig.timers.Now(), lastByteAt + 5 * kPageDelayPeriodMs);
        l.Wait(kCallSettleMs + 10000);
        EXPECT_EQ(l.calls.size(), 1u);
        EXPECT_EQ(l.Pages(), 1);
      }
    }
  }
}

// A call that is complete only once the modem falls quiet (its name never
// comes) is reported when the quiet ends, kCallSettleMs after its last byte,
// on the quiet's own timer: not later for lines that end in a CR or LF alone.
TEST(CallTimingTest, ACallCompletedByQuietIsReportedAsTheQuietEnds) {
  for (const std::string eol : {"\r\n", "\r", "\n", "\n\r"}) {
    for (uint64_t phase : {0u, 1u, 250u, 499u}) {
      SCOPED_TRACE(::testing::PrintToString(eol) + ", " + std::to_string(phase) + " ms after a poll step");
      Line l;
      l.Modem(eol + "RING" + eol);
      l.Wait(1000 + phase);
      l.Modem(eol + "DATE = 0321" + eol + "TIME = 1405" + eol + "NMBR = 1234567890" + eol);
      l.Wait(kCallSettleMs - 1);
      EXPECT_TRUE(l.calls.empty());
      l.Wait(1);
      EXPECT_EQ(l.Reports(), std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  "});
      l.Wait(kCallSettleMs + 10000);
      EXPECT_EQ(l.calls.size(), 1u);
    }
  }
}

// Call waiting Caller ID: the next call starts while the one before still
// waits for its name or its quiet, or while a complete one's lines may still
// come. The one before goes out as it is, at once; the next is a call of its
// own, never mixed with it.
TEST(CallTimingTest, ACallStillWaitingIsSentOutWhenTheNextOneStarts) {
  const struct {
    const char* what;
    std::string first;
    uint64_t gapMs;
    std::string second;
    std::vector<std::string> reports;
  } cases[] = {
      {"a call waiting for its name, then one with a date",
       "\r\nDATE = 0114\r\nTIME = 0114\r\nNMBR = 5550001114\r\n",
       900,
       "DATE = 0115\r\nTIME = 0115\r\nNMBR = 5550002115\r\nNAME = SECOND CALLER\r\n",
       {"Call: 01/14  01:14 am  (555) 000-1114  ", "Call: 01/15  01:15 am  (555) 000-2115  SECOND CALLER"}},
      {"a MESG number waiting for its name, then one in UK order",
       "\r\nDATE = 0116\r\nTIME = 0116\r\nMESG = 030A35353530303031313136\r\n",
       900,
       "DATE = 0117\r\nTIME = 0117\r\nNMBR = 5550002117\r\nNAME = UK ORDER\r\n\r\nRING\r\n",
       {"Call: 01/16  01:16 am  (555) 000-1116  ", "Call: 01/17  01:17 am  (555) 000-2117  UK ORDER"}},
      {"empty DATE= and TIME= behind a complete call",
       "\r\nDATE = 0201\r\nTIME = 0201\r\nDDN_NMBR = 5704545967\r\nNAME = WIRELESS CALLER\r\n",
       1200,
       "DATE=\r\nTIME=\r\nNMBR=09516443173\r\n",
       {"Call: 02/01  02:01 am  (570) 454-5967  WIRELESS CALLER", "Call: 07/04  03:30 pm  09516443173  "}},
      {"a call that had empty DATE= and TIME=, then one in UK order",
       "\r\nDATE=\r\nTIME=\r\nNMBR=5550002202\r\nNAME=FIRST\r\n",
       1500,
       "DATE = 0203\r\nTIME = 0203\r\nDDN_NMBR = 5550002203\r\nNAME = SECOND\r\n\r\nRING\r\n",
       {"Call: 07/04  03:30 pm  (555) 000-2202  FIRST", "Call: 02/03  02:03 am  (555) 000-2203  SECOND"}},
      {"a NMBR behind a complete call's DDN_NMBR",
       "\r\nDATE = 1011\r\nTIME = 1011\r\nNAME = FIRST\r\nDDN_NMBR = 5550001011\r\n",
       1200,
       "NMBR = 5550002011\r\nNAME = SECOND\r\n",
       {"Call: 10/11  10:11 am  (555) 000-1011  FIRST", "Call: 07/04  03:30 pm  (555) 000-2011  SECOND"}},
  };
  for (const auto& c : cases) {
    for (uint64_t phase : {0u, 250u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(phase) + " ms after a poll step");
      Line l(true, true);
      l.Modem("\r\nRING\r\n");
      l.Wait(1000 + phase);
      l.Modem(c.first);
      l.Wait(c.gapMs);
      l.Modem(c.second);
      ASSERT_FALSE(l.calls.empty());
      EXPECT_EQ(l.calls[0].reportLine, c.reports[0]) << "out as it is, by the time the next one starts";
      l.Wait(kCallSettleMs + 10000);
      EXPECT_EQ(l.Reports(), c.reports);
      EXPECT_EQ(l.Log(), c.reports[0] + "\r\n" + c.reports[1] + "\r\n");
      // Only the later is paged (a call during the delay replaces it), and
      // each has its own number.
      ASSERT_EQ(l.calls.size(), 2u);
      EXPECT_NE(l.calls[0].number, l.calls[1].number);
      EXPECT_EQ(l.Pages(), 1);
    }
  }
}

// A box opened while a call is reported at its notification (the sharing
// close fails) keeps the loop running: a call that comes behind it is
// reported too, each exactly once.
TEST(CallTimingTest, ACallBehindTheBoxOfAReportIsReportedOnceAndSoIsTheFirst) {
  Line l(true, true);
  l.rig.app.settings.SharePageModem = true;
  l.rig.app.settings.SharedEXEFileName = "TERM.EXE";
  l.rig.programs.enumFails = true;
  bool once = true;
  l.rig.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) {
    if (!once) return;
    once = false;
    l.Wait(700);
    l.Modem("\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1410\r\nNMBR = 5550001111\r\nNAME = BOB\r\n");
    l.Wait(700);
  };
  l.Modem("\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = ALICE\r\n");
  l.Wait(kCallSettleMs + 10000);
  std::vector<std::string> reports = l.Reports();
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"Call: 03/21  02:05 pm  (123) 456-7890  ALICE",
                                               "Call: 03/21  02:10 pm  (555) 000-1111  BOB"}));
  EXPECT_EQ(l.rig.screen.CountLines("Call: 03/21  02:05 pm  (123) 456-7890  ALICE"), 1);
  EXPECT_EQ(l.rig.screen.CountLines("Call: 03/21  02:10 pm  (555) 000-1111  BOB"), 1);
}

// A tick after which the next would find nothing sleeps at once: the tick
// after a ring that replaces the ring's mark. A call reported as its lines
// come needs no tick, and where no indicator is shown (the program without a
// window) a ring's mark needs none either.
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
    EXPECT_EQ(l.rig.timers.FiredAt(TimerId::Poll).size() - before, shown ? 1u : 0u);
    EXPECT_FALSE(l.rig.timers.Running(TimerId::Poll)) << "still asleep after the call";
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
