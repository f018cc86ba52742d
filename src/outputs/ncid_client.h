// A client of one NCID server (Tolvane's own, ncidd, any other): the source of
// calls in client mode, where the program takes its calls from servers
// instead of a Caller ID modem. TCP on the program's own event loop, with a
// non-blocking socket only; a host name is looked up on a thread of its own,
// so that a slow or dead name server never holds up the loop.
//
// At connect the client answers the server's "210" with "HELLO: IDENT:",
// takes the call log it sends ("CIDLOG:" and "HUPLOG:" lines, up to "300"),
// and then each call ("CID:", and "HUP:" for one the server hung up on) and
// each ring ("CIDINFO:"). Other lines are left alone, as the protocol asks;
// the answers to client jobs ("RESP:" lines, and "INFO: denied" ones) and the
// server's messages ("MSG:") are said in the status pane.
//
// What comes from the server is text from the telephone line: a field is
// what may be shown (ShownText: a control character or a stray byte becomes
// '?') and at most kCallFieldCapacity - 1 characters, as the modem's fields.
//
// A lost connection (or one never made) is said once in the status pane,
// retried after 1 s, doubling up to 60 s, and said again once it is back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "outputs/output_settings.h"

namespace tolvane {

class EventLoop;

// A call as a server sent it, in the form the modem's parser leaves one:
// date "MMDD" and time "HHMM" (empty when the line had none), number and
// name ("P" for one the service withheld as private, "O" for one it did not
// have, empty for none), and the server's LINE (empty for "-").
struct NcidServerCall {
  std::string date;
  std::string time;
  std::string year;  // "YYYY" of the line's date, when it had one
  std::string number;
  std::string name;
  std::string line;
  bool hungUp = false;   // "HUP:": the server answered and hung up on it
  bool fromLog = false;  // from the call log sent at connect, not a new call
};

struct NcidServerRing {
  std::string line;
  int count = 0;  // 1, 2, ...; 0 and below: ringing has stopped
};

// A line of the server as a call or ring; false for any other line.
bool ParseNcidCallLine(std::string_view line, NcidServerCall& call);
bool ParseNcidRingLine(std::string_view line, NcidServerRing& ring);

struct NcidClientTiming {
  int firstRetryMs = 1000;
  int maxRetryMs = 60000;
  int connectTimeoutMs = 10000;
};

class NcidClient {
 public:
  struct Sink {
    std::function<void(const NcidServerCall&)> call;
    std::function<void(const NcidServerRing&)> ring;
    std::function<void(const std::string& line)> status;
    // The connection is up (after the server's start-up) or down.
    std::function<void(bool up)> connected;
  };
  NcidClient(EventLoop& loop, NcidServerAddress server, Sink sink, std::string version,
             NcidClientTiming timing = {});
  ~NcidClient();
  NcidClient(const NcidClient&) = delete;
  NcidClient& operator=(const NcidClient&) = delete;

  // Connects (and keeps connecting until Stop).
  void Start();
  void Stop();
  bool connected() const { return state_ == State::Up; }
  const NcidServerAddress& server() const { return server_; }
  // Sends one line (a client job, "REQ: ...") while connected; false when not.
  bool Send(std::string_view line);

 private:
  enum class State { Off, Looking, Connecting, Startup, Up, Waiting };
  struct Lookup;

  void Look();
  void OnLookedUp();
  void ConnectNext();
  void OnSocket(bool readable, bool writable, bool hangup);
  void OnLine(std::string_view line);
  void Lost(const std::string& why);
  void Close();
  void Flush();

  EventLoop& loop_;
  NcidServerAddress server_;
  Sink sink_;
  std::string version_;
  NcidClientTiming timing_;
  State state_ = State::Off;
  int fd_ = -1;
  std::shared_ptr<Lookup> lookup_;
  std::vector<std::string> addresses_;  // numeric, as looked up; tried in turn
  std::size_t nextAddress_ = 0;
  std::string in_;
  std::string out_;
  int retryMs_ = 0;
  bool lossSaid_ = false;  // "unreachable" said, "back" still to say
  bool everUp_ = false;
  bool inJobAnswer_ = false;  // between a 402 and its 411
  uint64_t generation_ = 0;   // a timer of an older attempt finds a newer one
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
