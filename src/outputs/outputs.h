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
// Ringing stops, for both outputs, when no ring has come for kRingStopMs.
// Rings are counted per ringing for both (the second ring of a call is 2,
// as NCID clients expect), not from the last call taken as the ring's record
// counts them: a call is taken between the first and the second ring.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "outputs/mqtt_output.h"
#include "outputs/ncid_server.h"
#include "outputs/output_settings.h"
#include "outputs/recent_calls.h"

namespace tolvane {

struct App;
class EventLoop;

// Rings come about every 6 s (2 s on, 4 s off); a gap longer than this is
// the end of ringing.
constexpr int kRingStopMs = 8000;

class Outputs {
 public:
  using StatusSink = std::function<void(const std::string& line)>;
  // history gives the calls a new NCID client is sent; without one, the calls
  // taken since the program started.
  Outputs(EventLoop& loop, StatusSink status, CallHistory history = {}, std::string version = "");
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
  void SetRingStopMs(int ms) { ringStopMs_ = ms; }
  void SetMqttTiming(const MqttTiming& timing) { mqttTiming_ = timing; }

 private:
  void RingStopped(int port);

  EventLoop& loop_;
  StatusSink status_;
  RecentCalls recent_;
  NcidServer ncid_;
  MqttOutput mqtt_;
  MqttTiming mqttTiming_;
  std::optional<NetworkSettings> ncidRunning_;
  std::optional<MqttSettings> mqttRunning_;
  int ringStopMs_ = kRingStopMs;
  struct Ringing {
    uint64_t serial = 0;  // of the latest ring, so that a late timer knows a newer one came
    unsigned count = 0;   // rings of this ringing
  };
  std::map<int, Ringing> ringing_;  // by port
  uint64_t nextRingSerial_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Adds the outputs to app.events (call it once per Outputs).
void AttachOutputs(App& app, Outputs& outputs);

}  // namespace tolvane
