// Child processes for real: the OnCall program's start, environment,
// session and end on a poll loop, against stand-in scripts of this test's
// own (unique names, in a temporary directory); and who holds a device.
#include "platform/child_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/call_events.h"
#include "outputs/call_hook.h"
#include "platform/poll_loop.h"
#include "platform/port_holder.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::ReadFileOrEmpty;
using test::TempDir;
using test::WriteFile;

// An upper bound, not a delay: a wait ends as soon as its condition holds, so only a failing test
// takes this long.
constexpr int kPatienceMs = 20000;

class ChildProcessesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no script is written under an empty
  // path.
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

  // An executable script named name-<pid> in the directory; its path.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir / (name + "-" + std::to_string(getpid()));
    EXPECT_TRUE(WriteFile(path, "#!/bin/sh\n" + body));
    // The owner's execute bit, together with the #! line, lets the script be started directly as a
    // program.
    chmod(path.c_str(), 0700);
    return path;
  }

  // False means the wait ran out, so callers assert on it before they dereference what the exit
  // callback fills in.
  bool Await(const std::function<bool()>& cond) { return loop.RunUntil(cond, kPatienceMs); }

  TempDir dir{"tolvane-children"};
  PollLoop loop;
  // Declared after loop because it holds on to it: members are destroyed in reverse order, so the
  // loop outlives its user.
  PosixChildProcesses children{loop};
};

TEST_F(ChildProcessesTest, TheProgramGetsItsWordsAndEnvironmentAndItsEndIsTold) {
  const std::string out = dir / "out";
  // The shell's printf reuses its format for each argument, so the bars show where one word ends
  // and the next begins. "two words" must stay one word and $HOME;x must arrive unexpanded, giving
  // "two words|$HOME;x|" before the name is appended.
  const std::string script = Script("tolvane-hook-args",
                                    "printf '%s|' \"$@\" > \"$OUT\"\n"
                                    "printf '%s' \"$TOLVANE_NAME\" >> \"$OUT\"\n"
                                    "exit 7\n");
  std::optional<ChildExit> end;
  ChildStart start = children.Start({script, "two words", "$HOME;x"}, {"OUT=" + out, "TOLVANE_NAME=JOHN DOE"},
                                    [&](const ChildExit& e) { end = e; });
  ASSERT_GT(start.pid, 0) << std::strerror(start.error);
  ASSERT_TRUE(Await([&] { return end.has_value(); }));
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 7);
  EXPECT_EQ(ReadFileOrEmpty(out), "two words|$HOME;x|JOHN DOE");
  // Reaped: no zombie is left behind.
  EXPECT_EQ(waitpid(start.pid, nullptr, WNOHANG), -1);
}

TEST_F(ChildProcessesTest, ItRunsInASessionOfItsOwnWithNoneOfOurDescriptors) {
  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  // Descriptors 0 to 2 are the standard streams, which a child has anyway; only a higher one can
  // show a leak.
  ASSERT_GE(leaked, 3);
  const std::string out = dir / "out";
  // Field 6 of /proc/PID/stat is the session id. Cutting at spaces works because the script's
  // name, which is field 2, has none. The final read shows what stdin gives: at end of file it
  // returns at once with an empty line, where an inherited terminal would keep it waiting.
  const std::string script = Script("tolvane-hook-session",
                                    "cut -d' ' -f6 /proc/$$/stat > \"$OUT\"\n"
                                    "if [ -e /proc/$$/fd/" +
                                        std::to_string(leaked) +
                                        " ]; then echo leaked >> \"$OUT\"; fi\n"
                                        "read line; echo \"stdin:$line\" >> \"$OUT\"\n");
  std::optional<ChildExit> end;
  ChildStart start = children.Start({script}, {"OUT=" + out}, [&](const ChildExit& e) { end = e; });
  // Closed only after the start, so the descriptor was open here at the moment the child could
  // have inherited it.
  close(leaked);
  ASSERT_GT(start.pid, 0);
  ASSERT_TRUE(Await([&] { return end.has_value(); }));
  // A session id equal to the child's own pid makes it the session leader. For pid 4321 the whole
  // file is "4321", then "stdin:", with no "leaked" between them.
  EXPECT_EQ(ReadFileOrEmpty(out), std::to_string(start.pid) + "\nstdin:\n");
}

TEST_F(ChildProcessesTest, AProgramThatIsMissingOrNotExecutableDoesNotStart) {
  const std::string plain = dir / "tolvane-hook-plain";
  ASSERT_TRUE(WriteFile(plain, "#!/bin/sh\n"));
  chmod(plain.c_str(), 0600);
  struct Case {
    std::string word;
    int error;
  };
  // In order: a path with no file, a bare word to be searched for, a file without execute
  // permission, and an empty word.
  const Case cases[] = {
      {dir / "tolvane-hook-missing", ENOENT},
      {"tolvane-hook-not-on-any-path-" + std::to_string(getpid()), ENOENT},
      {plain, EACCES},
      {"", ENOENT},
  };
  bool called = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ChildStart start = children.Start({c.word}, {}, [&](const ChildExit&) { called = true; });
    EXPECT_EQ(start.pid, 0);
    EXPECT_EQ(start.error, c.error);
  }
  // One turn of the loop gives a wrongly queued exit callback the chance to run before the check
  // that none did.
  loop.RunOnce(0);
  EXPECT_FALSE(called);
}

TEST_F(ChildProcessesTest, ASignalReachesTheProgramAndWhatItStarted) {
  const std::string pidFile = dir / "inner";
  // The script waits on a program of its own, as a shell script that runs
  // curl does; ending the script alone would leave that one behind.
  const std::string inner = Script("tolvane-hook-inner", "exec sleep 60\n");
  // $! is the pid of the background program. Because that script uses exec, the same pid goes on
  // to be the sleep itself; wait keeps the outer script alive until the signal.
  const std::string script = Script("tolvane-hook-outer", "\"$INNER\" &\necho $! > \"$PIDS\"\nwait\n");
  std::optional<ChildExit> end;
  ChildStart start =
      children.Start({script}, {"INNER=" + inner, "PIDS=" + pidFile}, [&](const ChildExit& e) { end = e; });
  ASSERT_GT(start.pid, 0);
  // The redirection creates the file before echo writes to it, so the newline, not the file's
  // existence, shows that the pid is complete.
  ASSERT_TRUE(Await([&] { return ReadFileOrEmpty(pidFile).find('\n') != std::string::npos; }));
  const pid_t innerPid = std::stoi(ReadFileOrEmpty(pidFile));
  children.Signal(start.pid, SIGTERM);
  ASSERT_TRUE(Await([&] { return end.has_value(); }));
  EXPECT_FALSE(end->exited);
  EXPECT_EQ(end->signal, SIGTERM);
  // The inner program went too (it is init's child now, so only its /proc entry tells).
  EXPECT_TRUE(Await([&] {
    // Either the entry is gone or its state, which follows the parenthesised name, is Z: dead but
    // not yet reaped.
    const std::string stat = ReadFileOrEmpty("/proc/" + std::to_string(innerPid) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
  // A pid that is not a running child of ours is never signalled.
  children.Signal(start.pid, SIGKILL);
  // No expectation is needed: a delivered SIGTERM would end the test process right here.
  children.Signal(getpid(), SIGTERM);
}

// Whether pid runs: its /proc entry is there and no zombie.
bool Runs(pid_t pid) {
  const std::string stat = ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z") == std::string::npos;
}

// A child that leaves a program of its own behind has not ended: its end is
// told once the last process of its session is gone, and signals still
// reach what is left.
TEST_F(ChildProcessesTest, AChildLastsUntilTheLastProcessOfItsSessionIsGone) {
  const std::string pidFile = dir / "inner";
  const std::string inner = Script("tolvane-hook-left", "exec sleep 60\n");
  const std::string script = Script("tolvane-hook-leaves", "\"$INNER\" &\necho $! > \"$PIDS\"\n");
  std::optional<ChildExit> end;
  ChildStart start =
      children.Start({script}, {"INNER=" + inner, "PIDS=" + pidFile}, [&](const ChildExit& e) { end = e; });
  ASSERT_GT(start.pid, 0);
  ASSERT_TRUE(Await([&] { return ReadFileOrEmpty(pidFile).find('\n') != std::string::npos; }));
  const pid_t innerPid = std::stoi(ReadFileOrEmpty(pidFile));
  // The script itself is gone (reaped by the loop), the program it left runs.
  ASSERT_TRUE(Await([&] { return !Runs(start.pid) && ::kill(start.pid, 0) != 0; }));
  loop.RunOnce(0);
  EXPECT_FALSE(end.has_value()) << "told of the end while its session still runs";
  EXPECT_TRUE(Runs(innerPid));
  children.Signal(start.pid, SIGTERM);
  ASSERT_TRUE(Await([&] { return end.has_value(); }));
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 0);
  EXPECT_FALSE(Runs(innerPid));
}

// With keepOutput, what the session writes to stdout and stderr is kept up
// to that many bytes, also what a program it left writes later; the rest is
// read and dropped.
TEST_F(ChildProcessesTest, TheFirstBytesOfWhatAChildWritesAreKept) {
  const std::string script = Script(
      "tolvane-hook-talks",
      "printf 'out\\n'\nprintf 'err\\n' >&2\n(sleep 0.2; echo late) &\n"
      "if [ \"$MUCH\" = 1 ]; then i=0; while [ $i -lt 3000 ]; do printf xxxxxxxxxx; i=$((i+1)); done; fi\n");
  const struct {
    const char* much;
    std::size_t keep;
    const char* output;
    bool cut;
  } cases[] = {{"0", 4096, "out\nerr\nlate\n", false}, {"1", 16, "out\nerr\nxxxxxxxx", true}};
  for (const auto& c : cases) {
    std::optional<ChildExit> end;
    ASSERT_GT(children
                  .Start(
                      {script}, {std::string("MUCH=") + c.much}, [&](const ChildExit& e) { end = e; }, c.keep)
                  .pid,
              0);
    ASSERT_TRUE(Await([&] { return end.has_value(); }));
    EXPECT_EQ(end->output, c.output);
    EXPECT_EQ(end->outputCut, c.cut);
  }
}

// Children still running when it goes are ended, a session that ignores
// SIGTERM by SIGKILL after the grace; it waits for them no longer than that.
TEST_F(ChildProcessesTest, ItsEndEndsTheSessionsOfTheChildrenStillRunning) {
  const std::string inner = Script("tolvane-hook-stays", "exec sleep 300\n");
  const std::string polite = Script("tolvane-hook-polite", "\"$INNER\" &\necho $! > \"$PIDS\"\nwait\n");
  const std::string deaf = Script(
      "tolvane-hook-deaf", "trap '' TERM\n\"$INNER\" &\necho $! > \"$PIDS\"\nwhile :; do sleep 1; done\n");
  std::vector<pid_t> pids;
  {
    PosixChildProcesses mine(loop);
    for (const std::string& script : {polite, deaf}) {
      const std::string pidFile = dir / ("pids-" + std::to_string(pids.size()));
      const ChildStart start =
          mine.Start({script}, {"INNER=" + inner, "PIDS=" + pidFile}, [](const ChildExit&) {});
      ASSERT_GT(start.pid, 0);
      ASSERT_TRUE(Await([&] { return ReadFileOrEmpty(pidFile).find('\n') != std::string::npos; }));
      pids.push_back(start.pid);
      pids.push_back(std::stoi(ReadFileOrEmpty(pidFile)));
    }
  }
  for (pid_t pid : pids) EXPECT_FALSE(Runs(pid)) << pid;
}

TEST_F(ChildProcessesTest, TheOnCallProgramGetsTheCallAndOneThatHangsIsEnded) {
  test::FakeScreen screen;
  CallHooks hooks(loop, children, screen);
  hooks.SetTimeLimitMs(300, 300);
  const std::string out = dir / "env";
  // The output path is written into the script itself, since the hook, not this test, sets up the
  // environment.
  const std::string hook = Script("tolvane-hook-env", "env | grep '^TOLVANE_' | sort > \"" + out + "\"\n");
  hooks.SetCommand("\"" + hook + "\"");
  CallRecord call;
  call.number = "1234567890";
  call.name = "JOHN DOE";
  call.shownNumber = "(123) 456-7890";
  call.shownName = "JOHN DOE";
  call.shownDate = "0321";
  call.shownTime = "1405";
  call.port = 2;
  call.reportLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  hooks.OnCall(call);
  ASSERT_TRUE(Await([&] { return hooks.running() == 0; }));
  const std::string env = ReadFileOrEmpty(out);
  // The trailing newlines make each value match to its end; port 2 must come out as COM2.
  for (const char* line : {"TOLVANE_NUMBER=1234567890\n", "TOLVANE_NAME=JOHN DOE\n", "TOLVANE_DATE=0321\n",
                           "TOLVANE_TIME=1405\n", "TOLVANE_LINE=COM2\n",
                           "TOLVANE_REPORT=Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE\n"}) {
    EXPECT_NE(env.find(line), std::string::npos) << line << " in\n" << env;
  }
  EXPECT_TRUE(screen.lines.empty());

  // One that ignores SIGTERM is killed after the grace.
  const std::string hung = Script("tolvane-hook-hung", "trap '' TERM\nwhile :; do sleep 1; done\n");
  // An ignored signal stays ignored across exec, so the sleep disregards SIGTERM as well. The
  // exact comparison below allows one status line for the whole ending, and the 300 ms limit is
  // worded as 1 second.
  hooks.SetCommand(hung);
  hooks.OnCall(call);
  ASSERT_TRUE(Await([&] { return hooks.running() == 0; }));
  EXPECT_EQ(screen.lines,
            (std::vector<std::string>{"The OnCall program " + hung + " was ended after 1 second."}));
}

TEST(DeviceHolderTest, TheProgramThatHoldsADeviceIsNamed) {
  TempDir dir("tolvane-holder");
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  EXPECT_EQ(DeviceHolderText(name), "") << "this process does not count";
  // A stand-in of a unique name holds the device as its stdin.
  const std::string holder = dir / ("tolvane-holder-standin-" + std::to_string(getpid()));
  // A copy under its own file name, so the name reported can't be confused with another sleep on
  // the machine.
  std::filesystem::copy_file("/bin/sleep", holder);
  chmod(holder.c_str(), 0700);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, name, O_RDWR | O_NOCTTY, 0);
  std::vector<std::string> words = {holder, "60"};
  char* argv[] = {words[0].data(), words[1].data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, holder.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  const std::string expected = holder.substr(holder.rfind('/') + 1) + ", process " + std::to_string(pid);
  std::string seen;
  // Up to 400 tries 10 ms apart, about 4 seconds, for the new process to show up as the holder.
  for (int i = 0; i < 400 && seen != expected; ++i) {
    seen = DeviceHolderText(name);
    if (seen != expected) usleep(10000);
  }
  EXPECT_EQ(seen, expected);
  // Through a link, as /dev/serial/by-id names are.
  const std::string link = dir / "modem";
  ASSERT_EQ(symlink(name, link.c_str()), 0);
  EXPECT_EQ(DeviceHolderText(link), expected);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(DeviceHolderText(name), "");
  EXPECT_EQ(DeviceHolderText(dir / "nothing"), "");
  close(master);
}

}  // namespace
}  // namespace tolvane
