// [Network] and [MQTT] as the profile gives them, and the password file's
// rules.
#include "outputs/output_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini.h"
#include "settings/settings.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(OutputSettingsTest, OffAtFirst) {
  // The profile has neither [Network] nor [MQTT], so the values below are the built-in defaults.
  const OutputSettings s = ReadOutputSettings(IniFile::Parse("[Tolvane]\r\nPaging=TRUE\r\n"));
  EXPECT_FALSE(s.network.ncidServer);
  EXPECT_EQ(s.network.ncidAddress, "127.0.0.1");
  EXPECT_EQ(s.network.ncidPort, 3333);
  EXPECT_FALSE(s.mqtt.enabled());
  EXPECT_EQ(s.mqtt.port, 1883);
  EXPECT_EQ(s.mqtt.topic, DefaultMqttTopic());
  // rfind with position 0 can match at the start alone, so this checks the prefix and leaves open
  // what follows it.
  EXPECT_EQ(s.mqtt.topic.rfind("tolvane/", 0), 0u);
  EXPECT_FALSE(s.mqtt.discovery);
  EXPECT_EQ(s.mqtt.discoveryPrefix, "homeassistant");
}

// Section names match in any letter case, and "1" switches Discovery on just as "TRUE" does for
// the server.
TEST(OutputSettingsTest, ReadsBothSections) {
  const OutputSettings s = ReadOutputSettings(IniFile::Parse(
      "[network]\r\nNcidServer=TRUE\r\nNcidAddress=0.0.0.0\r\nNcidPort=3334\r\nNcidAllow=192.168.1.0/24\r\n"
      "[MQTT]\r\nHost=broker.lan\r\nUser=tolvane\r\nPasswordFile=/etc/x\r\nTopic=house/line1/\r\n"
      "Discovery=1\r\nDiscoveryPrefix=ha/\r\n"));
  EXPECT_TRUE(s.network.ncidServer);
  EXPECT_EQ(s.network.ncidAddress, "0.0.0.0");
  EXPECT_EQ(s.network.ncidPort, 3334);
  EXPECT_EQ(s.network.ncidAllow, "192.168.1.0/24");
  EXPECT_TRUE(s.mqtt.enabled());
  EXPECT_EQ(s.mqtt.host, "broker.lan");
  EXPECT_EQ(s.mqtt.user, "tolvane");
  EXPECT_EQ(s.mqtt.passwordFile, "/etc/x");
  // The slash at the end of the profile's "house/line1/" is removed. Left in, it would make an
  // empty last level, and the prefix "ha/" is treated the same way.
  EXPECT_EQ(s.mqtt.topic, "house/line1");
  EXPECT_TRUE(s.mqtt.discovery);
  EXPECT_EQ(s.mqtt.discoveryPrefix, "ha");
}

TEST(OutputSettingsTest, TlsPortAndBadPorts) {
  // A CA file moves the default port from 1883 to 8883, but a port given in the profile wins over
  // both.
  EXPECT_EQ(ReadOutputSettings(IniFile::Parse("[MQTT]\nHost=b\nCAFile=/etc/ssl/ca.pem\n")).mqtt.port, 8883);
  EXPECT_EQ(ReadOutputSettings(IniFile::Parse("[MQTT]\nHost=b\nCAFile=/c\nPort=9999\n")).mqtt.port, 9999);
  // 0 and 65536 lie just outside the range, and "12ab" shows that digits followed by other text
  // are not read as 12.
  for (const char* bad : {"0", "65536", "-1", "12ab", "x"}) {
    const std::string text = std::string("[MQTT]\nPort=") + bad + "\n[Network]\nNcidPort=" + bad + "\n";
    const OutputSettings s = ReadOutputSettings(IniFile::Parse(text));
    // A bad port leaves the default in the port field, so the number alone does not show the
    // mistake; the problem text has to be looked at as well.
    EXPECT_EQ(s.mqtt.port, 1883) << bad;
    EXPECT_EQ(s.network.ncidPort, 3333) << bad;
    // Said, so that the output is refused instead of started elsewhere.
    EXPECT_EQ(s.network.ncidPortProblem,
              std::string("NcidPort \"") + bad + "\" is not a port number (1 to 65535)");
    EXPECT_EQ(s.mqtt.portProblem, std::string("Port \"") + bad + "\" is not a port number (1 to 65535)");
  }
  // A key with nothing after it counts as not given, not as a bad number. SaveOutputSettings
  // relies on this when it writes a default port as an empty value.
  const OutputSettings unset =
      ReadOutputSettings(IniFile::Parse("[MQTT]\nPort=\n[Network]\nNcidPort=3334\n"));
  EXPECT_EQ(unset.network.ncidPortProblem, "");
  EXPECT_EQ(unset.mqtt.portProblem, "");
}

// The check returns the reason as text, and an empty text means that the topic can be used. MQTT
// does not allow # or + in a topic that is published to. The limit counts bytes, so 200 pass and
// 201 do not, and letters outside ASCII are accepted.
TEST(OutputSettingsTest, ATopicThatLosesEveryMessageIsRefused) {
  const struct {
    std::string topic;
    const char* problem;
  } cases[] = {
      {"house/line1", ""},
      {"tolvane/h\xc3\xb6st", ""},
      {"house/#", "it holds a wildcard (# or +)"},
      {"house/+/calls", "it holds a wildcard (# or +)"},
      {"$SYS/calls", "it starts with $, which the broker keeps for its own topics"},
      {"house//calls", "it has an empty level"},
      {"/house", "it has an empty level"},
      {"house\tcalls", "it holds a control character"},
      {std::string(200, 'a'), ""},
      {std::string(201, 'a'), "it is longer than 200 bytes"},
      {"", "it is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(MqttTopicProblem(c.topic), c.problem) << c.topic;
}

// TRUE and FALSE are taken as other words for all and none. A missing or unknown value such as
// "maybe" gives Loopback, so a typing mistake does not open client jobs to other machines.
TEST(OutputSettingsTest, ClientJobsComeFromLoopbackUnlessSaidOtherwise) {
  const struct {
    const char* text;
    NcidJobsFrom from;
  } cases[] = {
      {"", NcidJobsFrom::Loopback},
      {"NcidClientJobs=loopback", NcidJobsFrom::Loopback},
      {"NcidClientJobs=ALL", NcidJobsFrom::All},
      {"NcidClientJobs=TRUE", NcidJobsFrom::All},
      {"NcidClientJobs=none", NcidJobsFrom::None},
      {"NcidClientJobs=FALSE", NcidJobsFrom::None},
      {"NcidClientJobs=maybe", NcidJobsFrom::Loopback},
  };
  for (const auto& k : cases) {
    const OutputSettings s = ReadOutputSettings(IniFile::Parse(std::string("[Network]\n") + k.text + "\n"));
    EXPECT_EQ(s.network.ncidJobs, k.from) << k.text;
  }
}

TEST(OutputSettingsTest, ClientServersAreHostsWithTheirPorts) {
  EXPECT_FALSE(ReadOutputSettings(IniFile::Parse("[Client]\nServer=\n")).client.enabled());
  // One list with each form an entry can take. Blanks around entries are trimmed. An IPv6 address
  // needs brackets to carry a port; the bare fd00::8 is taken whole and gets 3333. The empty
  // entry, the port that is no number, the leading dash, the inner blank and the unclosed bracket
  // are each left out without losing the entries around them.
  const OutputSettings s = ReadOutputSettings(
      IniFile::Parse("[Client]\nServer=box.lan, 192.168.1.7:3334,[fd00::7]:4000 ,fd00::8,,bad:port,"
                     "-x,a b,[fd00::9\n"));
  const std::vector<NcidServerAddress> expected = {
      {"box.lan", 3333}, {"192.168.1.7", 3334}, {"fd00::7", 4000}, {"fd00::8", 3333}};
  // Compares the order too: the servers stay in the order of the profile.
  EXPECT_EQ(s.client.servers, expected);
  EXPECT_EQ(ServerText(expected[0]), "box.lan:3333");
  // The brackets come back when an IPv6 address is written, since otherwise its last group could
  // not be told from the port.
  EXPECT_EQ(ServerText(expected[2]), "[fd00::7]:4000");
}

// What Setup writes reads back as itself; the other lines of the profile
// stay; a default (the port for the TLS choice, this host's topic) is written
// empty so that it goes on following the default.
TEST(OutputSettingsTest, SavedSectionsReadBackAndKeepTheRest) {
  TempDir dir;
  // A section before [MQTT], a comment inside it and an old Host value: the first two must survive
  // the save, and the third must be replaced where it stands.
  const std::string before = "[Tolvane]\r\nPaging=0\r\n\r\n[MQTT]\r\n; my broker\r\nHost=old\r\n";
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", before));
  OutputSettings s;
  s.network.ncidServer = true;
  s.network.ncidAddress = "0.0.0.0";
  s.network.ncidPort = 3334;
  s.network.ncidAllow = "192.168.1.0/24, fd00::/8";
  s.mqtt.host = "broker.lan";
  s.mqtt.caFile = "/etc/ssl/ca.pem";
  // This is the default once caFile is set, so it should be saved as an empty value, yet read back
  // as the same number.
  s.mqtt.port = kMqttDefaultTlsPort;
  s.mqtt.user = "tolvane";
  s.mqtt.passwordFile = "/home/me/.mqtt-password";
  s.mqtt.discovery = true;
  s.mqtt.topic = DefaultMqttTopic();
  ASSERT_TRUE(SaveOutputSettings(s, dir.path()).ok);
  // Compares the whole struct, so a field that is saved but not read, or the other way round,
  // fails here.
  EXPECT_EQ(LoadOutputSettings(ReadProfile(dir.path())), s);
  const std::string text = test::ReadFileOrEmpty(dir / "TOLVANE.INI");
  // The start of the file is compared in one piece, which shows both that the old lines are kept
  // and that Host was changed in place, not added a second time.
  EXPECT_EQ(text.rfind("[Tolvane]\r\nPaging=0\r\n\r\n[MQTT]\r\n; my broker\r\nHost=broker.lan\r\n", 0), 0u)
      << text;
  // The line break before Port keeps the search from matching the end of "NcidPort=".
  EXPECT_NE(text.find("\r\nPort=\r\n"), std::string::npos) << "the TLS default port follows the CA file";
  EXPECT_NE(text.find("\r\nTopic=\r\n"), std::string::npos);
  // Another port and topic are kept as given.
  s.mqtt.port = 1884;
  s.mqtt.topic = "house/line1";
  ASSERT_TRUE(SaveOutputSettings(s, dir.path()).ok);
  // The second save works on the file the first one wrote, so the empty Port and Topic must now be
  // replaced by real values.
  EXPECT_EQ(LoadOutputSettings(ReadProfile(dir.path())), s);
}

TEST(PasswordFileTest, ReadsTheFirstLineOfAPrivateFile) {
  TempDir dir;
  const std::string path = dir / "mqtt.pw";
  ASSERT_TRUE(WriteFile(path, "s3cret pass\r\nsecond line\n"));
  // The mode of a new file depends on the umask, so it is set outright before the read.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const PasswordRead r = ReadPasswordFile(path);
  ASSERT_TRUE(r.ok) << r.error;
  // The password ends before the CR LF, and the blank inside it is kept.
  EXPECT_EQ(r.password, "s3cret pass");
}

TEST(PasswordFileTest, RefusesFilesOthersMayReadOrChange) {
  TempDir dir;
  const std::string path = dir / "mqtt.pw";
  ASSERT_TRUE(WriteFile(path, "s3cret\n"));
  // Read or write permission for the group or for others, one at a time, and then the common 0644.
  // Each is enough for a refusal on its own.
  for (const mode_t mode : {0640, 0604, 0620, 0602, 0644}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const PasswordRead r = ReadPasswordFile(path);
    EXPECT_FALSE(r.ok) << std::oct << mode;
    EXPECT_TRUE(r.password.empty());
    // The message may be shown or logged, so it must not quote the file's content; it does have to
    // name the chmod that puts things right.
    EXPECT_EQ(r.error.find("s3cret"), std::string::npos);
    EXPECT_NE(r.error.find("chmod 600"), std::string::npos) << r.error;
  }
}

TEST(PasswordFileTest, RefusesWhatIsNotAPlainFileOfOurs) {
  TempDir dir;
  const std::string target = dir / "real.pw";
  ASSERT_TRUE(WriteFile(target, "s3cret\n"));
  // The target by itself would be accepted, so the refusal below can come from the link alone.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string link = dir / "link.pw";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ReadPasswordFile(link).ok);             // a link could point anywhere
  EXPECT_FALSE(ReadPasswordFile(dir.path()).ok);       // a directory
  EXPECT_FALSE(ReadPasswordFile(dir / "missing").ok);  // nothing there
}

TEST(PasswordFileTest, RefusesAnotherUsersFile) {
  TempDir dir;
  const std::string path = dir / "theirs.pw";
  ASSERT_TRUE(WriteFile(path, "s3cret\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Both ways lead to an existing file that belongs to someone else. The group argument of -1
  // leaves the group as it is, so just the owner changes.
  if (::geteuid() == 0) {
    // Root can give the file away; anyone else tries root's own file.
    ASSERT_EQ(::chown(path.c_str(), 54321, static_cast<gid_t>(-1)), 0);
  } else {
    // Makes sure the file exists, since a missing one would also be refused and the test would
    // then say nothing about ownership.
    ASSERT_EQ(::access("/etc/shadow", F_OK), 0);
  }
  const PasswordRead r = ReadPasswordFile(::geteuid() == 0 ? path : std::string("/etc/shadow"));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.password.empty());
}

}  // namespace
}  // namespace tolvane
