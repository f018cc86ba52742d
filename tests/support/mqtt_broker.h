// A mosquitto broker that a test starts on a free loopback port, and a
// subscriber of the test's own on libmosquitto's thread.
//
//   Broker broker(dir);          // config in dir; sessions kept there across a restart
//   broker.Start();              // false when it does not come up
//   Subscriber sub(broker.port(), "tolvane/#");
//   sub.On("tolvane/box/call")   // what arrived on that topic, in order
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace tolvane::test {

constexpr const char* kBroker = "/usr/sbin/mosquitto";

// A TCP port on 127.0.0.1 that nothing listens on just now.
int FreePort();

class Broker {
 public:
  // users: "name:password" pairs for a broker that wants a login (made with
  // mosquitto_passwd); empty for one that takes anybody.
  explicit Broker(const std::string& dir, const std::vector<std::string>& users = {});
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int port() const { return port_; }
  // A second listener, with TLS, on a port of its own; its certificate (for
  // 127.0.0.1) is signed by a test authority made in dir, which caFile()
  // names. False when the certificates cannot be made. Before Start.
  bool AddTlsListener();
  int tlsPort() const { return tlsPort_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  bool Start();
  // SIGTERM, as a broker is shut down; it saves its sessions.
  void Stop();

 private:
  std::string dir_;
  std::string conf_;
  int port_;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

// Makes a certificate authority (ca.pem, ca.key) in dir with the openssl
// tool; false when it cannot.
bool MakeTestAuthority(const std::string& dir);

struct Received {
  std::string topic;
  std::string payload;
  bool retain = false;
};

class Subscriber {
 public:
  // persistentId: a session the broker keeps (and queues for) while this
  // subscriber is away; nullptr for a clean one.
  Subscriber(int port, const std::string& filter, const char* persistentId = nullptr);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  std::vector<Received> Got();
  std::vector<Received> On(const std::string& topic);
  // How many times the subscription has been granted.
  int Subscribed();

 private:
  std::string filter_;
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::vector<Received> got_;
  int subscribed_ = 0;
};

}  // namespace tolvane::test
