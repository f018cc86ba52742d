#include "cycle/server_calls.h"

#include <ctime>

#include "app/app.h"
#include "app/poll_sleep.h"
#include "cycle/call_cycle.h"
#include "modem/modem_control.h"
#include "platform/comm.h"
#include "platform/screen.h"
#include "platform/timers.h"

namespace tolvane {

namespace {

// The moment a call of a server's log was taken, by its date and time on
// the local clock; 0 (now) when the line gave no year.
std::time_t LogMoment(const NcidServerCall& call) {
  if (call.year.size() != 4 || call.date.size() != 4) return 0;
  std::tm t{};
  t.tm_year = std::stoi(call.year) - 1900;
  t.tm_mon = std::stoi(call.date.substr(0, 2)) - 1;
  t.tm_mday = std::stoi(call.date.substr(2, 2));
  if (call.time.size() == 4) {
    t.tm_hour = std::stoi(call.time.substr(0, 2));
    t.tm_min = std::stoi(call.time.substr(2, 2));
  }
  t.tm_isdst = -1;
  const std::time_t at = std::mktime(&t);
  return at == static_cast<std::time_t>(-1) ? 0 : at;
}

// The Caller ID modem let go of: client mode takes no calls from it.
void CloseCallerIdModem(App& app) {
  for (TimerId id : {TimerId::ModemReset, TimerId::ModemAnswer, TimerId::ModemReopen, TimerId::CallSettle,
                     TimerId::SendAnswer}) {
    app.timers.KillTimer(id);
  }
  if (app.modem.callerIdPort != kNoPort) app.comm.CloseComm(app.modem.callerIdPort);
  app.modem.callerIdPort = kNoPort;
  app.modem.callerIdLost = false;
  app.modem.listening = false;
}

}  // namespace

ServerCalls::ServerCalls(EventLoop& loop, App& app, std::string version, NcidClientTiming timing)
    : loop_(loop), app_(app), version_(std::move(version)), timing_(timing) {}

ServerCalls::~ServerCalls() { Stop(); }

void ServerCalls::SetServerOption(const std::string& text) {
  std::vector<NcidServerAddress> servers = ParseServerList(text);
  if (servers.empty()) {
    app_.screen.AppendStatus("--server " + text +
                             " names no NCID server (HOST or HOST:PORT); the settings' are used.");
    return;
  }
  option_ = std::move(servers);
}

void ServerCalls::Apply(const ClientSettings& fromProfile) {
  const std::vector<NcidServerAddress>& wanted = option_ ? *option_ : fromProfile.servers;
  const bool wasOn = app_.servers.on;
  if (wanted == running_ && wasOn == !wanted.empty()) return;
  Stop();
  running_ = wanted;
  // Off: the start or reload that read the profile opens the modem next.
  if (wanted.empty()) return;
  app_.servers.on = true;
  if (!wasOn) CloseCallerIdModem(app_);
  app_.servers.sendJob = [this](const std::string& line) {
    int sent = 0;
    for (Line& l : clients_) sent += l.client->Send(line) ? 1 : 0;
    return sent;
  };
  clients_.resize(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    NcidClient::Sink sink;
    sink.call = [this, i](const NcidServerCall& call) { OnCall(i, call); };
    sink.ring = [this, i](const NcidServerRing& ring) {
      // The server's own "ringing has stopped" is told again by the outputs'
      // watch; the mark needs only the rings.
      if (ring.count > 0) ReportServerRing(app_, LabelOf(i, ring.line), static_cast<uint32_t>(ring.count));
    };
    sink.status = [this](const std::string& line) { app_.screen.AppendStatus(line); };
    sink.connected = [this, i](bool up) {
      if (clients_[i].up == up) return;
      clients_[i].up = up;
      app_.servers.connected += up ? 1 : -1;
      // The poll's next tick marks Waiting (or Setup) for it, asleep or not.
      StirPoll(app_);
    };
    clients_[i].client = std::make_unique<NcidClient>(loop_, wanted[i], std::move(sink), version_, timing_);
  }
  for (Line& l : clients_) l.client->Start();
}

void ServerCalls::Stop() {
  for (Line& l : clients_) l.client->Stop();
  clients_.clear();
  running_.clear();
  app_.servers.on = false;
  app_.servers.connected = 0;
  app_.servers.sendJob = nullptr;
}

std::string ServerCalls::LabelOf(std::size_t index, const std::string& line) const {
  if (!line.empty()) return line;
  // A server that names no line is named by its host, when there are several.
  return clients_.size() > 1 ? clients_[index].client->server().host : std::string();
}

void ServerCalls::OnCall(std::size_t index, const NcidServerCall& call) {
  ServerCall c;
  c.date = call.date;
  c.time = call.time;
  c.number = call.number;
  c.name = call.name;
  c.line = LabelOf(index, call.line);
  c.hungUp = call.hungUp;
  if (call.fromLog) {
    app_.events.LogCall(ServerLogRecord(app_, c, LogMoment(call)));
  } else {
    ReportServerCall(app_, c);
  }
}

}  // namespace tolvane
