// The network outputs that every taken call and ring reaches besides the
// window: the NCID server and MQTT, as the profile's [Network] and [MQTT]
// sections ask. One entry point for the window and the headless program:
//
//   Outputs outputs(loop, status, history);   // status: a line for the pane
//   AttachOutputs(app, outputs);              // listens on app.events, once
//   outputs.Apply(LoadOutputSettings(app.profileDir));   // at start, and again
//                                             // after a Setup OK or a SIGHUP
//
// Apply keeps an output whose settings did not change (its clients, its
// queue), restarts one whose settings did, and stops one that is now off. An
// output that cannot start says why in one status line; the others run.
// Nothing here blocks the call cycle: the server writes only to non-blocking
// sockets and MQTT queues its messages for a thread of its own.
//
// Rings are counted per ringing, and ringing's end is told, for both
// outputs by one RingWatch (ring_watch.h): NCID clients expect the ring after
// the Caller ID data to be the second, where the ring's record counts from
// the last call taken.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "outputs/calls_since_start.h"
#include "outputs/mqtt_output.h"
#include "outputs/ncid_server.h"
#include "outputs/output_settings.h"
#include "outputs/ring_watch.h"

namespace tolvane {

struct App;
class EventLoop;

class Outputs {
 public:
  using StatusSink = std::function<void(const std::string& line)>;
  // history gives the calls a new NCID client is sent; without one, the calls
  // taken since the program started.
  Outputs(EventLoop& loop, StatusSink status, CallLogSource history = {}, std::string version = "");
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  void Apply(const OutputSettings& settings);
  void Stop();

  void Call(const CallRecord& call);
  void Ring(const RingRecord& ring);

  NcidServer& ncid() { return ncid_; }
  MqttOutput& mqtt() { return mqtt_; }
  // For tests: shorter waits than the real ones.
  void SetRingStopMs(int ms) { rings_.SetStopMs(ms); }
  void SetMqttTiming(const MqttTiming& timing) { mqttTiming_ = timing; }
  // The calls kept in memory for new NCID clients (none with a history).
  std::size_t callsKept() const { return recent_.size(); }

 private:
  void RingStopped(int port);

  StatusSink status_;
  CallsSinceStart recent_;
  NcidServer ncid_;
  MqttOutput mqtt_;
  MqttTiming mqttTiming_;
  std::optional<NetworkSettings> ncidRunning_;
  std::optional<MqttSettings> mqttRunning_;
  RingWatch rings_;
};

// Adds the outputs to app.events (call it once per Outputs).
void AttachOutputs(App& app, Outputs& outputs);

}  // namespace tolvane
