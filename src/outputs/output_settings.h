// What the profile asks of the network outputs: section [Network] for the
// NCID server and section [MQTT] for the broker, and section [Client] for the
// NCID servers the program takes its calls from instead of a Caller ID modem.
// All are off at first: the server until NcidServer=TRUE, MQTT until Host
// names a broker, client mode until Server names a server.
//
// Reading never fails: a missing file or key gives the default. What cannot
// be used (an address that is not one, a network in NcidAllow that is not
// one, a password file others may read) is refused when the output starts,
// with a line that says why; see NcidListenError and ReadPasswordFile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tolvane {

class IniFile;
struct Profile;

constexpr int kNcidDefaultPort = 3333;
constexpr int kMqttDefaultPort = 1883;
constexpr int kMqttDefaultTlsPort = 8883;

// Who may have the NCID server change things (name, block and allow numbers,
// reload the lists): NcidClientJobs=loopback (the default: only clients on
// this machine), all (every client NcidAllow lets in) or none.
enum class NcidJobsFrom { None, Loopback, All };

struct NetworkSettings {
  bool ncidServer = false;
  std::string ncidAddress = "127.0.0.1";
  int ncidPort = kNcidDefaultPort;
  // Why the profile's NcidPort is no port ("" when it is one or is not set):
  // the server is then not started.
  std::string ncidPortProblem;
  // Addresses and networks ("192.168.1.7", "192.168.1.0/24", "fd00::/8"),
  // separated by commas or blanks.
  std::string ncidAllow;
  NcidJobsFrom ncidJobs = NcidJobsFrom::Loopback;

  bool operator==(const NetworkSettings&) const = default;
};

struct MqttSettings {
  std::string host;  // empty: MQTT is off
  int port = kMqttDefaultPort;
  std::string portProblem;  // as ncidPortProblem, for Port
  std::string user;
  std::string passwordFile;
  std::string caFile;  // set: TLS, checked against these authorities
  std::string topic;   // "tolvane/<host name>" when the profile has none
  bool discovery = false;
  std::string discoveryPrefix = "homeassistant";

  bool enabled() const { return !host.empty(); }
  bool operator==(const MqttSettings&) const = default;
};

// One NCID server to take calls from: a host name or address and its port.
struct NcidServerAddress {
  std::string host;
  int port = kNcidDefaultPort;

  bool operator==(const NcidServerAddress&) const = default;
};

// [Client] Server=HOST[:PORT], several separated by commas (each a line of
// its own). IPv6 addresses with a port are written in brackets:
// "[fd00::7]:3333". Entries that are no host are left out.
struct ClientSettings {
  std::vector<NcidServerAddress> servers;

  bool enabled() const { return !servers.empty(); }
  bool operator==(const ClientSettings&) const = default;
};
std::vector<NcidServerAddress> ParseServerList(std::string_view text);
// "host:port" ("[v6]:port"), as the status pane names a server.
std::string ServerText(const NcidServerAddress& server);

struct OutputSettings {
  NetworkSettings network;
  MqttSettings mqtt;
  ClientSettings client;

  bool operator==(const OutputSettings&) const = default;
};

OutputSettings ReadOutputSettings(const IniFile& profile);
// From the profile as read; defaults when it was missing or could not be read.
OutputSettings LoadOutputSettings(const Profile& profile);

// Writes s into sections [Network] and [MQTT] of TOLVANE.INI in profileDir,
// in one replace of the file; every other line and section stays as it was.
// A value that is the default (the MQTT port for the TLS choice, the topic
// of this host) is written empty, so that it follows the default.
Result SaveOutputSettings(const OutputSettings& s, const std::string& profileDir);

// "tolvane/<host name>", the host name made safe for a topic level.
std::string DefaultMqttTopic();

constexpr std::size_t kMqttTopicMax = 200;
// Why topic cannot be published under, "" when it can: a wildcard (# or +)
// that no publish may hold, a leading $ (the broker's own topics, which it
// keeps from clients), an empty level ("a//b", "/a"), a control character,
// or more than kMqttTopicMax bytes. Each of these loses every message
// without a word from the broker.
std::string MqttTopicProblem(std::string_view topic);

struct PasswordRead {
  bool ok = false;
  std::string password;
  std::string error;  // why it was refused; never holds the password
};
// The first line of path. Refused unless path is a regular file of this
// user that no one else may read or write (no group or other bits), so
// that a password is never taken from a file others can see or change.
PasswordRead ReadPasswordFile(const std::string& path);

}  // namespace tolvane
