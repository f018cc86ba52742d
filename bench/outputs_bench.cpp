// What a taken call costs the call cycle in the network outputs: handing it
// to the NCID server with 0, 1 and 64 clients connected over loopback, and
// queueing it for MQTT while the broker is away (the thread that would send
// it never runs on the call cycle).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "outputs/outputs.h"
#include "platform/poll_loop.h"

namespace {

using namespace tolvane;

CallRecord Call() {
  CallRecord c;
  c.date = "0321";
  c.time = "1405";
  c.shownDate = "0321";
  c.shownTime = "1405";
  c.number = "1234567890";
  c.name = "JOHN DOE";
  c.shownNumber = "(123) 456-7890";
  c.shownName = "JOHN DOE";
  c.port = 2;
  c.takenAt = 1774101900;
  c.reportLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  return c;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

void Drain(const std::vector<int>& fds) {
  char buf[65536];
  for (const int fd : fds) {
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
}

void BM_CallToNcidClients(benchmark::State& state) {
  PollLoop loop;
  Outputs outputs(loop, nullptr, {}, "bench");
  outputs.ncid().SetHelloWaitMs(0);
  OutputSettings settings;
  settings.network.ncidServer = true;
  settings.network.ncidPort = 0;
  outputs.Apply(settings);
  std::vector<int> clients;
  for (int i = 0; i < state.range(0); ++i) clients.push_back(Connect(outputs.ncid().port()));
  loop.RunUntil([&] { return outputs.ncid().clientCount() == clients.size(); }, 5000);
  loop.RunUntil([] { return false; }, 50);  // their start-up sequences
  Drain(clients);
  const CallRecord call = Call();
  int n = 0;
  for (auto _ : state) {
    outputs.Call(call);
    if (++n % 256 == 0) {
      state.PauseTiming();
      loop.RunOnce(0);
      Drain(clients);
      state.ResumeTiming();
    }
  }
  state.counters["clients"] = static_cast<double>(outputs.ncid().clientCount());
  for (const int fd : clients) ::close(fd);
}
BENCHMARK(BM_CallToNcidClients)->Arg(0)->Arg(1)->Arg(64)->MeasureProcessCPUTime();

void BM_CallToMqttWhileTheBrokerIsAway(benchmark::State& state) {
  PollLoop loop;
  Outputs outputs(loop, nullptr, {}, "bench");
  OutputSettings settings;
  settings.mqtt.host = "127.0.0.1";
  settings.mqtt.port = 9;  // nothing listens: every message waits in the queue
  settings.mqtt.topic = "tolvane/bench";
  outputs.Apply(settings);
  const CallRecord call = Call();
  for (auto _ : state) outputs.Call(call);
  state.counters["queued"] = static_cast<double>(outputs.mqtt().queued());
  outputs.Stop();
}
BENCHMARK(BM_CallToMqttWhileTheBrokerIsAway)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
