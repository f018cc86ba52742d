// Calls and rings published to an MQTT broker through libmosquitto, with Home
// Assistant discovery (the messages are in mqtt_messages.h).
//
// The broker is talked to on a thread of this output's own, so that a broker
// that is slow, down, or behind a name that takes long to resolve never
// delays the call cycle: Call and Ring only put messages in a queue and wake
// that thread. The queue holds kMqttQueueMax messages; a message leaves it
// when the broker has acknowledged it (QoS 1), so messages survive a broker
// that goes away and are sent again once it is back (a message the broker
// took just before the connection broke may arrive twice). When the queue is
// full the oldest message goes. The connection is retried with a doubling
// wait (1 s up to 60 s).
//
// What the status pane should hear comes back through the event loop, on its
// thread: once that the broker is unreachable (or refused the login), once
// that it is back. A password never appears in any of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/call_events.h"
#include "outputs/mqtt_messages.h"
#include "outputs/output_settings.h"
#include "platform/result.h"

namespace tolvane {

class EventLoop;

constexpr std::size_t kMqttQueueMax = 1000;

struct MqttTiming {
  int firstRetryMs = 1000;
  int maxRetryMs = 60000;
  int connectTimeoutMs = 10000;  // for the broker's answer to a connect
  int keepAliveS = 30;
};

// The next wait after one of waitMs: doubled, at most maxMs.
int NextRetryMs(int waitMs, const MqttTiming& timing);

class MqttOutput {
 public:
  using StatusSink = std::function<void(const std::string& line)>;
  MqttOutput(EventLoop& loop, StatusSink status, std::string version);
  ~MqttOutput();
  MqttOutput(const MqttOutput&) = delete;
  MqttOutput& operator=(const MqttOutput&) = delete;

  // Starts the thread (stopping a running one first); when it cannot, the
  // error says why: a refused password file, a CA file that cannot be read.
  Result Start(const MqttSettings& settings, const MqttTiming& timing = {});
  // Says "offline" to the broker when connected, disconnects and ends the
  // thread (waiting at most about half a second for the broker). What is
  // still queued stays queued: a later Start sends it.
  void Stop();
  bool running() const { return worker_.joinable(); }

  void Call(const CallRecord& call);
  void Ring(const RingRecord& ring);
  // Ringing on stopped's line has ended, at stopped.at.
  void RingStopped(const RingRecord& stopped);

  // Connected and online; messages waiting for the broker's acknowledgement.
  bool connected() const { return connected_.load(); }
  std::size_t queued() const;
  std::size_t dropped() const;

 private:
  struct Pending {
    MqttMessage message;
    int mid = 0;  // the publish in the current connection; 0 not yet sent
  };
  friend struct MqttWorker;

  void Enqueue(std::vector<MqttMessage> messages);
  void Run();
  void Wake();
  void Report(std::string line);
  void DeliverReports();

  EventLoop& loop_;
  StatusSink status_;
  std::string version_;
  MqttSettings settings_;
  MqttTiming timing_;
  std::string password_;
  bool hasPassword_ = false;

  std::thread worker_;
  int wakeFd_ = -1;    // eventfd: work for the thread
  int reportFd_ = -1;  // eventfd: lines for the loop
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};

  mutable std::mutex mutex_;
  std::deque<Pending> queue_;
  std::size_t dropped_ = 0;
  std::vector<std::string> reports_;
};

}  // namespace tolvane
