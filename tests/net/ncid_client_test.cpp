// Client mode against this program's own NCID server over loopback, on one
// poll loop: the lines a server sends read as calls and rings, the call log
// and the new calls through the program's call path (the status pane, the
// call log file, the listeners, the history's log calls), a blocked call as
// one, the retries of a lost server and the word that it is back, and the
// client jobs sent from here.
#include "outputs/ncid_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "cycle/call_cycle.h"
#include "cycle/server_calls.h"
#include "cycle/setup_ok.h"
#include "outputs/ncid_jobs.h"
#include "outputs/ncid_server.h"
#include "platform/poll_loop.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::FakeRig;
using test::TempDir;

constexpr int kWaitMs = 5000;

TEST(NcidLineParseTest, CallLinesOfAnyServer) {
  const struct {
    const char* line;
    NcidServerCall call;
  } cases[] = {
      {"CID: *DATE*03212026*TIME*1405*LINE*HOME*NMBR*4075551212*MESG*NONE*NAME*JOHN DOE*",
       {"0321", "1405", "2026", "4075551212", "JOHN DOE", "HOME", false, false}},
      {"HUPLOG: *DATE*03212026*TIME*1406*LINE*-*NMBR*8005550123*MESG*NONE*NAME*TELEMARKETER*",
       {"0321", "1406", "2026", "8005550123", "TELEMARKETER", "", true, true}},
      {"CIDLOG: *NMBR*PRIVATE*NAME*OUT-OF-AREA*DATE*0321*TIME*x*",
       {"0321", "", "", "P", "O", "", false, true}},
      {"HUP: *DATE*12312026*TIME*2359*LINE*NO-LINE*NMBR*-*NAME*NO NAME*",
       {"1231", "2359", "2026", "", "", "", true, false}},
      // A field is text that may be shown, as a modem's is.
      {"CID: *DATE*03212026*TIME*1405*LINE*L1*NMBR*555\x1b[2J*NAME*M\xc3\xbcLLER \xff*",
       {"0321", "1405", "2026", "555?[2J", "M\xc3\xbcLLER ?", "L1", false, false}},
  };
  for (const auto& k : cases) {
    NcidServerCall c;
    ASSERT_TRUE(ParseNcidCallLine(k.line, c)) << k.line;
    EXPECT_EQ(c.date, k.call.date) << k.line;
    EXPECT_EQ(c.time, k.call.time) << k.line;
    EXPECT_EQ(c.year, k.call.year) << k.line;
    EXPECT_EQ(c.number, k.call.number) << k.line;
    EXPECT_EQ(c.name, k.call.name) << k.line;
    EXPECT_EQ(c.line, k.call.line) << k.line;
    EXPECT_EQ(c.hungUp, k.call.hungUp) << k.line;
    EXPECT_EQ(c.fromLog, k.call.fromLog) << k.line;
  }
  NcidServerCall c;
  for (const char* other :
       {"CIDINFO: *LINE*1*RING*2*", "MSG: hello", "OUT: *NMBR*1*", "+CID: *NMBR*1*", "200 x"})
    EXPECT_FALSE(ParseNcidCallLine(other, c)) << other;
  NcidServerRing r;
  ASSERT_TRUE(ParseNcidRingLine("CIDINFO: *LINE*POTS*RING*3*TIME*16:20:05*", r));
  EXPECT_EQ(r.line, "POTS");
  EXPECT_EQ(r.count, 3);
  ASSERT_TRUE(ParseNcidRingLine("CIDINFO: *LINE*-*RING*-1*TIME*16:20:05*", r));
  EXPECT_EQ(r.count, -1);
  EXPECT_EQ(r.line, "");
  EXPECT_FALSE(ParseNcidRingLine("CIDINFO: *LINE*1*RING*x*", r));
}

NetworkSettings Loopback(int port = 0) {
  NetworkSettings s;
  s.ncidServer = true;
  s.ncidAddress = "127.0.0.1";
  s.ncidPort = port;
  return s;
}

CallRecord Taken(const std::string& number, const std::string& name, CallAction action = CallAction::Shown) {
  CallRecord c;
  c.date = c.shownDate = "0321";
  c.time = c.shownTime = "1405";
  c.number = number;
  c.name = name;
  c.port = 2;
  c.takenAt = 1781524800;  // June 2026
  c.action = action;
  return c;
}

// A server and a client-mode program on one loop.
class ClientModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.app.profileDir = dir.path();
    rig.app.stateDir = dir / "state";
    rig.app.settings.Paging = false;
    rig.app.events.onCall.push_back([this](const CallRecord& c) { calls.push_back(c); });
    rig.app.events.onLogCall.push_back([this](const CallRecord& c) { logCalls.push_back(c); });
    rig.app.events.onRing.push_back([this](const RingRecord& r) { rings.push_back(r); });
    server = std::make_unique<NcidServer>(
        loop, [this](std::size_t) { return log; }, "9.9.9");
    server->SetHelloWaitMs(50);
    ASSERT_TRUE(server->Start(Loopback()).ok);
    port = server->port();
    NcidClientTiming timing;
    timing.firstRetryMs = 20;
    timing.maxRetryMs = 80;
    servers = std::make_unique<ServerCalls>(loop, rig.app, "1.0.0", timing);
  }
  void Connect() {
    ClientSettings settings;
    settings.servers = {{"127.0.0.1", port}};
    servers->Apply(settings);
    ASSERT_TRUE(rig.app.servers.on);
    ASSERT_TRUE(loop.RunUntil([this] { return rig.app.servers.connected == 1; }, kWaitMs));
  }
  bool Said(const std::string& text) {
    for (const std::string& line : rig.screen.lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir;
  PollLoop loop;
  FakeRig rig;
  std::vector<CallRecord> log;
  std::unique_ptr<NcidServer> server;
  int port = 0;
  std::unique_ptr<ServerCalls> servers;
  std::vector<CallRecord> calls, logCalls;
  std::vector<RingRecord> rings;
};

TEST_F(ClientModeTest, TheServersCallsTakeTheModemsPath) {
  log = {Taken("5551110001", "FIRST"), Taken("8005550123", "TELEMARKETER", CallAction::Blocked)};
  Connect();
  EXPECT_TRUE(Said("Taking calls from the NCID server 127.0.0.1:" + std::to_string(port) + "."));
  // The log: for the history, nothing else.
  ASSERT_TRUE(loop.RunUntil([this] { return logCalls.size() == 2; }, kWaitMs));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(logCalls[0].number, "5551110001");
  EXPECT_EQ(logCalls[0].line, "COM2");
  EXPECT_EQ(logCalls[0].action, CallAction::Shown);
  EXPECT_EQ(logCalls[1].action, CallAction::Blocked);
  EXPECT_EQ(IsoLocalTime(logCalls[0].takenAt).substr(0, 10), "2026-03-21");

  RingRecord ring;
  ring.port = 2;
  ring.count = 1;
  ring.at = 1781524800;
  server->Ring(ring);
  ASSERT_TRUE(loop.RunUntil([this] { return !rings.empty(); }, kWaitMs));
  EXPECT_EQ(rings[0].line, "COM2");
  EXPECT_EQ(rings[0].port, 0);
  EXPECT_EQ(rig.screen.states.back(), Indicator::Ringing);

  server->Call(Taken("5551234567", "SMITH JOHN"));
  server->Call(Taken("9005550000", "SPAM", CallAction::Blocked));
  ASSERT_TRUE(loop.RunUntil([this] { return calls.size() == 2; }, kWaitMs));
  EXPECT_EQ(calls[0].number, "5551234567");
  EXPECT_EQ(calls[0].port, 0);
  EXPECT_EQ(calls[0].line, "COM2");
  EXPECT_EQ(calls[0].action, CallAction::Shown);
  EXPECT_EQ(calls[0].reportLine, "Call: 03/21  02:05 pm  (555) 123-4567  SMITH JOHN");
  EXPECT_EQ(calls[0].statusLine, "Call: 03/21  02:05 pm  (555) 123-4567  SMITH JOHN [COM2]");
  EXPECT_EQ(calls[1].action, CallAction::Blocked);
  EXPECT_EQ(calls[1].statusLine, "Call: 03/21  02:05 pm  (900) 555-0000  SPAM (blocked) [COM2]");
  EXPECT_TRUE(Said("SMITH JOHN [COM2]"));
  // The call log has the report lines, as a modem's calls.
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "state/VARAZOD.TXT"),
            "Call: 03/21  02:05 pm  (555) 123-4567  SMITH JOHN\r\n"
            "Call: 03/21  02:05 pm  (900) 555-0000  SPAM\r\n");
  // Nothing was said to a modem: there is none.
  EXPECT_EQ(rig.app.modem.callerIdPort, kNoPort);
}

TEST_F(ClientModeTest, ALostServerIsSaidOnceAndItsReturnToo) {
  Connect();
  server->Stop();
  ASSERT_TRUE(loop.RunUntil([this] { return rig.app.servers.connected == 0; }, kWaitMs));
  // Several retries fail while it is away; the pane hears of it once.
  loop.RunUntil([] { return false; }, 300);
  const std::string name = "127.0.0.1:" + std::to_string(port);
  int lost = 0;
  for (const std::string& line : rig.screen.lines)
    lost += line.find("NCID server " + name) != std::string::npos;
  EXPECT_EQ(lost, 2) << "taking calls, then lost once";
  EXPECT_TRUE(Said("Lost the NCID server " + name + " (closed by the server); trying again."));
  ASSERT_TRUE(server->Start(Loopback(port)).ok);
  ASSERT_TRUE(loop.RunUntil([this] { return rig.app.servers.connected == 1; }, kWaitMs));
  EXPECT_TRUE(Said("NCID server " + name + " is back."));
  server->Call(Taken("5551234567", "AFTER"));
  ASSERT_TRUE(loop.RunUntil([this] { return calls.size() == 1; }, kWaitMs));
}

TEST_F(ClientModeTest, JobsGoToTheServerAndItsAnswersToThePane) {
  test::WriteFile(dir / "TOLVANE.INI", "[Tolvane]\r\nPaging=FALSE\r\n");
  // The server's own lists are another program's: here, a second App.
  FakeRig serverRig;
  TempDir serverDir;
  serverRig.app.profileDir = serverDir.path();
  server->SetJobs([&serverRig](std::string_view request) { return AnswerNcidJob(serverRig.app, request); });
  Connect();
  ASSERT_TRUE(rig.app.servers.sendJob);
  EXPECT_EQ(rig.app.servers.sendJob("REQ: black add \"8005550123\" \"\""), 1);
  ASSERT_TRUE(loop.RunUntil([this] { return Said("Done."); }, kWaitMs));
  EXPECT_TRUE(IsBlocked(serverRig.app.callers, "8005550123", false, false));
  EXPECT_TRUE(Said(": Modified: [Block]"));
}

// Each start and reload decides client mode from the profile it read, before
// the modem would be opened: on, no Caller ID port (an open one is closed);
// off again, the modem is opened as always.
TEST_F(ClientModeTest, AReloadSwitchesBetweenTheModemAndTheServers) {
  rig.app.beforeModemOpen = [this](const Profile& p) { servers->Apply(LoadOutputSettings(p).client); };
  const std::string withServer =
      "[Tolvane]\r\nCallerIDPort=2\r\nPaging=FALSE\r\n[Client]\r\nServer=127.0.0.1:" + std::to_string(port) +
      "\r\n";
  const std::string withModem = "[Tolvane]\r\nCallerIDPort=2\r\nPaging=FALSE\r\n";
  ASSERT_TRUE(test::WriteFile(dir / "TOLVANE.INI", withServer));
  StartUp(rig.app);
  EXPECT_TRUE(rig.app.servers.on);
  EXPECT_EQ(rig.comm.Opens().size(), 0u);
  ASSERT_TRUE(loop.RunUntil([this] { return rig.app.servers.connected == 1; }, kWaitMs));

  ASSERT_TRUE(test::WriteFile(dir / "TOLVANE.INI", withModem));
  ASSERT_TRUE(ReloadSetup(rig.app, ReadProfile(dir.path())));
  EXPECT_FALSE(rig.app.servers.on);
  ASSERT_EQ(rig.comm.Opens().size(), 1u) << "opened once, by the reload";
  EXPECT_NE(rig.app.modem.callerIdPort, kNoPort);

  ASSERT_TRUE(test::WriteFile(dir / "TOLVANE.INI", withServer));
  ASSERT_TRUE(ReloadSetup(rig.app, ReadProfile(dir.path())));
  EXPECT_TRUE(rig.app.servers.on);
  EXPECT_EQ(rig.app.modem.callerIdPort, kNoPort);
  EXPECT_EQ(rig.comm.Opens().size(), 1u);
  ASSERT_TRUE(loop.RunUntil([this] { return rig.app.servers.connected == 1; }, kWaitMs));
}

TEST_F(ClientModeTest, AnUnreachableServerIsSaidOnce) {
  server->Stop();
  ClientSettings settings;
  settings.servers = {{"127.0.0.1", port}};
  servers->Apply(settings);
  loop.RunUntil([] { return false; }, 300);
  int said = 0;
  for (const std::string& line : rig.screen.lines) said += line.find("is unreachable") != std::string::npos;
  EXPECT_EQ(said, 1);
  // Off again: back to the modem, nothing more to say of the server.
  servers->Apply(ClientSettings{});
  EXPECT_FALSE(rig.app.servers.on);
}

}  // namespace
}  // namespace tolvane
