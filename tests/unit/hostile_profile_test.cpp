// Profile files nobody should have to read, and disks that refuse to write.
// Loading must survive any bytes (the capacities cut what is too long) and a
// save must keep every line that is not one of our own keys; a save or an
// append that the disk refuses must say so and leave the old file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "calllog/call_log.h"
#include "cycle/call_cycle.h"
#include "platform/ini.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "settings/ports.h"
#include "settings/settings.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/random_bytes.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

const auto ReadFile = test::ReadFileOrEmpty;

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The non-blank lines of a text, without their line ends (LF, CR LF or a
// lone CR): a save writes CR LF, and may add blank lines around a section it
// adds.
std::vector<std::string> NonBlankLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Whether the reader takes line `at` of lines as one of our sixteen keys in
// section [Tolvane]: alone under a [Tolvane] header it names one of our keys,
// and a probe key put right after it (with everything before it) is found in
// [Tolvane]. The reader is the judge, so the writer is held to what the
// reader makes of the file, without a second parser here.
bool ReaderTakesAsOurs(const std::vector<std::string>& lines, std::size_t at) {
  const auto alone = IniFile::Parse(std::string("[") + kProfileSection + "]\r\n" + lines[at] + "\r\n")
                         .Entries(kProfileSection);
  if (alone.size() != 1) return false;
  const std::string& key = alone[0].first;
  if (std::none_of(SettingsTable().begin(), SettingsTable().end(),
                   [&](const SettingItem& item) { return EqualsIgnoreCase(key, item.key); }))
    return false;
  std::string upTo;
  for (std::size_t i = 0; i <= at; ++i) upTo += lines[i] + "\r\n";
  return IniFile::Parse(upTo + "tolvaneProbe=1\r\n").Get(kProfileSection, "tolvaneProbe").has_value();
}

// A save of saved over the text before gave the text after; it may only have
// replaced lines the reader takes as our keys in [Tolvane], and added our
// keys' lines and the section's header. Every other line stays, in order.
void ExpectOnlyOurLinesChanged(const std::string& before, const std::string& after, const Settings& saved) {
  std::vector<std::string> written = {std::string("[") + kProfileSection + "]"};
  for (int i = 1; i <= kSettingCount; ++i) {
    written.push_back(SettingsTable()[i - 1].key + std::string("=") + SettingAsText(saved, i));
  }
  auto isWritten = [&](const std::string& line) {
    return std::find(written.begin(), written.end(), line) != written.end();
  };
  const std::vector<std::string> old = NonBlankLines(before);
  const std::vector<std::string> now = NonBlankLines(after);
  std::size_t i = 0, j = 0;
  int replaced = 0;
  while (i < old.size() || j < now.size()) {
    if (i < old.size() && j < now.size() && old[i] == now[j]) {
      ++i;
      ++j;
    } else if (j < now.size() && isWritten(now[j])) {
      ++j;
    } else if (i < old.size() && ReaderTakesAsOurs(old, i)) {
      ++i;
      ++replaced;
    } else {
      ADD_FAILURE() << "a line outside our keys changed: "
                    << (i < old.size() ? "\"" + old[i].substr(0, 80) + "\" is gone" : "")
                    << (j < now.size() ? " \"" + now[j].substr(0, 80) + "\" came" : "");
      return;
    }
  }
  EXPECT_LE(replaced, kSettingCount);
}

// Low 16 bits of a long run of decimal digits, worked out digit by digit.
int16_t Low16OfDigits(const std::string& digits) {
  uint16_t v = 0;
  for (char c : digits) v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(c - '0'));
  return static_cast<int16_t>(v);
}

Settings Defaults() {
  Settings s;
  SetStartValues(s);
  return s;
}

void ExpectSameSettings(const Settings& a, const Settings& b) {
  for (int i = 1; i <= kSettingCount; ++i) {
    EXPECT_EQ(SettingAsText(a, i), SettingAsText(b, i)) << SettingsTable()[i - 1].key;
  }
}

class HostileProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // A test may have taken the write permission; the directory goes after.
  void TearDown() override { chmod(dir_.c_str(), 0700); }
  std::string Profile() const { return ProfilePath(dir_); }

  test::TempDir tmp_{"tolvane-hostile"};
  std::string dir_ = tmp_.path();
};

struct HostileFile {
  const char* name;
  std::function<std::string()> content;
  std::function<void(const Settings&)> expect;
};

const std::string kOurs = "[Tolvane]\r\n";

TEST_F(HostileProfileTest, LoadsWithoutHarmAndSaveKeepsEveryOtherLine) {
  const std::string longNumber(5000, '5');
  const std::string ones(3000, '1');
  const std::vector<HostileFile> files = {
      {"binary, NULs included", [] { return test::RandomBytes(64 * 1024, true, 1); },
       [](const Settings& s) { ExpectSameSettings(s, Defaults()); }},
      {"binary, then our section",
       [] {
         return test::RandomBytes(64 * 1024, true, 2) + "\r\n" + kOurs +
                "PageWait=12\r\nPagerNumber=555-0100\r\n";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.PageWait, 12);
         EXPECT_EQ(s.PagerNumber, "555-0100");
       }},
      {"no [Tolvane] section",
       [] {
         return std::string("[Ports]\r\nCOM2=/dev/ttyACM0\r\n\r\n[Other]\r\nPageWait=99\r\nPaging=FALSE");
       },
       [](const Settings& s) { ExpectSameSettings(s, Defaults()); }},
      {"duplicate keys, the first wins",
       [] { return kOurs + "PageWait=11\r\nPAGEWAIT=22\r\nPagerNumber=first\r\npagernumber=second\r\n"; },
       [](const Settings& s) {
         EXPECT_EQ(s.PageWait, 11);
         EXPECT_EQ(s.PagerNumber, "first");
       }},
      {"lines without '='",
       [] {
         return "[Other]\nno equals here\n" + kOurs +
                "just some words\r\nPagerNumber "
                "555\r\n\r\n;PageWait=3\r\nPageWait=9\r\nPagerNumber=555-1234\r\n";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.PageWait, 9);
         EXPECT_EQ(s.PagerNumber, "555-1234");
       }},
      {"values of thousands of characters",
       [&] {
         return kOurs + "PagerNumber=" + longNumber + "\r\nModemSetup=" + std::string(3000, 'A') +
                "\r\nSharedEXEFileName=" + std::string(5000, 'x') + "\r\nIgnoreNumber#1=   " + longNumber +
                "\r\nPageWait=" + std::string(99, '0') + "12\r\nPageCharWait=" + ones + "\r\n";
       },
       [&](const Settings& s) {
         EXPECT_EQ(s.PagerNumber, std::string(19, '5'));
         EXPECT_EQ(s.ModemSetup, std::string(49, 'A'));
         EXPECT_EQ(s.SharedEXEFileName, std::string(99, 'x'));
         EXPECT_EQ(s.IgnoreNumber1, std::string(19, '5'));
         EXPECT_EQ(s.PageWait, 0) << "the digits past 99 characters are never read";
         EXPECT_EQ(s.PageCharWait, Low16OfDigits(std::string(99, '1')));
       }},
      {"large: 900 kB of another section, then ours with a 100 kB value",
       [] {
         std::string text = "[Other]\r\n";
         for (int i = 0; text.size() < 900u * 1024; ++i) {
           text += "key" + std::to_string(i) + "=" + std::string(60, 'v') + "\r\n";
         }
         return text + kOurs + "PageWait=7\r\nSharedEXEFileName=" + std::string(100 * 1024, 'y') + "\r\n";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.PageWait, 7);
         EXPECT_EQ(s.SharedEXEFileName, std::string(99, 'y'));
       }},
  };

  for (const HostileFile& f : files) {
    SCOPED_TRACE(f.name);
    const std::string before = f.content();
    WriteFile(Profile(), before);

    Settings s;
    SetStartValues(s);
    ASSERT_TRUE(LoadSettings(s, dir_));
    f.expect(s);
    for (int i = 0; i < kSettingCount; ++i) {
      const SettingItem& item = SettingsTable()[i];
      if (item.kind != SettingKind::Text) continue;
      EXPECT_LE(SettingAsText(s, i + 1).size(), std::min(item.capacity, kSettingReadCapacity) - 1)
          << item.key;
    }

    s.PageWait = 42;
    s.PagerNumber = "555-4242";
    Result saved = SaveSettings(s, dir_);
    ASSERT_TRUE(saved.ok) << saved.error;
    const std::string after = ReadFile(Profile());
    ExpectOnlyOurLinesChanged(before, after, s);
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{kProfileFileName});

    Settings reloaded;
    SetStartValues(reloaded);
    ASSERT_TRUE(LoadSettings(reloaded, dir_));
    ExpectSameSettings(reloaded, s);
  }
}

// A profile directory that cannot be written. Root is not stopped by file
// modes, so that case runs for other users only; a directory path that leads
// through a regular file fails for everybody.
TEST_F(HostileProfileTest, SaveToReadOnlyDirectoryFailsAndKeepsTheOldProfile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  const std::string old = "[Other]\r\nx=1\r\n[Tolvane]\r\nPageWait=5\r\n";
  WriteFile(Profile(), old);
  ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);

  Settings s = Defaults();
  s.PageWait = 42;
  Result saved = SaveSettings(s, dir_);
  EXPECT_FALSE(saved.ok);
  EXPECT_FALSE(saved.error.empty());
  EXPECT_EQ(ReadFile(Profile()), old);
  EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{kProfileFileName});
  Result logged = AppendCallLog(dir_, "Call: 03/21  02:05 pm  (123) 456-7890  ");
  EXPECT_FALSE(logged.ok);
  EXPECT_FALSE(logged.error.empty());
}

TEST_F(HostileProfileTest, ProfileDirectoryUnderARegularFileFails) {
  WriteFile(dir_ + "/plain", "not a directory\n");
  const std::string profileDir = dir_ + "/plain/tolvane";

  Settings s = Defaults();
  EXPECT_FALSE(LoadSettings(s, profileDir));
  ExpectSameSettings(s, Defaults());
  Result saved = SaveSettings(s, profileDir);
  EXPECT_FALSE(saved.ok);
  EXPECT_FALSE(saved.error.empty());
  Result logged = AppendCallLog(profileDir, "Call: 03/21  02:05 pm  (123) 456-7890  ");
  EXPECT_FALSE(logged.ok);
  EXPECT_FALSE(logged.error.empty());
  EXPECT_EQ(ReadFile(dir_ + "/plain"), "not a directory\n");
}

TEST_F(HostileProfileTest, MissingProfileDirectoryIsCreated) {
  const std::string profileDir = dir_ + "/config/deeper/tolvane";
  Settings s = Defaults();
  s.PageWait = 61;
  Result saved = SaveSettings(s, profileDir);
  ASSERT_TRUE(saved.ok) << saved.error;
  Settings reloaded = Defaults();
  EXPECT_TRUE(LoadSettings(reloaded, profileDir));
  EXPECT_EQ(reloaded.PageWait, 61);

  fs::remove_all(dir_ + "/config");
  ASSERT_TRUE(AppendCallLog(profileDir, "Call: 03/21").ok);
  EXPECT_EQ(test::ReadCallLogOf(profileDir), std::optional<std::string>("Call: 03/21\r\n"));
}

// Runs body in a child process whose files may not grow past limit bytes.
// SIGXFSZ is ignored there, so a write past the limit fails with EFBIG as on
// a full disk instead of killing the process. Returns the child's exit code.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Exit codes of the children below.
constexpr int kFailedAndSaidWhy = 0;
constexpr int kClaimedSuccess = 1;
constexpr int kFailedSilently = 2;

TEST_F(HostileProfileTest, SaveThatHitsTheFileSizeLimitKeepsTheOldProfile) {
  std::string old = "[Other]\r\n";
  while (old.size() < 8192) old += "line" + std::to_string(old.size()) + "=some value\r\n";
  old += "[Tolvane]\r\nPageWait=5\r\n";
  WriteFile(Profile(), old);

  int code = WithFileSizeLimit(4096, [&] {
    Settings s = Defaults();
    s.PageWait = 42;
    Result r = SaveSettings(s, dir_);
    return r.ok ? kClaimedSuccess : (r.error.empty() ? kFailedSilently : kFailedAndSaidWhy);
  });
  EXPECT_EQ(code, kFailedAndSaidWhy);
  EXPECT_EQ(ReadFile(Profile()), old);
  EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{kProfileFileName}) << "a temporary file was left";
}

TEST_F(HostileProfileTest, AppendThatHitsTheFileSizeLimitFailsAndLeavesNoHalfLine) {
  const std::string line = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  const std::string old = line + "\r\n" + line + "\r\n";
  // At the limit nothing more fits; ten bytes past it, only part of a line.
  for (rlim_t room : {rlim_t{0}, rlim_t{10}}) {
    SCOPED_TRACE(room);
    WriteFile(CallLogPath(dir_), old);
    int code = WithFileSizeLimit(old.size() + room, [&] {
      Result r = AppendCallLog(dir_, line);
      return r.ok ? kClaimedSuccess : (r.error.empty() ? kFailedSilently : kFailedAndSaidWhy);
    });
    EXPECT_EQ(code, kFailedAndSaidWhy);
    EXPECT_EQ(test::ReadCallLogOf(dir_), std::optional<std::string>(old));
  }
}

// A profile over 1 MB is not read (the settings are the defaults, [Ports]
// is empty) and never rewritten; one of exactly 1 MB still is read, and its
// save, which would add the missing keys and grow past 1 MB, is refused.
TEST_F(HostileProfileTest, AProfileOverAMegabyteIsNeitherReadNorRewritten) {
  auto padded = [](std::size_t size) {
    std::string text = "[Tolvane]\r\nPageWait=7\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n[Other]\r\n";
    while (text.size() + 64 < size)
      text += "key" + std::to_string(text.size()) + "=" + std::string(40, 'v') + "\r\n";
    text += ";" + std::string(size - text.size() - 3, 'c') + "\r\n";
    return text;
  };
  struct Case {
    const char* name;
    std::size_t size;
    bool sparse;  // a hole of that size instead of text
    bool read;
  };
  const std::vector<Case> cases = {
      {"exactly 1 MB, the save would grow it", kIniSizeLimit, false, true},
      {"one byte more", kIniSizeLimit + 1, false, false},
      {"100 MB, a hole", 100u << 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sparse) {
      WriteFile(Profile(), "[Tolvane]\r\nPageWait=7\r\n");
      ASSERT_EQ(truncate(Profile().c_str(), static_cast<off_t>(c.size)), 0);
    } else {
      WriteFile(Profile(), padded(c.size));
    }
    struct stat before {};
    ASSERT_EQ(stat(Profile().c_str(), &before), 0);
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), c.size);
    const std::string oldText = c.sparse ? std::string() : ReadFile(Profile());

    const tolvane::Profile profile = ReadProfile(dir_);
    EXPECT_TRUE(profile.exists);
    EXPECT_EQ(profile.tooLarge, !c.read);
    Settings s = Defaults();
    EXPECT_TRUE(LoadSettings(s, profile));
    EXPECT_EQ(s.PageWait, c.read ? 7 : 5);
    EXPECT_EQ(LoadPortMap(profile).devices.size(), c.read && !c.sparse ? 1u : 0u);

    s.PageWait = 42;
    Result saved = SaveSettings(s, dir_);
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find("larger than 1 MB"), std::string::npos) << saved.error;
    struct stat after {};
    ASSERT_EQ(stat(Profile().c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (!c.sparse) {
      EXPECT_EQ(ReadFile(Profile()), oldText);
    }
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{kProfileFileName});
  }
}

// The limit holds for what a save writes: LF line ends come back as CR LF,
// so a 700 kB profile with LF ends would be saved past 1 MB and refused at
// the next start. Such a save is refused and leaves everything as it was; a
// smaller one is saved and read back.
TEST_F(HostileProfileTest, ASaveThatWouldGrowPastTheLimitIsRefusedAndWritesNothing) {
  struct Case {
    const char* name;
    std::size_t lines;  // of a ';' and an LF
    bool saves;
  };
  const Case cases[] = {
      {"700 kB with LF ends", 700 * 1024 / 2, false},
      {"400 kB with LF ends", 400 * 1024 / 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "[Tolvane]\nPageWait=7\n[Other]\n";
    for (std::size_t i = 0; i < c.lines; ++i) text += ";\n";
    WriteFile(Profile(), text);
    Settings s = Defaults();
    ASSERT_TRUE(LoadSettings(s, ReadProfile(dir_)));
    ASSERT_EQ(s.PageWait, 7);
    s.PageWait = 42;
    Result saved = SaveSettings(s, dir_);
    EXPECT_EQ(saved.ok, c.saves) << saved.error;
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{kProfileFileName});
    const tolvane::Profile after = ReadProfile(dir_);
    EXPECT_FALSE(after.tooLarge);
    Settings again = Defaults();
    LoadSettings(again, after);
    if (c.saves) {
      EXPECT_EQ(again.PageWait, 42);
      continue;
    }
    EXPECT_NE(saved.error.find("larger than 1 MB"), std::string::npos) << saved.error;
    EXPECT_NE(saved.error.find(Profile()), std::string::npos) << saved.error;
    EXPECT_TRUE(ReadFile(Profile()) == text);  // no diff of a megabyte on failure
    EXPECT_EQ(again.PageWait, 7);
  }
}

// At start-up a profile too large to read is said in a box; the program then
// runs on the defaults with the Caller ID port open, as for a profile that
// is there, and the file stays as it was.
TEST_F(HostileProfileTest, StartUpWithATooLargeProfileSaysSoAndRunsOnTheDefaults) {
  WriteFile(Profile(), "[Tolvane]\r\nCallerIDPort=5\r\nPageWait=7\r\n");
  ASSERT_EQ(truncate(Profile().c_str(), static_cast<off_t>(kIniSizeLimit + 1)), 0);
  test::FakeRig rig;
  rig.app.profileDir = dir_;
  EXPECT_TRUE(StartUp(rig.app));

  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, ProfileTooLargeText(dir_));
  EXPECT_NE(rig.screen.boxes[0].text.find(Profile()), std::string::npos);
  EXPECT_NE(rig.screen.boxes[0].text.find("larger than 1 MB"), std::string::npos);
  EXPECT_EQ(rig.screen.boxes[0].caption, "Error!");
  EXPECT_EQ(rig.app.settings.PageWait, 5);
  EXPECT_TRUE(rig.app.ports.devices.empty());
  EXPECT_TRUE(rig.screen.commands.empty()) << "no first-start Setup";
  ASSERT_EQ(rig.comm.Opens().size(), 1u);
  EXPECT_EQ(rig.comm.Opens()[0].second, "COM2");
  struct stat after {};
  ASSERT_EQ(stat(Profile().c_str(), &after), 0);
  EXPECT_EQ(static_cast<std::size_t>(after.st_size), kIniSizeLimit + 1);
}

// A save through a link, or over a file of another user, keeps the file's
// owner, group and mode, and the link stays a link.
TEST_F(HostileProfileTest, ASaveKeepsTheOwnerAndModeOfTheFileItWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const uid_t uid = 12345;
  const gid_t gid = 23456;
  for (bool throughLink : {true, false}) {
    SCOPED_TRACE(throughLink ? "through a link" : "a file of another user");
    const std::string elsewhere = dir_ + "/elsewhere";
    fs::create_directories(elsewhere);
    const std::string target = throughLink ? elsewhere + "/real.ini" : Profile();
    WriteFile(target, "[Other]\r\nx=1\r\n");
    ASSERT_EQ(chown(target.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    if (throughLink) {
      ASSERT_EQ(symlink(target.c_str(), Profile().c_str()), 0);
    }

    Settings s = Defaults();
    s.PageWait = 42;
    Result saved = SaveSettings(s, dir_);
    ASSERT_TRUE(saved.ok) << saved.error;

    struct stat st {};
    ASSERT_EQ(lstat(Profile().c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), throughLink);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const std::string text = ReadFile(target);
    EXPECT_EQ(text.rfind("[Other]\r\nx=1\r\n", 0), 0u);
    EXPECT_NE(text.find("PageWait=42\r\n"), std::string::npos);
    fs::remove(Profile());
    fs::remove_all(elsewhere);
  }
}

// A user who may write another user's profile (a shared, group-writable
// one) but not give a file away: the save writes the file in place instead of
// replacing it with one of the user's own.
TEST_F(HostileProfileTest, AFileThatCannotBeGivenBackIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "the files of two users are made by root";
  const std::string shared = dir_ + "/shared";
  fs::create_directories(shared);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string profile = ProfilePath(shared);
  WriteFile(profile, "[Other]\r\nx=1\r\n[Tolvane]\r\nPageWait=5\r\n");
  ASSERT_EQ(chown(profile.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(profile.c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(stat(profile.c_str(), &before), 0);

  // The save runs as another unprivileged user.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(23456) != 0 || setuid(23456) != 0) _exit(100);
    Settings s = Defaults();
    s.PageWait = 42;
    const Result r = SaveSettings(s, shared);
    if (!r.ok) std::fprintf(stderr, "%s\n", r.error.c_str());
    _exit(r.ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  struct stat after {};
  ASSERT_EQ(stat(profile.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 12345u);
  EXPECT_EQ(after.st_gid, 12345u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  const std::string text = ReadFile(profile);
  EXPECT_EQ(text.rfind("[Other]\r\nx=1\r\n[Tolvane]\r\n", 0), 0u);
  EXPECT_NE(text.find("PageWait=42\r\n"), std::string::npos);
  EXPECT_EQ(text.find("PageWait=5"), std::string::npos);
  EXPECT_EQ(DirEntries(shared), std::vector<std::string>{kProfileFileName});
}

// A file with text but no section header at all is some other file (a
// link to a password list, say): a save refuses to touch it and says why.
// Empty, blank and comment-only files are profiles still to be written.
TEST_F(HostileProfileTest, ASaveRefusesAFileWithoutAnySection) {
  struct Case {
    const char* name;
    std::string text;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"a password list", "root:x:0:0:root:/root:/bin/bash\nuser:x:1000:1000::/home/user:/bin/sh\n", false},
      {"one word", "hello", false},
      {"keys without a section", "PageWait=9\r\nPaging=TRUE\r\n", false},
      {"a bracket that opens no section", "[not closed\r\nx=1\r\n", false},
      {"empty", "", true},
      {"blank lines", "\r\n  \r\n\t\n", true},
      {"comments only", "; my settings\r\n;PageWait=3\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_ + "/other-file";
    WriteFile(target, c.text);
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    fs::remove(Profile());
    ASSERT_EQ(symlink(target.c_str(), Profile().c_str()), 0);

    Settings s = Defaults();
    Result saved = SaveSettings(s, dir_);
    EXPECT_EQ(saved.ok, c.saved) << saved.error;
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (c.saved) {
      EXPECT_NE(ReadFile(target).find("[Tolvane]\r\n"), std::string::npos);
    } else {
      EXPECT_NE(saved.error.find("not a profile"), std::string::npos) << saved.error;
      EXPECT_NE(saved.error.find(Profile()), std::string::npos) << saved.error;
      EXPECT_EQ(ReadFile(target), c.text);
    }
    EXPECT_EQ(DirEntries(dir_), (std::vector<std::string>{kProfileFileName, "other-file"}));
  }
}

// The user's own profile in a directory the user may not write: no
// replacement can be made, and the file is not rewritten in place either (a
// read-only directory keeps its profile as it is).
TEST_F(HostileProfileTest, AReadOnlyDirectoryKeepsItsProfileEvenWhenTheFileIsWritable) {
  if (geteuid() != 0) GTEST_SKIP() << "root makes the directory of one user and the file of another";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string old = "[Other]\r\nx=1\r\n[Tolvane]\r\nPageWait=5\r\n";
  WriteFile(Profile(), old);
  ASSERT_EQ(chown(Profile().c_str(), 23456, 23456), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(23456) != 0 || setuid(23456) != 0) _exit(100);
    Settings s = Defaults();
    s.PageWait = 42;
    const Result r = SaveSettings(s, dir_);
    _exit(r.ok ? kClaimedSuccess : (r.error.empty() ? kFailedSilently : kFailedAndSaidWhy));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFailedAndSaidWhy);
  EXPECT_EQ(ReadFile(Profile()), old);
  EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{kProfileFileName});
}

}  // namespace
}  // namespace tolvane
