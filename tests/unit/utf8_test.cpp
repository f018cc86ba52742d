// The one text rule: UTF-8 inside, Latin-1 from and to the modem, one filter
// of what may be shown, and the call log's bytes; and a name of the profile
// that reaches every output as it was typed.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "app/poll_sleep.h"
#include "calllog/call_log.h"
#include "history/call_history.h"
#include "modem/modem_control.h"
#include "outputs/mqtt_messages.h"
#include "outputs/ncid_lines.h"
#include "platform/timers.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

const std::string kJose = "Jos\xc3\xa9 M\xc3\xbcller";  // "José Müller"

TEST(Utf8Test, ShownTextKeepsEveryCharacterButControlsAndStrayBytes) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"JOHN DOE", "JOHN DOE"},
      {kJose, kJose},
      {"\xe2\x82\xac 5 \xf0\x9f\x93\x9e", "\xe2\x82\xac 5 \xf0\x9f\x93\x9e"},  // a euro sign, a telephone
      {"A\tB\r\n", "A?B??"},
      {"A\x1b[2JB", "A?[2JB"},
      {"DEL\x7f", "DEL?"},
      {"next line \xc2\x85, csi \xc2\x9b", "next line ?, csi ?"},  // C1 controls, as UTF-8
      {"Latin-1 \xe9", "Latin-1 ?"},                               // a stray byte
      {"cut \xc3", "cut ?"},
      {"overlong \xc0\xaf", "overlong ??"},
      {"surrogate \xed\xa0\x80", "surrogate ???"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.text;
}

TEST(Utf8Test, ModemBytesAreLatin1BothWays) {
  EXPECT_EQ(Latin1ToUtf8("M\xdcLLER \xe9"), "M\xc3\x9cLLER \xc3\xa9");
  EXPECT_EQ(Utf8ToLatin1("M\xc3\x9cLLER \xc3\xa9"), "M\xdcLLER \xe9");
  // What Latin-1 has not, and a stray byte, go as '?'.
  EXPECT_EQ(Utf8ToLatin1("\xe2\x82\xac \xff"), "? ?");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_TRUE(IsUtf8(Latin1ToUtf8(all)));
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
}

TEST(Utf8Test, CutsNeverSplitACharacter) {
  EXPECT_EQ(FirstCharacters(kJose, 4), "Jos\xc3\xa9");
  EXPECT_EQ(FirstCharacters(kJose, 99), kJose);
  EXPECT_EQ(FirstCharacters("ab\xff"
                            "cd",
                            3),
            "ab\xff");
  EXPECT_EQ(FirstBytes(kJose, 4), "Jos");
  EXPECT_EQ(FirstBytes(kJose, 5), "Jos\xc3\xa9");
}

TEST(Utf8Test, TheCallLogKeepsAByteACharacter) {
  EXPECT_EQ(CallLogBytes("Call: 03/21  02:05 pm  M\xc3\x9cLLER"), "Call: 03/21  02:05 pm  M?LLER");
  EXPECT_EQ(CallLogBytes("\xf0\x9f\x93\x9e \xff"), "? ?");
}

// "José Müller" in [Names] shows as typed in the pane, the history's export,
// NCID and MQTT; the modem's own name, Latin-1 on the wire, becomes text
// too, and the call log keeps the bytes it always had.
TEST(TextRuleTest, AGivenNameReachesEveryOutputAsItWasTyped) {
  test::TempDir dir;
  test::FakeRig rig;
  rig.app.profileDir = dir.path();
  rig.app.stateDir = dir / "state";
  ASSERT_TRUE(test::WriteFile(dir / "TOLVANE.INI", "[Names]\r\n1234567890=" + kJose + "\r\n"));
  rig.app.callers = LoadCallers(rig.app.profileDir);
  rig.app.settings.CallerIDPort = 2;
  rig.app.settings.DeluxeCallerID = 1;
  rig.app.settings.Paging = 0;
  rig.app.localClock = [] { return std::string("03211405"); };
  rig.app.wallClock = [] { return std::time_t{1774098300}; };
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  ASSERT_GE(rig.app.modem.callerIdPort, 0);
  rig.timers.Advance(5000);
  rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  std::vector<CallRecord> calls;
  rig.app.events.onCall.push_back([&](const CallRecord& r) { calls.push_back(r); });

  rig.comm.Receive(rig.app.modem.callerIdPort,
                   "RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = M\xdcLLER\r\n");
  rig.comm.DeliverNotifications(rig.app);
  rig.timers.Advance(1000);
  ASSERT_EQ(calls.size(), 1u);
  const CallRecord& call = calls[0];

  EXPECT_EQ(call.name, "M\xc3\x9cLLER");
  EXPECT_EQ(call.givenName, kJose);
  const std::string shown = "Call: 03/21  02:05 pm  (123) 456-7890  " + kJose;
  EXPECT_EQ(call.statusLine, shown);
  EXPECT_EQ(rig.screen.CountLines(shown), 1);
  EXPECT_EQ(test::ReadFileOrEmpty(CallLogPath(rig.app.stateDir)),
            "Call: 03/21  02:05 pm  (123) 456-7890  M?LLER\r\n");
  EXPECT_NE(NcidCallLine(call).find("NAME*" + kJose + "*"), std::string::npos) << NcidCallLine(call);
  EXPECT_NE(CallJson(call).find("\"given_name\":\"" + kJose + "\""), std::string::npos) << CallJson(call);
  EXPECT_NE(CallJson(call).find("\"name\":\"M\xc3\x9cLLER\""), std::string::npos) << CallJson(call);

  CallHistory history;
  ASSERT_TRUE(history.Open(rig.app.stateDir).ok);
  ASSERT_TRUE(history.Add(call).ok);
  ASSERT_TRUE(history.ExportCsv(dir / "calls.csv").ok);
  const std::string csv = test::ReadFileOrEmpty(dir / "calls.csv");
  EXPECT_NE(csv.find("," + kJose + ","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",M\xc3\x9cLLER,"), std::string::npos) << csv;
}

}  // namespace
}  // namespace tolvane
