// A look at a session bus before anything waits on it. A bus socket that
// accepts and never answers (a stopped dbus-daemon, another user's mute
// socket in a shared runtime directory) would hold a blocking connect for
// good, so the program first talks to the bus itself, without blocking and
// in bounded memory: the authentication, Hello, and the notification
// service's GetCapabilities. Only a bus that answered is then connected for
// the notifications.
//
// Nothing here blocks or throws; a bus that says anything unexpected simply
// ends the conversation as failed (or, once it has answered Hello, as done
// without the capabilities).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A message larger than this is not read: a notification service that
// answers with millions of capabilities costs no memory.
constexpr std::size_t kBusMessageMax = 64 * 1024;
// Capabilities looked at, at most; the one that matters comes early.
constexpr std::size_t kBusCapabilitiesRead = 64;
// An authentication line longer than this is no answer.
constexpr std::size_t kBusLineMax = 512;

// The socket a D-Bus address names: its first "unix:" entry with path= or
// abstract= (the forms a client connects to); nullopt when it has none.
struct BusSocket {
  std::string path;
  bool abstract = false;
};
std::optional<BusSocket> BusSocketOf(std::string_view address);

// A non-blocking socket connecting (or connected) to sock; -1 on failure.
int ConnectBusSocket(const BusSocket& sock);

// Whether the bus at address answers Hello within timeLimitMs: the one
// check that waits, and only that long, for what must be known before
// anything else of the program may touch the bus. False for an address
// that names no socket we can talk to.
bool SessionBusAnswers(const std::string& address, int timeLimitMs);

struct BusCheckResult {
  bool answered = false;           // the bus answered Hello: it is alive
  bool capabilitiesKnown = false;  // the notification service answered
  bool bodyMarkup = false;         // and it reads markup in a text
  bool actions = false;            // and it shows a notification's actions
};

// The conversation with the bus as user uid, fed with what the bus sends.
// Without askCapabilities it ends at the answer to Hello.
class BusConversation {
 public:
  explicit BusConversation(unsigned uid, bool askCapabilities = true);

  // What is to be sent now; empties it.
  std::string TakeOutput();
  // What the bus sent. False once the conversation is over.
  bool Feed(std::string_view bytes);
  bool over() const { return over_; }
  const BusCheckResult& result() const { return result_; }

 private:
  void ReadAuthLine();
  void ReadMessages();
  void End() { over_ = true; }

  std::string in_;
  std::string out_;
  bool askCapabilities_ = true;
  bool authenticated_ = false;
  bool over_ = false;
  BusCheckResult result_;
};

}  // namespace tolvane
