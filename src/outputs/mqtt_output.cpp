#include "outputs/mqtt_output.h"

#include <dlfcn.h>
#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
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
// How long a shutdown waits for the broker to take our "offline".
constexpr int kGoodbyeMs = 2000;

// libmosquitto, loaded when MQTT is first started: it brings OpenSSL along,
// which would otherwise double the resident memory of a program that never
// talks to a broker.
struct MosquittoApi {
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
  bool loaded = false;
  std::string error;
};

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

void Signal(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// libmosquitto's text for rc ("Lookup error."), or the system's for an
// errno, without a closing full stop: it goes inside a sentence.
std::string ErrorText(int rc) {
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : Mq().strerror(rc);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

int NextRetryMs(int waitMs, const MqttTiming& timing) {
  if (waitMs <= 0) return timing.firstRetryMs;
  return waitMs >= timing.maxRetryMs / 2 ? timing.maxRetryMs : waitMs * 2;
}

// One connection's state, touched by the thread only (libmosquitto's
// callbacks run inside its loop calls on the thread).
struct MqttWorker {
  MqttOutput& out;
  mosquitto* mosq = nullptr;
  bool online = false;
  int refusedCode = 0;
  bool lost = false;
  int inFlight = 0;
  int lastAcked = 0;

  static void OnConnect(mosquitto*, void* obj, int rc) {
    auto* w = static_cast<MqttWorker*>(obj);
    if (rc != 0) {
      w->refusedCode = rc;
      return;
    }
    w->online = true;
    w->out.connected_ = true;
    const std::string status = w->out.settings_.topic + "/status";
    Mq().publish(w->mosq, nullptr, status.c_str(), 6, "online", 1, true);
    // A "ringing ON" left behind by a run that died mid-ring is not true now;
    // rings queued since come after this and say ON again.
    const std::string ringing = w->out.settings_.topic + "/ringing";
    Mq().publish(w->mosq, nullptr, ringing.c_str(), 3, "OFF", 1, true);
    if (w->out.settings_.discovery) {
      for (const MqttMessage& m :
           DiscoveryConfigs(w->out.settings_.discoveryPrefix, w->out.settings_.topic, w->out.version_)) {
        Mq().publish(w->mosq, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()), m.payload.data(),
                     1, true);
      }
    }
  }
  static void OnDisconnect(mosquitto*, void* obj, int) {
    auto* w = static_cast<MqttWorker*>(obj);
    w->lost = true;
  }
  static void OnPublish(mosquitto*, void* obj, int mid) {
    auto* w = static_cast<MqttWorker*>(obj);
    w->lastAcked = mid;
    std::lock_guard<std::mutex> lock(w->out.mutex_);
    auto& q = w->out.queue_;
    const auto it =
        std::find_if(q.begin(), q.end(), [mid](const MqttOutput::Pending& p) { return p.mid == mid; });
    if (it != q.end()) {
      q.erase(it);
      if (w->inFlight > 0) --w->inFlight;
    }
  }

  // One wait on the broker's socket (and on wakeFd when it is not -1,
  // drained when it fired), for at most waitMs, then what the socket is
  // ready for read and written. libmosquitto's result; MOSQ_ERR_NO_CONN
  // without a socket.
  int Pump(int wakeFd, int waitMs) {
    const int sock = Mq().socket(mosq);
    if (sock < 0) return MOSQ_ERR_NO_CONN;
    pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (Mq().want_write(mosq) ? POLLOUT : 0)), 0},
                     {wakeFd, POLLIN, 0}};
    ::poll(fds, wakeFd >= 0 ? 2 : 1, waitMs);
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) Drain(wakeFd);
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rc = Mq().loop_read(mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT)) rc = Mq().loop_write(mosq, 1);
    return rc;
  }

  void PublishQueued() {
    std::lock_guard<std::mutex> lock(out.mutex_);
    int sending = 0;
    for (const auto& p : out.queue_) sending += p.mid != 0 ? 1 : 0;
    inFlight = sending;
    for (auto& p : out.queue_) {
      if (inFlight >= kInFlightMax) break;
      if (p.mid != 0) continue;
      int mid = 0;
      const int rc =
          Mq().publish(mosq, &mid, p.message.topic.c_str(), static_cast<int>(p.message.payload.size()),
                       p.message.payload.data(), 1, p.message.retain);
      if (rc != MOSQ_ERR_SUCCESS) break;
      p.mid = mid;
      ++inFlight;
    }
  }
};

MqttOutput::MqttOutput(EventLoop& loop, StatusSink status, std::string version)
    : loop_(loop), status_(std::move(status)), version_(std::move(version)) {}

MqttOutput::~MqttOutput() { Stop(); }

Result MqttOutput::Start(const MqttSettings& settings, const MqttTiming& timing) {
  Stop();
  settings_ = settings;
  timing_ = timing;
  password_.clear();
  hasPassword_ = false;
  if (!settings.passwordFile.empty()) {
    PasswordRead read = ReadPasswordFile(settings.passwordFile);
    if (!read.ok) return {false, "MQTT not started: the password file was refused: " + read.error};
    password_ = std::move(read.password);
    hasPassword_ = true;
  }
  if (!LoadMosquitto().loaded)
    return {false, "MQTT not started: " + LoadMosquitto().error + " (install libmosquitto1)"};
  if (!settings.caFile.empty() && ::access(settings.caFile.c_str(), R_OK) != 0) {
    return {false, "MQTT not started: CAFile " + settings.caFile + " cannot be read"};
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  reportFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || reportFd_ < 0) {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (reportFd_ >= 0) ::close(reportFd_);
    wakeFd_ = reportFd_ = -1;
    return {false, "MQTT not started: no event descriptor"};
  }
  loop_.WatchFd(reportFd_, true, false, [this](bool, bool, bool) { DeliverReports(); });
  stopping_ = false;
  worker_ = std::thread([this] { Run(); });
  return {};
}

void MqttOutput::Stop() {
  if (worker_.joinable()) {
    stopping_ = true;
    Wake();
    worker_.join();
  }
  if (reportFd_ >= 0) {
    loop_.UnwatchFd(reportFd_);
    ::close(reportFd_);
    reportFd_ = -1;
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
  connected_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

void MqttOutput::Call(const CallRecord& call) { Enqueue(CallMessages(settings_.topic, call)); }

void MqttOutput::Ring(const RingRecord& ring) { Enqueue(RingMessages(settings_.topic, ring)); }

void MqttOutput::RingStopped(const RingRecord& stopped) {
  Enqueue(RingStoppedMessages(settings_.topic, stopped));
}

std::size_t MqttOutput::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

std::size_t MqttOutput::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void MqttOutput::Enqueue(std::vector<MqttMessage> messages) {
  if (!running()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (MqttMessage& m : messages) {
      if (queue_.size() >= kMqttQueueMax) {
        queue_.pop_front();
        ++dropped_;
      }
      queue_.push_back({std::move(m), 0});
    }
  }
  Wake();
}

void MqttOutput::Wake() { Signal(wakeFd_); }

void MqttOutput::Report(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(line));
  }
  Signal(reportFd_);
}

void MqttOutput::DeliverReports() {
  Drain(reportFd_);
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(reports_);
  }
  for (const std::string& line : lines) {
    if (status_) status_(line);
  }
}

void MqttOutput::Run() {
  const std::string where = settings_.host + ":" + std::to_string(settings_.port);
  const std::string clientId = "tolvane-" + settings_.topic;
  const std::string statusTopic = settings_.topic + "/status";
  bool announcedDown = false;
  std::size_t droppedAtDown = 0;
  int retryMs = 0;

  auto waitOrStop = [this](int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{wakeFd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0) Drain(wakeFd_);
    }
  };

  while (!stopping_) {
    MqttWorker w{*this};
    w.mosq = Mq().create(clientId.c_str(), true, &w);
    std::string reason;
    if (!w.mosq) {
      reason = "out of memory";
    } else {
      Mq().int_option(w.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
      Mq().connect_callback_set(w.mosq, &MqttWorker::OnConnect);
      Mq().disconnect_callback_set(w.mosq, &MqttWorker::OnDisconnect);
      Mq().publish_callback_set(w.mosq, &MqttWorker::OnPublish);
      Mq().will_set(w.mosq, statusTopic.c_str(), 7, "offline", 1, true);
      if (!settings_.user.empty() || hasPassword_) {
        Mq().username_pw_set(w.mosq, settings_.user.c_str(), hasPassword_ ? password_.c_str() : nullptr);
      }
      int rc = MOSQ_ERR_SUCCESS;
      if (!settings_.caFile.empty()) {
        rc = Mq().tls_set(w.mosq, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      }
      if (rc == MOSQ_ERR_SUCCESS) {
        rc = Mq().connect_async(w.mosq, settings_.host.c_str(), settings_.port, timing_.keepAliveS);
      }
      if (rc != MOSQ_ERR_SUCCESS) reason = ErrorText(rc);
    }

    bool wasOnline = false;
    if (reason.empty()) {
      const auto deadline = Clock::now() + std::chrono::milliseconds(timing_.connectTimeoutMs);
      while (!stopping_) {
        if (w.online && !wasOnline) {
          wasOnline = true;
          retryMs = 0;
          if (announcedDown) {
            announcedDown = false;
            std::string line = "MQTT broker " + where + " is back";
            const std::size_t lostCount = dropped() - droppedAtDown;
            if (lostCount > 0) {
              line +=
                  "; " + std::to_string(lostCount) + " messages did not fit in the queue and were dropped";
            }
            Report(line);
          }
        }
        if (w.online) w.PublishQueued();
        const int sock = Mq().socket(w.mosq);
        if (sock < 0 || w.lost || w.refusedCode != 0) break;
        // Connected and with nothing to send, the thread wakes only for
        // the keepalive: a ping is due after keepAliveS without traffic,
        // and the broker gives up on us after 1.5 times that.
        const int waitMs = w.online ? std::max(1000, timing_.keepAliveS * 1000 / 4) : 1000;
        int rc = w.Pump(wakeFd_, waitMs);
        if (rc == MOSQ_ERR_SUCCESS) rc = Mq().loop_misc(w.mosq);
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
      if (w.refusedCode != 0) reason = std::string("refused: ") + Mq().connack_string(w.refusedCode);
      if (reason.empty()) reason = wasOnline ? "connection lost" : "no connection";
    }

    if (stopping_ && w.online && !w.lost) {
      // A clean goodbye sends no will: say "offline" ourselves.
      // Its acknowledgement is read before the goodbye: a socket closed with
      // unread bytes goes with a reset, and a broker that sees the reset
      // before our goodbye sends the will as well.
      int mid = 0;
      Mq().publish(w.mosq, &mid, statusTopic.c_str(), 7, "offline", 1, true);
      const auto until = Clock::now() + std::chrono::milliseconds(kGoodbyeMs);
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
    connected_ = false;
    if (w.mosq) Mq().destroy(w.mosq);
    {
      // Whatever was sent and not acknowledged goes again on the next connection.
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& p : queue_) p.mid = 0;
    }
    if (stopping_) break;
    if (!announcedDown) {
      announcedDown = true;
      droppedAtDown = dropped();
      Report("MQTT broker " + where + " is unreachable (" + reason +
             "); calls wait for it in a queue of up to 1,000 messages");
    }
    retryMs = NextRetryMs(retryMs, timing_);
    waitOrStop(retryMs);
  }
}

}  // namespace tolvane
