// The NCID server and MQTT as outputs (output.h): each runs as its section
// of the profile says ([Network], [MQTT]; output_settings.h), by the restart
// rule, and is given calls and rings only while it runs.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "outputs/mqtt_output.h"
#include "outputs/ncid_server.h"
#include "outputs/output.h"
#include "outputs/output_settings.h"

namespace tolvane {

// Whether a section asks for its output, and whether the output runs.
inline bool IsOn(const NetworkSettings& settings) { return settings.ncidServer; }
inline bool IsOn(const MqttSettings& settings) { return settings.enabled(); }
inline bool IsUp(const NcidServer& server) { return server.listening(); }
inline bool IsUp(const MqttOutput& client) { return client.running(); }
// Whether a running output still runs as its section says beyond its
// settings: MQTT's password file is read again at every reload.
inline bool IsCurrent(const NcidServer&) { return true; }
inline bool IsCurrent(const MqttOutput& client) { return !client.PasswordFileChanged(); }
// A port that the profile gives and that is no port: the output stays off,
// with this line.
inline std::string PortProblem(const NetworkSettings& settings) {
  return settings.ncidPortProblem.empty() ? std::string()
                                          : "NCID server not started: " + settings.ncidPortProblem;
}
inline std::string PortProblem(const MqttSettings& settings) {
  return settings.portProblem.empty() ? std::string() : "MQTT not started: " + settings.portProblem;
}

// Client: the NCID server or the MQTT connection; section: its part of what
// the profile asks of the network outputs.
template <class Client, class Settings, Settings OutputSettings::*section>
class NetworkOutput final : public Output {
 public:
  using Start = std::function<Result(Client& client, const Settings& settings)>;
  template <class... ClientArgs>
  explicit NetworkOutput(Start start, ClientArgs&&... args)
      : start_(std::move(start)), client_(std::forward<ClientArgs>(args)...) {}

  Client& client() { return client_; }
  // The client as settings say: started, kept, restarted or stopped.
  Result Apply(const Settings& settings) {
    if (IsOn(settings) && !PortProblem(settings).empty()) {
      client_.Stop();
      running_.Forget();
      return {false, PortProblem(settings)};
    }
    return running_.Apply(
        settings, IsOn(settings), IsUp(client_) && IsCurrent(client_),
        [this](const Settings& s) { return start_(client_, s); }, [this] { client_.Stop(); });
  }

  void Call(const CallRecord& call) override {
    if (IsUp(client_)) client_.Call(call);
  }
  void Ring(const RingRecord& ring) override {
    if (IsUp(client_)) client_.Ring(ring);
  }
  void RingStopped(const RingRecord& stopped) override {
    if (IsUp(client_)) client_.RingStopped(stopped);
  }
  Result Reload(const Profile& profile) override { return Apply(LoadOutputSettings(profile).*section); }
  // MQTT says "offline" on its way out.
  void Stop() override {
    client_.Stop();
    running_.Forget();
  }

 private:
  Start start_;
  Client client_;
  RunningWith<Settings> running_;
};

using NcidServerOutput = NetworkOutput<NcidServer, NetworkSettings, &OutputSettings::network>;
using MqttBrokerOutput = NetworkOutput<MqttOutput, MqttSettings, &OutputSettings::mqtt>;

}  // namespace tolvane
