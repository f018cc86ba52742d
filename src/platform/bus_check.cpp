#include "platform/bus_check.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tolvane {

namespace {

// Replies are told apart by the serial they quote, so the two calls need different numbers, and
// D-Bus does not allow zero.
constexpr std::uint32_t kHelloSerial = 1;
constexpr std::uint32_t kCapabilitiesSerial = 2;
constexpr char kMethodCall = 1;
constexpr char kMethodReturn = 2;

// Header field codes.
constexpr char kFieldPath = 1;
constexpr char kFieldInterface = 2;
constexpr char kFieldMember = 3;
constexpr char kFieldReplySerial = 5;
constexpr char kFieldDestination = 6;
constexpr char kFieldSignature = 8;

// Rounds up to a multiple of to: 13 with 8 gives 20 / 8 * 8 = 16, and 16 stays 16.
std::size_t Align(std::size_t at, std::size_t to) { return (at + to - 1) / to * to; }

void PadTo(std::string& out, std::size_t to) { out.resize(Align(out.size(), to), '\0'); }

// Lowest byte first whatever the machine's own order, to agree with the 'l' that MethodCall puts
// at the front of a message.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One header field: the code, a variant's signature (length 1, the type, NUL), then the value as
// length, bytes and NUL. Fields start on multiples of 8 counted from the start of the message, so
// out must hold the message from its first byte.
void PutField(std::string& out, char code, char type, std::string_view value) {
  PadTo(out, 8);
  out += code;
  out += '\1';
  out += type;
  out += '\0';
  PadTo(out, 4);
  PutU32(out, static_cast<std::uint32_t>(value.size()));
  out.append(value);
  out += '\0';
}

// A method call without arguments, little-endian.
std::string MethodCall(std::uint32_t serial, std::string_view path, std::string_view interface,
                       std::string_view member, std::string_view destination) {
  std::string m;
  m += 'l';
  m += kMethodCall;
  m += '\0';     // flags
  m += '\1';     // protocol version
  PutU32(m, 0);  // body length
  PutU32(m, serial);
  PutU32(m, 0);  // header fields' length, set below
  PutField(m, kFieldPath, 'o', path);
  PutField(m, kFieldInterface, 's', interface);
  PutField(m, kFieldMember, 's', member);
  PutField(m, kFieldDestination, 's', destination);
  // The 16 bytes before the first field are not counted, nor is the padding after the last one, so
  // this has to be measured before the PadTo below.
  const std::uint32_t fields = static_cast<std::uint32_t>(m.size() - 16);
  for (int i = 0; i < 4; ++i) m[12 + i] = static_cast<char>((fields >> (8 * i)) & 0xff);
  // The header ends on a multiple of 8 even when no body follows; without the padding the bus
  // would take the next message's first bytes for it.
  PadTo(m, 8);
  return m;
}

// Reads a message's numbers in the byte order its first byte names.
struct Reader {
  std::string_view data;
  bool little = true;
  std::size_t at = 0;
  // Once false it stays false, so a caller may do several reads and check once; values read after
  // a failure mean nothing.
  bool ok = true;

  bool AlignTo(std::size_t to) {
    const std::size_t next = Align(at, to);
    // Moves at only when the aligned place is within data, which keeps the subtraction data.size()
    // - at in the other reads from wrapping.
    return next <= data.size() ? (at = next, true) : (ok = false);
  }
  std::uint8_t Byte() {
    if (!ok || at >= data.size()) {
      ok = false;
      return 0;
    }
    return static_cast<std::uint8_t>(data[at++]);
  }
  std::uint32_t U32() {
    if (!AlignTo(4) || data.size() - at < 4) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t b = static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(i)]);
      v |= little ? b << (8 * i) : b << (8 * (3 - i));
    }
    at += 4;
    return v;
  }
  // A string or object path: length, bytes, NUL.
  std::string_view String() {
    const std::uint32_t n = U32();
    // The extra byte is the NUL. The sum is made in size_t, so on a 64-bit system a claimed length
    // of 0xffffffff cannot wrap to 0 and pass.
    if (!ok || data.size() - at < static_cast<std::size_t>(n) + 1) {
      ok = false;
      return {};
    }
    std::string_view s = data.substr(at, n);
    at += static_cast<std::size_t>(n) + 1;
    return s;
  }
  // A signature: one byte of length, bytes, NUL.
  std::string_view Signature() {
    const std::size_t n = Byte();
    if (!ok || data.size() - at < n + 1) {
      ok = false;
      return {};
    }
    std::string_view s = data.substr(at, n);
    at += n + 1;
    return s;
  }
};

// Alignment counts from the start of data, so at should be a multiple of 4 or the read moves on to
// the next one; the callers use 4 and 12.
std::uint32_t U32At(std::string_view data, std::size_t at, bool little) {
  Reader r{data, little, at};
  return r.U32();
}

}  // namespace

// Entries are tried in order and other transports skipped:
// 'tcp:host=x;unix:path=/tmp/a%20b,guid=1' gives the path '/tmp/a b'. The result owns its text and
// does not depend on address afterwards.
std::optional<BusSocket> BusSocketOf(std::string_view address) {
  while (!address.empty()) {
    const std::size_t semi = address.find(';');
    std::string_view entry = address.substr(0, semi);
    address = semi == std::string_view::npos ? std::string_view() : address.substr(semi + 1);
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    while (!entry.empty()) {
      const std::size_t comma = entry.find(',');
      std::string_view pair = entry.substr(0, comma);
      entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
      for (const bool abstract : {false, true}) {
        const std::string_view key = abstract ? "abstract=" : "path=";
        if (!pair.starts_with(key)) continue;
        // Values are %-escaped in an address.
        std::string value;
        std::string_view raw = pair.substr(key.size());
        auto hexDigit = [](char c) {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return -1;
        };
        for (std::size_t i = 0; i < raw.size(); ++i) {
          // A percent sign without two hex digits after it is kept as an ordinary character. The
          // step of 2 and the loop's own increment together pass the three characters of an
          // escape.
          if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 && hexDigit(raw[i + 2]) >= 0) {
            value += static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2]));
            i += 2;
            continue;
          }
          value += raw[i];
        }
        // An empty value names no socket, so the search goes on with the next pair or entry.
        if (value.empty()) continue;
        return BusSocket{value, abstract};
      }
    }
  }
  return std::nullopt;
}

int ConnectBusSocket(const BusSocket& sock) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Room for the terminating NUL of a path, or the leading NUL of an
  // abstract name.
  const std::size_t room = sizeof sa.sun_path - 1;
  // A longer name is refused, since cutting it would name a different socket.
  if (sock.path.size() > room) return -1;
  std::size_t len = offsetof(sockaddr_un, sun_path);
  if (sock.abstract) {
    std::memcpy(sa.sun_path + 1, sock.path.data(), sock.path.size());
    // An abstract name is compared over its whole length, so only the leading NUL (already there
    // from the zeroed struct) and the name are counted; the full structure size would make the
    // trailing zeros part of the name.
    len += 1 + sock.path.size();
  } else {
    std::memcpy(sa.sun_path, sock.path.data(), sock.path.size());
    len += sock.path.size() + 1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A connect that cannot finish at once is no failure here: the descriptor is returned, now the
  // caller's to close, and the outcome shows when it is polled or used.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), static_cast<socklen_t>(len)) != 0 &&
      errno != EINPROGRESS && errno != EAGAIN) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SessionBusAnswers(const std::string& address, int timeLimitMs) {
  const std::optional<BusSocket> socket = BusSocketOf(address);
  if (!socket) return false;
  const int fd = ConnectBusSocket(*socket);
  if (fd < 0) return false;
  BusConversation talk(static_cast<unsigned>(::geteuid()), false);
  std::string pending = talk.TakeOutput();
  // Fixed once, with each poll given only what is left, so a bus that sends a byte now and then or
  // a run of signals cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
  bool answered = false;
  while (!answered && !talk.over()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    // Writability is asked for only while something is unsent; an idle socket is nearly always
    // writable, and poll would return at once and spin until the deadline.
    pollfd p{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((p.revents & POLLOUT) && !pending.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the program. A partial send leaves the rest in pending for the next round.
      const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero means the bus closed the connection, so no answer can come any more.
      if (n <= 0) break;
      talk.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      pending += talk.TakeOutput();
    }
    answered = talk.result().answered;
  }
  ::close(fd);
  return answered || talk.result().answered;
}

BusConversation::BusConversation(unsigned uid, bool askCapabilities) : askCapabilities_(askCapabilities) {
  // The credentials go with the socket; the name is the uid in decimal,
  // written in hex.
  const std::string id = std::to_string(uid);
  std::string hex;
  for (unsigned char c : id) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  // The protocol wants one NUL byte before the first line; it is built as a string of its own
  // because a NUL in a literal would end the text there. For uid 1000 the name is '31303030'.
  out_ = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
}

std::string BusConversation::TakeOutput() {
  std::string out;
  out.swap(out_);
  return out;
}

// Input may be cut anywhere: in_ keeps what is incomplete. Both steps can run in one call, as
// bytes after the authentication line may already belong to a message. Once over, further bytes
// are dropped.
bool BusConversation::Feed(std::string_view bytes) {
  if (over_) return false;
  in_.append(bytes);
  if (!authenticated_) ReadAuthLine();
  if (authenticated_ && !over_) ReadMessages();
  return !over_;
}

void BusConversation::ReadAuthLine() {
  // A line longer than the bound is no answer, however it came in.
  const std::size_t end = in_.find("\r\n");
  if (end == std::string::npos || end > kBusLineMax) {
    // One byte beyond the bound is tolerated because a line of exactly 512 may have arrived with
    // its '\r' but not yet its '\n'.
    if (in_.size() > kBusLineMax + 1) End();
    return;
  }
  const std::string line = in_.substr(0, end);
  in_.erase(0, end + 2);
  if (!line.starts_with("OK ")) {
    End();  // REJECTED, ERROR or anything else: no way in
    return;
  }
  authenticated_ = true;
  // BEGIN gets no answer, so the calls can follow in the same output. Hello has to be the first
  // message, since the bus refuses other calls from a connection that has not made it.
  out_ += "BEGIN\r\n";
  out_ += MethodCall(kHelloSerial, "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello",
                     "org.freedesktop.DBus");
  if (askCapabilities_) {
    out_ += MethodCall(kCapabilitiesSerial, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                       "GetCapabilities", "org.freedesktop.Notifications");
  }
}

void BusConversation::ReadMessages() {
  while (!over_ && in_.size() >= 16) {
    const bool little = in_[0] == 'l';
    if (!little && in_[0] != 'B') return End();
    const char type = in_[1];
    const std::uint32_t bodyLength = U32At(in_, 4, little);
    const std::uint32_t fieldsLength = U32At(in_, 12, little);
    // Too large to read: what it would have said is not known.
    if (bodyLength > kBusMessageMax || fieldsLength > kBusMessageMax) return End();
    const std::size_t bodyAt = Align(16 + static_cast<std::size_t>(fieldsLength), 8);
    const std::size_t total = bodyAt + bodyLength;
    if (in_.size() < total) return;
    const std::string_view message(in_.data(), total);

    std::optional<std::uint32_t> replySerial;
    std::string_view signature;
    Reader fields{message.substr(0, 16 + fieldsLength), little, 16};
    while (fields.ok && fields.at < fields.data.size()) {
      if (!fields.AlignTo(8) || fields.at >= fields.data.size()) break;
      const std::uint8_t code = fields.Byte();
      const std::string_view sig = fields.Signature();
      if (!fields.ok || sig.size() != 1) break;
      switch (sig[0]) {
        case 'u': {
          const std::uint32_t v = fields.U32();
          if (code == kFieldReplySerial) replySerial = v;
          break;
        }
        case 's':
        case 'o':
          fields.String();
          break;
        case 'g': {
          const std::string_view g = fields.Signature();
          if (code == kFieldSignature) signature = g;
          break;
        }
        default:
          fields.ok = false;
      }
    }

    if (fields.ok && replySerial == kHelloSerial && type == kMethodReturn) {
      result_.answered = true;
      if (!askCapabilities_) return End();
    }
    if (fields.ok && replySerial == kCapabilitiesSerial) {
      if (type == kMethodReturn && signature == "as") {
        Reader body{message, little, bodyAt};
        const std::uint32_t arrayLength = body.U32();
        const std::size_t end = body.at + arrayLength;
        bool known = body.ok && end <= message.size();
        for (std::size_t n = 0; known && body.at < end && n < kBusCapabilitiesRead; ++n) {
          const std::string_view capability = body.String();
          if (!body.ok) known = false;
          if (capability == "body-markup") result_.bodyMarkup = true;
          if (capability == "actions") result_.actions = true;
        }
        result_.capabilitiesKnown = known;
        if (!known) result_.bodyMarkup = result_.actions = false;
      }
      // An error answer (no service) leaves them unknown.
      in_.erase(0, total);
      return End();
    }
    in_.erase(0, total);
  }
}

}  // namespace tolvane
