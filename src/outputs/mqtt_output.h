// Calls and rings published to an MQTT broker through libmosquitto, with Home
// Assistant discovery (the messages are in mqtt_messages.h).
//
// The broker is talked to on a thread of this output's own, so that a broker
// that is slow, down, or behind a name that takes long to resolve never
// delays the call cycle: Call and Ring put messages in a queue, and while
// the connection is up and that thread waits they are written to the
// broker's socket at once, which never blocks; otherwise they wake the
// thread. The thread reads the broker's acknowledgements, a second and a half
// of them at a time. The queue holds kMqttQueueMax messages; a message leaves it
// when the broker has acknowledged it (QoS 1), so messages survive a broker
// that goes away and are sent again once it is back (a message the broker
// took just before the connection broke may arrive twice). When the queue is
// full the oldest message goes. The connection is retried with a doubling
// wait (1 s up to 60 s).
//
// The broker's name is looked up on a thread of its own, waited for at most
// connectTimeoutMs: a resolver that never answers is a broker that is
// unreachable. Nothing a broker sends is held beyond kMqttBrokerExcessMax.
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
#include <memory>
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
// How long a stopped connection may take for its goodbye.
constexpr int kMqttGoodbyeMs = 2000;
// Tolvane only publishes: a broker answers with acknowledgements and pings,
// never more bytes than it was sent. A connection on which the broker has
// sent this much more than it was sent (beyond what TLS adds) is closed
// before libmosquitto reads the rest, as a broker that is unreachable.
constexpr unsigned long long kMqttBrokerExcessMax = 256 * 1024;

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
  // Ends the connection without waiting for it: its thread says "offline"
  // to the broker when connected, disconnects and ends, taking at most
  // kMqttGoodbyeMs for the broker whatever it does; a later Start waits for
  // that on its own thread, never on the loop. What is still queued stays
  // queued: a later Start sends it. The destructor waits for the goodbye,
  // at most kMqttGoodbyeMs.
  void Stop();
  bool running() const { return session_ != nullptr; }
  // Whether the running connection's password file now holds another
  // password, or can no longer be read: a reload then starts it again.
  bool PasswordFileChanged() const;

  void Call(const CallRecord& call);
  void Ring(const RingRecord& ring);
  // Ringing on stopped's line has ended, at stopped.at.
  void RingStopped(const RingRecord& stopped);

  // Connected and online; messages waiting for the broker's acknowledgement.
  bool connected() const;
  std::size_t queued() const;
  std::size_t dropped() const;

 private:
  struct Pending {
    MqttMessage message;
    int mid = 0;  // the publish in the current connection; 0 not yet sent
  };
  // What the output and the threads of its connections share: the queue and
  // the lines for the status pane (with the eventfd that tells the loop).
  struct Shared;
  // One Start's connection and its thread: its settings, its wake-up
  // eventfd, and whether it has ended. A stopped one finishes its goodbye on
  // its own; the next one waits for that on its own thread.
  struct Session;
  friend struct MqttWorker;

  void Enqueue(std::vector<MqttMessage> messages);
  void DeliverReports();
  static void Run(const std::shared_ptr<Session>& session);

  EventLoop& loop_;
  StatusSink status_;
  std::string version_;
  std::string topic_;  // of the running session
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Session> session_;   // the running one, or none
  std::shared_ptr<Session> previous_;  // the last one stopped, perhaps still saying goodbye
};

}  // namespace tolvane
