// The program without a window (build/tolvane-headless, started as the
// systemd unit starts it) against the modem simulator: a page, SIGHUP
// reading the profile again (and starting the NCID server and MQTT it now
// asks for), the first start without a profile, slow OnCall programs and
// SIGINT. Built with or without the window, so that the sanitizer build runs
// the real program too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/headless_fixture.h"
#include "support/mqtt_broker.h"
#include "support/ncid_client.h"

namespace tolvane::e2e {
namespace {

using ServiceTest = HeadlessFixture;

// OnCall programs that take their time hold up no call, and SIGINT ends the
// service as Close does while they still run.
TEST_F(ServiceTest, SlowOnCallProgramsHoldUpNoCallAndSigintEndsItAsClose) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  const std::string hook = home + "/tolvane-e2e-slow-hook-" + std::to_string(getpid());
  const std::string release = home + "/release";
  // It waits until the test lets it go, or for 40 s at most, so that
  // nothing of it outlives a test that failed.
  ASSERT_TRUE(WriteFile(hook,
                        "#!/bin/sh\necho \"$TOLVANE_NUMBER\" >> \"$1.started\"\ni=0\n"
                        "while [ ! -e \"$1\" ] && [ $i -lt 400 ]; do sleep 0.1; i=$((i+1)); done\n"));
  ::chmod(hook.c_str(), 0700);
  const std::string profile = ProfileDirIn(home) + "/TOLVANE.INI";
  ASSERT_TRUE(WriteFile(
      profile, ReadFile(profile).value_or("") + "[Hooks]\r\nOnCall=" + hook + " " + release + "\r\n"));
  ASSERT_TRUE(service.StartService(home));
  AwaitReady();
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(release + ".started").has_value(); }, 10000));
  ASSERT_TRUE(callerId.Command("call 5550123 JANE ROE"));
  ASSERT_TRUE(AwaitLogged("5550123  JANE ROE")) << "the second call waited for the first call's program";
  EXPECT_TRUE(
      WaitFor([&] { return ReadFile(release + ".started").value_or("") == "1234567890\n5550123\n"; }, 10000));

  ASSERT_TRUE(service.Signal(SIGINT));
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  // The modem was let go: the next start opens it.
  const size_t before = callerId.Log().size();
  ASSERT_TRUE(service.StartService(home));
  readySeen = 0;  // its output starts afresh
  AwaitReady("AT#CID=1\r", before);
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  WriteFile(release, "");
}

TEST_F(ServiceTest, PagesThroughASeparatePagingModem) {
  StartCallerIdModem();
  ASSERT_TRUE(paging.Start(home));
  ASSERT_TRUE(WriteProfile(home,
                           {{"CallerIDPort", "2"},
                            {"Paging", "1"},
                            {"PagePort", "3"},
                            {"PageWait", "1"},
                            {"PageCharWait", "50"},
                            {"PagerNumber", "555-1212"},
                            {"PagerPrefix", ","},
                            {"PagerSuffix", "#"},
                            {"SendTime", "1"}},
                           {{"COM2", callerId.slave()}, {"COM3", paging.slave()}}));
  ASSERT_TRUE(service.StartService(home));
  AwaitReady();
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine));
  ASSERT_TRUE(paging.WaitReceived("ATH0\r\n", 20000)) << "no page and hang-up on the paging modem";
  EXPECT_EQ(paging.Received(), "ATDT 555-1212,12345678901405#;\r\nATH0\r\n");
  ASSERT_TRUE(WaitFor(
      [&] { return service.Output().find("Page: \"12345678901405\" -> 555-1212") != std::string::npos; },
      5000))
      << service.Output();
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

TEST_F(ServiceTest, SighupReadsTheProfileAgainAndReopensTheModem) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(service.StartService(home));
  AwaitReady();
  const size_t before = callerId.Log().size();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}, {"ModemSetup", "AT+VCID=1"}},
                           {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(service.Signal(SIGHUP));
  AwaitReady("AT+VCID=1\r", before);
  EXPECT_NE(service.Output().find("Settings read again from " + ProfileDirIn(home) + "/TOLVANE.INI."),
            std::string::npos);
  // Still taking calls, with the profile as it is now.
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine));
  EXPECT_TRUE(service.Running()) << "SIGHUP is no close request";
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

// The NCID server and MQTT are off until the profile asks for them; a
// SIGHUP after it does starts them, and a call reaches both.
TEST_F(ServiceTest, SighupStartsTheOutputsTheProfileNowAsksFor) {
  if (::access(test::kBroker, X_OK) != 0) GTEST_SKIP() << "no mosquitto broker (scripts/setup installs it)";
  test::Broker broker(home);
  ASSERT_TRUE(broker.Start());
  const std::string topic = "tolvane/service-" + std::to_string(::getpid());
  test::Subscriber sub(broker.port(), topic + "/#");
  ASSERT_TRUE(WaitFor([&] { return sub.Subscribed() == 1; }, 10000));
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(service.StartService(home));
  AwaitReady();
  const int ncidPort = test::FreePort();
  test::NcidClient client;
  EXPECT_FALSE(client.Connect(ncidPort)) << "the server listens before it is asked to";

  const size_t before = callerId.Log().size();
  {
    std::ofstream ini(ProfileDirIn(home) + "/TOLVANE.INI", std::ios::app | std::ios::binary);
    ini << "[Network]\r\nNcidServer=TRUE\r\nNcidPort=" << ncidPort
        << "\r\n[MQTT]\r\nHost=127.0.0.1\r\nPort=" << broker.port() << "\r\nTopic=" << topic << "\r\n";
  }
  ASSERT_TRUE(service.Signal(SIGHUP));
  ASSERT_TRUE(WaitFor([&] { return client.Connect(ncidPort); }, kStartTimeoutMs));
  EXPECT_NE(client.Startup().find("300 End of connection startup"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return sub.On(topic + "/status").size() == 1; }, kStartTimeoutMs));

  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  std::string cid;
  for (std::string line = client.Line(); !line.empty(); line = client.Line()) {
    if (line.rfind("CID: ", 0) == 0) {
      cid = line;
      break;
    }
  }
  EXPECT_NE(cid.find("*LINE*COM2*NMBR*1234567890*MESG*NONE*NAME*JOHN DOE*"), std::string::npos) << cid;
  ASSERT_TRUE(WaitFor([&] { return sub.On(topic + "/call").size() == 1; }, 10000));
  EXPECT_NE(sub.On(topic + "/call")[0].payload.find("\"name\":\"JOHN DOE\""), std::string::npos);

  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  const bool said = WaitFor([&] { return sub.On(topic + "/status").size() >= 2; }, 10000);
  std::string statuses;
  for (const test::Received& r : sub.On(topic + "/status")) statuses += r.payload + " ";
  ASSERT_TRUE(said) << statuses;
  EXPECT_EQ(statuses, "online offline ");
  // The modem's settings did not change: it was not reset.
  EXPECT_EQ(callerId.Log().size(), before);
}

// A call is taken whenever it comes: while the modem is being set up at the
// start (right after its set-up command), and right after a SIGHUP that
// changes nothing the modem uses, which leaves it listening.
TEST_F(ServiceTest, CallsDuringTheSetUpAndRightAfterASighupAreTaken) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(service.StartService(home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs));
  ASSERT_TRUE(callerId.Command("call 5550101 JANE ROE"));
  EXPECT_TRUE(AwaitLogged("5550101  JANE ROE")) << "the call during the set-up was lost";
  ASSERT_TRUE(WaitFor([&] { return Count(service.Output(), "Modem Ready") == 1; }, 15000));

  const size_t before = callerId.Log().size();
  // [Names] changes, the modem's settings do not.
  const std::string profile = ProfileDirIn(home) + "/TOLVANE.INI";
  ASSERT_TRUE(WriteFile(profile, ReadFile(profile).value_or("") + "[Names]\r\n1234567890=Uncle\r\n"));
  ASSERT_TRUE(service.Signal(SIGHUP));
  ASSERT_TRUE(
      WaitFor([&] { return service.Output().find("Settings read again") != std::string::npos; }, 10000));
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  EXPECT_TRUE(AwaitLogged("(123) 456-7890")) << "the call right after the reload was lost";
  EXPECT_NE(service.Output().find("(123) 456-7890  Uncle"), std::string::npos)
      << "[Names] was not read again";
  EXPECT_EQ(callerId.Log().size(), before) << "the modem was reset: " << callerId.Received();
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

TEST_F(ServiceTest, FirstStartWithoutAProfileSaysSoAndOpensNoPortUntilSighup) {
  StartCallerIdModem();
  ASSERT_TRUE(service.StartService(home));
  ASSERT_TRUE(WaitFor([&] { return service.Output().find("No settings yet: write ") != std::string::npos; },
                      kStartTimeoutMs))
      << service.Output();
  ASSERT_TRUE(service.Running());
  EXPECT_FALSE(ReadFile(ProfileDirIn(home) + "/TOLVANE.INI").has_value()) << "nothing is saved for the user";
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  EXPECT_EQ(callerId.Received(), "");
  ASSERT_TRUE(service.Signal(SIGHUP));
  AwaitReady();
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

// A broker whose name lookup never answers: in a network and mount
// namespace of its own, the service's resolver asks a name server of the
// test's that takes the question and never answers. The service reports the
// broker unreachable, a reload is not held up by it, and SIGTERM ends it.
TEST_F(ServiceTest, ABrokerNameThatIsNeverLookedUpIsReportedAndHoldsNothingUp) {
  if (std::system("unshare -rmn true >/dev/null 2>&1") != 0 || std::system("command -v ip >/dev/null") != 0 ||
      std::system("command -v python3 >/dev/null") != 0)
    GTEST_SKIP() << "needs unshare with user namespaces, ip and python3";
  StartCallerIdModem();
  const std::string resolv = home + "/resolv.conf";
  const std::string ready = home + "/dns-ready";
  const std::string wrapper = home + "/tolvane-test-netns-" + std::to_string(getpid());
  ASSERT_TRUE(WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"));
  ASSERT_TRUE(
      WriteFile(wrapper,
                "#!/bin/sh\nip link set lo up || exit 97\nmount --bind \"$1\" /etc/resolv.conf || exit 98\n"
                "python3 -c 'import socket, sys, time\n"
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                "s.bind((\"127.0.0.1\", 53))\nopen(sys.argv[1], \"w\").close()\ntime.sleep(120)' \"$2\" &\n"
                "while [ ! -e \"$2\" ]; do sleep 0.05; done\nexec \"$3\"\n"));
  ::chmod(wrapper.c_str(), 0700);
  const auto profileWith = [&](const std::string& host) {
    const std::string profile = ProfileDirIn(home) + "/TOLVANE.INI";
    return WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}) &&
           WriteFile(profile, ReadFile(profile).value_or("") + "[MQTT]\r\nHost=" + host + "\r\n");
  };
  ASSERT_TRUE(profileWith("mqtt.tolvane-test.example"));
  ASSERT_TRUE(service.StartThroughShell(
      false, "exec unshare -rmn \"" + wrapper + "\" \"" + resolv + "\" \"" + ready + "\" \"$0\"", home));
  AwaitReady();
  ASSERT_TRUE(WaitFor(
      [&] {
        return service.Output().find(
                   "is unreachable (the name lookup of mqtt.tolvane-test.example gave no "
                   "answer)") != std::string::npos;
      },
      30000))
      << service.Output();
  // Calls go on meanwhile, and a reload to another such name is read at once.
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  EXPECT_TRUE(AwaitLogged(kCallLine));
  ASSERT_TRUE(profileWith("mqtt2.tolvane-test.example"));
  ASSERT_TRUE(service.Signal(SIGHUP));
  EXPECT_TRUE(
      WaitFor([&] { return service.Output().find("Settings read again") != std::string::npos; }, 5000))
      << service.Output();
  ASSERT_TRUE(service.Signal(SIGTERM));
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tolvane::e2e
