// MQTT against a real mosquitto broker that each test starts on a free
// loopback port: the messages and their retained copies, the will, the
// discovery configs, and a broker that goes away and comes back.
#include "outputs/mqtt_output.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outputs/outputs.h"
#include "platform/ini.h"
#include "platform/poll_loop.h"
#include "support/files.h"
#include "support/mqtt_broker.h"

namespace tolvane {
namespace {

using test::Broker;
using test::FreePort;
using test::kBroker;
using test::Received;
using test::Subscriber;
using test::TempDir;
using test::WriteFile;

// Upper bound for each wait made through Until. A wait that runs out makes Until return false, and
// the test then fails at that line.
constexpr int kWaitMs = 10000;

// The raw and the shown fields get the same text, so a payload can be searched for the number or
// name whichever of the two it carries. takenAt is the current time, so two records built from the
// same arguments may differ; a test that compares whole payloads must keep the one record and pass
// it to CallJson again.
CallRecord Call(const std::string& number, const std::string& name) {
  CallRecord c;
  c.date = "0321";
  c.time = "1405";
  c.shownDate = "0321";
  c.shownTime = "1405";
  c.number = number;
  c.name = name;
  c.shownNumber = number;
  c.shownName = name;
  c.port = 2;
  c.takenAt = std::time(nullptr);
  return c;
}

// The process id in the topic keeps runs that happen at the same time from sharing messages.
// Discovery is on unless a test turns it off.
MqttSettings Settings(int port) {
  MqttSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.topic = "tolvane/test-" + std::to_string(::getpid());
  s.discovery = true;
  return s;
}

// Short waits so that a reconnect fits well inside kWaitMs: with doubling and the cap, the retries
// come after 100, 200, 400, 400 ms and so on.
MqttTiming Quick() {
  MqttTiming t;
  t.firstRetryMs = 100;
  t.maxRetryMs = 400;
  t.connectTimeoutMs = 2000;
  return t;
}

class MqttOutputTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so without the broker the tests of the
  // queue, the password file and the retry wait are skipped too.
  void SetUp() override {
    if (::access(kBroker, X_OK) != 0) GTEST_SKIP() << "no mosquitto broker (scripts/setup installs it)";
  }
  // Runs the loop until pred, so that status lines arrive.
  bool Until(const std::function<bool()>& pred) { return loop.RunUntil(pred, kWaitMs); }

  TempDir dir;
  PollLoop loop;
  // Lines handed to the status callbacks, in order. The callbacks capture the fixture, and the
  // outputs are locals of the test bodies, so they are destroyed before this vector and the loop
  // are.
  std::vector<std::string> status;
};

TEST_F(MqttOutputTest, MessagesRetainedCopiesAndDiscovery) {
  Broker broker(dir.path());
  ASSERT_TRUE(broker.Start());
  // This subscription must be confirmed before Apply below; otherwise the messages sent at connect
  // could go out before it exists, and the counts of three ringing states and one status would not
  // hold.
  Subscriber early(broker.port(), "#");
  ASSERT_TRUE(Until([&] { return early.Subscribed() == 1; }));

  Outputs outputs(
      loop, [this](const std::string& line) { status.push_back(line); }, {}, "9.9.9");
  outputs.SetMqttTiming(Quick());
  // The ring counts as over 100 ms after it came, which yields the closing ring message with count
  // 0 and the last OFF without a long wait.
  outputs.SetRingStopMs(100);
  OutputSettings settings;
  settings.mqtt = Settings(broker.port());
  const std::string t = settings.mqtt.topic;
  outputs.Apply(settings);
  ASSERT_TRUE(Until([&] { return outputs.mqtt().connected(); }));

  RingRecord ring;
  ring.port = 2;
  ring.count = 1;
  ring.at = std::time(nullptr);
  outputs.Ring(ring);
  CallRecord call = Call("5551234567", "SMITH JOHN");
  call.givenName = "John";
  outputs.Call(call);
  // OFF at connect, ON at the ring, OFF when it stops.
  ASSERT_TRUE(Until([&] { return early.On(t + "/ringing").size() == 3; }));
  // An empty queue alone does not show that the subscriber has the messages, so last_call is
  // waited for separately.
  ASSERT_TRUE(Until([&] { return outputs.mqtt().queued() == 0; }));
  ASSERT_TRUE(Until([&] { return early.On(t + "/last_call").size() == 1; }));

  const auto calls = early.On(t + "/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].payload, CallJson(call));
  EXPECT_FALSE(calls[0].retain);
  EXPECT_EQ(early.On(t + "/last_call")[0].payload, CallJson(call));
  const auto rings = early.On(t + "/ring");
  // One Ring call gives two messages: the ring itself and the one that marks its end.
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_NE(rings[0].payload.find("\"count\":1"), std::string::npos);
  EXPECT_NE(rings[1].payload.find("\"count\":0"), std::string::npos);
  EXPECT_EQ(early.On(t + "/ringing")[0].payload, "OFF");
  EXPECT_EQ(early.On(t + "/ringing")[1].payload, "ON");
  EXPECT_EQ(early.On(t + "/ringing")[2].payload, "OFF");
  EXPECT_EQ(early.On(t + "/status").at(0).payload, "online");
  // The prefix, topic and version must equal what the output under test uses, here the version
  // passed to its constructor, since both topics and payloads are compared exactly.
  const auto configs = DiscoveryConfigs("homeassistant", t, "9.9.9");
  for (const MqttMessage& c : configs) {
    const auto got = early.On(c.topic);
    ASSERT_EQ(got.size(), 1u) << c.topic;
    EXPECT_EQ(got[0].payload, c.payload);
  }

  // One who subscribes later finds what is retained: the last call, the
  // status, ringing's state and the device.
  Subscriber late(broker.port(), "#");
  ASSERT_TRUE(
      Until([&] { return late.On(t + "/last_call").size() == 1 && late.On(configs[2].topic).size() == 1; }));
  // The broker sets this flag on a stored copy sent because of a new subscription. A message
  // passed on live to an existing subscription arrives with it clear.
  EXPECT_TRUE(late.On(t + "/last_call")[0].retain);
  EXPECT_EQ(late.On(t + "/last_call")[0].payload, CallJson(call));
  ASSERT_TRUE(
      Until([&] { return late.On(t + "/status").size() == 1 && late.On(t + "/ringing").size() == 1; }));
  EXPECT_EQ(late.On(t + "/status")[0].payload, "online");
  EXPECT_EQ(late.On(t + "/ringing")[0].payload, "OFF");
  // Checked only after the retained messages have arrived, so that an empty list means more than
  // that nothing was delivered yet.
  EXPECT_TRUE(late.On(t + "/call").empty());  // not retained
  EXPECT_TRUE(late.On(t + "/ring").empty());

  // A clean stop says offline itself (no will is sent then).
  outputs.Stop();
  // The first of the two is the retained "online" that was there at subscription; the second is
  // the goodbye.
  ASSERT_TRUE(Until([&] { return late.On(t + "/status").size() == 2; }));
  EXPECT_EQ(late.On(t + "/status")[1].payload, "offline");
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(status.empty()) << status.front();
}

// Every ring is a ring message; the retained ringing state goes only when
// it changes on the connection, and again on the next one, whose connect
// says OFF.
TEST_F(MqttOutputTest, TheRingingStateGoesWhenItChanges) {
  Broker broker(dir.path());
  ASSERT_TRUE(broker.Start());
  MqttOutput out(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  MqttSettings settings = Settings(broker.port());
  settings.discovery = false;
  const std::string t = settings.topic;
  Subscriber sub(broker.port(), t + "/#");
  ASSERT_TRUE(Until([&] { return sub.Subscribed() == 1; }));
  ASSERT_TRUE(out.Start(settings, Quick()).ok);
  ASSERT_TRUE(Until([&] { return out.connected(); }));
  auto payloads = [&](const std::string& topic) {
    std::vector<std::string> got;
    for (const Received& r : sub.On(topic)) got.push_back(r.payload);
    return got;
  };
  RingRecord ring;
  ring.port = 2;
  ring.at = std::time(nullptr);
  for (uint32_t count = 1; count <= 3; ++count) {
    ring.count = count;
    out.Ring(ring);
  }
  out.RingStopped(ring);
  ring.count = 1;
  out.Ring(ring);
  ASSERT_TRUE(Until([&] { return sub.On(t + "/ring").size() == 5 && out.queued() == 0; }));
  ASSERT_TRUE(Until([&] { return payloads(t + "/ringing").size() == 4; }));
  EXPECT_EQ(payloads(t + "/ringing"), (std::vector<std::string>{"OFF", "ON", "OFF", "ON"}));

  // Still ringing when the broker comes back: its connect says OFF, and the
  // next ring ON again.
  broker.Stop();
  ASSERT_TRUE(Until([&] { return !status.empty(); }));
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(Until([&] { return out.connected(); }));
  // The broker kept the last state over its restart: its retained ON may
  // come first, then the connect's OFF.
  Subscriber after(broker.port(), t + "/ringing");
  ASSERT_TRUE(Until([&] {
    const auto got = after.Got();
    return after.Subscribed() == 1 && !got.empty() && got.back().payload == "OFF";
  }));
  const std::size_t seen = after.Got().size();
  ring.count = 2;
  out.Ring(ring);
  ASSERT_TRUE(Until([&] { return after.Got().size() > seen; }));
  EXPECT_EQ(after.Got().back().payload, "ON");
  out.Stop();
}

TEST_F(MqttOutputTest, TheWillSaysOfflineWhenTheProgramDies) {
  Broker broker(dir.path());
  ASSERT_TRUE(broker.Start());
  // Made before the fork, so that the child publishes under the parent's process id and the
  // subscriber below watches the right topic.
  const MqttSettings settings = Settings(broker.port());
  // The program, in a child that is killed without a goodbye.
  const pid_t child = ::fork();
  // The child must not fall out of this block: it would run the rest of the test and the
  // destructor of the parent's broker. It ends by _exit, which skips destructors, or by the
  // signal.
  if (child == 0) {
    PollLoop childLoop;
    MqttOutput out(childLoop, nullptr, "9.9.9");
    if (!out.Start(settings, Quick()).ok) ::_exit(1);
    for (;;) childLoop.RunOnce(1000);
  }
  // This has to stop the test before the kill below: a failed fork returns -1, and kill with -1
  // signals every process the user may signal.
  ASSERT_GT(child, 0);
  Subscriber sub(broker.port(), settings.topic + "/status");
  // The result is kept and asserted only after the child has been killed and reaped, so a failure
  // here leaves no child behind.
  const bool online = Until([&] {
    const auto got = sub.Got();
    return !got.empty() && got.back().payload == "online";
  });
  ::kill(child, SIGKILL);
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_TRUE(online);
  // SIGKILL closes the connection without an MQTT disconnect, which is what makes the broker
  // publish the will.
  ASSERT_TRUE(Until([&] {
    const auto got = sub.Got();
    return !got.empty() && got.back().payload == "offline";
  }));
}

TEST_F(MqttOutputTest, BrokerDownAndBackLosesNothingWithinTheQueue) {
  Broker broker(dir.path());
  ASSERT_TRUE(broker.Start());
  // A persistent session: what is published while it reconnects waits for it
  // in the broker, so the test sees every message however the reconnects race.
  auto sub = std::make_unique<Subscriber>(broker.port(), "tolvane/#", "tolvane-test-subscriber");
  ASSERT_TRUE(Until([&] { return sub->Subscribed() == 1; }));

  MqttOutput out(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  MqttSettings settings = Settings(broker.port());
  settings.discovery = false;
  const std::string t = settings.topic;
  ASSERT_TRUE(out.Start(settings, Quick()).ok);
  ASSERT_TRUE(Until([&] { return out.connected(); }));
  out.Call(Call("5550000000", "BEFORE"));
  // The queue must be empty before the broker stops, or the count of 10 below would include
  // leftovers of this call.
  ASSERT_TRUE(Until([&] { return out.queued() == 0; }));

  broker.Stop();
  ASSERT_TRUE(Until([&] { return !status.empty(); }));
  EXPECT_NE(status[0].find("MQTT broker 127.0.0.1:" + std::to_string(broker.port()) + " is unreachable"),
            std::string::npos)
      << status[0];
  for (int i = 1; i <= 5; ++i) out.Call(Call("555000000" + std::to_string(i), "WHILE DOWN"));
  EXPECT_EQ(out.queued(), 10u);  // call and last_call each
  // Several retries fail, and the pane hears of it once.
  loop.RunUntil([] { return false; }, 1000);
  EXPECT_EQ(status.size(), 1u);
  EXPECT_EQ(out.queued(), 10u);

  ASSERT_TRUE(broker.Start());
  // The second status line reports the return; the empty queue shows that the 10 waiting messages
  // were handed over and acknowledged.
  ASSERT_TRUE(Until([&] { return status.size() == 2 && out.queued() == 0; }));
  EXPECT_EQ(status[1], "MQTT broker 127.0.0.1:" + std::to_string(broker.port()) + " is back");
  // The broker's acknowledgement comes before its delivery to the
  // subscriber: wait for the last call to be delivered.
  const auto lastDelivered = [&] {
    const auto got = sub->On(t + "/call");
    return std::any_of(got.begin(), got.end(),
                       [](const Received& r) { return r.payload.find("5550000005") != std::string::npos; });
  };
  ASSERT_TRUE(Until(lastDelivered)) << [&] {
    std::string all;
    for (const Received& r : sub->Got()) all += r.topic + " " + r.payload.substr(0, 60) + "\n";
    return all;
  }();
  const auto calls = sub->On(t + "/call");
  std::vector<std::string> numbers;
  for (const Received& r : calls) {
    const std::size_t at = r.payload.find("\"number\":\"");
    // The key text searched for is 10 characters long and each number has 10 digits, so the cut
    // starts right after the opening quote and gives, for example, 5550000003.
    numbers.push_back(r.payload.substr(at + 10, 10));
  }
  // Each once (the one before may come again: at least once is the promise).
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), "555000000" + std::to_string(i)), 1) << i;
  }
  // The queue is sent in order, so the last call made is the last delivered.
  EXPECT_EQ(numbers.back(), "5550000005");
  out.Stop();
}

TEST_F(MqttOutputTest, TheQueueKeepsTheNewest1000) {
  MqttOutput out(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  // Start succeeds although no connection can be made; the failure comes later as a status line,
  // once the loop runs.
  ASSERT_TRUE(out.Start(Settings(FreePort()), Quick()).ok);  // nobody listens there
  // Each call queues two messages, call and last_call: 600 calls make 1200, of which 1000 stay and
  // 200 are dropped. The drop count is in messages, not calls.
  for (int i = 0; i < 600; ++i) out.Call(Call("5551234567", "QUEUED"));
  EXPECT_EQ(out.queued(), kMqttQueueMax);
  EXPECT_EQ(out.dropped(), 200u);
  ASSERT_TRUE(Until([&] { return !status.empty(); }));
  EXPECT_NE(status[0].find("is unreachable"), std::string::npos);
  out.Stop();
}

TEST_F(MqttOutputTest, APasswordFileOthersCanReadIsRefused) {
  const std::string pw = dir / "pw";
  ASSERT_TRUE(WriteFile(pw, "hunter2-secret\n"));
  // Set explicitly, so the mode does not depend on the umask or on how the file was written.
  ASSERT_EQ(::chmod(pw.c_str(), 0644), 0);
  std::vector<std::string> lines;
  Outputs outputs(loop, [&lines](const std::string& line) { lines.push_back(line); });
  OutputSettings settings;
  settings.mqtt = Settings(FreePort());
  settings.mqtt.user = "tolvane";
  settings.mqtt.passwordFile = pw;
  outputs.Apply(settings);
  EXPECT_FALSE(outputs.mqtt().running());
  // Asserted rather than expected, because lines[0] is read next. The one line must name the
  // reason without showing the password.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("MQTT not started: the password file was refused"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
}

// A topic under which every message would be lost, or a port that is none
// (of MQTT or the NCID server), is refused with a line, at the start and
// again at each reload.
TEST_F(MqttOutputTest, AnOutputThatCannotWorkIsRefusedAtEveryApply) {
  const struct {
    const char* profile;
    const char* line;
  } cases[] = {
      {"[MQTT]\nHost=127.0.0.1\nTopic=house/#\n",
       "MQTT not started: Topic \"house/#\" cannot be used: it holds a wildcard (# or +)"},
      {"[MQTT]\nHost=127.0.0.1\nTopic=$SYS/x\n",
       "MQTT not started: Topic \"$SYS/x\" cannot be used: it starts with $"},
      {"[MQTT]\nHost=127.0.0.1\nTopic=a//b\n",
       "MQTT not started: Topic \"a//b\" cannot be used: it has an empty level"},
      {"[MQTT]\nHost=127.0.0.1\nDiscovery=1\nDiscoveryPrefix=ha/+\n",
       "MQTT not started: DiscoveryPrefix \"ha/+\" cannot be used: it holds a wildcard"},
      {"[MQTT]\nHost=127.0.0.1\nPort=18x3\n",
       "MQTT not started: Port \"18x3\" is not a port number (1 to 65535)"},
      {"[Network]\nNcidServer=1\nNcidPort=99999\n",
       "NCID server not started: NcidPort \"99999\" is not a port number (1 to 65535)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    Outputs outputs(loop, [&lines](const std::string& line) { lines.push_back(line); });
    const OutputSettings settings = ReadOutputSettings(IniFile::Parse(c.profile));
    outputs.Apply(settings);
    outputs.Apply(settings);
    EXPECT_FALSE(outputs.mqtt().running()) << c.profile;
    EXPECT_FALSE(outputs.ncid().listening()) << c.profile;
    ASSERT_EQ(lines.size(), 2u) << c.profile;
    for (const std::string& line : lines) EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
  }
}

// A broker of the test's own that takes the connection, then announces a
// packet of 268,435,455 bytes and streams it: the output closes the
// connection (as an unreachable broker) long before it would hold it all.
TEST_F(MqttOutputTest, ABrokerThatStreamsAHugePacketIsCutOff) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  constexpr std::size_t kGiveUpAt = 64u << 20;
  std::atomic<std::size_t> streamed{0};
  std::atomic<bool> cut{false};
  std::thread greedy([&] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) != 1) return;
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char connect[512];
    if (::recv(c, connect, sizeof connect, 0) <= 0) {
      ::close(c);
      return;
    }
    const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
    const unsigned char header[] = {0x30, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x01, 'x'};
    ::send(c, connack, sizeof connack, MSG_NOSIGNAL);
    ::send(c, header, sizeof header, MSG_NOSIGNAL);
    const std::string zeros(65536, '\0');
    while (streamed < kGiveUpAt) {
      const ssize_t n = ::send(c, zeros.data(), zeros.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        cut = true;
        break;
      }
      streamed += static_cast<std::size_t>(n);
    }
    ::close(c);
  });
  MqttOutput out(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  MqttSettings settings = Settings(ntohs(a.sin_port));
  settings.discovery = false;
  MqttTiming timing = Quick();
  timing.keepAliveS = 5;  // the least libmosquitto takes
  ASSERT_TRUE(out.Start(settings, timing).ok);
  EXPECT_TRUE(Until([&] { return !status.empty(); }));
  out.Stop();
  greedy.join();
  ::close(listener);
  EXPECT_TRUE(cut) << "the whole " << streamed << " bytes were taken";
  // What it took is bounded; the rest sat in the two kernels' buffers.
  EXPECT_LT(streamed.load(), kGiveUpAt);
  ASSERT_FALSE(status.empty());
  EXPECT_NE(status[0].find("is unreachable ("), std::string::npos) << status[0];
}

TEST_F(MqttOutputTest, LogsInWithThePasswordFromItsFile) {
  Broker broker(dir.path(), {"tolvane:right-horse-battery"});
  ASSERT_TRUE(broker.Start());
  const std::string right = dir / "right.pw";
  const std::string wrong = dir / "wrong.pw";
  // The file ends in a line feed that the broker's login does not have, so the login further down
  // also shows that it is not taken as part of the password.
  ASSERT_TRUE(WriteFile(right, "right-horse-battery\n"));
  ASSERT_TRUE(WriteFile(wrong, "wrong-horse-battery\n"));
  // Both files are private to their owner, so the refusal below comes from the broker and not from
  // the check of the file's mode.
  ASSERT_EQ(::chmod(right.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(wrong.c_str(), 0600), 0);
  MqttSettings settings = Settings(broker.port());
  settings.user = "tolvane";

  settings.passwordFile = wrong;
  MqttOutput refused(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  ASSERT_TRUE(refused.Start(settings, Quick()).ok);
  ASSERT_TRUE(Until([&] { return !status.empty(); }));
  EXPECT_NE(status[0].find("refused"), std::string::npos) << status[0];
  EXPECT_EQ(status[0].find("horse"), std::string::npos) << status[0];
  EXPECT_FALSE(refused.connected());
  // Stopped before the second output starts, so that its retries do not run alongside.
  refused.Stop();

  settings.passwordFile = right;
  MqttOutput out(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  ASSERT_TRUE(out.Start(settings, Quick()).ok);
  ASSERT_TRUE(Until([&] { return out.connected(); }));
  out.Stop();
  for (const std::string& line : status) EXPECT_EQ(line.find("horse"), std::string::npos) << line;
}

// The password file is read again at every reload, also when [MQTT] is as
// it was: a changed password is used (and a wrong one said) at once.
TEST_F(MqttOutputTest, EachReloadReadsThePasswordFileAgain) {
  Broker broker(dir.path(), {"tolvane:right-horse-battery"});
  ASSERT_TRUE(broker.Start());
  const std::string pw = dir / "mqtt.pw";
  ASSERT_TRUE(WriteFile(pw, "right-horse-battery\n"));
  ASSERT_EQ(::chmod(pw.c_str(), 0600), 0);
  std::vector<std::string> lines;
  Outputs outputs(loop, [&lines](const std::string& line) { lines.push_back(line); });
  outputs.SetMqttTiming(Quick());
  OutputSettings settings;
  settings.mqtt = Settings(broker.port());
  settings.mqtt.user = "tolvane";
  settings.mqtt.passwordFile = pw;
  outputs.Apply(settings);
  ASSERT_TRUE(Until([&] { return outputs.mqtt().connected(); }));
  outputs.Apply(settings);
  EXPECT_TRUE(outputs.mqtt().connected()) << "an unchanged password file restarted the connection";
  ASSERT_TRUE(WriteFile(pw, "wrong-horse-battery\n"));
  outputs.Apply(settings);
  ASSERT_TRUE(Until([&] {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find("refused") != std::string::npos; });
  })) << (lines.empty() ? std::string("no line") : lines.back());
  EXPECT_FALSE(outputs.mqtt().connected());
  for (const std::string& line : lines) EXPECT_EQ(line.find("horse"), std::string::npos) << line;
}

// Turning Discovery off takes the retained configs back: a subscriber that
// comes later finds none.
TEST_F(MqttOutputTest, DiscoveryOffClearsTheRetainedConfigs) {
  Broker broker(dir.path());
  ASSERT_TRUE(broker.Start());
  MqttSettings settings = Settings(broker.port());
  const auto configs = DiscoveryConfigs("homeassistant", settings.topic, "9.9.9");
  {
    MqttOutput on(
        loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
    ASSERT_TRUE(on.Start(settings, Quick()).ok);
    Subscriber seen(broker.port(), "homeassistant/#");
    ASSERT_TRUE(Until([&] { return seen.On(configs.back().topic).size() == 1; }));
  }
  settings.discovery = false;
  MqttOutput off(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  ASSERT_TRUE(off.Start(settings, Quick()).ok);
  ASSERT_TRUE(Until([&] { return off.connected(); }));
  Subscriber watcher(broker.port(), settings.topic + "/#");
  // What the output sends after its connect has reached the broker once the
  // retained status reaches a subscriber that comes after it.
  ASSERT_TRUE(Until([&] { return watcher.On(settings.topic + "/ringing").size() == 1; }));
  Subscriber late(broker.port(), "homeassistant/#");
  ASSERT_TRUE(Until([&] { return late.Subscribed() == 1; }));
  loop.RunUntil([] { return false; }, 300);
  for (const MqttMessage& c : configs)
    EXPECT_TRUE(late.On(c.topic).empty()) << c.topic << " is still retained";
  off.Stop();
}

TEST_F(MqttOutputTest, TlsWithTheBrokersAuthorityOnly) {
  Broker broker(dir.path());
  ASSERT_TRUE(broker.AddTlsListener());
  ASSERT_TRUE(broker.Start());
  // Listens on the plain port of the same broker, so it sees whatever gets in through the TLS
  // port.
  Subscriber sub(broker.port(), "tolvane/#");
  ASSERT_TRUE(Until([&] { return sub.Subscribed() == 1; }));

  // Another authority's certificate list: the broker's certificate is not
  // taken, and nothing is sent.
  const std::string other = dir / "other";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  ASSERT_TRUE(test::MakeTestAuthority(other));
  MqttSettings settings = Settings(broker.tlsPort());
  settings.caFile = other + "/ca.pem";
  MqttOutput stranger(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  ASSERT_TRUE(stranger.Start(settings, Quick()).ok);
  ASSERT_TRUE(Until([&] { return !status.empty(); }));
  EXPECT_NE(status[0].find("is unreachable (A TLS error occurred)"), std::string::npos) << status[0];
  EXPECT_FALSE(stranger.connected());
  // Even the "online" status lies under this subscription, so an empty list shows that not only
  // calls were held back.
  EXPECT_TRUE(sub.Got().empty());
  stranger.Stop();

  settings.caFile = broker.caFile();
  MqttOutput out(
      loop, [this](const std::string& line) { status.push_back(line); }, "9.9.9");
  ASSERT_TRUE(out.Start(settings, Quick()).ok);
  ASSERT_TRUE(Until([&] { return out.connected(); }));
  out.Call(Call("5551234567", "OVER TLS"));
  ASSERT_TRUE(Until([&] { return sub.On(settings.topic + "/call").size() == 1; }));
  EXPECT_NE(sub.On(settings.topic + "/call")[0].payload.find("OVER TLS"), std::string::npos);
  out.Stop();
}

TEST_F(MqttOutputTest, TheRetryWaitDoubles) {
  const MqttTiming t;
  int wait = 0;
  std::vector<int> waits;
  // Each result is passed back in as the previous wait, and 0 stands for no wait yet, which gives
  // the first one. After 32000 the doubled 64000 is cut to the limit of 60000 and stays there.
  for (int i = 0; i < 9; ++i) waits.push_back(wait = NextRetryMs(wait, t));
  EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
}

}  // namespace
}  // namespace tolvane
