/*
 * Starts and stops a mosquitto process on loopback and records what a libmosquitto client receives
 * from it. The configuration text grows in memory, first in the constructor and then in
 * AddTlsListener, and reaches disk only in Start, so a TLS listener has to be added before that.
 * Ports are picked once and kept, which lets a test stop and start the same Broker while its
 * clients reconnect to the same address. Subscriber callbacks run on the library's thread, so the
 * messages and the subscription count are shared with the test under mutex_.
 */
#include "support/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"

namespace tolvane::test {

namespace {

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// No shell is involved and execv does not search PATH, so argv[0] must be a full path. A tool that
// cannot be executed ends the child with 127 and so gives false, like any other nonzero exit or
// death by a signal.
bool Run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The address leaves sin_port at zero, which makes bind choose an unused port; getsockname then
// reads the choice back.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

Broker::Broker(const std::string& dir, const std::vector<std::string>& users) : dir_(dir), port_(FreePort()) {
  std::string conf = "listener " + std::to_string(port_) +
                     " 127.0.0.1\npersistence true\npersistence_location " + dir_ + "/\nlog_dest none\n";
  // As root it would turn into the user "mosquitto", who cannot write the
  // test's directory.
  if (::geteuid() == 0) conf += "user root\n";
  if (users.empty()) {
    conf += "allow_anonymous true\n";
  } else {
    const std::string file = dir_ + "/passwords";
    // Without its create option mosquitto_passwd only updates an existing file, so an empty one
    // has to be there first.
    WriteFile(file, "");
    for (const std::string& u : users) {
      // Splits at the first colon only: "ann:x:y" gives the name "ann" and the password "x:y".
      const std::size_t colon = u.find(':');
      Run({"/usr/bin/mosquitto_passwd", "-b", file, u.substr(0, colon), u.substr(colon + 1)});
    }
    conf += "allow_anonymous false\npassword_file " + file + "\n";
  }
  conf_ = conf;
}

bool MakeTestAuthority(const std::string& dir) {
  return Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj",
              "/CN=tolvane-test-ca"});
}

// On failure conf_ and tlsPort_ stay as they were, so Start would still bring up the plain
// listener alone.
bool Broker::AddTlsListener() {
  if (!MakeTestAuthority(dir_)) return false;
  // Clients check an IP address against the subjectAltName, and signing takes that extension from
  // this file.
  WriteFile(dir_ + "/ext.cnf", "subjectAltName=IP:127.0.0.1\n");
  if (!Run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", dir_ + "/server.key", "-out", dir_ + "/server.csr", "-subj", "/CN=127.0.0.1"}) ||
      !Run({"/usr/bin/openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/ca.pem",
            "-CAkey", dir_ + "/ca.key", "-CAcreateserial", "-out", dir_ + "/server.pem", "-days", "2",
            "-extfile", dir_ + "/ext.cnf"})) {
    return false;
  }
  tlsPort_ = FreePort();
  // Options after a listener line belong to it: the plain listener's come
  // first (per_listener_settings is off, so the login rules are global).
  conf_ += "listener " + std::to_string(tlsPort_) + " 127.0.0.1\ncafile " + dir_ + "/ca.pem\ncertfile " +
           dir_ + "/server.pem\nkeyfile " + dir_ + "/server.key\n";
  return true;
}

Broker::~Broker() { Stop(); }

bool Broker::Start() {
  WriteFile(dir_ + "/mosquitto.conf", conf_);
  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string conf = dir_ + "/mosquitto.conf";
    // Its own words (a warning when run as root) go to a file, not the test's output.
    const int log = ::open((dir_ + "/broker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execl(kBroker, kBroker, "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Up to 500 tries 10 ms apart, roughly 5 s. A tlsPort_ of 0 means there is no TLS listener to
  // wait for.
  for (int i = 0; i < 500; ++i) {
    if (Accepts(port_) && (tlsPort_ == 0 || Accepts(tlsPort_))) return true;
    int status = 0;
    // A broker that has already exited ends the wait early. It is reaped here, so pid_ is cleared
    // to keep Stop from signalling a stale process id.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    ::usleep(10000);
  }
  // After a timeout pid_ is kept, so Stop or the destructor still ends the child.
  return false;
}

void Broker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting for the exit lets the broker finish saving its sessions and release its ports before
  // another Start.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

Subscriber::Subscriber(int port, const std::string& filter, const char* persistentId) : filter_(filter) {
  mosquitto_lib_init();
  // A null id needs a clean session, and the library then makes up an id itself. The object's own
  // address goes to the callbacks, so it must not move.
  mosq_ = mosquitto_new(persistentId, persistentId == nullptr, this);
  mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* obj, int rc) {
    // Subscribing on each successful connect renews the subscription after a broker restart; QoS 1
    // lets the broker queue messages for a persistent session.
    if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(obj)->filter_.c_str(), 1);
  });
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* obj, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(obj);
    std::lock_guard<std::mutex> lock(s->mutex_);
    // Counts acknowledgements, so one reconnect takes it from 1 to 2.
    ++s->subscribed_;
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
    auto* s = static_cast<Subscriber*>(obj);
    std::lock_guard<std::mutex> lock(s->mutex_);
    // The library frees the message after the callback, hence the copies; the explicit length
    // keeps payloads with zero bytes whole.
    s->got_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
  });
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  mosquitto_connect(mosq_, "127.0.0.1", port, 30);
  mosquitto_loop_start(mosq_);
}

Subscriber::~Subscriber() {
  // Disconnecting first lets the network thread finish; the unforced loop_stop joins it, and only
  // then can the client be destroyed without a callback still using it.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

std::vector<Received> Subscriber::Got() {
  std::lock_guard<std::mutex> lock(mutex_);
  return got_;
}

std::vector<Received> Subscriber::On(const std::string& topic) {
  std::vector<Received> out;
  // Got takes the lock and returns a copy, so this must not hold mutex_ itself. Topics are
  // compared exactly, without wildcards.
  for (const Received& r : Got()) {
    if (r.topic == topic) out.push_back(r);
  }
  return out;
}

int Subscriber::Subscribed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribed_;
}

}  // namespace tolvane::test
