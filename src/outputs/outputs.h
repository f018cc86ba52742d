// Where every taken call and ring goes besides the screen, the call log and
// the pages: the outputs (output.h), handed each call, ring and end of
// ringing in the order they were added, reloaded and stopped by one loop.
// The NCID server and MQTT ([Network] and [MQTT]) are built in; the call
// program (src/program/call_program.cpp) adds the others (the OnCall
// program) with Add:
//
//   Outputs outputs(loop, status, history);   // status: a line for the pane
//   outputs.Add(std::make_unique<CallHooks>(loop, children, screen));
//   AttachOutputs(app, outputs);              // listens on app.events, once
//   outputs.Reload(app.profile);              // at start, and again after a
//                                             // Setup OK or a SIGHUP
//
// A reload keeps an output whose section did not change (its clients, its
// queue), restarts one whose section did, and stops one that is now off. An
// output that cannot start says why in one status line; the others run.
// Nothing here blocks the call cycle: the server writes only to non-blocking
// sockets, MQTT queues its messages for a thread of its own, and the OnCall
// program is never waited for.
//
// Each ring reaches the outputs as the modem counted it (within its
// ringing), and the end of a ringing is told by one RingWatch (ring_watch.h).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outputs/calls_since_start.h"
#include "outputs/network_outputs.h"
#include "outputs/output.h"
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

  // One more output, after those already there; it gets the next reload.
  void Add(std::unique_ptr<Output> output);
  // Every output takes its section of profile.
  void Reload(const Profile& profile);
  // The NCID server and MQTT as settings already read say.
  void Apply(const OutputSettings& settings);
  void Stop();

  void Call(const CallRecord& call);
  void Ring(const RingRecord& ring);

  NcidServer& ncid() { return ncid_.client(); }
  MqttOutput& mqtt() { return mqtt_.client(); }
  // For tests: shorter waits than the real ones.
  void SetRingStopMs(int ms) { rings_.SetStopMs(ms); }
  void SetMqttTiming(const MqttTiming& timing) { mqttTiming_ = timing; }
  // The calls kept in memory for new NCID clients (none with a history).
  std::size_t callsKept() const { return recent_.size(); }

 private:
  void RingStopped(const RingRecord& stopped);
  void Say(const Result& result);

  StatusSink status_;
  CallsSinceStart recent_;
  MqttTiming mqttTiming_;
  NcidServerOutput ncid_;
  MqttBrokerOutput mqtt_;
  std::vector<std::unique_ptr<Output>> added_;
  // Every output in order: the NCID server, MQTT, then the added ones.
  std::vector<Output*> all_;
  RingWatch rings_;
};

// Adds the outputs to app.events and answers the NCID server's client jobs on
// app's lists (call it once per Outputs).
void AttachOutputs(App& app, Outputs& outputs);

}  // namespace tolvane
