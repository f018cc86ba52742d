#include "outputs/outputs.h"

#include "app/app.h"
#include "platform/event_loop.h"

namespace tolvane {

Outputs::Outputs(EventLoop& loop, StatusSink status, CallLogSource history, std::string version)
    : status_(std::move(status)),
      // Kept only for a new client when there is no history to ask: the
      // newest thousand calls would otherwise stay in memory for nobody.
      recent_(history ? 0 : kNcidLogMax),
      ncid_(loop,
            history ? std::move(history) : CallLogSource([this](std::size_t n) { return recent_.Newest(n); }),
            version.empty() ? TOLVANE_VERSION : version),
      mqtt_(loop, status_, version.empty() ? TOLVANE_VERSION : version),
      rings_(loop, [this](int port) { RingStopped(port); }) {}

Outputs::~Outputs() { Stop(); }

void Outputs::Apply(const OutputSettings& settings) {
  auto say = [this](const std::string& line) {
    if (status_ && !line.empty()) status_(line);
  };

  const NetworkSettings& n = settings.network;
  if (!n.ncidServer) {
    ncid_.Stop();
    ncidRunning_.reset();
  } else if (!ncidRunning_ || !(*ncidRunning_ == n) || !ncid_.listening()) {
    ncidRunning_.reset();
    const Result started = ncid_.Start(n);
    if (started.ok) {
      ncidRunning_ = n;
    } else {
      say(started.error);
    }
  }

  const MqttSettings& m = settings.mqtt;
  if (!m.enabled()) {
    mqtt_.Stop();
    mqttRunning_.reset();
  } else if (!mqttRunning_ || !(*mqttRunning_ == m) || !mqtt_.running()) {
    mqttRunning_.reset();
    const Result started = mqtt_.Start(m, mqttTiming_);
    if (started.ok) {
      mqttRunning_ = m;
    } else {
      say(started.error);
    }
  }
}

void Outputs::Stop() {
  ncid_.Stop();
  mqtt_.Stop();
  ncidRunning_.reset();
  mqttRunning_.reset();
}

void Outputs::Call(const CallRecord& call) {
  recent_.Add(call);
  if (ncid_.listening()) ncid_.Call(call);
  if (mqtt_.running()) mqtt_.Call(call);
}

void Outputs::Ring(const RingRecord& ring) {
  RingRecord counted = ring;
  counted.count = rings_.Ring(ring.port);
  if (ncid_.listening()) ncid_.Ring(counted);
  if (mqtt_.running()) mqtt_.Ring(counted);
}

void Outputs::RingStopped(int port) {
  const std::time_t now = std::time(nullptr);
  if (ncid_.listening()) ncid_.RingStopped(port, now);
  if (mqtt_.running()) mqtt_.RingStopped(port, now);
}

void AttachOutputs(App& app, Outputs& outputs) {
  app.events.onCall.push_back([&outputs](const CallRecord& call) { outputs.Call(call); });
  app.events.onRing.push_back([&outputs](const RingRecord& ring) { outputs.Ring(ring); });
}

}  // namespace tolvane
