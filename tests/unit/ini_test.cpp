// The profile file reader and writer, and the profile directory.
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile_dir.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::WriteFile;
const auto ReadAll = test::ReadFileOrEmpty;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  test::TempDir tmp_{"tolvane-ini"};
  std::string dir_ = tmp_.path();
};

struct LookupCase {
  std::string text;
  const char* section;
  const char* key;
  const char* expected;  // nullptr: missing
};

// The value the profile functions read for the case, or that they find none.
void ExpectLookup(const LookupCase& c) {
  auto got = IniFile::Parse(c.text).Get(c.section, c.key);
  if (c.expected) {
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.expected) << c.text;
  } else {
    EXPECT_FALSE(got.has_value()) << c.text;
  }
}

TEST(IniParseTest, Lookups) {
  const LookupCase cases[] = {
      {"[Tolvane]\r\nPageWait=5\r\n", "Tolvane", "PageWait", "5"},
      {"[Tolvane]\nPageWait=5\n", "Tolvane", "PageWait", "5"},  // LF line ends
      {"[TOLVANE]\r\npagewait=5\r\n", "tolvane", "PAGEWAIT", "5"},
      {"[Tolvane]\r\n  PageWait \t=  \t 12s  \r\n", "Tolvane", "PageWait", "12s"},
      {"[Tolvane]\r\nPagerPrefix=,,,,\r\n", "Tolvane", "PagerPrefix", ",,,,"},
      {"[Tolvane]\r\nModemSetup=AT#CID=1\r\n", "Tolvane", "ModemSetup", "AT#CID=1"},  // first '='
      {"[Tolvane]\r\nIgnoreNumber#1=123\r\n", "Tolvane", "IgnoreNumber#1", "123"},
      {"[Tolvane]\r\nPaging=\r\n", "Tolvane", "Paging", ""},
      {"[Tolvane]\r\nPageWait=1\r\nPageWait=2\r\n", "Tolvane", "PageWait", "1"},  // first wins
      {"[Tolvane]\r\nA=1\r\n[Tolvane]\r\nA=2\r\n", "Tolvane", "A", "1"},
      {"[Other]\r\nPageWait=9\r\n[Tolvane]\r\n", "Tolvane", "PageWait", nullptr},
      {"[Tolvane]\r\n;PageWait=9\r\n", "Tolvane", "PageWait", nullptr},   // comment
      {"PageWait=9\r\n[Tolvane]\r\n", "Tolvane", "PageWait", nullptr},    // before any section
      {"  [ Tolvane ]  \r\nX=1", "Tolvane", "X", "1"},                    // no final line end
      {std::string("[Tolvane]\r\nX=a\0b\r\n", 18), "Tolvane", "X", "a"},  // C text: NUL ends it
      {"", "Tolvane", "X", nullptr},
  };
  for (const auto& c : cases) ExpectLookup(c);
}

// How the profile functions cut a file into lines and values: LF, CR LF and
// a lone CR end a line; a byte order mark in front is not part of the first
// line; one pair of enclosing quotes comes off a value.
TEST(IniParseTest, LineEndsByteOrderMarkAndQuotes) {
  const LookupCase cases[] = {
      {"[Tolvane]\rPageWait=5\rPaging=FALSE\r", "Tolvane", "PageWait", "5"},  // lone CR
      {"[Tolvane]\rPageWait=5\rPaging=FALSE\r", "Tolvane", "Paging", "FALSE"},
      {"[Ports]\rCOM2=/dev/ttyACM0\r[Tolvane]\rX=1", "Ports", "COM2", "/dev/ttyACM0"},
      {"[Tolvane]\r\n\rX=1\n\r\nY=2\r", "Tolvane", "Y", "2"},                   // all three mixed
      {"[Tolvane]\r\nX=a\rb\r\n", "Tolvane", "X", "a"},                         // a CR inside ends it
      {"[Tolvane]\r\nX=a\rb=c\r\n", "Tolvane", "b", "c"},                       // and starts a line
      {"\xEF\xBB\xBF[Tolvane]\r\nPageWait=5\r\n", "Tolvane", "PageWait", "5"},  // byte order mark
      {"\xEF\xBB\xBFX=1\r\n[Tolvane]\r\n", "Tolvane", "X", nullptr},            // before any section
      {"[Tolvane]\r\n\xEF\xBB\xBFX=1\r\n", "Tolvane", "\xEF\xBB\xBFX", "1"},    // only in front of the file
      {"[Ports]\r\nCOM2=\"/dev/ttyACM0\"\r\n", "Ports", "COM2", "/dev/ttyACM0"},
      {"[Tolvane]\r\nPagerNumber='555'\r\n", "Tolvane", "PagerNumber", "555"},
      {"[Tolvane]\r\nX=  \"  a b  \"  \r\n", "Tolvane", "X", "  a b  "},  // blanks inside stay
      {"[Tolvane]\r\nX=\"\"\r\n", "Tolvane", "X", ""},
      {"[Tolvane]\r\nX=\"'a'\"\r\n", "Tolvane", "X", "'a'"},    // one pair only
      {"[Tolvane]\r\nX=\"a'\r\n", "Tolvane", "X", "\"a'"},      // not a pair
      {"[Tolvane]\r\nX=\"\r\n", "Tolvane", "X", "\""},          // one quote alone
      {"[Tolvane]\r\nX=a\"b\"\r\n", "Tolvane", "X", "a\"b\""},  // not enclosing
      {"[Tolvane]\r\nPagerSuffix=\"#\"  ; pound\r\n", "Tolvane", "PagerSuffix", "\"#\"  ; pound"},
  };
  for (const auto& c : cases) ExpectLookup(c);
}

TEST(IniParseTest, GetOrGivesDefaultOnlyWhenMissing) {
  IniFile f = IniFile::Parse("[Tolvane]\r\nPagerNumber=\r\n");
  EXPECT_EQ(f.GetOr("Tolvane", "PagerNumber", "000-0000"), "");
  EXPECT_EQ(f.GetOr("Tolvane", "PagerSuffix", "#"), "#");
}

struct SetCase {
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST(IniParseTest, SetChangesOnlyItsOwnLine) {
  const SetCase cases[] = {
      // Replaces the first equal key in place, keeping its neighbours and the other sections.
      {"; my notes\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n\r\n[tolvane]\r\nPaging=1\r\npaging=0\r\n", "Tolvane",
       "Paging", "TRUE",
       "; my notes\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n\r\n[tolvane]\r\nPaging=TRUE\r\npaging=0\r\n"},
      // A new key goes behind the section's last entry, before the blank separator.
      {"[Tolvane]\nA=1\n\n[Ports]\nCOM1=x\n", "Tolvane", "B", "2",
       "[Tolvane]\r\nA=1\r\nB=2\r\n\r\n[Ports]\r\nCOM1=x\r\n"},
      // A new section goes at the end, after a blank line.
      {"[Ports]\r\nCOM1=x", "Tolvane", "A", "1", "[Ports]\r\nCOM1=x\r\n\r\n[Tolvane]\r\nA=1\r\n"},
      {"", "Tolvane", "A", "1", "[Tolvane]\r\nA=1\r\n"},
      // A commented-out key is not the key.
      {"[Tolvane]\r\n;A=old\r\n", "Tolvane", "A", "new", "[Tolvane]\r\n;A=old\r\nA=new\r\n"},
      // A value with a line break keeps its first line only: it cannot forge lines.
      {"[Tolvane]\r\n", "Tolvane", "A", "x\r\n[Ports]\r\nCOM2=/dev/evil", "[Tolvane]\r\nA=x\r\n"},
  };
  for (const auto& c : cases) {
    IniFile f = IniFile::Parse(c.before);
    f.Set(c.section, c.key, c.value);
    EXPECT_EQ(f.Text(), c.after) << c.before;
  }
}

// A save keeps one byte order mark where there was one, writes CR LF for
// every line end it read, and writes a value that the reading rules would
// change (blanks at its ends, enclosing quotes) in quotes, so that it reads
// back as it was.
// Sections of plain entries, one a line without '=': read in file order
// without blanks and comments, and added behind the section's last line.
TEST(IniParseTest, LinesOfASectionAndAddingOne) {
  IniFile f = IniFile::Parse(
      "[Block]\r\n 1800* \r\n; not this\r\n\r\nPrivate=TRUE\r\n\r\n[Other]\r\nx\r\n[block]\r\n555\r\n");
  EXPECT_EQ(f.Lines("BLOCK"), (std::vector<std::string>{"1800*", "Private=TRUE", "555"}));
  EXPECT_TRUE(f.Lines("Missing").empty());
  f.AddLine("Block", "5551234567\r\nforged=1");
  EXPECT_EQ(f.Text(),
            "[Block]\r\n 1800* \r\n; not this\r\n\r\nPrivate=TRUE\r\n5551234567\r\n\r\n[Other]\r\nx\r\n"
            "[block]\r\n555\r\n");
  f.AddLine("Names", "one");
  EXPECT_EQ(f.Lines("Names"), std::vector<std::string>{"one"});
  EXPECT_EQ(f.Text().substr(f.Text().size() - 21), "555\r\n\r\n[Names]\r\none\r\n");
}

TEST(IniParseTest, RemovingLinesKeepsEverythingElse) {
  IniFile f =
      IniFile::Parse("[Block]\r\n 555 \r\n; 555\r\n1800*\r\n\r\n[Other]\r\n555\r\n[block]\r\n555\r\n");
  EXPECT_EQ(f.RemoveLines("BLOCK", [](std::string_view line) { return line == "555"; }), 2u);
  EXPECT_EQ(f.Text(), "[Block]\r\n; 555\r\n1800*\r\n\r\n[Other]\r\n555\r\n[block]\r\n");
  EXPECT_EQ(f.RemoveLines("Missing", [](std::string_view) { return true; }), 0u);
}

TEST(IniParseTest, SetWritesWhatReadsBack) {
  const SetCase cases[] = {
      {"\xEF\xBB\xBF[Tolvane]\r\nA=1\r\n", "Tolvane", "A", "2", "\xEF\xBB\xBF[Tolvane]\r\nA=2\r\n"},
      {"\xEF\xBB\xBF", "Tolvane", "A", "1", "\xEF\xBB\xBF[Tolvane]\r\nA=1\r\n"},
      {"[Ports]\rCOM2=/dev/ttyACM0\r[Tolvane]\rA=1\r", "Tolvane", "A", "2",
       "[Ports]\r\nCOM2=/dev/ttyACM0\r\n[Tolvane]\r\nA=2\r\n"},
      {"[Tolvane]\r\nA=x\ry\r\n", "Tolvane", "A", "z", "[Tolvane]\r\nA=z\r\ny\r\n"},
      {"[Tolvane]\r\n", "Tolvane", "A", "'555'", "[Tolvane]\r\nA=\"'555'\"\r\n"},
      {"[Tolvane]\r\n", "Tolvane", "A", "\"x\"", "[Tolvane]\r\nA=\"\"x\"\"\r\n"},
      {"[Tolvane]\r\n", "Tolvane", "A", ",, ", "[Tolvane]\r\nA=\",, \"\r\n"},
      {"[Tolvane]\r\n", "Tolvane", "A", " 9,", "[Tolvane]\r\nA=\" 9,\"\r\n"},
      {"[Tolvane]\r\n", "Tolvane", "A", "a\"b", "[Tolvane]\r\nA=a\"b\r\n"},  // as it is
      {"[Tolvane]\r\n", "Tolvane", "A", "\"", "[Tolvane]\r\nA=\"\r\n"},
  };
  for (const auto& c : cases) {
    IniFile f = IniFile::Parse(c.before);
    f.Set(c.section, c.key, c.value);
    EXPECT_EQ(f.Text(), c.after) << c.before;
    EXPECT_EQ(IniFile::Parse(f.Text()).Get(c.section, c.key), std::optional<std::string>(c.value)) << c.value;
    EXPECT_EQ(IniFile::Parse(f.Text()).Text(), f.Text()) << "a second save changes nothing";
  }
}

TEST(IniParseTest, BinaryTextDoesNotHarm) {
  std::string junk;
  for (int i = 0; i < 200000; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xff));
  IniFile f = IniFile::Parse(junk);
  f.Set("Tolvane", "PageWait", "5");
  IniFile again = IniFile::Parse(f.Text());
  EXPECT_EQ(again.GetOr("Tolvane", "PageWait", "missing"), "5");
}

TEST_F(IniTest, WriteKeepsForeignLinesAndReadsBack) {
  const std::string path = dir_ + "/TOLVANE.INI";
  WriteFile(path, "; kept\n[Ports]\nCOM2=/dev/ttyACM0\n[Tolvane]\nPageWait=5\nOdd line\n");
  Result r = WriteProfileStrings(path, "Tolvane", {{"PageWait", "9"}, {"Paging", "TRUE"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(
      ReadAll(path),
      "; kept\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n[Tolvane]\r\nPageWait=9\r\nOdd line\r\nPaging=TRUE\r\n");
  EXPECT_EQ(GetProfileString(path, "Ports", "COM2", ""), "/dev/ttyACM0");
  EXPECT_EQ(GetProfileString(path, "Tolvane", "Paging", ""), "TRUE");
  EXPECT_EQ(GetProfileString(path, "Tolvane", "Missing", "dflt"), "dflt");
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(IniTest, MissingFileGivesDefaultAndWriteCreatesDirectory) {
  const std::string path = dir_ + "/a/b/TOLVANE.INI";
  EXPECT_EQ(GetProfileString(path, "Tolvane", "X", "dflt"), "dflt");
  EXPECT_FALSE(IniFile::Load(path).has_value());
  ASSERT_TRUE(WriteProfileStrings(path, "Tolvane", {{"X", "1"}}).ok);
  EXPECT_EQ(ReadAll(path), "[Tolvane]\r\nX=1\r\n");
}

// A write that fails half-way (here: the file size limit, which holds for
// root too) leaves the old file as it was and no temporary behind.
TEST_F(IniTest, FailedWriteLeavesOldFileAndNoTemporary) {
  const std::string path = dir_ + "/TOLVANE.INI";
  WriteFile(path, "[Tolvane]\r\nX=old\r\n");
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 64;
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Result r = WriteProfileStrings(path, "Tolvane", {{"X", std::string(200, 'n')}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(std::strerror(EFBIG)), std::string::npos) << r.error;
  EXPECT_EQ(ReadAll(path), "[Tolvane]\r\nX=old\r\n");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

// A profile that exists but cannot be read is not replaced: that would throw
// away every other section in it.
TEST_F(IniTest, UnreadableFileIsNotReplaced) {
  const std::string path = dir_ + "/TOLVANE.INI";
  ASSERT_TRUE(std::filesystem::create_directory(path));  // reading a directory fails, even for root
  WriteFile(path + "/inside", "kept");
  Result r = WriteProfileStrings(path, "Tolvane", {{"X", "1"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
  EXPECT_EQ(ReadAll(path + "/inside"), "kept");
  EXPECT_EQ(GetProfileString(path, "Tolvane", "X", "dflt"), "dflt");
}

TEST_F(IniTest, WriteKeepsFilePermissions) {
  const std::string path = dir_ + "/TOLVANE.INI";
  WriteFile(path, "[Tolvane]\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(WriteProfileStrings(path, "Tolvane", {{"X", "1"}}).ok);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A FIFO under the profile's name has no writer: a blocking open or read
// would wait for good. It reads as no profile and is never replaced.
TEST_F(IniTest, FifoIsNeitherReadNorReplaced) {
  const std::string path = dir_ + "/TOLVANE.INI";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_FALSE(IniFile::Load(path).has_value());
  EXPECT_EQ(GetProfileString(path, "Tolvane", "X", "dflt"), "dflt");
  Result r = WriteProfileStrings(path, "Tolvane", {{"X", "1"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A new profile gets the permissions the user's umask allows.
TEST_F(IniTest, NewFileFollowsTheUmask) {
  const struct {
    mode_t umask;
    unsigned expected;
  } cases[] = {{077, 0600}, {027, 0640}, {002, 0664}};
  for (const auto& c : cases) {
    const std::string path = dir_ + "/TOLVANE-" + std::to_string(c.umask) + ".INI";
    const mode_t old = ::umask(c.umask);
    Result r = WriteProfileStrings(path, "Tolvane", {{"X", "1"}});
    ::umask(old);
    ASSERT_TRUE(r.ok) << r.error;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected) << std::oct << c.umask;
  }
}

// A file being replaced keeps its mode even where the umask would narrow it.
TEST_F(IniTest, ReplacedFileKeepsItsModeWhateverTheUmask) {
  const std::string path = dir_ + "/TOLVANE.INI";
  WriteFile(path, "[Tolvane]\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const mode_t old = ::umask(077);
  Result r = WriteProfileStrings(path, "Tolvane", {{"X", "1"}});
  ::umask(old);
  ASSERT_TRUE(r.ok) << r.error;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

// A profile kept elsewhere behind a link: the file it points to is updated,
// other lines and all, and the link stays a link.
TEST_F(IniTest, WriteThroughSymlinkUpdatesTheLinkedFile) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/real"));
  const std::string real = dir_ + "/real/profile.ini";
  const std::string link = dir_ + "/TOLVANE.INI";
  WriteFile(real, "[Ports]\r\nCOM2=/dev/ttyACM0\r\n[Tolvane]\r\nX=old\r\n");
  ASSERT_EQ(::symlink("real/profile.ini", link.c_str()), 0);
  Result r = WriteProfileStrings(link, "Tolvane", {{"X", "new"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(real), "[Ports]\r\nCOM2=/dev/ttyACM0\r\n[Tolvane]\r\nX=new\r\n");
  EXPECT_EQ(GetProfileString(link, "Tolvane", "X", ""), "new");
  // No temporary is left beside the link or beside the file.
  int entries = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 3);
}

// A dangling link names no file to update: the write fails and the link is
// left for the user to mend.
// A temporary left by a save that was killed before its rename is removed
// by the next save; one of a save still running in a live program, a link
// under such a name and any other name stay.
TEST_F(IniTest, ASaveRemovesTheTemporariesOfKilledSaves) {
  const std::string path = dir_ + "/TOLVANE.INI";
  WriteFile(path, "[Tolvane]\r\nPageWait=5\r\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(getppid());
  const std::string stale = path + "." + dead + ".0123456789ab";
  const std::string staleOfOurs = path + "." + std::to_string(getpid()) + ".ba9876543210";
  const std::string running = path + "." + alive + ".0123456789ab";
  const std::string linked = path + "." + dead + ".fedcba987654";
  const std::string other = path + "." + dead + ".bak";
  for (const std::string& f : {stale, staleOfOurs, running, other}) WriteFile(f, "[Tolvane]\r\nPageW");
  ASSERT_EQ(symlink(path.c_str(), linked.c_str()), 0);

  ASSERT_TRUE(WriteProfileStrings(path, "Tolvane", {{"PageWait", "9"}}).ok);
  struct stat st;
  EXPECT_NE(lstat(stale.c_str(), &st), 0);
  EXPECT_NE(lstat(staleOfOurs.c_str(), &st), 0);
  EXPECT_EQ(lstat(running.c_str(), &st), 0);
  EXPECT_EQ(lstat(linked.c_str(), &st), 0);
  EXPECT_EQ(lstat(other.c_str(), &st), 0);
  EXPECT_EQ(ReadAll(path), "[Tolvane]\r\nPageWait=9\r\n");
}

TEST_F(IniTest, WriteThroughDanglingSymlinkFails) {
  const std::string link = dir_ + "/TOLVANE.INI";
  ASSERT_EQ(::symlink("gone/profile.ini", link.c_str()), 0);
  Result r = WriteProfileStrings(link, "Tolvane", {{"X", "1"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(link), std::string::npos) << r.error;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

class IniProfileDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_CONFIG_HOME", xdg_);
    Save("HOME", home_);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", xdg_);
    Restore("HOME", home_);
  }
  static void Save(const char* name, std::optional<std::string>& slot) {
    const char* v = ::getenv(name);
    if (v) slot = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> xdg_, home_;
};

TEST_F(IniProfileDirTest, FollowsXdgConfigHomeThenHome) {
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(ProfileDirectory(), "/cfg/tolvane");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(ProfileDirectory(), "/home/someone/.config/tolvane");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ProfileDirectory(), "/home/someone/.config/tolvane");
}

// A relative XDG_CONFIG_HOME is not a base directory; it is passed over.
TEST_F(IniProfileDirTest, RelativeXdgConfigHomeIsIgnored) {
  ::setenv("HOME", "/home/someone", 1);
  for (const char* relative : {"cfg", "./cfg", "~/cfg", " /cfg"}) {
    ::setenv("XDG_CONFIG_HOME", relative, 1);
    EXPECT_EQ(ProfileDirectory(), "/home/someone/.config/tolvane") << relative;
  }
  ::setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  EXPECT_EQ(ProfileDirectory(), "/cfg/tolvane");
}

TEST_F(IniTest, EnsureDirectoryMakesParentsAndRefusesAFile) {
  EXPECT_TRUE(EnsureDirectory(dir_ + "/x/y/z"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/x/y/z"));
  EXPECT_TRUE(EnsureDirectory(dir_ + "/x/y/z"));
  WriteFile(dir_ + "/f", "");
  EXPECT_FALSE(EnsureDirectory(dir_ + "/f"));
  EXPECT_FALSE(EnsureDirectory(dir_ + "/f/sub"));
}

}  // namespace
}  // namespace tolvane
