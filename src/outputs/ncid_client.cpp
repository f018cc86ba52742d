/*
 * Keeps a TCP connection to an NCID server and turns its text lines into calls, rings and status
 * lines for a sink. Start leads through Look, which resolves the name on a detached thread, and
 * ConnectNext, which tries the addresses in turn, to OnSocket, which splits the bytes into lines
 * for OnLine. Failures end in Lost, which closes the connection and posts the next Look after a
 * growing wait. The members have no lock, so apart from the lookup thread everything must run on
 * the event loop's thread. Posted callbacks carry the value of generation_ they were made under
 * and do nothing once it has moved on.
 */
#include "outputs/ncid_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "callerid/caller_id.h"
#include "platform/event_loop.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

// A server line longer than this is no line of the protocol: the connection
// is given up (and made again) rather than its buffer grown without end.
constexpr std::size_t kServerLineMax = 64 * 1024;
// Bytes taken from the socket per turn, so that a server sending its log
// shares the loop.
constexpr std::size_t kReadPerTurn = 16 * 1024;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The data of "*LABEL*<data>*" in line; nullopt-like empty with found false.
std::string FieldOf(std::string_view line, std::string_view label, bool* found = nullptr) {
  // The star that ends one field also opens the next label: in "*DATE*1225*TIME*1430*" the data of
  // DATE stops at the star before TIME, and that same star begins the key "*TIME*". Data without a
  // closing star runs to the end of the line.
  const std::string key = "*" + std::string(label) + "*";
  const std::size_t at = line.find(key);
  if (found) *found = at != std::string_view::npos;
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = line.find('*', start);
  return std::string(
      line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// As a modem's field: what may be shown, cut to fit.
std::string AsField(std::string_view text) {
  return std::string(FirstCharacters(ShownText(TrimBlanks(text)), kCallFieldCapacity - 1));
}

// The protocol's words for what the service withheld, as the modem's marks.
std::string MarkedOrText(std::string_view value, std::string_view none) {
  // Compared after trimming, so padded words are still recognised. Empty data, "-" and the label's
  // own word for nothing (none) all become an empty string, which leaves the field unset.
  const std::string_view v = TrimBlanks(value);
  if (v == "PRIVATE" || v == "ANONYMOUS") return "P";
  if (v == "OUT-OF-AREA") return "O";
  if (v.empty() || v == "-" || v == none) return {};
  return AsField(v);
}

// Exactly n ASCII digits; the comparison with '0' and '9' does not depend on the locale.
bool Digits(std::string_view text, std::size_t n) {
  if (text.size() != n) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// On false the caller's call is left as it was; on true it has been reset first, so nothing from
// an earlier line remains. A missing or malformed date or time does not reject the line, it only
// leaves that field at its default.
bool ParseNcidCallLine(std::string_view line, NcidServerCall& call) {
  bool log = false;
  bool hup = false;
  if (StartsWith(line, "CID:")) {
  } else if (StartsWith(line, "HUP:")) {
    hup = true;
  } else if (StartsWith(line, "CIDLOG:")) {
    log = true;
  } else if (StartsWith(line, "HUPLOG:")) {
    hup = log = true;
  } else {
    return false;
  }
  call = NcidServerCall{};
  call.hungUp = hup;
  call.fromLog = log;
  const std::string date = FieldOf(line, "DATE");
  // Eight digits carry the year at the end: "12252024" gives date "1225" and year "2024". With
  // four digits the year stays unset.
  if (Digits(date, 8)) {
    call.date = date.substr(0, 4);
    call.year = date.substr(4);
  } else if (Digits(date, 4)) {
    call.date = date;
  }
  const std::string time = FieldOf(line, "TIME");
  if (Digits(time, 4)) call.time = time;
  call.number = MarkedOrText(FieldOf(line, "NMBR"), "NO-NUMBER");
  call.name = MarkedOrText(FieldOf(line, "NAME"), "NO NAME");
  const std::string lineId = AsField(FieldOf(line, "LINE"));
  if (lineId != "-" && lineId != "NO-LINE") call.line = lineId;
  return true;
}

bool ParseNcidRingLine(std::string_view line, NcidServerRing& ring) {
  if (!StartsWith(line, "CIDINFO:")) return false;
  bool found = false;
  const std::string count = FieldOf(line, "RING", &found);
  if (!found || count.empty() || count.size() > 4) return false;
  // The sign is kept out of the digit check: for "-1" only "1" is tested, as one digit.
  const bool negative = count[0] == '-';
  if (!Digits(std::string_view(count).substr(negative ? 1 : 0), count.size() - (negative ? 1 : 0)))
    return false;
  ring = NcidServerRing{};
  ring.count = std::stoi(count);
  const std::string lineId = AsField(FieldOf(line, "LINE"));
  if (lineId != "-" && lineId != "NO-LINE") ring.line = lineId;
  return true;
}

// A name lookup on a thread of its own. The thread only ever writes to the
// event descriptor while the client still waits for it (under the lock), so
// a client that went meanwhile costs nothing but the thread's own end.
struct NcidClient::Lookup {
  std::mutex m;
  // Set by the client both when it gives up the lookup and when it takes the result. In either
  // case fd is closed under the same lock, so the thread cannot write to a descriptor number that
  // has since been reused.
  bool abandoned = false;
  int fd = -1;
  std::vector<std::string> addresses;
  std::string error;
};

NcidClient::NcidClient(EventLoop& loop, NcidServerAddress server, Sink sink, std::string version,
                       NcidClientTiming timing)
    : loop_(loop),
      server_(std::move(server)),
      sink_(std::move(sink)),
      version_(std::move(version)),
      timing_(timing),
      retryMs_(timing.firstRetryMs) {}

// Stop reports connected(false) if the connection was up, so whatever the sink refers to must
// still exist here. Posted callbacks hold only a weak_ptr to alive_ and test it before they touch
// the client.
NcidClient::~NcidClient() {
  Stop();
  *alive_ = false;
}

void NcidClient::Start() {
  if (state_ != State::Off) return;
  Look();
}

// Close leaves state_ alone, so the test for Up still sees what the connection was. The new
// generation disarms a pending retry or connect timeout, which would otherwise act on a stopped
// client.
void NcidClient::Stop() {
  Close();
  if (state_ == State::Up && sink_.connected) sink_.connected(false);
  state_ = State::Off;
  ++generation_;
}

// Starts a round from the first address; each retry comes back here, so a name whose address has
// changed is resolved afresh.
void NcidClient::Look() {
  ++generation_;
  addresses_.clear();
  nextAddress_ = 0;
  in6_addr a6{};
  in_addr a4{};
  // An address needs no lookup.
  if (::inet_pton(AF_INET, server_.host.c_str(), &a4) == 1 ||
      ::inet_pton(AF_INET6, server_.host.c_str(), &a6) == 1) {
    addresses_.push_back(server_.host);
    ConnectNext();
    return;
  }
  state_ = State::Looking;
  auto lookup = std::make_shared<Lookup>();
  lookup->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->fd < 0) {
    Lost(std::string("cannot look up its name: ") + std::strerror(errno));
    return;
  }
  lookup_ = lookup;
  loop_.WatchFd(lookup->fd, true, false, [this](bool, bool, bool) { OnLookedUp(); });
  // The thread captures the shared Lookup and a copy of the host, never this, because getaddrinfo
  // can block for long after the client is gone.
  std::thread([lookup, host = server_.host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once per type, and each would be
    // tried as a separate address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::vector<std::string> addresses;
    for (addrinfo* a = found; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ai_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      } else if (a->ai_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
      }
      if (text[0]) addresses.emplace_back(text);
    }
    if (found) ::freeaddrinfo(found);
    // Taken only after the slow lookup, so Close and OnLookedUp never wait on the resolver for
    // this lock.
    std::lock_guard<std::mutex> lock(lookup->m);
    if (lookup->abandoned) return;
    lookup->addresses = std::move(addresses);
    if (rc != 0) lookup->error = ::gai_strerror(rc);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(lookup->fd, &one, sizeof one);
  }).detach();
}

void NcidClient::OnLookedUp() {
  // Moving lookup_ out leaves it null, so the Close inside ConnectNext does not close the
  // descriptor a second time. The local pointer keeps the mutex alive until the lock is released.
  std::shared_ptr<Lookup> lookup = std::move(lookup_);
  if (!lookup) return;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(lookup->m);
    loop_.UnwatchFd(lookup->fd);
    ::close(lookup->fd);
    lookup->fd = -1;
    lookup->abandoned = true;
    addresses_ = std::move(lookup->addresses);
    error = lookup->error;
  }
  if (addresses_.empty()) {
    Lost(error.empty() ? "its name has no address" : "cannot look up its name: " + error);
    return;
  }
  ConnectNext();
}

// Tries the next untried address. nextAddress_ advances before the attempt, so the calls that come
// back here after a failure end once the list is used up.
void NcidClient::ConnectNext() {
  Close();
  if (nextAddress_ >= addresses_.size()) {
    Lost("cannot connect");
    return;
  }
  const std::string& address = addresses_[nextAddress_++];
  sockaddr_storage ss{};
  socklen_t len = 0;
  const bool v6 = address.find(':') != std::string::npos;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(server_.port));
    ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_.port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    len = sizeof a;
  }
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    Lost(std::strerror(errno));
    return;
  }
  // A server that vanished without a word (a box unplugged) is noticed in
  // about a minute and a half, not hours.
  const int on = 1;
  // 60 s of silence, then 3 probes 10 s apart: 60 + 3 * 10 = 90 s.
  const int idle = 60;
  const int interval = 10;
  const int count = 3;
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  state_ = State::Connecting;
  // Bytes of the previous connection must not mix with this one: half a line left in in_ would be
  // joined to the new server's first line, and unsent output would go out ahead of the greeting's
  // answer.
  in_.clear();
  out_.clear();
  inJobAnswer_ = false;
  const int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len);
  if (rc != 0 && errno != EINPROGRESS) {
    const std::string why = std::strerror(errno);
    if (nextAddress_ < addresses_.size()) {
      ConnectNext();
    } else {
      Lost(why);
    }
    return;
  }
  // Write interest is needed here because a non-blocking connect reports its end by the socket
  // becoming writable.
  loop_.WatchFd(fd_, true, true, [this](bool r, bool w, bool h) { OnSocket(r, w, h); });
  // The timeout covers both the connect and the greeting up to the server's 300, since the
  // generation stays the same through Startup. A server that accepts but never finishes its
  // greeting is given up too.
  const uint64_t generation = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  loop_.PostAfter(timing_.connectTimeoutMs, [this, alive, generation] {
    if (!alive.lock() || generation != generation_) return;
    if (state_ == State::Connecting || state_ == State::Startup) Lost("no answer");
  });
}

void NcidClient::OnSocket(bool readable, bool writable, bool hangup) {
  if (state_ == State::Connecting) {
    if (!writable && !hangup && !readable) return;
    // SO_ERROR holds the outcome of the non-blocking connect; 0 means the connection is made.
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
      if (nextAddress_ < addresses_.size()) {
        ConnectNext();
      } else {
        Lost(std::strerror(error));
      }
      return;
    }
    state_ = State::Startup;
    loop_.SetFdEvents(fd_, true, !out_.empty());
  }
  if (writable) Flush();
  // Flush may have lost the connection, which leaves fd_ at -1.
  if (fd_ < 0 || !(readable || hangup)) return;
  std::size_t taken = 0;
  char buf[4096];
  // The limit is tested between reads: four full reads of 4096 bytes reach 16384 and end the turn,
  // while shorter reads can pass it by less than one buffer.
  while (taken < kReadPerTurn) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Lines that came before the close still count.
    std::size_t start = 0;
    for (std::size_t lf; (lf = in_.find('\n', start)) != std::string::npos; start = lf + 1) {
      std::string_view l(in_.data() + start, lf - start);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      OnLine(l);
      if (fd_ < 0) return;
    }
    Lost(n == 0 ? "closed by the server" : std::strerror(errno));
    return;
  }
  std::size_t start = 0;
  // A sink called from OnLine may stop and start the client. With a literal address that opens a
  // new connection and clears in_ at once, so fd_ alone would not show the change; the copied line
  // also stays valid.
  const uint64_t generation = generation_;
  for (std::size_t lf; (lf = in_.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::string line = in_.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    OnLine(line);
    // A line's work may have ended this connection.
    if (fd_ < 0 || generation != generation_) return;
  }
  // Whole lines go in one erase and an unfinished one waits for more bytes: "200 x\r\n210" yields
  // "200 x", start becomes 7 and "210" remains. The length check below therefore measures only
  // that unfinished rest.
  in_.erase(0, start);
  if (in_.size() > kServerLineMax) {
    Lost("a line too long for the protocol");
    return;
  }
  // More than one turn's worth waits: the loop comes back for it.
  if (taken >= kReadPerTurn) {
    std::weak_ptr<bool> alive = alive_;
    loop_.Post([this, alive, generation] {
      if (alive.lock() && generation == generation_ && fd_ >= 0) OnSocket(true, false, false);
    });
  }
}

// Calls and rings are passed on in any state, so log lines sent before the 300 are delivered too.
// The other kinds are told apart by prefix alone.
void NcidClient::OnLine(std::string_view line) {
  const std::string name = ServerText(server_);
  NcidServerCall call;
  NcidServerRing ring;
  if (ParseNcidCallLine(line, call)) {
    if (sink_.call) sink_.call(call);
  } else if (ParseNcidRingLine(line, ring)) {
    if (sink_.ring) sink_.ring(ring);
  } else if (StartsWith(line, "210")) {
    Send("HELLO: IDENT: client tolvane " + version_);
  } else if (StartsWith(line, "300")) {
    // Only the first 300 of a connection counts; a later one would announce the server again.
    if (state_ != State::Startup) return;
    state_ = State::Up;
    // The wait is reset here and not when the socket connects, so a server that accepts and then
    // drops the connection during the greeting still meets growing waits.
    retryMs_ = timing_.firstRetryMs;
    if (sink_.status) {
      if (lossSaid_) {
        sink_.status("NCID server " + name + " is back.");
      } else if (!everUp_) {
        // Said only the first time. A Stop and Start without a reported loss comes up again
        // without a status line.
        sink_.status("Taking calls from the NCID server " + name + ".");
      }
    }
    lossSaid_ = false;
    everUp_ = true;
    if (sink_.connected) sink_.connected(true);
  } else if (StartsWith(line, "402")) {
    // RESP lines are shown only between a 402 and the 411 that ends the answer.
    inJobAnswer_ = true;
  } else if (StartsWith(line, "411")) {
    inJobAnswer_ = false;
  } else if (StartsWith(line, "RESP: ") && inJobAnswer_) {
    if (sink_.status) sink_.status("NCID server " + name + ": " + AsField(line.substr(6)));
  } else if (StartsWith(line, "INFO: denied")) {
    if (sink_.status) sink_.status("NCID server " + name + ": " + AsField(line.substr(6)));
  } else if (StartsWith(line, "MSG: ")) {
    std::string_view text = line.substr(5);
    // The text ends where the fields begin: "MSG: Dinner***DATE*1225*" shows "Dinner".
    const std::size_t fields = text.find("***");
    if (fields != std::string_view::npos) text = text.substr(0, fields);
    if (sink_.status) sink_.status("Message from the NCID server " + name + ": " + AsField(text));
  }
  // 200, 25x, OPT:, LOG:, other lines: nothing to do.
}

// True means the line was accepted into out_, not that the server has it. Startup is allowed
// because the HELLO has to go out before the server's 300.
bool NcidClient::Send(std::string_view line) {
  if (fd_ < 0 || (state_ != State::Up && state_ != State::Startup)) return false;
  // A job is one line: what the user typed cannot make it two.
  for (const char c : line) out_ += IsLineEnd(c) ? ' ' : c;
  out_ += '\n';
  Flush();
  return true;
}

void NcidClient::Flush() {
  while (!out_.empty() && fd_ >= 0) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which by
    // default ends the process.
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The rest stays in out_; OnSocket calls Flush again when the socket becomes writable.
      loop_.SetFdEvents(fd_, true, true);
      return;
    }
    Lost(std::strerror(errno));
    return;
  }
  if (fd_ >= 0 && state_ != State::Connecting) loop_.SetFdEvents(fd_, true, false);
}

// Releases the lookup and the socket, whichever exist, and may be called when neither does. state_
// and generation_ are left to the caller.
void NcidClient::Close() {
  if (lookup_) {
    std::lock_guard<std::mutex> lock(lookup_->m);
    lookup_->abandoned = true;
    loop_.UnwatchFd(lookup_->fd);
    ::close(lookup_->fd);
    lookup_->fd = -1;
  }
  // Outside the lock's scope, because this may drop the last reference and destroy the mutex with
  // it.
  lookup_.reset();
  if (fd_ >= 0) {
    loop_.UnwatchFd(fd_);
    ::close(fd_);
    fd_ = -1;
  }
}

// One status line per outage: lossSaid_ stays set through the failed retries until a 300 clears
// it.
void NcidClient::Lost(const std::string& why) {
  const bool wasUp = state_ == State::Up;
  Close();
  state_ = State::Waiting;
  if (wasUp && sink_.connected) sink_.connected(false);
  if (!lossSaid_ && sink_.status) {
    const std::string name = ServerText(server_);
    sink_.status(wasUp ? "Lost the NCID server " + name + " (" + why + "); trying again."
                       : "NCID server " + name + " is unreachable (" + why + "); trying again.");
    lossSaid_ = true;
  }
  const int wait = retryMs_;
  // Doubled up to the maximum: starting from 1000 with a maximum of 60000, the waits are 1000,
  // 2000, 4000, 8000, 16000, 32000, then 60000, since 64000 would exceed it.
  retryMs_ = retryMs_ * 2 > timing_.maxRetryMs ? timing_.maxRetryMs : retryMs_ * 2;
  // Also disarms the connect timeout of the attempt that just failed, leaving the retry as the
  // only live timer.
  const uint64_t generation = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  loop_.PostAfter(wait, [this, alive, generation] {
    if (alive.lock() && generation == generation_ && state_ == State::Waiting) Look();
  });
}

}  // namespace tolvane
