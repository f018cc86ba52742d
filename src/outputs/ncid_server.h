// A server of the NCID protocol, so that the clients many users already run
// (desktop, phone, TV) show this program's calls. TCP, one line per message,
// LF line ends (CR LF accepted from clients), on the program's own event loop
// with non-blocking sockets only: no client, however slow or hostile, can
// stall the call cycle.
//
// At connect a client gets "200 Server: Tolvane (NCID) <version>" and
// "210 API: 1.5 Feature Set 1 3" (calls and client jobs), then the server
// waits for its "HELLO: IDENT: ..." and "HELLO: CMD: no_log|send_log" lines:
// kNcidHelloQuietMs after the last of them (or at once when another line
// comes), kNcidHelloWaitMs when none comes. Then the call log ("CIDLOG: ..."
// and, for blocked calls, "HUPLOG: ..." lines, "250 End of call log"; "252
// Call log empty"; "251 Call log not sent" for no_log) and "300 End of
// connection startup". Then each call is a "CID: ..." line (a blocked one
// "HUP: ..."), each ring a "CIDINFO: ..." line (ncid_lines.h).
//
// What a client sends: blank lines (keepalives) and unknown lines are
// ignored, "GOODBYE" closes it, "REQ: YO" is answered "ACK: REQ: YO",
// "REQ: REREAD" sends the call log again, "MSG: <text>" goes to the other
// clients as a server MSG line (made safe, ncid_lines.h), and the client jobs
// ("REQ: INFO", "REQ: alias|black|white ...", "REQ: RELOAD") go to the job
// handler (ncid_jobs.h). Jobs that change something are taken only from
// clients NcidClientJobs names (by default those on this machine); others
// get the protocol's answer with "denied: ..." in it, never silence. A client
// line that looks like a call ("CID:", "CALL:", ...) is never one.
//
// Bounds: at most kNcidMaxClients clients (one more is closed at once); of
// them at most kNcidQuietMax that have not sent a line (a keepalive counts)
// within kNcidQuietAfterMs of connecting: one more such is closed then, so
// connections that never speak cannot keep the slots from real clients for
// long. A client line over kNcidLineMax bytes closes that client; a client
// whose unsent lines pass kNcidQueueMax bytes (it does not read) is dropped,
// and the kernel holds at most about twice kNcidSendBuffer for it beyond
// that.
//
// Start fails, with the line the status pane shows, when the address is not
// one, a non-loopback address has no NcidAllow, NcidAllow has an entry that
// is not an address or network, or the socket cannot listen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/call_events.h"
#include "outputs/ncid_lines.h"
#include "outputs/output_settings.h"
#include "platform/result.h"

namespace tolvane {

class EventLoop;

constexpr std::size_t kNcidMaxClients = 64;
constexpr std::size_t kNcidLineMax = 1024;
constexpr std::size_t kNcidQueueMax = 256 * 1024;
constexpr std::size_t kNcidLogMax = 1000;
constexpr std::size_t kNcidQuietMax = 8;
constexpr int kNcidQuietAfterMs = 10000;
constexpr int kNcidSendBuffer = 64 * 1024;
// A client that says nothing gets its call log after this: long enough for a
// client on the same network to send its first HELLO line, short enough that
// nobody notices the wait.
constexpr int kNcidHelloWaitMs = 500;
// After a HELLO line, the next one comes at once or not at all.
constexpr int kNcidHelloQuietMs = 50;
// More HELLO lines than any client sends: the start-up goes on at once.
constexpr unsigned kNcidHelloMax = 16;

// The newest calls, at most n, oldest first.
using CallLogSource = std::function<std::vector<CallRecord>(std::size_t n)>;
// A client job (the text after "REQ: ") answered: the lines the client gets.
using NcidJobHandler = std::function<std::vector<std::string>(std::string_view request)>;

class NcidServer {
 public:
  NcidServer(EventLoop& loop, CallLogSource history, std::string version);
  ~NcidServer();
  NcidServer(const NcidServer&) = delete;
  NcidServer& operator=(const NcidServer&) = delete;

  // Listens as settings say; when it cannot, the error says why (and
  // nothing listens).
  Result Start(const NetworkSettings& settings);
  void Stop();
  bool listening() const { return listenFd_ >= 0; }
  // The port listened on (NcidPort 0 picks a free one, for tests).
  int port() const { return port_; }
  std::size_t clientCount() const { return clients_.size(); }
  void SetHelloWaitMs(int ms) { helloWaitMs_ = ms; }
  // Where client jobs go; without a handler every job is answered that this
  // server takes none.
  void SetJobs(NcidJobHandler jobs) { jobs_ = std::move(jobs); }
  void SetQuietAfterMs(int ms) { quietAfterMs_ = ms; }

  void Call(const CallRecord& call);
  void Ring(const RingRecord& ring);
  // Ringing on port has stopped: "RING*0".
  void RingStopped(const RingRecord& stopped);

 private:
  struct Client {
    int fd = -1;
    std::string in;
    std::string out;
    std::size_t outSent = 0;
    bool started = false;  // the start-up sequence has been sent
    bool noLog = false;
    bool mayChange = false;         // NcidClientJobs lets this client's jobs change things
    std::string address;            // the peer, as the refusals name it
    unsigned hellos = 0;            // HELLO lines so far
    bool spoke = false;             // it has sent a line
    bool quiet = false;             // it had sent none kNcidQuietAfterMs after connecting
    std::vector<std::string> held;  // lines that came during the start-up wait
  };

  void OnAccept();
  void OnClient(uint64_t id, bool readable, bool writable, bool hangup);
  // One line from the client; false when the client is gone after it.
  bool OnLine(uint64_t id, std::string_view line);
  void OnRequest(uint64_t id, std::string_view request);
  void OnMessage(uint64_t id, std::string_view text);
  void FinishStartup(uint64_t id);
  // The call log as start-up and REQ: REREAD send it, up to "300 ...".
  std::string LogText(bool noLog);
  // kNcidQuietAfterMs after the connection: a client that has sent no line
  // is quiet, or closed when kNcidQuietMax are quiet already.
  void CheckQuiet(uint64_t id);
  void Send(uint64_t id, Client& c, const std::string& line);
  void Flush(uint64_t id, Client& c);
  // abort: reset the connection, throwing away what the kernel still holds
  // for the client, instead of letting that drain first.
  void Drop(uint64_t id, bool abort = false);
  // To every client but except (0: every client).
  void Broadcast(const std::string& line, uint64_t except = 0);

  EventLoop& loop_;
  CallLogSource history_;
  std::string version_;
  int helloWaitMs_ = kNcidHelloWaitMs;
  NcidJobHandler jobs_;
  NcidJobsFrom jobsFrom_ = NcidJobsFrom::Loopback;
  int quietAfterMs_ = kNcidQuietAfterMs;
  int listenFd_ = -1;
  int port_ = 0;
  AllowList allow_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Client> clients_;
  // Work posted to the loop checks this before touching the server.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
