// The Caller ID modem's open, timed reset and set-up, answer check,
// notifications and manual commands, against a fake port and a virtual clock.
#include "modem/modem_control.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "callerid/caller_id.h"
#include "cycle/call_cycle.h"
#include "paging/pager_dialing.h"
#include "support/fakes.h"

namespace tolvane {
namespace {

using test::FakeRig;

constexpr const char* kReady = "Modem Ready";
constexpr const char* kSetupError = "Modem Error (setting up for Caller ID).";

// The journal entries from index from on.
std::vector<std::string> JournalFrom(const FakeRig& rig, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < rig.journal.entries.size(); ++i) out.push_back(rig.journal.entries[i].what);
  return out;
}

int ResultLines(const FakeRig& rig) {
  return rig.screen.CountLines(kReady) + rig.screen.CountLines(kSetupError);
}

TEST(ModemControlTest, OpenConfiguresResetsAndSetsUpOnTheTimeline) {
  FakeRig rig;
  rig.app.settings.CallerIDPort = 2;
  rig.comm.DeviceNamed("COM2").answersCommands = false;  // the answer comes below
  int id = OpenCallerIdPort(rig.app);
  rig.app.modem.callerIdPort = id;
  ASSERT_EQ(id, 0);
  std::string h = std::to_string(id);
  EXPECT_EQ(rig.journal.What(),
            (std::vector<std::string>{"open COM2 " + h, "state " + h, "error " + h, "flush " + h + " 0",
                                      "flush " + h + " 1", "read " + h + " 0", "write " + h + " ATZ\\r",
                                      "settimer ModemReset 3000"}));
  const auto& port = rig.comm.PortOf(id);
  EXPECT_EQ(port.inQueue, 1024);
  EXPECT_EQ(port.outQueue, 256);
  EXPECT_EQ(port.dcb.baudRate, 2400u);
  EXPECT_EQ(port.dcb.parity, Parity::None);
  EXPECT_EQ(port.dcb.byteSize, 8);
  EXPECT_EQ(port.dcb.stopBits, 1);
  EXPECT_TRUE(port.dcb.fBinary);
  EXPECT_FALSE(port.dcb.fRtsDisable);
  EXPECT_FALSE(port.dcb.fDtrDisable);
  EXPECT_TRUE(port.dcb.fChEvt);
  EXPECT_EQ(port.dcb.evtChar, '\n');

  rig.timers.Advance(2999);
  EXPECT_EQ(rig.comm.Written(id), "ATZ\r");
  size_t from = rig.journal.entries.size();
  rig.timers.Advance(1);
  EXPECT_EQ(
      JournalFrom(rig, from),
      (std::vector<std::string>{"state setup", "killtimer ModemReset", "status Setting Up Modem...",
                                "flush " + h + " 0", "read " + h + " 0", "dtr " + h,
                                "write " + h + " AT#CID=1\\r", "state setup", "settimer ModemAnswer 2000"}));

  const std::string answer = "AT#CID=1\r\r\nOK\r\n";
  rig.comm.Receive(id, answer);
  rig.timers.Advance(1999);
  EXPECT_EQ(ResultLines(rig), 0);
  from = rig.journal.entries.size();
  rig.timers.Advance(1);
  EXPECT_EQ(JournalFrom(rig, from),
            (std::vector<std::string>{"state setup", "killtimer ModemAnswer",
                                      "read " + h + " " + std::to_string(answer.size()), "read " + h + " 0",
                                      "mask " + h + " 2", "notify " + h + " on", "events " + h,
                                      "flush " + h + " 0", "dtr " + h, "status Modem Ready"}));
  EXPECT_TRUE(rig.comm.PortOf(id).notifyOn);
  EXPECT_FALSE(rig.timers.Running(TimerId::ModemReset));
  EXPECT_FALSE(rig.timers.Running(TimerId::ModemAnswer));
  EXPECT_TRUE(rig.screen.boxes.empty());
}

TEST(ModemControlTest, TheAnswerToTheSetUpCommandDecidesTheResultLine) {
  struct Case {
    const char* what;
    std::string modemSetup;
    std::string answer;  // "" for none
    const char* result;
  };
  const std::string longOk = std::string(150, '.') + "\r\nOK\r\n";
  const Case cases[] = {
      {"echo and OK", "AT#CID=1", "AT#CID=1\r\r\nOK\r\n", kReady},
      {"ERROR", "AT#CID=1", "\r\nERROR\r\n", kSetupError},
      {"echoed set-up holding ER", "AT#CID=1S0=0V1ER", "AT#CID=1S0=0V1ER\r\r\nOK\r\n", kSetupError},
      // Not even an echo: a wrong port, or a device that is no modem.
      {"no answer", "AT#CID=1", "", "No answer from the modem on COM2 (/dev/ttyS1)."},
      {"only an echo", "AT#CID=1", "AT#CID=1\r", kReady},
      {"ERROR in a later piece", "AT#CID=1", std::string(130, '.') + "ERROR\r\n", kSetupError},
      // Each 100-byte piece is searched on its own.
      {"ER split between pieces", "AT#CID=1", std::string(99, '.') + "ER", kReady},
      {"long answer without ER", "AT#CID=1", longOk, kReady},
      {"lower case is not ER", "AT#CID=1", "error\r\n", kReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRig rig;
    rig.app.settings.ModemSetup = c.modemSetup;
    rig.comm.DeviceNamed("COM2").path = "/dev/ttyS1";
    std::string answer = c.answer;
    rig.comm.DeviceNamed("COM2").respond = [answer](std::string_view written) {
      return written.back() == '\r' && written != "ATZ\r" ? answer : std::string();
    };
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    rig.timers.Advance(5000);
    EXPECT_EQ(rig.comm.Written(rig.app.modem.callerIdPort), "ATZ\r" + c.modemSetup + "\r");
    EXPECT_EQ(rig.screen.lines, (std::vector<std::string>{"Setting Up Modem...", c.result}));
    // Listening is switched on whatever the answer.
    EXPECT_TRUE(rig.comm.PortOf(rig.app.modem.callerIdPort).notifyOn);
  }
}

TEST(ModemControlTest, HeldTransmissionSendsNoResetButStillSetsUp) {
  FakeRig rig;
  rig.comm.DeviceNamed("COM2").status = 0x01;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  EXPECT_EQ(rig.comm.Written(rig.app.modem.callerIdPort), "");
  rig.timers.Advance(3000);
  auto writes = rig.comm.WritesSince(rig.app.modem.callerIdPort, 0);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, "AT#CID=1\r");
  EXPECT_EQ(writes[0].time, 3000u);
}

TEST(ModemControlTest, OpenFailuresShowTheirBoxLeaveNoPortAndStartNoTimer) {
  struct Case {
    const char* what;
    int16_t callerIdPort;
    int openResult;
    int setStateResult;
    const char* box;
  };
  const Case cases[] = {
      {"in use", 2, IE_OPEN, 0, "Could not open CallerID port."},
      {"no device", 2, IE_BADID, 0, "Could not open CallerID port."},
      {"mode text", 0, 0, 0, "Could not build modem comm. block."},
      {"port state", 2, 0, -1, "Could not set CallerID modem port state."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRig rig;
    rig.app.settings.CallerIDPort = c.callerIdPort;
    std::string name = "COM" + std::to_string(c.callerIdPort);
    rig.comm.DeviceNamed(name).openResults = {c.openResult};
    rig.comm.DeviceNamed(name).setStateResult = c.setStateResult;
    bool openWhileBox = false;
    rig.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) { openWhileBox = rig.comm.OpenCount() > 0; };
    EXPECT_EQ(OpenCallerIdPort(rig.app), kNoPort);
    ASSERT_EQ(rig.screen.boxes.size(), 1u);
    EXPECT_EQ(rig.screen.boxes[0].text, c.box);
    EXPECT_EQ(rig.screen.boxes[0].caption, "Error!");
    EXPECT_EQ(rig.screen.boxes[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(rig.screen.boxes[0].icon, BoxIcon::None);
    // The box comes first, then the close.
    EXPECT_EQ(openWhileBox, c.openResult >= 0);
    EXPECT_EQ(rig.comm.OpenCount(), 0);
    EXPECT_TRUE(rig.timers.SetCalls().empty());
    rig.timers.Advance(10000);
    EXPECT_TRUE(rig.comm.Written(0).empty());
    // After the box the pane says in one line that nothing is listened to.
    EXPECT_EQ(rig.screen.lines, std::vector<std::string>{kNotListeningNotice});
  }
}

TEST(ModemControlTest, FailedNotificationSwitchOnShowsItsBoxAndNoResultLine) {
  FakeRig rig;
  rig.comm.DeviceNamed("COM2").enableNotifyResult = 0;
  rig.comm.DeviceNamed("COM2").respond = [](std::string_view w) {
    return w == "AT#CID=1\r" ? std::string("OK\r\n") : std::string();
  };
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(5000);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, "Modem error.  Could not set notification on.");
  EXPECT_EQ(rig.screen.boxes[0].caption, "Error!");
  EXPECT_EQ(rig.screen.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_EQ(ResultLines(rig), 0);
  EXPECT_TRUE(rig.comm.IsOpen(rig.app.modem.callerIdPort));
  EXPECT_EQ(rig.comm.PortOf(rig.app.modem.callerIdPort).dtrRaised, 1);  // only the set-up's
}

TEST(ModemControlTest, ResetModemDuringTheAnswerWaitGivesTwoResultLines) {
  FakeRig rig;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  int first = rig.app.modem.callerIdPort;
  rig.timers.Advance(4000);  // set-up sent at 3000, answer wait until 5000
  ResetModem(rig.app);
  int second = rig.app.modem.callerIdPort;
  ASSERT_GE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_FALSE(rig.comm.IsOpen(first));
  EXPECT_EQ(rig.comm.PortOf(first).flushTransmit, 3);  // open, set-up, then the reset's own
  EXPECT_EQ(rig.screen.lines, (std::vector<std::string>{"Setting Up Modem...", "Modem Reset Started"}));
  EXPECT_EQ(rig.screen.State(), Indicator::Setup);
  EXPECT_EQ(rig.comm.Written(second), "ATZ\r");

  rig.timers.Advance(1000);  // the old answer wait checks the new port
  EXPECT_EQ(rig.screen.CountLines(kReady), 1);
  rig.timers.Advance(4000);  // the reopen's own set-up at 7000 and check at 9000
  EXPECT_EQ(rig.screen.CountLines(kReady), 2);
  EXPECT_EQ(rig.timers.FiredAt(TimerId::ModemReset), (std::vector<uint64_t>{3000, 7000}));
  EXPECT_EQ(rig.timers.FiredAt(TimerId::ModemAnswer), (std::vector<uint64_t>{5000, 9000}));
  EXPECT_EQ(rig.comm.Written(second), "ATZ\rAT#CID=1\r");
}

TEST(ModemControlTest, ResetModemThatFailsToReopenLeavesNoPort) {
  FakeRig rig;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(5000);
  int seenDuringBox = 0;
  rig.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) { seenDuringBox = rig.app.modem.callerIdPort; };
  rig.comm.DeviceNamed("COM2").openResults = {IE_OPEN};
  ResetModem(rig.app);
  EXPECT_EQ(rig.app.modem.callerIdPort, kNoPort);
  EXPECT_EQ(seenDuringBox, kNoPort);
  EXPECT_EQ(rig.comm.OpenCount(), 0);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, "Could not open CallerID port.");
}

TEST(ModemControlTest, SendWritesTheTextWithCrLf) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"", "\r\n"},
      {"ATI", "ATI\r\n"},
      {std::string(99, 'A'), std::string(99, 'A') + "\r\n"},
      {std::string(150, 'B'), std::string(99, 'B') + "\r\n"},
  };
  for (const Case& c : cases) {
    FakeRig rig;
    rig.app.modem.callerIdPort = rig.comm.OpenComm(2, 1024, 256);
    SendToModem(rig.app, c.text);
    EXPECT_EQ(rig.comm.Written(rig.app.modem.callerIdPort), c.written);
  }
  FakeRig none;
  SendToModem(none.app, "ATI");  // no port: nothing happens
  EXPECT_EQ(none.comm.OpenCount(), 0);
}

TEST(ModemControlTest, NotificationsHandBlocksToTheParser) {
  FakeRig rig;
  rig.ModemOnly();
  rig.app.settings.DeluxeCallerID = false;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(5000);
  int id = rig.app.modem.callerIdPort;

  rig.comm.Receive(id, "RING\r\n");
  EXPECT_EQ(rig.comm.DeliverNotifications(rig.app), 1);
  EXPECT_EQ(rig.screen.State(), Indicator::Ringing);

  rig.comm.Receive(id, "NMBR = 1234567890\r\n");
  rig.comm.DeliverNotifications(rig.app);
  EXPECT_EQ(rig.app.call.callReady, 1);
  EXPECT_EQ(rig.app.call.number, "1234567890\r\n");
  EXPECT_EQ(rig.screen.State(), Indicator::Ringing);  // no ring in that block

  // One block takes at most 1,024 bytes; the rest waits for the next notification.
  std::string big = std::string(1022, '.') + "\r\nRING\r\n";
  rig.comm.Receive(id, big);
  ASSERT_EQ(rig.comm.TakeNotifications(id), 1);
  rig.screen.states.clear();
  OnCommNotify(rig.app);
  EXPECT_TRUE(rig.screen.states.empty());
  EXPECT_EQ(rig.app.call.callReady, 1);
  OnCommNotify(rig.app);
  EXPECT_EQ(rig.screen.State(), Indicator::Ringing);
  EXPECT_EQ(rig.app.call.callReady, 0);
}

// A read takes what has arrived, often a line and the start of the next; the
// unfinished line must not be parsed apart from its end.
TEST(ModemControlTest, ALineSplitBetweenReadsIsParsedWhole) {
  FakeRig rig;
  rig.ModemOnly();
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(5000);
  int id = rig.app.modem.callerIdPort;

  rig.comm.Receive(id, "RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNA");
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(rig.screen.State(), Indicator::Ringing);
  EXPECT_EQ(rig.app.call.number, "1234567890\r\n");
  EXPECT_EQ(rig.app.call.callReady, 0);
  EXPECT_EQ(rig.app.modem.partialLine, "NA");

  rig.comm.Receive(id, "ME = JOHN DOE\r\n\r\nRI");
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(rig.app.call.callReady, 1);
  EXPECT_EQ(rig.app.call.name, "JOHN DOE\r\n");
  // The held start of the next ring has not cleared the call.
  EXPECT_EQ(rig.app.call.number, "1234567890\r\n");

  // Taking the call throws nothing away: the held start of the ring is
  // still there for the rest of it.
  rig.app.settings.Paging = false;
  rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  rig.timers.Advance(500);
  EXPECT_EQ(rig.screen.CountLines("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"), 1);
  EXPECT_EQ(rig.app.modem.partialLine, "RI");
  rig.screen.states.clear();
  rig.comm.Receive(id, "NG\r\n");
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(rig.screen.State(), Indicator::Ringing);
}

// Line noise often holds NULs; one must not hide the call lines read with it.
TEST(ModemControlTest, ANulEndsOnlyItsOwnLine) {
  FakeRig rig;
  rig.ModemOnly();
  rig.app.settings.DeluxeCallerID = false;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(5000);
  int id = rig.app.modem.callerIdPort;
  rig.comm.Receive(id, std::string("no\0ise\r\nRING\r\n\r\nDATE = 0321\r\nNMBR = 1234567890\r\nx\0", 50));
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(rig.screen.State(), Indicator::Ringing);
  EXPECT_EQ(rig.app.call.date, "0321\r\n");
  EXPECT_EQ(rig.app.call.number, "1234567890\r\n");
  EXPECT_EQ(rig.app.call.callReady, 1);
  // A held tail with a NUL does not hide the ring line that follows it.
  rig.comm.Receive(id, "\r\nRING\r\n");
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(rig.app.call.callReady, 0);
  EXPECT_EQ(rig.app.call.number, "");
}

TEST(ModemControlTest, NoiseWithoutLineFeedsIsNeverHeldBackPastOneBlock) {
  FakeRig rig;
  rig.ModemOnly();
  rig.app.settings.DeluxeCallerID = false;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(5000);
  int id = rig.app.modem.callerIdPort;

  // 3,000 bytes without a line feed, then a number: the full-queue notices
  // drain the noise a block at a time, and the number line is still taken.
  rig.comm.Receive(id, std::string(3000, 'x') + "\r\nNMBR = 1234567890\r\n");
  for (int i = 0; i < 20 && rig.app.call.callReady == 0; ++i) {
    rig.comm.DeliverAll(rig.app);
    EXPECT_LT(rig.app.modem.partialLine.size(), kModemBlockMax);
  }
  EXPECT_EQ(rig.app.call.callReady, 1);
  EXPECT_EQ(rig.app.call.number, "1234567890\r\n");
}

TEST(ModemControlTest, LosingTheCallerIdModemIsReportedAndFreesThePort) {
  FakeRig rig;
  rig.app.settings.PagePort = 3;
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(5000);
  int cid = rig.app.modem.callerIdPort;
  rig.app.page.pagingPort = rig.comm.OpenComm(3, 150, 150);
  rig.app.page.pageOpenedPort = true;
  rig.timers.SetTimer(TimerId::DialPacing, 750);
  rig.app.page.dialLength = 2;

  // Another port's loss is not the Caller ID modem's.
  OnCommLost(rig.app, rig.app.page.pagingPort);
  EXPECT_EQ(rig.screen.lines.size(), 2u);
  EXPECT_TRUE(rig.timers.Running(TimerId::DialPacing));
  EXPECT_FALSE(rig.timers.Running(TimerId::ModemReopen));

  rig.comm.Unplug("COM2");
  OnCommLost(rig.app, cid);
  EXPECT_EQ(rig.screen.lines.back(), "Caller ID modem lost");
  EXPECT_EQ(rig.screen.State(), Indicator::Setup);
  EXPECT_EQ(rig.app.modem.callerIdPort, kNoPort);
  EXPECT_FALSE(rig.comm.IsOpen(cid));
  EXPECT_EQ(rig.timers.Period(TimerId::ModemReopen), kModemReopenPeriodMs);
  // A second notice for the handle just closed changes nothing.
  OnCommLost(rig.app, cid);
  EXPECT_EQ(rig.screen.CountLines("Caller ID modem lost"), 1);

  rig.timers.Advance(3 * 750);
  EXPECT_EQ(rig.comm.Written(rig.app.page.pagingPort), "ATH0\r\n");
  EXPECT_FALSE(rig.comm.IsOpen(rig.app.page.pagingPort));
  EXPECT_TRUE(rig.screen.boxes.empty());
}

// A modem that is listening, at t = 5000, with the poll not running; what it
// parses stays in app.call (the modem control alone).
struct Listening {
  explicit Listening(bool deluxe = true) {
    rig.ModemOnly();
    rig.app.settings.DeluxeCallerID = deluxe;
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    rig.timers.Advance(5000);
    id = rig.app.modem.callerIdPort;
  }
  void Arrive(std::string_view bytes) {
    rig.comm.Receive(id, bytes);
    rig.comm.DeliverAll(rig.app);
  }
  FakeRig rig;
  int id = kNoPort;
};

// However the noise in front of a call is cut into reads, the call's lines
// (a ring line included) come through whole: nothing held back from one
// read cuts or hides a line of the next.
TEST(ModemControlTest, NoiseInFrontOfALineNeverCutsIt) {
  for (std::size_t noise : {0u, 1u, 255u, 256u, 500u, 1000u, 1010u, 1011u, 1012u, 1017u, 1020u, 1023u, 1024u,
                            1025u, 1030u, 2047u, 2048u, 3000u}) {
    SCOPED_TRACE("noise " + std::to_string(noise));
    {
      // Noise at the end of one write, the rest of the call in the next.
      Listening l;
      l.Arrive("RING\r\nDATE = 0321\r\nTIME = 1405\r\n" + std::string(noise, 'z'));
      l.Arrive("NMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
      EXPECT_EQ(l.rig.app.call.callReady, 1);
      EXPECT_EQ(l.rig.app.call.date, "0321\r\n");
      EXPECT_EQ(l.rig.app.call.time, "1405\r\n");
      EXPECT_EQ(l.rig.app.call.number, "1234567890\r\n");
      EXPECT_EQ(l.rig.app.call.name, "JOHN DOE\r\n");
    }
    {
      // Noise without a line feed running straight into the name line, all
      // in one write.
      Listening l;
      l.Arrive("RING\r\nNMBR = 1234567890\r\n" + std::string(noise, 'z') + "NAME = JOHN DOE\r\n");
      EXPECT_EQ(l.rig.app.call.callReady, 1);
      EXPECT_EQ(l.rig.app.call.number, "1234567890\r\n");
      EXPECT_EQ(l.rig.app.call.name, "JOHN DOE\r\n");
    }
    {
      // A ring line behind noise starts the next call.
      Listening l;
      l.Arrive("RING\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
      l.rig.screen.states.clear();
      l.Arrive(std::string(noise, 'z') + "\r\nRING\r\n");
      EXPECT_EQ(l.rig.screen.State(), Indicator::Ringing);
      EXPECT_EQ(l.rig.app.call.callReady, 0);
      EXPECT_EQ(l.rig.app.call.number, "");
    }
    {
      // The modem's own pace: one byte a read.
      Listening l;
      const std::string text =
          "RING\r\n" + std::string(noise, 'z') + "NMBR = 1234567890\r\nNAME = JOHN DOE\r\n";
      for (char c : text) {
        l.rig.comm.Receive(l.id, std::string(1, c));
        OnCommNotify(l.rig.app);
        ASSERT_LT(l.rig.app.modem.partialLine.size(), kModemBlockMax);
      }
      EXPECT_EQ(l.rig.app.call.callReady, 1);
      EXPECT_EQ(l.rig.app.call.number, "1234567890\r\n");
      EXPECT_EQ(l.rig.app.call.name, "JOHN DOE\r\n");
    }
  }
}

TEST(ModemControlTest, NoMoreIsHeldBackThanALineCanBe) {
  Listening l;
  for (std::size_t noise : {1u, 254u, 255u, 256u, 1023u, 1024u, 5000u}) {
    l.rig.comm.Receive(l.id, std::string(noise, 'q'));
    OnCommNotify(l.rig.app);
    OnCommNotify(l.rig.app);
    EXPECT_LT(l.rig.app.modem.partialLine.size(), kCallerIdLineMax) << noise;
    l.rig.app.modem.partialLine.clear();
    l.rig.comm.FlushComm(l.id, kReceiveQueue);
  }
}

// The echo of a dial text that holds a label is no call, and so no page.
TEST(ModemControlTest, TheEchoOfOurOwnCommandIsNoCall) {
  Listening l(false);
  l.Arrive("ATDT 000-0000,,,,NMBR = NAME =5;\r\n");
  l.Arrive("ATDT 000-0000,,,,12345678901405NAME = X;\r\n\r\nOK\r\n");
  EXPECT_EQ(l.rig.app.call.callReady, 0);
  EXPECT_EQ(l.rig.app.call.number, "");
  EXPECT_EQ(l.rig.app.call.name, "");
}

// Whatever the program wrote to the Caller ID modem comes back as its echo,
// and is never read as a call wherever on a line it appears: behind a stray
// byte of line noise, behind a result code, cut over two reads. The user's
// own pager texts go into a dial command as written, and a Send as typed.
TEST(ModemControlTest, OurOwnEchoBehindNoiseIsNoCall) {
  const std::string dial = "ATDT 000-0000,,,,12345678901405#NMBR=5550001111;";
  struct Case {
    const char* what;
    bool send;  // a Send of the text instead of a page
    std::vector<std::string> reads;
  };
  const std::string sent = "NMBR = 5550002222 NAME = SENT";
  const Case cases[] = {
      {"a DEL in front", false, {"\x7f" + dial + "\r\n"}},
      {"a numeric result in front", false, {"2\r" + dial + "\r\n\r\nOK\r\n"}},
      {"noise, cut over two reads",
       false,
       {"\x01\x02"
        "AT",
        dial.substr(2) + "\r\n"}},
      {"a Send's echo", true, {sent + "\r\r\nERROR\r\n"}},
      {"a Send's echo behind noise", true, {"\xff" + sent + "\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listening l(false);
    l.rig.app.settings.PagePort = 0;
    if (c.send) {
      SendToModem(l.rig.app, sent);
    } else {
      l.rig.app.settings.PagerSuffix = "#NMBR=5550001111";
      l.rig.app.page.pageNumber = "1234567890";
      l.rig.app.page.pageTime = "1405";
      ASSERT_TRUE(Dial(l.rig.app));
      ASSERT_NE(l.rig.comm.Written(l.id).find(dial), std::string::npos) << l.rig.comm.Written(l.id);
    }
    for (const std::string& read : c.reads) l.Arrive(read);
    EXPECT_FALSE(l.rig.app.call.callReady);
    EXPECT_EQ(l.rig.app.call.number, "");
    EXPECT_EQ(l.rig.app.call.name, "");
    // The exchange's own text after a ring is read as ever.
    l.Arrive("RING\r\nNMBR = 1234567890\r\n");
    EXPECT_TRUE(l.rig.app.call.callReady);
    EXPECT_EQ(l.rig.app.call.number, "1234567890\r\n");
  }
}

// A caller's text that holds one of our commands inside it is no echo: a
// service that sends its data before the first ring, just after the reset,
// keeps a name such as "KATZ".
TEST(ModemControlTest, ACallersTextHoldingOurCommandIsNoEcho) {
  Listening l;
  ASSERT_NE(l.rig.comm.Written(l.id).find("ATZ"), std::string::npos);
  l.Arrive("NMBR = 1234567890\r\nNAME = JOHN KATZ\r\n");
  EXPECT_TRUE(l.rig.app.call.callReady);
  EXPECT_EQ(l.rig.app.call.name, "JOHN KATZ\r\n");
}

// With names expected, a service that sends none still gets its calls
// reported: two seconds after the last labelled line.
TEST(ModemControlTest, ACallWithoutANameIsReadyTwoSecondsAfterItsLastLine) {
  Listening l;
  l.Arrive("\r\nRING\r\n");
  l.rig.timers.Advance(500);
  l.Arrive("\r\nDATE = 0321\r\nTIME = 1405\r\n");
  EXPECT_EQ(l.rig.timers.Period(TimerId::CallSettle), kCallSettleMs);
  l.rig.timers.Advance(30);
  l.Arrive("NMBR = 1234567890\r\n\r\n");
  l.rig.timers.Advance(kCallSettleMs - 1);
  EXPECT_EQ(l.rig.app.call.callReady, 0);
  l.rig.timers.Advance(1);
  EXPECT_EQ(l.rig.app.call.callReady, 1);
  EXPECT_EQ(l.rig.app.call.number, "1234567890\r\n");
  EXPECT_FALSE(l.rig.timers.Running(TimerId::CallSettle));
  // Taken, it is not made ready again by the wait.
  l.rig.app.call.callReady = 0;
  l.rig.timers.Advance(10000);
  EXPECT_EQ(l.rig.app.call.callReady, 0);
}

struct ReadyCase {
  const char* what;
  std::vector<std::string> lines;  // 40 ms apart
  bool readyAtOnce;
};

TEST(ModemControlTest, ACallWithNumberAndNameIsReadyAtOnceInEitherOrder) {
  const ReadyCase cases[] = {
      {"number, then name", {"RING\r\n", "NMBR = 1234567890\r\n", "NAME = JOHN DOE\r\n"}, true},
      {"name, then number", {"RING\r\n", "NAME = JOHN DOE\r\n", "NMBR = 1234567890\r\n"}, true},
      {"out of area", {"RING\r\n", "DATE = 0321\r\n", "NMBR = O\r\n"}, true},
      {"private", {"RING\r\n", "NMBR = P\r\n"}, true},
      {"number only", {"RING\r\n", "NMBR = 1234567890\r\n"}, false},
      {"name only", {"RING\r\n", "NAME = JOHN DOE\r\n"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listening l;
    for (const auto& line : c.lines) {
      l.Arrive(line);
      l.rig.timers.Advance(40);
    }
    EXPECT_EQ(l.rig.app.call.callReady, c.readyAtOnce ? 1 : 0);
    l.rig.app.call.callReady = 0;  // the poll takes whatever was ready
    l.rig.timers.Advance(kCallSettleMs);
    // What was not ready comes after the wait; what was taken never comes again.
    EXPECT_EQ(l.rig.app.call.callReady, c.readyAtOnce ? 0 : 1);
  }
}

TEST(ModemControlTest, ARingEndsTheWaitOfTheCallBefore) {
  Listening l;
  l.Arrive("RING\r\nNMBR = 1234567890\r\n");
  l.rig.timers.Advance(1000);
  l.Arrive("RING\r\n");
  EXPECT_FALSE(l.rig.timers.Running(TimerId::CallSettle));
  l.rig.timers.Advance(5000);
  EXPECT_EQ(l.rig.app.call.callReady, 0);
}

// Each ring is counted once, within its ringing, for every listener: a call
// taken between two rings leaves the count going (the ring after the Caller
// ID data is the second), and a quiet spell of kRingStopMs starts a new one.
TEST(ModemControlTest, RingsAreCountedWithinTheirRinging) {
  const struct {
    uint64_t after;  // ms since the ring before
    uint32_t count;
  } rings[] = {
      {0, 1}, {6000, 2}, {6000, 3}, {kRingStopMs - 1, 4}, {kRingStopMs, 1}, {6000, 2}, {60000, 1},
  };
  Listening l;
  std::vector<RingRecord> heard;
  l.rig.app.events.onRing.push_back([&](const RingRecord& r) { heard.push_back(r); });
  for (const auto& ring : rings) {
    l.rig.timers.Advance(ring.after);
    l.Arrive("RING\r\n");
    if (heard.size() == 1) {
      l.Arrive("NMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
      Poll(l.rig.app);
    }
  }
  EXPECT_EQ(l.rig.app.callsTaken, 1u);
  ASSERT_EQ(heard.size(), std::size(rings));
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i].count, rings[i].count) << "ring " << i;
}

TEST(ModemControlTest, TheOpenBoxNamesThePortItsDeviceAndWhy) {
  struct Case {
    std::string path;
    std::string why;
    std::string box;
  };
  const Case cases[] = {
      {"/dev/ttyS1", "permission denied. Your user must be in the group dialout.",
       "Could not open CallerID port.\n\nCOM2 is /dev/ttyS1: permission denied. Your user must be in the "
       "group "
       "dialout."},
      {"/dev/ttyUSB0", "", "Could not open CallerID port.\n\nCOM2 is /dev/ttyUSB0."},
      {"", "no such device.", "Could not open CallerID port."},
  };
  for (const auto& c : cases) {
    FakeRig rig;
    rig.app.settings.CallerIDPort = 2;
    rig.comm.DeviceNamed("COM2").openResults = {IE_DEFAULT};
    rig.comm.DeviceNamed("COM2").path = c.path;
    rig.comm.DeviceNamed("COM2").openError = c.why;
    EXPECT_EQ(OpenCallerIdPort(rig.app), kNoPort);
    ASSERT_EQ(rig.screen.boxes.size(), 1u);
    EXPECT_EQ(rig.screen.boxes[0].text, c.box);
  }
}

// What the modem answers to Send is shown, a line at a time, until its
// result code (OK, ERROR, BUSY, ...) or for three seconds; Caller ID lines
// are handled as always.
TEST(ModemControlTest, TheAnswerToSendIsShownUntilOkOrErrorOrThreeSeconds) {
  {
    Listening l;
    l.rig.screen.lines.clear();
    SendToModem(l.rig.app, "ATI");
    EXPECT_EQ(l.rig.timers.Period(TimerId::SendAnswer), kSendAnswerWaitMs);
    l.Arrive("ATI\r\r\nTolvane modemsim 1.0\r\n\r\nO");
    l.Arrive("K\r\nRING\r\n");
    EXPECT_EQ(l.rig.screen.lines, (std::vector<std::string>{"ATI", "Tolvane modemsim 1.0", "OK"}));
    EXPECT_FALSE(l.rig.timers.Running(TimerId::SendAnswer));
    EXPECT_EQ(l.rig.screen.State(), Indicator::Ringing);
  }
  {
    Listening l;
    l.rig.screen.lines.clear();
    SendToModem(l.rig.app, "AT+FOO");
    l.Arrive("\r\nERROR\r\nlater\r\n");
    EXPECT_EQ(l.rig.screen.lines, (std::vector<std::string>{"ERROR"}));
  }
  {
    // A dial's answer ends as the hang-up of a block does: every result code
    // is known the one way.
    Listening l;
    l.rig.screen.lines.clear();
    SendToModem(l.rig.app, "ATDT5551234");
    l.Arrive("\r\nBUSY\r\nlater\r\n");
    EXPECT_EQ(l.rig.screen.lines, (std::vector<std::string>{"BUSY"}));
    EXPECT_FALSE(l.rig.timers.Running(TimerId::SendAnswer));
  }
  {
    Listening l(false);
    l.rig.screen.lines.clear();
    SendToModem(l.rig.app, "ATS0?");
    l.Arrive("\x1b[2J000\r\n");
    l.Arrive("NMBR = 1234567890\r\n");
    EXPECT_EQ(l.rig.app.call.callReady, 1);
    l.rig.timers.Advance(kSendAnswerWaitMs);
    l.Arrive("after the wait\r\n");
    EXPECT_EQ(l.rig.screen.lines, (std::vector<std::string>{"?[2J000", "NMBR = 1234567890"}));
  }
  {
    // Nothing is shown without a Send.
    Listening l;
    l.rig.screen.lines.clear();
    l.Arrive("\r\nOK\r\n");
    EXPECT_TRUE(l.rig.screen.lines.empty());
  }
}

}  // namespace
}  // namespace tolvane
