// The built program, headless, with its network outputs on: a call from the
// simulated modem reaches an NCID client and an MQTT subscriber, ringing and
// its end included, and the broker hears "offline" when the program closes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/harness.h"
#include "support/mqtt_broker.h"
#include "support/ncid_client.h"
#include "support/program_fixture.h"

namespace tolvane::e2e {
namespace {

using test::Broker;
using test::FreePort;
using test::NcidClient;
using test::Subscriber;

// Upper limit in ms for waits that include a program's start-up; a wait ends sooner once its
// condition holds.
constexpr int kStartTimeoutMs = 20000;

// Two programs share one fixture: program owns the modem and serves its calls, and client is a
// second Tolvane that only the server test starts.
class OutputsProgramTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    // Skipping in SetUp keeps the test body from running, and it applies to each test of this
    // fixture.
    if (::access(test::kBroker, X_OK) != 0) GTEST_SKIP() << "no mosquitto broker (scripts/setup installs it)";
  }
  // The programs end before the simulator, so the modem's device outlasts the program that has it
  // open.
  void StopAll() override {
    client.Kill();
    program.Kill();
    callerId.Stop();
  }
  std::string Diagnostics() const override {
    return "--- program output:\n" + program.Output() + "\n--- client output:\n" + client.Output() + "\n";
  }

  ModemSim callerId;
  Program program;
  Program client;
};

TEST_F(OutputsProgramTest, ACallReachesAnNcidClientAndTheBroker) {
  Broker broker(home);
  ASSERT_TRUE(broker.Start());
  const std::string topic = "tolvane/e2e-" + std::to_string(::getpid());
  Subscriber sub(broker.port(), topic + "/#");
  // The subscription must stand before the program starts, because the status messages are counted
  // from the first one.
  ASSERT_TRUE(WaitFor([&] { return sub.Subscribed() == 1; }, 10000));

  // The clock reads month, day, hour, minute: 03211405 becomes DATE 0321 and TIME 1405 on the NCID
  // line, and "03/21  02:05 pm" in the report.
  ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"}));
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  const int ncidPort = FreePort();
  {
    // Appending keeps the settings WriteProfile just wrote, and the closing brace flushes the file
    // before the program reads it.
    std::ofstream ini(ProfileDirIn(home) + "/TOLVANE.INI", std::ios::app | std::ios::binary);
    ini << "[Network]\r\nNcidServer=TRUE\r\nNcidPort=" << ncidPort
        << "\r\n[MQTT]\r\nHost=127.0.0.1\r\nPort=" << broker.port() << "\r\nTopic=" << topic
        << "\r\nDiscovery=TRUE\r\n";
  }
  ASSERT_TRUE(program.Start(home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs));

  // This local client hides the fixture's member of the same name, which stays unstarted in this
  // test.
  NcidClient client;
  ASSERT_TRUE(WaitFor([&] { return client.Connect(ncidPort); }, kStartTimeoutMs));
  const std::string startup = client.Startup();
  // The whole greeting is compared, which works because no call has been played yet and the log is
  // still empty.
  EXPECT_EQ(startup,
            "200 Server: Tolvane (NCID) 1.0.0\n210 API: 1.5 Feature Set 1 3\n252 Call log empty\n"
            "300 End of connection startup\n");
  ASSERT_TRUE(WaitFor([&] { return sub.On(topic + "/status").size() == 1; }, kStartTimeoutMs));
  EXPECT_EQ(sub.On(topic + "/status")[0].payload, "online");

  // The program listens 2 s after its set-up command.
  WaitFor([] { return false; }, 2500);
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  // The first ring, the call, the trailing ring (the second of this ringing)
  // and, after a quiet spell, the end.
  EXPECT_EQ(client.Line().substr(0, 32), "CIDINFO: *LINE*COM2*RING*1*TIME*");
  const std::string cid = client.Line();
  // Fifteen characters end right after 0321, so whatever stands between the day and *TIME* is left
  // unchecked.
  EXPECT_EQ(cid.substr(0, 15), "CID: *DATE*0321") << cid;
  EXPECT_NE(cid.find("*TIME*1405*LINE*COM2*NMBR*1234567890*MESG*NONE*NAME*JOHN DOE*"), std::string::npos)
      << cid;
  // Each Line() takes the next line, so the order is checked too; 32 characters end just after
  // *TIME*, leaving the time itself open.
  EXPECT_EQ(client.Line().substr(0, 32), "CIDINFO: *LINE*COM2*RING*2*TIME*");
  EXPECT_EQ(client.Line().substr(0, 32), "CIDINFO: *LINE*COM2*RING*0*TIME*");

  // Once last_call has arrived, the call message is expected to be there already and is read
  // without a further wait.
  ASSERT_TRUE(WaitFor([&] { return sub.On(topic + "/last_call").size() == 1; }, 10000));
  const auto calls = sub.On(topic + "/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].payload.find("\"number\":\"1234567890\""), std::string::npos) << calls[0].payload;
  EXPECT_NE(calls[0].payload.find("\"name\":\"JOHN DOE\""), std::string::npos);
  EXPECT_NE(calls[0].payload.find("\"report\":\"Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE\""),
            std::string::npos)
      << calls[0].payload;
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto ringing = sub.On(topic + "/ringing");
        return !ringing.empty() && ringing.back().payload == "OFF";
      },
      10000));
  // Counted only after the final OFF; three matches the CIDINFO lines above, with RING 1, 2 and 0.
  EXPECT_EQ(sub.On(topic + "/ring").size(), 3u);

  EXPECT_EQ(program.Stop(), 0);
  // The broker and subscriber are still up here, so the second status message can arrive after the
  // program has exited.
  ASSERT_TRUE(WaitFor([&] { return sub.On(topic + "/status").size() == 2; }, 10000));
  EXPECT_EQ(sub.On(topic + "/status")[1].payload, "offline");
}

// A second Tolvane, with no modem of its own, watches the first one's line
// for one run (--server): the call is in its pane and its call log, with
// the line it came on.
TEST_F(OutputsProgramTest, ASecondProgramTakesTheCallsFromTheFirst) {
  ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"}));
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  const int ncidPort = FreePort();
  {
    std::ofstream ini(ProfileDirIn(home) + "/TOLVANE.INI", std::ios::app | std::ios::binary);
    ini << "[Network]\r\nNcidServer=TRUE\r\nNcidPort=" << ncidPort << "\r\n";
  }
  ASSERT_TRUE(program.StartService(home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs));

  // A home of its own gives the second program a separate profile and call log, so a line found
  // there cannot be the first program's entry.
  const std::string desk = home + "/desk";
  ASSERT_EQ(::mkdir(desk.c_str(), 0700), 0);
  // No port is configured, which leaves the NCID server as the source of the call.
  ASSERT_TRUE(WriteProfile(desk, {{"Paging", "0"}}, {}));
  // Run as a service because the checks below read its status lines from its output.
  ASSERT_TRUE(client.StartService(desk, {}, {"--server", "127.0.0.1:" + std::to_string(ncidPort)}));
  ASSERT_TRUE(
      WaitFor([&] { return client.Output().find("Taking calls from the NCID server") != std::string::npos; },
              kStartTimeoutMs));
  // A condition that never holds makes this a plain 2.5 s pause, longer than the 2 s the first
  // program needs after its set-up command.
  WaitFor([] { return false; }, 2500);
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(WaitFor([&] { return ReadCallLogIn(desk) != ""; }, 10000));
  // Exact equality also shows that the call was logged once and without the line name, which
  // appears only in the output.
  EXPECT_EQ(ReadCallLogIn(desk), "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE\r\n");
  EXPECT_NE(client.Output().find("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE [COM2]"),
            std::string::npos);
  EXPECT_EQ(client.Stop(), 0);
  EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace tolvane::e2e
