/*
 * Turns the profile's text into the settings the network outputs start from, and writes settings
 * back to it. LoadOutputSettings hands the ini to ReadOutputSettings, which fills one
 * OutputSettings section by section and replaces missing or unusable values with defaults. A bad
 * port is also recorded as a problem text, which keeps that output off. SaveOutputSettings stores
 * some defaults as empty text, relying on the reader to work them out again. The password is not
 * part of this: ReadPasswordFile fetches it separately, from the path in the settings.
 */
#include "outputs/output_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

constexpr const char* kNetworkSection = "Network";
constexpr const char* kMqttSection = "MQTT";
constexpr const char* kClientSection = "Client";
// A password is a line, not a file: anything longer is not one.
constexpr std::size_t kPasswordFileMax = 4096;

// As the yes/no settings read (YesNoOf): anything else leaves the default.
bool ReadBool(const IniFile& ini, const char* section, const char* key, bool def) {
  const auto v = ini.Get(section, key);
  return v ? YesNoOr(*v, def) : def;
}

// A port number, or def when the text is not one in 1..65535; problem then
// says so (it stays empty for a key that is missing or empty).
int ReadPort(const IniFile& ini, const char* section, const char* key, int def, std::string* problem) {
  const auto v = ini.Get(section, key);
  if (!v || v->empty()) return def;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v->c_str(), &end, 10);
  // end must have moved and must stand at the terminating zero, so "80x" and "x" both fail; errno,
  // cleared above because strtol never clears it, catches numbers too big for a long. Zero is
  // refused too.
  if (errno != 0 || end == v->c_str() || *end != '\0' || n < 1 || n > 65535) {
    if (problem) *problem = std::string(key) + " \"" + *v + "\" is not a port number (1 to 65535)";
    return def;
  }
  return static_cast<int>(n);
}

// Text that is neither word pair, a typo included, falls back to Loopback and so never opens the
// jobs to every client.
NcidJobsFrom ReadJobsFrom(const IniFile& ini) {
  const std::string v = ini.GetOr(kNetworkSection, "NcidClientJobs", "");
  if (EqualsIgnoreCase(v, "all") || EqualsIgnoreCase(v, "true")) return NcidJobsFrom::All;
  if (EqualsIgnoreCase(v, "none") || EqualsIgnoreCase(v, "false")) return NcidJobsFrom::None;
  return NcidJobsFrom::Loopback;
}

// A port of text, or 0 when it is not one in 1..65535.
int PortOf(std::string_view text) {
  // Digits only and at most five of them, so std::stoi below can neither throw nor overflow:
  // "99999" converts and is then refused by the range check.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  const int n = std::stoi(std::string(text));
  return n >= 1 && n <= 65535 ? n : 0;
}

}  // namespace

// An entry that cannot be used is left out and the rest are kept, in their order. "[::1]:4000, pc,
// pc:0" gives ::1 with port 4000 and pc with the default port; the last is dropped for its port.
std::vector<NcidServerAddress> ParseServerList(std::string_view text) {
  std::vector<NcidServerAddress> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view entry = TrimBlanks(text.substr(i, comma - i));
    // Moved on before the checks, since each of them may continue. After the last entry this is
    // size + 1, which ends the loop.
    i = comma + 1;
    if (entry.empty()) continue;
    NcidServerAddress a;
    std::string_view host = entry;
    std::string_view port;
    if (entry.front() == '[') {
      const std::size_t close = entry.find(']');
      if (close == std::string_view::npos) continue;
      host = entry.substr(1, close - 1);
      const std::string_view rest = entry.substr(close + 1);
      if (!rest.empty()) {
        if (rest.front() != ':') continue;
        port = rest.substr(1);
      }
    } else if (entry.find(':') != entry.rfind(':')) {
      host = entry;  // an IPv6 address without a port
    } else if (const std::size_t colon = entry.find(':'); colon != std::string_view::npos) {
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
    }
    // "pc:" has an empty port and keeps the default one, like "pc".
    if (!port.empty()) {
      a.port = PortOf(port);
      if (a.port == 0) continue;
    }
    // A name or an address; nothing that could be read as an option or
    // carry a blank or a control character.
    if (host.empty() || host.front() == '-') continue;
    bool plain = true;
    for (const char c : host) {
      // Without the cast, bytes above 0x7f would be negative where char is signed, and UTF-8 names
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) plain = false;
    }
    if (!plain) continue;
    a.host = std::string(host);
    out.push_back(std::move(a));
  }
  return out;
}

// ParseServerList reads this form back. An IPv6 host needs the brackets: "::1:4000" would be taken
// as an address without a port, "[::1]:4000" is not.
std::string ServerText(const NcidServerAddress& server) {
  const bool v6 = server.host.find(':') != std::string::npos;
  return (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

std::string DefaultMqttTopic() {
  char host[256] = {};
  // The last byte stays zero, because gethostname may leave a cut name unterminated.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  std::string level;
  for (const char* p = host; *p; ++p) {
    const char c = *p;
    // '+', '#' and '/' mean something in a topic; blanks and controls confuse
    // whoever types the topic into a subscriber.
    level += (c == '+' || c == '#' || c == '/' || static_cast<unsigned char>(c) <= ' ') ? '_' : c;
  }
  return "tolvane/" + level;
}

// Returns an empty string for a usable topic. The empty check comes first because front() and
// back() need a character.
std::string MqttTopicProblem(std::string_view topic) {
  if (topic.empty()) return "it is empty";
  if (topic.size() > kMqttTopicMax) return "it is longer than " + std::to_string(kMqttTopicMax) + " bytes";
  if (topic.find_first_of("#+") != std::string_view::npos) return "it holds a wildcard (# or +)";
  if (topic.front() == '$') return "it starts with $, which the broker keeps for its own topics";
  if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string_view::npos)
    return "it has an empty level";
  for (char c : topic) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "it holds a control character";
  }
  return {};
}

OutputSettings ReadOutputSettings(const IniFile& ini) {
  OutputSettings s;
  NetworkSettings& n = s.network;
  n.ncidServer = ReadBool(ini, kNetworkSection, "NcidServer", n.ncidServer);
  n.ncidAddress = ini.GetOr(kNetworkSection, "NcidAddress", n.ncidAddress);
  if (n.ncidAddress.empty()) n.ncidAddress = NetworkSettings{}.ncidAddress;
  n.ncidPort = ReadPort(ini, kNetworkSection, "NcidPort", n.ncidPort, &n.ncidPortProblem);
  n.ncidAllow = ini.GetOr(kNetworkSection, "NcidAllow", "");
  n.ncidJobs = ReadJobsFrom(ini);
  s.client.servers = ParseServerList(ini.GetOr(kClientSection, "Server", ""));

  MqttSettings& m = s.mqtt;
  m.host = ini.GetOr(kMqttSection, "Host", "");
  // Read before the port, whose default depends on whether a CA file is given.
  m.caFile = ini.GetOr(kMqttSection, "CAFile", "");
  m.port = ReadPort(ini, kMqttSection, "Port", m.caFile.empty() ? kMqttDefaultPort : kMqttDefaultTlsPort,
                    &m.portProblem);
  m.user = ini.GetOr(kMqttSection, "User", "");
  m.passwordFile = ini.GetOr(kMqttSection, "PasswordFile", "");
  m.topic = ini.GetOr(kMqttSection, "Topic", "");
  while (!m.topic.empty() && m.topic.back() == '/') m.topic.pop_back();
  // Comes after the slashes are cut, so a topic of "/" also ends up as the default.
  if (m.topic.empty()) m.topic = DefaultMqttTopic();
  m.discovery = ReadBool(ini, kMqttSection, "Discovery", m.discovery);
  m.discoveryPrefix = ini.GetOr(kMqttSection, "DiscoveryPrefix", m.discoveryPrefix);
  while (!m.discoveryPrefix.empty() && m.discoveryPrefix.back() == '/') m.discoveryPrefix.pop_back();
  if (m.discoveryPrefix.empty()) m.discoveryPrefix = MqttSettings{}.discoveryPrefix;
  return s;
}

Result SaveOutputSettings(const OutputSettings& s, const std::string& profileDir) {
  return EditProfile(ProfilePath(profileDir), [&s](IniFile& ini) {
    const NetworkSettings& n = s.network;
    ini.Set(kNetworkSection, "NcidServer", n.ncidServer ? "TRUE" : "FALSE");
    ini.Set(kNetworkSection, "NcidAddress", n.ncidAddress);
    ini.Set(kNetworkSection, "NcidPort", std::to_string(n.ncidPort));
    ini.Set(kNetworkSection, "NcidAllow", n.ncidAllow);
    const MqttSettings& m = s.mqtt;
    const int defaultPort = m.caFile.empty() ? kMqttDefaultPort : kMqttDefaultTlsPort;
    ini.Set(kMqttSection, "Host", m.host);
    // A default port is stored as empty text, which ReadPort takes as not given. Adding or
    // removing the CA file later then still switches the default.
    ini.Set(kMqttSection, "Port", m.port == defaultPort ? std::string() : std::to_string(m.port));
    ini.Set(kMqttSection, "User", m.user);
    ini.Set(kMqttSection, "PasswordFile", m.passwordFile);
    ini.Set(kMqttSection, "CAFile", m.caFile);
    // Kept empty when it is the default, so a later load builds it from the host name of that
    // time.
    ini.Set(kMqttSection, "Topic", m.topic == DefaultMqttTopic() ? std::string() : m.topic);
    ini.Set(kMqttSection, "Discovery", m.discovery ? "TRUE" : "FALSE");
    ini.Set(kMqttSection, "DiscoveryPrefix",
            m.discoveryPrefix == MqttSettings{}.discoveryPrefix ? std::string() : m.discoveryPrefix);
  });
}

OutputSettings LoadOutputSettings(const Profile& profile) {
  return ReadOutputSettings(profile.ini ? *profile.ini : IniFile::Parse(""));
}

PasswordRead ReadPasswordFile(const std::string& path) {
  PasswordRead r;
  // Not through a link: the file checked is the file read.
  const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  // Tested ahead of the general failure to give its own text instead of errno's.
  if (fd == kNotRegularFile) {
    r.error = path + " is " + kNotRegularText;
    return r;
  }
  if (fd < 0) {
    r.error = "cannot open " + path + ": " + std::strerror(errno);
    return r;
  }
  // Owner and mode are asked of the open descriptor, not the path, so they belong to the file that
  // is read even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The text is built before close, which may change errno.
    r.error = "cannot read " + path + ": " + std::strerror(errno);
    ::close(fd);
    return r;
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    r.error = path + " does not belong to this user";
    return r;
  }
  // Any group or other bit refuses the file: 0640 fails, 0600 and 0400 pass.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    r.error = path + " may be read or changed by others (chmod 600 it)";
    return r;
  }
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each block, so a huge file costs at most one block beyond the limit. The limit
    // counts the whole file, not just its first line.
    if (text.size() > kPasswordFileMax) {
      ::close(fd);
      r.error = path + " is too long for a password file";
      return r;
    }
  }
  ::close(fd);
  // Only the first line counts: "abc\r\nxyz" gives "abc". Blanks are kept, and an empty file gives
  // an empty password with ok set.
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  r.ok = true;
  r.password = std::move(text);
  return r;
}

}  // namespace tolvane
