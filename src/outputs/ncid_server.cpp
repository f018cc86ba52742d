/*
 * Serves NCID clients over TCP on the event loop, passing them calls, rings and each other's
 * messages and answering their requests. Start opens the listening socket; OnAccept enters each
 * client in clients_ under an id, and OnClient cuts what arrives into lines for OnLine. A client
 * gets a greeting, then the call log from FinishStartup, while lines broadcast in the meantime
 * wait in its held list. Output goes through Send and Flush, which may drop the client: a Client
 * reference may be dead after them, so the id is looked up again.
 */
#include "outputs/ncid_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/event_loop.h"

namespace tolvane {

namespace {

std::string Endpoint(const NetworkSettings& s) {
  const bool v6 = s.ncidAddress.find(':') != std::string::npos;
  return (v6 ? "[" + s.ncidAddress + "]" : s.ncidAddress) + ":" + std::to_string(s.ncidPort);
}

Result Refused(std::string why) { return Result{false, std::move(why)}; }

// An address of another family gives empty text, which AddressRange turns into prefix -1 and
// PeerAllowed refuses.
std::string PeerText(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, text, sizeof text);
  }
  return text;
}

NetworkRange PeerRange(const sockaddr_storage& ss) { return AddressRange(PeerText(ss)); }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Jobs that change what the program knows of callers, as against questions.
bool ChangesSomething(std::string_view request) {
  // A job name counts only as a whole word: "alias add ..." matches, "aliases" does not. A new job
  // that changes something has to be added here, or clients without the right to change could use
  // it.
  for (const char* job : {"alias", "black", "white", "RELOAD"}) {
    const std::string_view j(job);
    if (StartsWith(request, j) && (request.size() == j.size() || request[j.size()] == ' ')) return true;
  }
  return false;
}

// The protocol's answer to a job that was not done, in the form the client
// waits for: a reply to a list change (402 ... 411), to anything else
// (400 ... 410).
std::string RefusalText(std::string_view request, const std::string& why) {
  if (StartsWith(request, "RELOAD")) {
    return "400 Start of data requiring OK\nINFO: denied: " + why + "\n410 End of data";
  }
  return "402 Start of data showing status of handled request\nRESP: denied: " + why +
         "\n411 End of response";
}

}  // namespace

NcidServer::NcidServer(EventLoop& loop, CallLogSource history, std::string version)
    : loop_(loop), history_(std::move(history)), version_(std::move(version)) {}

NcidServer::~NcidServer() { Stop(); }

// Stops a running server first, so its clients are dropped even when the new settings are then
// refused. The settings are checked before a socket is opened, and the members that describe the
// running server are set only once it listens.
Result NcidServer::Start(const NetworkSettings& settings) {
  Stop();
  const std::string where = Endpoint(settings);
  if (!IsAddress(settings.ncidAddress)) {
    return Refused("NCID server not started: NcidAddress " + settings.ncidAddress + " is not an IP address");
  }
  AllowList allow = ParseAllowList(settings.ncidAllow);
  if (!allow.error.empty()) {
    return Refused("NCID server not started: NcidAllow entry " + allow.error +
                   " is not an address or network");
  }
  // Listening beyond this machine with nobody allowed would refuse everyone,
  // or (worse, had it meant "anyone") show every call to the whole network.
  if (!IsLoopbackAddress(settings.ncidAddress) && allow.ranges.empty()) {
    return Refused("NCID server not started: NcidAddress " + settings.ncidAddress +
                   " is reachable from other machines, and NcidAllow names none that may connect");
  }

  sockaddr_storage ss{};
  socklen_t len = 0;
  const bool v6 = settings.ncidAddress.find(':') != std::string::npos;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(settings.ncidPort));
    ::inet_pton(AF_INET6, settings.ncidAddress.c_str(), &a.sin6_addr);
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(settings.ncidPort));
    ::inet_pton(AF_INET, settings.ncidAddress.c_str(), &a.sin_addr);
    len = sizeof a;
  }
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Refused("NCID server not started: " + std::string(std::strerror(errno)));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(fd, static_cast<int>(kNcidMaxClients)) != 0) {
    // The text is taken before close, which may change errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    return Refused("NCID server not started: cannot listen on " + where + ": " + error);
  }
  // The port is read back from the socket, since with port 0 the kernel chooses one.
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  listenFd_ = fd;
  allow_ = std::move(allow);
  jobsFrom_ = settings.ncidJobs;
  loop_.WatchFd(fd, true, false, [this](bool, bool, bool) { OnAccept(); });
  return {};
}

void NcidServer::Stop() {
  while (!clients_.empty()) Drop(clients_.begin()->first);
  if (listenFd_ >= 0) {
    loop_.UnwatchFd(listenFd_);
    ::close(listenFd_);
    listenFd_ = -1;
  }
  port_ = 0;
}

void NcidServer::OnAccept() {
  // A few at a time: a flood of connections must not hold the loop.
  for (int i = 0; i < 16; ++i) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd =
        ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A refused peer is closed without a word and before it has an entry in clients_, so it costs
    // no memory and no timer.
    if (!PeerAllowed(allow_, PeerRange(peer)) || clients_.size() >= kNcidMaxClients) {
      ::close(fd);
      continue;
    }
    // What the kernel may hold for a client that does not read, beyond the
    // queue counted here.
    const int sendBuffer = kNcidSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Callbacks and timers hold this id, not the descriptor: the kernel gives a closed
    // descriptor's number out again, while a late timer with an old id finds no client.
    const uint64_t id = nextId_++;
    Client& c = clients_[id];
    c.fd = fd;
    c.address = PeerText(peer);
    const NetworkRange range = PeerRange(peer);
    // With an empty list PeerAllowed accepts loopback peers only, which is the test wanted here,
    // whatever allow_ lets in.
    c.mayChange = jobsFrom_ == NcidJobsFrom::All ||
                  (jobsFrom_ == NcidJobsFrom::Loopback && PeerAllowed(AllowList{}, range));
    loop_.WatchFd(fd, true, false, [this, id](bool readable, bool writable, bool hangup) {
      OnClient(id, readable, writable, hangup);
    });
    Send(id, c, "200 Server: Tolvane (NCID) " + version_);
    if (clients_.count(id) == 0) continue;
    Send(id, clients_[id], "210 API: 1.5 Feature Set 1 3");
    // These timers are not cancelled. The weak pointer tells them that the server is gone, and the
    // lookup by id that the client is.
    std::weak_ptr<bool> alive = alive_;
    loop_.PostAfter(helloWaitMs_, [this, alive, id] {
      if (alive.lock()) FinishStartup(id);
    });
    loop_.PostAfter(quietAfterMs_, [this, alive, id] {
      if (alive.lock()) CheckQuiet(id);
    });
  }
}

// Runs once for each client, some time after it connected. One that has sent no whole line by then
// is marked quiet, or dropped if kNcidQuietMax others already are. This keeps silent connections
// from taking all the places; a line sent later clears the mark in OnClient and frees its share.
void NcidServer::CheckQuiet(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.spoke) return;
  std::size_t quiet = 0;
  for (const auto& [other, c] : clients_) quiet += c.quiet ? 1 : 0;
  if (quiet >= kNcidQuietMax) {
    Drop(id);
    return;
  }
  it->second.quiet = true;
}

// Reached from the timer set at connect, from the hellos or from the first other line, whichever
// comes first; started makes the later ones do nothing. The held lines are moved out before the
// first Send, as that may drop the client and its list with it. They go out after the log, in the
// order they came.
void NcidServer::FinishStartup(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.started) return;
  Client& c = it->second;
  c.started = true;
  const std::string text = LogText(c.noLog);
  std::vector<std::string> held = std::move(c.held);
  Send(id, c, text);
  for (const std::string& line : held) {
    auto again = clients_.find(id);
    if (again == clients_.end()) return;
    Send(id, again->second, line);
  }
}

// The last line has no line end because Send adds it. Without a history source the log counts as
// empty. Each variant ends with the 300 line, which tells the client that the start-up is over.
std::string NcidServer::LogText(bool noLog) {
  std::string text;
  if (noLog) {
    text += "251 Call log not sent\n";
  } else {
    const std::vector<CallRecord> calls = history_ ? history_(kNcidLogMax) : std::vector<CallRecord>{};
    if (calls.empty()) {
      text += "252 Call log empty\n";
    } else {
      for (const CallRecord& call : calls) text += NcidCallLine(call, NcidCallLabel(call, true)) + "\n";
      text += "250 End of call log\n";
    }
  }
  text += "300 End of connection startup";
  return text;
}

void NcidServer::OnClient(uint64_t id, bool readable, bool writable, bool hangup) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& c = it->second;
  if (writable) {
    Flush(id, c);
    if (clients_.count(id) == 0) return;
  }
  // A hangup is read as well: recv then returns what is left, or the 0 or error that leads to
  // Drop.
  if (readable || hangup) {
    char buf[4096];
    // One buffer's worth per turn, so a chatty client shares the loop.
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Drop(id);
      return;
    }
    if (n > 0) c.in.append(buf, static_cast<std::size_t>(n));
    // The whole lines, taken out before any is acted on: an answer may drop
    // the client, and its buffer with it.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t lf = c.in.find('\n', start);
      if (lf == std::string::npos) break;
      // The limit is checked twice: here for a finished line, and below for the unfinished rest.
      // Together they bound c.in to the limit plus one buffer between turns.
      if (lf - start > kNcidLineMax) {
        Drop(id);
        return;
      }
      lines.emplace_back(c.in, start, lf - start);
      start = lf + 1;
      // Any line, a blank keepalive too, makes the client one that speaks.
      c.spoke = true;
      c.quiet = false;
    }
    // The rest of an unfinished line stays for the next turn: of "REQ: YO\nREQ: RE" the first line
    // is handled now, and "REQ: RE" waits for its end.
    c.in.erase(0, start);
    if (c.in.size() > kNcidLineMax) {
      Drop(id);
      return;
    }
    for (std::string& line : lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!OnLine(id, line)) return;
    }
  }
}

// Returns false once the client is gone, which tells OnClient to leave the remaining lines alone.
bool NcidServer::OnLine(uint64_t id, std::string_view line) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return false;
  Client& c = it->second;
  if (line == "GOODBYE") {
    Drop(id);
    return false;
  }
  if (!c.started) {
    if (StartsWith(line, "HELLO:")) {
      if (StartsWith(line, "HELLO: CMD:") && line.find("no_log") != std::string_view::npos) c.noLog = true;
      // A client that keeps sending hellos cannot put off its start-up for ever: the count ends it
      // here, and so does the timer set at connect.
      if (++c.hellos >= kNcidHelloMax) {
        FinishStartup(id);
        return clients_.count(id) != 0;
      }
      // The next hello comes at once or not at all; the count tells a
      // later timer that another came after its own.
      std::weak_ptr<bool> alive = alive_;
      const unsigned seen = c.hellos;
      loop_.PostAfter(kNcidHelloQuietMs, [this, alive, id, seen] {
        if (!alive.lock()) return;
        auto again = clients_.find(id);
        if (again != clients_.end() && again->second.hellos == seen) FinishStartup(id);
      });
      return true;
    }
    // Anything else: the hellos are over.
    FinishStartup(id);
    if (clients_.count(id) == 0) return false;
  }
  if (StartsWith(line, "REQ: ")) {
    OnRequest(id, line.substr(5));
  } else if (StartsWith(line, "MSG: ")) {
    OnMessage(id, line.substr(5));
  }
  // Blank keepalives, late HELLOs, WRK: (nothing of ours waits for one),
  // lines that look like calls, and everything else: nothing to do.
  return clients_.count(id) != 0;
}

// The order of the tests matters. YO and REREAD are answered here and need no rights; a change
// from a client without mayChange is refused before jobs_ sees it; questions such as INFO pass on
// to jobs_ from any client.
void NcidServer::OnRequest(uint64_t id, std::string_view request) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& c = it->second;
  if (request == "YO") {
    Send(id, c, "ACK: REQ: YO");
  } else if (request == "REREAD") {
    // The log again, whatever the client's no_log said at its start.
    Send(id, c, LogText(false));
  } else if (ChangesSomething(request) && !c.mayChange) {
    Send(id, c,
         RefusalText(request, "this server takes no changes from " + c.address +
                                  (jobsFrom_ == NcidJobsFrom::None ? "" : " (see NcidClientJobs)")));
  } else if (!jobs_) {
    Send(id, c, RefusalText(request, "this server takes no client jobs"));
  } else {
    // Joined into one text, so that the answer is queued as a whole and no broadcast can land
    // between its lines.
    std::string text;
    for (const std::string& line : jobs_(request)) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    if (!text.empty()) Send(id, c, text);
  }
}

void NcidServer::OnMessage(uint64_t id, std::string_view text) {
  const std::string line = NcidMessageLine(text, std::time(nullptr));
  if (line.empty()) return;
  // The sender is left out; the other clients get the message, those still starting up after their
  // log.
  Broadcast(line, id);
}

void NcidServer::Send(uint64_t id, Client& c, const std::string& line) {
  // Only bytes still unsent count, plus 1 for the line end. The text is one unit: if it does not
  // fit, the client is dropped rather than sent a part.
  if (c.out.size() - c.outSent + line.size() + 1 > kNcidQueueMax) {
    // A client that does not read its lines is not worth memory without end,
    // nor the kernel's buffers that it left full.
    Drop(id, true);
    return;
  }
  if (c.outSent > 0 && c.outSent == c.out.size()) {
    c.out.clear();
    c.outSent = 0;
  }
  c.out += line;
  c.out += '\n';
  Flush(id, c);
}

// Sends until the queue is empty or the socket is full. When it is full, write events are asked
// for and OnClient calls here again; once all is sent they are turned off. MSG_NOSIGNAL makes a
// closed peer an error from send instead of a SIGPIPE, which would by default end the program.
void NcidServer::Flush(uint64_t id, Client& c) {
  while (c.outSent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
    if (n > 0) {
      c.outSent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      loop_.SetFdEvents(c.fd, true, true);
      // Keep the unsent tail only.
      if (c.outSent > kNcidQueueMax / 4) {
        c.out.erase(0, c.outSent);
        c.outSent = 0;
      }
      return;
    }
    Drop(id);
    return;
  }
  c.out.clear();
  c.outSent = 0;
  loop_.SetFdEvents(c.fd, true, false);
}

// Does nothing for an unknown id. With abort, a linger time of 0 makes close discard what the
// kernel still holds and reset the connection. The descriptor leaves the loop before it is closed,
// since its number may be reused at once.
void NcidServer::Drop(uint64_t id, bool abort) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  if (abort) {
    const linger now{1, 0};
    ::setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  loop_.UnwatchFd(it->second.fd);
  ::close(it->second.fd);
  clients_.erase(it);
}

void NcidServer::Broadcast(const std::string& line, uint64_t except) {
  // The ids are copied first, because Send may erase a client and that would invalidate the
  // iterator of a loop over clients_.
  std::vector<uint64_t> ids;
  ids.reserve(clients_.size());
  for (const auto& [id, c] : clients_) {
    if (id != except) ids.push_back(id);
  }
  for (const uint64_t id : ids) {
    auto it = clients_.find(id);
    if (it == clients_.end()) continue;
    if (!it->second.started) {
      // After its call log, in order.
      if (it->second.held.size() < kNcidLogMax) it->second.held.push_back(line);
      continue;
    }
    Send(id, it->second, line);
  }
}

void NcidServer::Call(const CallRecord& call) { Broadcast(NcidCallLine(call, NcidCallLabel(call, false))); }

void NcidServer::Ring(const RingRecord& ring) { Broadcast(NcidRingLine(ring)); }

void NcidServer::RingStopped(const RingRecord& stopped) {
  RingRecord ring = stopped;
  // A count of 0 is how the protocol line says that the ringing has stopped.
  ring.count = 0;
  Broadcast(NcidRingLine(ring));
}

}  // namespace tolvane
