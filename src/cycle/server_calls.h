// Client mode: the program takes its calls from NCID servers instead of a
// Caller ID modem. One NcidClient (src/outputs/ncid_client.h) per server of
// [Client] Server= (or of --server, for one run), each a line of its own:
// its calls and rings go through the same path as the modem's (the status
// pane, the call log, the history, every listener, the page), its call log
// fills the history with the calls it has not got, and "Name this number"
// and "Block this number" become client jobs sent to the servers.
//
//   ServerCalls servers(loop, app, version);
//   servers.SetServerOption(text);            // --server HOST[:PORT], if given
//   app.beforeModemOpen = [&](const Profile& p) { servers.Apply(LoadOutputSettings(p).client); };
//
// (the call program does this): each start and reload decides client mode
// from the profile it read, before it opens the Caller ID modem. While
// client mode is on, no Caller ID port is opened (an open one is closed);
// switched off, the start or reload opens the modem as always. Nothing here
// blocks: the clients run on the event loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/ncid_client.h"
#include "outputs/output_settings.h"

namespace tolvane {

struct App;
class EventLoop;

class ServerCalls {
 public:
  ServerCalls(EventLoop& loop, App& app, std::string version, NcidClientTiming timing = {});
  ~ServerCalls();
  ServerCalls(const ServerCalls&) = delete;
  ServerCalls& operator=(const ServerCalls&) = delete;

  // The servers of --server for this run, in place of the profile's; a text
  // that names none is said in the status pane and leaves the profile's.
  void SetServerOption(const std::string& text);
  void Apply(const ClientSettings& fromProfile);
  void Stop();
  std::size_t lines() const { return clients_.size(); }

 private:
  struct Line {
    std::unique_ptr<NcidClient> client;
    bool up = false;
  };
  void OnCall(std::size_t index, const NcidServerCall& call);
  std::string LabelOf(std::size_t index, const std::string& line) const;

  EventLoop& loop_;
  App& app_;
  std::string version_;
  NcidClientTiming timing_;
  std::optional<std::vector<NcidServerAddress>> option_;
  std::vector<NcidServerAddress> running_;
  std::vector<Line> clients_;
};

}  // namespace tolvane
