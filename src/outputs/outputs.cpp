/*
 * Fans each call, ring and end of ringing out over one list of pointers, all_, which starts with
 * the two built-in outputs. A ring also restarts a timer in rings_, whose expiry comes back
 * through RingStopped to the same list. AttachOutputs connects this to the app's events with
 * handlers that hold plain references, so the Outputs must outlive every event that can still
 * fire.
 */
#include "outputs/outputs.h"

#include <utility>

#include "app/app.h"
#include "outputs/ncid_jobs.h"
#include "platform/event_loop.h"

namespace tolvane {

// Members are built in the order the header declares them: recent_ tests history before ncid_
// moves it away, and mqtt_ copies the status_ member because the parameter has already been moved
// from.
Outputs::Outputs(EventLoop& loop, StatusSink status, CallLogSource history, std::string version)
    : status_(std::move(status)),
      // Kept only for a new client when there is no history to ask: the
      // newest thousand calls would otherwise stay in memory for nobody.
      recent_(history ? 0 : kNcidLogMax),
      ncid_([](NcidServer& server, const NetworkSettings& settings) { return server.Start(settings); }, loop,
            history ? std::move(history) : CallLogSource([this](std::size_t n) { return recent_.Newest(n); }),
            version.empty() ? TOLVANE_VERSION : version),
      mqtt_([this](MqttOutput& client,
                   const MqttSettings& settings) { return client.Start(settings, mqttTiming_); },
            loop, status_, version.empty() ? TOLVANE_VERSION : version),
      all_{&ncid_, &mqtt_},
      rings_(loop, [this](const RingRecord& stopped) { RingStopped(stopped); }) {}

Outputs::~Outputs() { Stop(); }

void Outputs::Add(std::unique_ptr<Output> output) {
  // The raw pointer stays good after the move below, which hands over ownership without moving the
  // object.
  all_.push_back(output.get());
  added_.push_back(std::move(output));
}

void Outputs::Say(const Result& result) {
  if (!result.ok && status_ && !result.error.empty()) status_(result.error);
}

void Outputs::Reload(const Profile& profile) {
  for (Output* output : all_) Say(output->Reload(profile));
}

void Outputs::Apply(const OutputSettings& settings) {
  Say(ncid_.Apply(settings.network));
  Say(mqtt_.Apply(settings.mqtt));
}

void Outputs::Stop() {
  for (Output* output : all_) output->Stop();
}

void Outputs::Call(const CallRecord& call) {
  // Stored first, so an output that asks recent_ while handling this call already finds it there.
  recent_.Add(call);
  for (Output* output : all_) output->Call(call);
}

void Outputs::Ring(const RingRecord& ring) {
  rings_.Ring(ring);
  for (Output* output : all_) output->Ring(ring);
}

void Outputs::RingStopped(const RingRecord& stopped) {
  for (Output* output : all_) output->RingStopped(stopped);
}

void AttachOutputs(App& app, Outputs& outputs) {
  // Client jobs change the same lists the window does.
  outputs.ncid().SetJobs([&app](std::string_view request) { return AnswerNcidJob(app, request); });
  app.events.onCall.push_back([&outputs](const CallRecord& call) { outputs.Call(call); });
  app.events.onRing.push_back([&outputs](const RingRecord& ring) { outputs.Ring(ring); });
}

}  // namespace tolvane
