#include "outputs/mqtt_output.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <linux/tcp.h>
#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/event_loop.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// QoS 1 publishes the broker has not acknowledged yet, per connection: enough
// to keep a queue flowing, few enough that a reconnect resends little.
constexpr int kInFlightMax = 32;
// The broker's socket's receive buffer: acknowledgements and pings are a
// few bytes each.
constexpr int kBrokerReceiveBuffer = 8192;
// After the thread has read acknowledgements it leaves the next ones to
// gather for this long, unless a message waits for room in flight: a ring
// and its call, a second apart, are acknowledged in one wakeup. A broker
// that closes the connection meanwhile is seen at once.
constexpr int kAckGatherMs = 1500;

// libmosquitto, loaded when MQTT is first started: it brings OpenSSL along,
// which would otherwise double the resident memory of a program that never
// talks to a broker.
struct MosquittoApi {
  // decltype takes the signatures from mosquitto.h without needing the symbols at link time; the
  // pointers stay null until LoadMosquitto looks them up.
  decltype(&::mosquitto_lib_init) lib_init = nullptr;
  decltype(&::mosquitto_new) create = nullptr;
  decltype(&::mosquitto_destroy) destroy = nullptr;
  decltype(&::mosquitto_int_option) int_option = nullptr;
  decltype(&::mosquitto_connect_callback_set) connect_callback_set = nullptr;
  decltype(&::mosquitto_disconnect_callback_set) disconnect_callback_set = nullptr;
  decltype(&::mosquitto_publish_callback_set) publish_callback_set = nullptr;
  decltype(&::mosquitto_will_set) will_set = nullptr;
  decltype(&::mosquitto_username_pw_set) username_pw_set = nullptr;
  decltype(&::mosquitto_tls_set) tls_set = nullptr;
  decltype(&::mosquitto_connect_async) connect_async = nullptr;
  decltype(&::mosquitto_socket) socket = nullptr;
  decltype(&::mosquitto_want_write) want_write = nullptr;
  decltype(&::mosquitto_loop_read) loop_read = nullptr;
  decltype(&::mosquitto_loop_write) loop_write = nullptr;
  decltype(&::mosquitto_loop_misc) loop_misc = nullptr;
  decltype(&::mosquitto_publish) publish = nullptr;
  decltype(&::mosquitto_disconnect) disconnect = nullptr;
  decltype(&::mosquitto_strerror) strerror = nullptr;
  decltype(&::mosquitto_connack_string) connack_string = nullptr;
  // Set once every lookup has succeeded and lib_init has run; until then the pointers must not be
  // called, and error holds the reason.
  bool loaded = false;
  std::string error;
};

// The static local runs the loading once per process, even with several threads asking. A failure
// is remembered too: a later Start gets the same error without another dlopen. The library is not
// closed again after a success, so the pointers stay valid until the process ends.
const MosquittoApi& LoadMosquitto() {
  static const MosquittoApi api = [] {
    MosquittoApi api;
    void* lib = ::dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      api.error = why ? why : "libmosquitto.so.1 cannot be loaded";
      return api;
    }
    bool all = true;
    auto Load = [&](auto& fn, const char* name) {
      // The cast takes its type from the field being filled, so one lambda serves all the
      // signatures. A missing symbol clears all, and the table is then refused as a whole.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      if (!fn) all = false;
    };
    Load(api.lib_init, "mosquitto_lib_init");
    Load(api.create, "mosquitto_new");
    Load(api.destroy, "mosquitto_destroy");
    Load(api.int_option, "mosquitto_int_option");
    Load(api.connect_callback_set, "mosquitto_connect_callback_set");
    Load(api.disconnect_callback_set, "mosquitto_disconnect_callback_set");
    Load(api.publish_callback_set, "mosquitto_publish_callback_set");
    Load(api.will_set, "mosquitto_will_set");
    Load(api.username_pw_set, "mosquitto_username_pw_set");
    Load(api.tls_set, "mosquitto_tls_set");
    Load(api.connect_async, "mosquitto_connect_async");
    Load(api.socket, "mosquitto_socket");
    Load(api.want_write, "mosquitto_want_write");
    Load(api.loop_read, "mosquitto_loop_read");
    Load(api.loop_write, "mosquitto_loop_write");
    Load(api.loop_misc, "mosquitto_loop_misc");
    Load(api.publish, "mosquitto_publish");
    Load(api.disconnect, "mosquitto_disconnect");
    Load(api.strerror, "mosquitto_strerror");
    Load(api.connack_string, "mosquitto_connack_string");
    if (!all) {
      api.error = "libmosquitto.so.1 lacks a function this program needs";
      return api;
    }
    api.lib_init();
    api.loaded = true;
    return api;
  }();
  return api;
}

const MosquittoApi& Mq() { return LoadMosquitto(); }

// Adds one to an eventfd's counter. Several signals before the reader wakes add up to a single
// wake-up, so the reader must take all the waiting work and not one item per signal.
void Signal(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// One read resets the eventfd's counter to zero, whatever it had reached. The descriptors are made
// with EFD_NONBLOCK, so a read with nothing pending returns at once.
void Drain(int fd) {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// libmosquitto's text for rc ("Lookup error."), or the system's for an
// errno, without a closing full stop: it goes inside a sentence.
std::string ErrorText(int rc) {
  // For MOSQ_ERR_ERRNO the text depends on errno, so this has to be called before another system
  // call can overwrite it.
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : Mq().strerror(rc);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// A name lookup, on a detached thread of its own: a resolver that never
// answers holds that thread only. Its outcome, under the mutex.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int rc = 0;
  std::string address;  // the first address found, numeric
};

std::shared_ptr<Lookup> StartLookup(const std::string& host) {
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::string address;
    if (rc == 0 && found) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* a =
          found->ai_family == AF_INET6
              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
              : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
      if (::inet_ntop(found->ai_family, a, text, sizeof text)) address = text;
    }
    if (found) ::freeaddrinfo(found);
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->rc = rc == 0 && address.empty() ? EAI_FAIL : rc;
    lookup->address = std::move(address);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  return lookup;
}

// Waits for lookup until deadline or until stop; whether it finished.
bool AwaitLookup(Lookup& lookup, Clock::time_point deadline, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(lookup.mutex);
  while (!lookup.finished && !stop && Clock::now() < deadline) {
    lookup.done.wait_for(lock, std::chrono::milliseconds(50));
  }
  return lookup.finished;
}

// Whether the broker on sock has sent more than kMqttBrokerExcessMax beyond
// what it was sent: it never needs to, so such a stream is refused before
// it is read. A socket that is not TCP is not measured.
bool BrokerSendsTooMuch(int sock) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent)
    return false;
  return info.tcpi_bytes_received > info.tcpi_bytes_sent + kMqttBrokerExcessMax;
}

}  // namespace

// With the default timing the waits run 1000, 2000, 4000, 8000, 16000, 32000, then 60000: 32000 is
// already at least half of the maximum. Comparing with the half before doubling also keeps waitMs
// * 2 from overflowing. A wait of 0 means that there was no failure before.
int NextRetryMs(int waitMs, const MqttTiming& timing) {
  if (waitMs <= 0) return timing.firstRetryMs;
  return waitMs >= timing.maxRetryMs / 2 ? timing.maxRetryMs : waitMs * 2;
}

struct MqttOutput::Shared {
  Shared() : reportFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Shared() {
    if (reportFd >= 0) ::close(reportFd);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  void Report(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back(std::move(line));
    }
    Signal(reportFd);
  }
  std::size_t Dropped() {
    std::lock_guard<std::mutex> lock(mutex);
    return dropped;
  }

  const int reportFd;
  std::mutex mutex;
  std::deque<Pending> queue;
  std::size_t dropped = 0;
  std::vector<std::string> reports;
};

struct MqttWorker;

struct MqttOutput::Session {
  Session() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Session() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Waits at most ms for the thread to end; whether it has.
  bool AwaitEnd(int ms) {
    std::unique_lock<std::mutex> lock(endMutex);
    return endCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended; });
  }

  MqttSettings settings;
  MqttTiming timing;
  std::string password;
  bool hasPassword = false;
  std::string version;
  std::shared_ptr<Shared> shared;
  // The session before this one: its goodbye is waited for before this one
  // connects, and once given up on, it touches the queue no more.
  std::shared_ptr<Session> previous;
  const int wakeFd;
  std::atomic<bool> stopping{false};
  std::atomic<bool> connected{false};
  // The connection's libmosquitto calls, one thread at a time: the thread
  // holds it but while it waits, and while it waits online (live) the loop
  // publishes what it queues itself instead of waking the thread.
  std::mutex direct;
  bool live = false;                 // under direct
  MqttWorker* liveWorker = nullptr;  // under direct, while live
  bool disowned = false;             // under shared->mutex
  std::shared_ptr<Lookup> lookup;    // one that has not answered yet
  std::mutex endMutex;
  std::condition_variable endCv;
  bool ended = false;
};

// One connection's state, touched by the thread only (libmosquitto's
// callbacks run inside its loop calls on the thread).
struct MqttWorker {
  explicit MqttWorker(MqttOutput::Session& session) : s(session) {}

  MqttOutput::Session& s;
  mosquitto* mosq = nullptr;
  bool online = false;
  int refusedCode = 0;
  bool lost = false;
  bool tooMuch = false;
  int inFlight = 0;
  int lastAcked = 0;
  std::vector<int> acknowledged;  // in the read under way
  bool acked = false;             // acknowledgements came since the loop last looked
  // The retained ringing state last published on this connection: a ring
  // while the line already rings says ON again only in its ring message.
  const std::string ringingTopic = s.settings.topic + "/ringing";
  std::string ringing;

  static void OnConnect(mosquitto*, void* obj, int rc) {
    auto* w = static_cast<MqttWorker*>(obj);
    if (rc != 0) {
      w->refusedCode = rc;
      return;
    }
    w->online = true;
    w->s.connected = true;
    const MqttSettings& settings = w->s.settings;
    const std::string status = settings.topic + "/status";
    Mq().publish(w->mosq, nullptr, status.c_str(), 6, "online", 1, true);
    // A "ringing ON" left behind by a run that died mid-ring is not true now;
    // rings queued since come after this and say ON again.
    Mq().publish(w->mosq, nullptr, w->ringingTopic.c_str(), 3, "OFF", 1, true);
    w->ringing = "OFF";
    // With Discovery off, configs a run with it on left retained are taken
    // back (an empty retained message deletes one), so Home Assistant drops
    // the entities instead of showing them unavailable for good.
    for (const MqttMessage& m : DiscoveryConfigs(settings.discoveryPrefix, settings.topic, w->s.version)) {
      const int size = settings.discovery ? static_cast<int>(m.payload.size()) : 0;
      Mq().publish(w->mosq, nullptr, m.topic.c_str(), size, settings.discovery ? m.payload.data() : nullptr,
                   1, true);
    }
  }
  static void OnDisconnect(mosquitto*, void* obj, int) {
    auto* w = static_cast<MqttWorker*>(obj);
    w->lost = true;
  }
  // Inside libmosquitto, which holds its own locks: the queue is done with
  // once the read has returned (TakeAcknowledged).
  static void OnPublish(mosquitto*, void* obj, int mid) {
    auto* w = static_cast<MqttWorker*>(obj);
    w->lastAcked = mid;
    w->acknowledged.push_back(mid);
  }
  // The messages acknowledged in the last read leave the queue.
  void TakeAcknowledged() {
    if (acknowledged.empty()) return;
    std::lock_guard<std::mutex> lock(s.shared->mutex);
    if (!s.disowned) {
      auto& q = s.shared->queue;
      for (const int mid : acknowledged) {
        const auto it =
            std::find_if(q.begin(), q.end(), [mid](const MqttOutput::Pending& p) { return p.mid == mid; });
        if (it == q.end()) continue;
        q.erase(it);
        if (inFlight > 0) --inFlight;
      }
    }
    acknowledged.clear();
    acked = true;
  }

  // One wait on the broker's socket (and on wakeFd when it is not -1,
  // drained when it fired), for at most waitMs, then what the socket is
  // ready for read and written. read: whether what the broker sent is read
  // now, or left to gather until the wait ends (a broker that hangs up is
  // read at once either way). direct, when given, is let go during the wait.
  // libmosquitto's result; MOSQ_ERR_NO_CONN without a socket. A broker that
  // sends more than it needs to is not read from: MOSQ_ERR_PROTOCOL, with
  // tooMuch set.
  int Pump(int wakeFd, int waitMs, bool read = true, std::unique_lock<std::mutex>* direct = nullptr) {
    const int sock = Mq().socket(mosq);
    if (sock < 0) return MOSQ_ERR_NO_CONN;
    const short events =
        static_cast<short>(POLLRDHUP | (read ? POLLIN : 0) | (Mq().want_write(mosq) ? POLLOUT : 0));
    pollfd fds[2] = {{sock, events, 0}, {wakeFd, POLLIN, 0}};
    if (direct) direct->unlock();
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, waitMs);
    if (direct) direct->lock();
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) Drain(wakeFd);
    int rc = MOSQ_ERR_SUCCESS;
    // A wait that ran out read what gathered meanwhile.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) || (!read && ready == 0)) {
      if (BrokerSendsTooMuch(sock)) {
        tooMuch = true;
        return MOSQ_ERR_PROTOCOL;
      }
      rc = Mq().loop_read(mosq, 1);
      TakeAcknowledged();
    }
    if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT)) rc = Mq().loop_write(mosq, 1);
    return rc;
  }

  // Publishes what is queued and not yet sent, as far as there is room in
  // flight. Whether all of it went.
  bool PublishQueued() {
    std::lock_guard<std::mutex> lock(s.shared->mutex);
    if (s.disowned) return true;
    auto& queue = s.shared->queue;
    int sending = 0;
    for (const auto& p : queue) sending += p.mid != 0 ? 1 : 0;
    inFlight = sending;
    for (auto it = queue.begin(); it != queue.end();) {
      MqttOutput::Pending& p = *it;
      if (p.mid != 0) {
        ++it;
        continue;
      }
      if (inFlight >= kInFlightMax) return false;
      const bool ringingState = p.message.retain && p.message.topic == ringingTopic;
      if (ringingState && p.message.payload == ringing) {
        it = queue.erase(it);
        continue;
      }
      int mid = 0;
      const int rc =
          Mq().publish(mosq, &mid, p.message.topic.c_str(), static_cast<int>(p.message.payload.size()),
                       p.message.payload.data(), 1, p.message.retain);
      if (rc != MOSQ_ERR_SUCCESS) return false;
      if (ringingState) ringing = p.message.payload;
      p.mid = mid;
      ++inFlight;
      ++it;
    }
    return true;
  }
};

MqttOutput::MqttOutput(EventLoop& loop, StatusSink status, std::string version)
    : loop_(loop),
      status_(std::move(status)),
      version_(std::move(version)),
      shared_(std::make_shared<Shared>()) {
  if (shared_->reportFd >= 0)
    loop_.WatchFd(shared_->reportFd, true, false, [this](bool, bool, bool) { DeliverReports(); });
}

MqttOutput::~MqttOutput() {
  Stop();
  // The goodbye, at most its time; a thread still in a lookup is left to it.
  if (previous_) previous_->AwaitEnd(kMqttGoodbyeMs + 100);
  if (shared_->reportFd >= 0) loop_.UnwatchFd(shared_->reportFd);
}

Result MqttOutput::Start(const MqttSettings& settings, const MqttTiming& timing) {
  Stop();
  const std::string topicProblem = MqttTopicProblem(settings.topic);
  if (!topicProblem.empty())
    return {false, "MQTT not started: Topic \"" + settings.topic + "\" cannot be used: " + topicProblem};
  if (settings.discovery) {
    const std::string prefixProblem = MqttTopicProblem(settings.discoveryPrefix);
    if (!prefixProblem.empty()) {
      return {false, "MQTT not started: DiscoveryPrefix \"" + settings.discoveryPrefix +
                         "\" cannot be used: " + prefixProblem};
    }
  }
  auto session = std::make_shared<Session>();
  session->settings = settings;
  session->timing = timing;
  session->version = version_;
  if (!settings.passwordFile.empty()) {
    PasswordRead read = ReadPasswordFile(settings.passwordFile);
    if (!read.ok) return {false, "MQTT not started: the password file was refused: " + read.error};
    session->password = std::move(read.password);
    session->hasPassword = true;
  }
  if (!LoadMosquitto().loaded)
    return {false, "MQTT not started: " + LoadMosquitto().error + " (install libmosquitto1)"};
  if (!settings.caFile.empty() && ::access(settings.caFile.c_str(), R_OK) != 0) {
    return {false, "MQTT not started: CAFile " + settings.caFile + " cannot be read"};
  }
  if (session->wakeFd < 0 || shared_->reportFd < 0) return {false, "MQTT not started: no event descriptor"};
  session->shared = shared_;
  session->previous = previous_;
  topic_ = settings.topic;
  session_ = session;
  std::thread([session] { Run(session); }).detach();
  return {};
}

void MqttOutput::Stop() {
  if (session_) {
    session_->stopping = true;
    Signal(session_->wakeFd);
    previous_ = std::move(session_);
    session_.reset();
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->reports.clear();
}

void MqttOutput::Call(const CallRecord& call) { Enqueue(CallMessages(topic_, call)); }

void MqttOutput::Ring(const RingRecord& ring) { Enqueue(RingMessages(topic_, ring)); }

void MqttOutput::RingStopped(const RingRecord& stopped) { Enqueue(RingStoppedMessages(topic_, stopped)); }

bool MqttOutput::PasswordFileChanged() const {
  if (!session_ || session_->settings.passwordFile.empty()) return false;
  const PasswordRead read = ReadPasswordFile(session_->settings.passwordFile);
  return !read.ok || read.password != session_->password;
}

bool MqttOutput::connected() const { return session_ && session_->connected.load(); }

std::size_t MqttOutput::queued() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->queue.size();
}

std::size_t MqttOutput::dropped() const { return shared_->Dropped(); }

void MqttOutput::Enqueue(std::vector<MqttMessage> messages) {
  if (!running()) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (MqttMessage& m : messages) {
      if (shared_->queue.size() >= kMqttQueueMax) {
        shared_->queue.pop_front();
        ++shared_->dropped;
      }
      shared_->queue.push_back({std::move(m), 0});
    }
  }
  // Online and with the connection to itself, the loop publishes them here:
  // a write to a socket that does not block, and no thread to wake. Whatever
  // that leaves to do (a socket that takes no more, no room in flight, a
  // failure, the thread busy) is the thread's.
  Session& s = *session_;
  std::unique_lock<std::mutex> direct(s.direct, std::try_to_lock);
  if (direct.owns_lock() && s.live && s.liveWorker->PublishQueued() && !Mq().want_write(s.liveWorker->mosq))
    return;
  Signal(s.wakeFd);
}

void MqttOutput::DeliverReports() {
  Drain(shared_->reportFd);
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    lines.swap(shared_->reports);
  }
  for (const std::string& line : lines) {
    if (status_) status_(line);
  }
}

void MqttOutput::Run(const std::shared_ptr<Session>& session) {
  Session& s = *session;
  Shared& shared = *s.shared;
  const MqttSettings& settings = s.settings;
  const MqttTiming& timing = s.timing;
  const std::string where = settings.host + ":" + std::to_string(settings.port);
  const std::string clientId = "tolvane-" + settings.topic;
  const std::string statusTopic = settings.topic + "/status";
  bool announcedDown = false;
  std::size_t droppedAtDown = 0;
  int retryMs = 0;

  // The session before this one says its goodbye first: an "offline" of
  // its after our "online" would be the broker's last word. One that takes
  // longer than a goodbye may (stuck in a lookup) is given up on.
  if (s.previous) {
    if (!s.previous->AwaitEnd(kMqttGoodbyeMs + 500)) {
      std::lock_guard<std::mutex> lock(shared.mutex);
      s.previous->disowned = true;
    }
    s.previous.reset();
  }

  auto waitOrStop = [&s](int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!s.stopping) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{s.wakeFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0) Drain(s.wakeFd);
    }
  };

  while (!s.stopping) {
    MqttWorker w{s};
    std::string reason;
    // The name first, on a thread of its own, waited for no longer than a
    // connection; a lookup that has not answered is waited for again at the
    // next try rather than started twice.
    std::string host = settings.host;
    {
      if (!s.lookup) s.lookup = StartLookup(settings.host);
      const auto deadline = Clock::now() + std::chrono::milliseconds(timing.connectTimeoutMs);
      if (!AwaitLookup(*s.lookup, deadline, s.stopping)) {
        if (s.stopping) break;
        reason = "the name lookup of " + settings.host + " gave no answer";
      } else {
        {
          std::lock_guard<std::mutex> lock(s.lookup->mutex);
          if (s.lookup->rc != 0) {
            reason = std::string("name lookup: ") + ::gai_strerror(s.lookup->rc);
          } else if (settings.caFile.empty()) {
            // Without TLS the address found is used, so that libmosquitto
            // does not look the name up again on this thread. With TLS the
            // name is what the certificate is checked against.
            host = s.lookup->address;
          }
        }
        s.lookup.reset();
      }
    }
    if (reason.empty()) {
      w.mosq = Mq().create(clientId.c_str(), true, &w);
      if (!w.mosq) reason = "out of memory";
    }
    if (reason.empty()) {
      Mq().int_option(w.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
      Mq().connect_callback_set(w.mosq, &MqttWorker::OnConnect);
      Mq().disconnect_callback_set(w.mosq, &MqttWorker::OnDisconnect);
      Mq().publish_callback_set(w.mosq, &MqttWorker::OnPublish);
      Mq().will_set(w.mosq, statusTopic.c_str(), 7, "offline", 1, true);
      if (!settings.user.empty() || s.hasPassword) {
        Mq().username_pw_set(w.mosq, settings.user.c_str(), s.hasPassword ? s.password.c_str() : nullptr);
      }
      int rc = MOSQ_ERR_SUCCESS;
      if (!settings.caFile.empty()) {
        rc = Mq().tls_set(w.mosq, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      }
      if (rc == MOSQ_ERR_SUCCESS) {
        rc = Mq().connect_async(w.mosq, host.c_str(), settings.port, timing.keepAliveS);
      }
      // libmosquitto reads a packet for as long as its bytes keep coming,
      // into memory for all the length it announced. The broker has little
      // room to send into: acknowledgements and pings fit many times over,
      // and a stream beyond it waits in the broker's own memory. Between
      // reads, a broker that has sent far more than it needs to is cut off.
      if (rc == MOSQ_ERR_SUCCESS && Mq().socket(w.mosq) >= 0) {
        const int small = kBrokerReceiveBuffer;
        ::setsockopt(Mq().socket(w.mosq), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      }
      if (rc != MOSQ_ERR_SUCCESS) reason = ErrorText(rc);
    }

    bool wasOnline = false;
    if (reason.empty()) {
      std::unique_lock<std::mutex> direct(s.direct);
      const auto deadline = Clock::now() + std::chrono::milliseconds(timing.connectTimeoutMs);
      // Acknowledgements are left to gather until then.
      Clock::time_point gatherUntil{};
      while (!s.stopping) {
        if (w.online && !wasOnline) {
          wasOnline = true;
          retryMs = 0;
          s.live = true;
          s.liveWorker = &w;
          if (announcedDown) {
            announcedDown = false;
            std::string line = "MQTT broker " + where + " is back";
            const std::size_t lostCount = shared.Dropped() - droppedAtDown;
            if (lostCount > 0) {
              line +=
                  "; " + std::to_string(lostCount) + " messages did not fit in the queue and were dropped";
            }
            shared.Report(line);
          }
        }
        const bool allSent = !w.online || w.PublishQueued();
        const int sock = Mq().socket(w.mosq);
        if (sock < 0 || w.lost || w.refusedCode != 0) break;
        // Connected and with nothing to send, the thread wakes only for
        // the keepalive: a ping is due after keepAliveS without traffic,
        // and the broker gives up on us after 1.5 times that.
        int waitMs = w.online ? std::max(1000, timing.keepAliveS * 1000 / 4) : 1000;
        const auto now = Clock::now();
        const bool gather = w.online && allSent && now < gatherUntil;
        if (gather) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gatherUntil - now).count();
          waitMs = std::min(waitMs, static_cast<int>(left) + 1);
        }
        int rc = w.Pump(s.wakeFd, waitMs, !gather, &direct);
        if (rc == MOSQ_ERR_SUCCESS) rc = Mq().loop_misc(w.mosq);
        if (w.acked) {
          w.acked = false;
          gatherUntil = Clock::now() + std::chrono::milliseconds(kAckGatherMs);
        }
        if (w.tooMuch) {
          reason = "it sent far more than a broker answers a publisher";
          break;
        }
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
          reason = ErrorText(rc);
          break;
        }
        if (rc == MOSQ_ERR_NO_CONN) break;
        if (!w.online && Clock::now() > deadline) {
          reason = "no answer";
          break;
        }
      }
      s.live = false;
      s.liveWorker = nullptr;
      if (w.refusedCode != 0) reason = std::string("refused: ") + Mq().connack_string(w.refusedCode);
      if (reason.empty()) reason = wasOnline ? "connection lost" : "no connection";

      if (s.stopping && w.online && !w.lost && !w.tooMuch) {
        // A clean goodbye sends no will: say "offline" ourselves.
        // Its acknowledgement is read before the goodbye: a socket closed with
        // unread bytes goes with a reset, and a broker that sees the reset
        // before our goodbye sends the will as well.
        int mid = 0;
        Mq().publish(w.mosq, &mid, statusTopic.c_str(), 7, "offline", 1, true);
        const auto until = Clock::now() + std::chrono::milliseconds(kMqttGoodbyeMs);
        while (w.lastAcked != mid && !w.lost && Clock::now() < until) {
          if (w.Pump(-1, 100) != MOSQ_ERR_SUCCESS) break;
        }
        Mq().disconnect(w.mosq);
        while (Mq().socket(w.mosq) >= 0 && Mq().want_write(w.mosq) && Clock::now() < until) {
          pollfd p{Mq().socket(w.mosq), POLLOUT, 0};
          ::poll(&p, 1, 100);
          if (Mq().loop_write(w.mosq, 1) != MOSQ_ERR_SUCCESS) break;
        }
      }
    }

    s.connected = false;
    if (w.mosq) Mq().destroy(w.mosq);
    {
      // Whatever was sent and not acknowledged goes again on the next connection.
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (!s.disowned) {
        for (auto& p : shared.queue) p.mid = 0;
      }
    }
    if (s.stopping) break;
    if (!announcedDown) {
      announcedDown = true;
      droppedAtDown = shared.Dropped();
      shared.Report("MQTT broker " + where + " is unreachable (" + reason +
                    "); calls wait for it in a queue of up to 1,000 messages");
    }
    retryMs = NextRetryMs(retryMs, timing);
    waitOrStop(retryMs);
  }
  std::lock_guard<std::mutex> lock(s.endMutex);
  s.ended = true;
  s.endCv.notify_all();
}

}  // namespace tolvane
