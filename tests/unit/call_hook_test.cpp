// [Hooks] OnCall over fake child processes and a virtual clock: the call in
// the environment, at most four at once with the rest waiting, the time
// limit, and one status line for each run that fails.
#include "outputs/call_hook.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_processes.h"
#include "platform/ini.h"
#include "settings/settings.h"
#include "support/fake_children.h"
#include "support/fakes.h"
#include "support/virtual_loop.h"

namespace tolvane {
namespace {

using test::FakeChildren;

// The fields are: whether it exited by itself, the exit status, and the signal that ended it. The
// output and whether it was cut may follow.
constexpr ChildExit kSuccess{true, 0, 0};

// number and shownNumber are written differently on purpose, so a test can tell which one went
// into a variable. takenAt, givenName and the marks are left for the tests that need them.
CallRecord SampleCall() {
  CallRecord r;
  r.date = "0321";
  r.time = "1405";
  r.shownDate = "0321";
  r.shownTime = "1405";
  r.number = "1234567890";
  r.name = "JOHN DOE";
  r.shownNumber = "(123) 456-7890";
  r.shownName = "JOHN DOE";
  r.port = 2;
  r.reportLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  r.action = CallAction::PagePending;
  return r;
}

// The "=" belongs to the search: without it TOLVANE_NUMBER could match TOLVANE_NUMBER_MARK. A
// variable that is not there gives "<unset>", so it differs from one that is there and empty.
std::string ValueOf(const std::vector<std::string>& env, const std::string& key) {
  for (const auto& e : env)
    if (e.rfind(key + "=", 0) == 0) return e.substr(key.size() + 1);
  return "<unset>";
}

class CallHooksTest : public ::testing::Test {
 protected:
  test::VirtualLoop loop;
  FakeChildren children;
  test::FakeScreen screen;
  // Declared last because it is built from the three above: members are destroyed in reverse
  // order, so the hooks go first, while the loop and the children still exist.
  CallHooks hooks{loop, children, screen};
};

TEST(CallHookEnvironmentTest, EveryFieldOfTheCallHasItsVariable) {
  CallRecord call = SampleCall();
  call.takenAt = 1'000'000'000;
  call.givenName = "Uncle John";
  const auto env = HookEnvironment(call);
  const std::pair<const char*, std::string> expected[] = {
      {"TOLVANE_NUMBER", "1234567890"},
      {"TOLVANE_NAME", "JOHN DOE"},
      {"TOLVANE_SHOWN_NUMBER", "(123) 456-7890"},
      {"TOLVANE_SHOWN_NAME", "JOHN DOE"},
      {"TOLVANE_GIVEN_NAME", "Uncle John"},
      {"TOLVANE_NUMBER_MARK", ""},
      {"TOLVANE_NAME_MARK", ""},
      {"TOLVANE_DATE", "0321"},
      {"TOLVANE_TIME", "1405"},
      {"TOLVANE_TIMESTAMP", IsoLocalTime(1'000'000'000)},
      {"TOLVANE_LINE", "COM2"},
      {"TOLVANE_REPORT", "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE"},
      {"TOLVANE_ACTION", "page"},
  };
  // The loop below only looks for the names it knows; the size catches a variable that was added
  // or given twice. Port 2 is told as COM2, and a pending page as "page", not as the "page
  // pending" of the history's export.
  EXPECT_EQ(env.size(), std::size(expected));
  for (const auto& [key, value] : expected) EXPECT_EQ(ValueOf(env, key), value) << key;
}

TEST(CallHookEnvironmentTest, MarksAndAMissingDateAreTold) {
  CallRecord call;
  call.number = "P";
  call.name = "O";
  call.numberMark = CallMark::Private;
  call.nameMark = CallMark::OutOfArea;
  // date stays empty, so TOLVANE_DATE has to fall back on the shown one.
  call.shownDate = "1225";  // the local clock's, the modem sent none
  call.action = CallAction::Shown;
  const auto env = HookEnvironment(call);
  EXPECT_EQ(ValueOf(env, "TOLVANE_NUMBER_MARK"), "P");
  EXPECT_EQ(ValueOf(env, "TOLVANE_NAME_MARK"), "O");
  EXPECT_EQ(ValueOf(env, "TOLVANE_DATE"), "1225");
  // Without takenAt the variable is there but empty, not a time in 1970. The line is empty in the
  // same way when there is neither a port nor a name for it.
  EXPECT_EQ(ValueOf(env, "TOLVANE_TIMESTAMP"), "");
  EXPECT_EQ(ValueOf(env, "TOLVANE_LINE"), "");
  EXPECT_EQ(ValueOf(env, "TOLVANE_ACTION"), "shown");
}

TEST(CallHookEnvironmentTest, ABlockedCallFromAServerLineSaysSo) {
  CallRecord call;
  // A line with a name of its own is told by that name, not as a COM port.
  call.line = "HOME";
  call.action = CallAction::Blocked;
  const auto env = HookEnvironment(call);
  EXPECT_EQ(ValueOf(env, "TOLVANE_LINE"), "HOME");
  EXPECT_EQ(ValueOf(env, "TOLVANE_ACTION"), "blocked");
}

TEST(CallHookSettingsTest, TheCommandComesFromSectionHooks) {
  Profile profile;
  // The profile does not exist yet, which counts as no command. Afterwards only [Hooks] is read:
  // the OnCall under [Tolvane] must not be taken, and the inner quotes must survive, as they are
  // needed to split the words.
  EXPECT_EQ(LoadOnCallCommand(profile), "");
  profile.exists = true;
  profile.ini =
      IniFile::Parse("[Tolvane]\r\nOnCall=wrong\r\n[Hooks]\r\nOnCall=/usr/local/bin/on-call \"a b\"\r\n");
  EXPECT_EQ(LoadOnCallCommand(profile), "/usr/local/bin/on-call \"a b\"");
}

// The whole value in quotes is a path with blanks, one word: its quotes are
// the command's own, not the profile's.
TEST_F(CallHooksTest, AQuotedPathWithBlanksIsOneWord) {
  const struct {
    const char* line;
    std::vector<std::string> argv;
  } cases[] = {
      {"OnCall=\"/my tools/on call\"", {"/my tools/on call"}},
      {"OnCall=\"/my tools/on call\" \"a b\"", {"/my tools/on call", "a b"}},
      {"OnCall=  /usr/bin/hook x  ", {"/usr/bin/hook", "x"}},
  };
  for (const auto& c : cases) {
    Profile profile;
    profile.exists = true;
    profile.ini = IniFile::Parse(std::string("[Hooks]\r\n") + c.line + "\r\n");
    hooks.SetCommand(LoadOnCallCommand(profile));
    // The fixture is shared by the cases, so starts are counted from here.
    const std::size_t before = children.started.size();
    hooks.OnCall(SampleCall());
    ASSERT_EQ(children.started.size(), before + 1) << c.line;
    EXPECT_EQ(children.started.back().argv, c.argv) << c.line;
    // nextPid is the number the next child will get, so the one just started has the number before
    // it. Ending it frees its place for the next case.
    children.End(children.nextPid - 1, kSuccess);
  }
}

TEST_F(CallHooksTest, WithoutACommandNothingRuns) {
  hooks.OnCall(SampleCall());
  // Blanks alone have no word in them and are treated as no command, without a message.
  hooks.SetCommand("   ");
  hooks.OnCall(SampleCall());
  EXPECT_TRUE(children.started.empty());
  EXPECT_TRUE(screen.lines.empty());
}

TEST_F(CallHooksTest, TheCommandIsSplitIntoWordsWithoutAShell) {
  // A shell would expand $HOME and end the command at the semicolon. Here both are plain
  // characters of the last word.
  hooks.SetCommand("/opt/hooks/notify \"two words\" $HOME;rm");
  hooks.OnCall(SampleCall());
  ASSERT_EQ(children.started.size(), 1u);
  EXPECT_EQ(children.started[0].argv,
            (std::vector<std::string>{"/opt/hooks/notify", "two words", "$HOME;rm"}));
  EXPECT_EQ(ValueOf(children.started[0].env, "TOLVANE_NUMBER"), "1234567890");
  EXPECT_EQ(hooks.running(), 1u);
  // The fake children are numbered from 100.
  children.End(100, kSuccess);
  EXPECT_EQ(hooks.running(), 0u);
  EXPECT_TRUE(screen.lines.empty()) << "a program that succeeds says nothing";
}

TEST_F(CallHooksTest, AtMostFourRunAndTheCallsBehindThemWaitTheirTurn) {
  hooks.SetCommand("hook");
  for (int i = 0; i < 6; ++i) {
    CallRecord call = SampleCall();
    call.number = std::to_string(5550000 + i);
    hooks.OnCall(call);
  }
  EXPECT_EQ(children.started.size(), 4u);
  EXPECT_EQ(hooks.running(), 4u);
  EXPECT_EQ(hooks.waiting(), 2u);
  // Pids 100 to 103 run, and 5550004 and 5550005 wait. The end of one child starts the next call
  // at once, without the loop having to turn.
  children.End(101, kSuccess);
  ASSERT_EQ(children.started.size(), 5u);
  EXPECT_EQ(ValueOf(children.started[4].env, "TOLVANE_NUMBER"), "5550004") << "the oldest waiting call first";
  children.End(100, kSuccess);
  children.End(102, kSuccess);
  ASSERT_EQ(children.started.size(), 6u);
  EXPECT_EQ(ValueOf(children.started[5].env, "TOLVANE_NUMBER"), "5550005");
  // Six were started and three have ended; the last end found no call waiting.
  EXPECT_EQ(hooks.running(), 3u);
  EXPECT_EQ(hooks.waiting(), 0u);
}

TEST_F(CallHooksTest, CallsBeyondTheWaitingBoundAreSaidAndDropped) {
  hooks.SetCommand("hook");
  // 4 running, 32 waiting and 2 too many. It is the newest calls that are dropped, each with a
  // line of its own.
  for (std::size_t i = 0; i < kMaxHooksRunning + kMaxHooksWaiting + 2; ++i) hooks.OnCall(SampleCall());
  EXPECT_EQ(hooks.running(), kMaxHooksRunning);
  EXPECT_EQ(hooks.waiting(), kMaxHooksWaiting);
  ASSERT_EQ(screen.lines.size(), 2u);
  EXPECT_EQ(screen.lines[0],
            "The OnCall program was not run for this call: 4 still run and 32 calls wait for it.");
}

TEST_F(CallHooksTest, AProgramStillRunningAfterThirtySecondsIsEndedAndThenKilled) {
  hooks.SetCommand("slow-hook");
  hooks.OnCall(SampleCall());
  // One millisecond short of the limit nothing may happen; the next one brings SIGTERM, and
  // SIGKILL follows only after the grace time.
  loop.Advance(kHookTimeLimitMs - 1);
  EXPECT_TRUE(children.signals.empty());
  loop.Advance(1);
  EXPECT_EQ(children.signals, (std::vector<std::pair<pid_t, int>>{{100, SIGTERM}}));
  loop.Advance(kHookKillGraceMs);
  EXPECT_EQ(children.signals, (std::vector<std::pair<pid_t, int>>{{100, SIGTERM}, {100, SIGKILL}}));
  EXPECT_TRUE(screen.lines.empty()) << "said when it has ended, not before";
  // The child was ended by signal 9, but the line tells the reason, the time limit, and not the
  // signal.
  children.End(100, ChildExit{false, 0, SIGKILL});
  EXPECT_EQ(screen.lines,
            (std::vector<std::string>{"The OnCall program slow-hook was ended after 30 seconds."}));
  // Once the child has ended no timer may be left that would signal a pid now free for another
  // process.
  loop.Advance(60000);
  EXPECT_EQ(children.signals.size(), 2u);
}

TEST_F(CallHooksTest, OneThatEndsWithinTheLimitIsNeverSignalled) {
  hooks.SetCommand("hook");
  hooks.OnCall(SampleCall());
  loop.Advance(1000);
  children.End(100, kSuccess);
  // Another run in its place, perhaps under the same pid: its own limit counts.
  children.nextPid = 100;
  loop.Advance(20000);
  hooks.OnCall(SampleCall());
  // The first run started at 0, the second at 21 seconds. This goes to 31 seconds, past the limit
  // of the first, which has ended; a timer left from it would hit the new child with the same pid.
  // The second's limit is at 51 seconds, which the next step reaches.
  loop.Advance(kHookTimeLimitMs - 21000 + 1000);
  EXPECT_TRUE(children.signals.empty());
  loop.Advance(20000);
  EXPECT_EQ(children.signals, (std::vector<std::pair<pid_t, int>>{{100, SIGTERM}}));
}

TEST_F(CallHooksTest, EachFailureGivesOneStatusLine) {
  struct Case {
    const char* what;
    ChildExit end;
    // Null means that nothing is said.
    const char* line;
  };
  const Case cases[] = {
      {"a failing status", ChildExit{true, 3, 0}, "The OnCall program /opt/hook failed (exit status 3)."},
      {"a signal", ChildExit{false, 0, SIGSEGV}, "The OnCall program /opt/hook was ended by signal 11."},
      {"success", kSuccess, nullptr},
  };
  // The messages name the program without its arguments.
  hooks.SetCommand("/opt/hook --flag");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen.lines.clear();
    // Read before the call, as starting the child moves nextPid on.
    const pid_t pid = children.nextPid;
    hooks.OnCall(SampleCall());
    children.End(pid, c.end);
    if (c.line) {
      EXPECT_EQ(screen.lines, (std::vector<std::string>{c.line}));
    } else {
      EXPECT_TRUE(screen.lines.empty());
    }
  }
}

// What a run writes goes to the status pane, its first 4 KB, a line each,
// with control characters made harmless; a cut says so.
TEST_F(CallHooksTest, ARunsOutputGoesToTheStatusPaneItsFirstBytesOnly) {
  hooks.SetCommand("/opt/hook");
  hooks.OnCall(SampleCall());
  EXPECT_EQ(children.kept, kHookOutputKept);
  // The escape character becomes "?", the CR before the line end goes, and the tab stays. "last"
  // has no line end and is still shown. The final true says the output was cut.
  ChildExit end{true, 2, 0, "fine\n\x1b[2Jred\r\n\tlast", true};
  children.End(100, end);
  // The order is fixed: the output first, under the program's name without its directory, then the
  // note on the cut, then the failure.
  EXPECT_EQ(screen.lines, (std::vector<std::string>{
                              "hook: fine",
                              "hook: ?[2Jred",
                              "hook: \tlast",
                              "The OnCall program /opt/hook wrote more; only its first 4096 bytes are shown.",
                              "The OnCall program /opt/hook failed (exit status 2).",
                          }));
}

TEST_F(CallHooksTest, AProgramThatCannotBeStartedGivesOneLineAndTheNextCallTriesAgain) {
  hooks.SetCommand("/no/such/hook");
  children.startError = ENOENT;
  hooks.OnCall(SampleCall());
  EXPECT_EQ(screen.lines, (std::vector<std::string>{
                              "Could not run the OnCall program /no/such/hook: No such file or directory."}));
  // A failed start takes up no place among the running, and its call is not put back to wait.
  EXPECT_EQ(hooks.running(), 0u);
  EXPECT_EQ(hooks.waiting(), 0u);
  children.startError = 0;
  hooks.OnCall(SampleCall());
  EXPECT_EQ(children.started.size(), 1u);
}

TEST_F(CallHooksTest, ANewCommandRunsTheWaitingCallsAndTheRunningOnesGoOn) {
  hooks.SetCommand("old");
  // Four run and the fifth waits, without a command bound to it yet: it gets the one in force when
  // its turn comes.
  for (int i = 0; i < 5; ++i) hooks.OnCall(SampleCall());
  hooks.SetCommand("new --x");
  children.End(100, kSuccess);
  ASSERT_EQ(children.started.size(), 5u);
  EXPECT_EQ(children.started[4].argv, (std::vector<std::string>{"new", "--x"}));
  EXPECT_EQ(hooks.running(), 4u);
  hooks.SetCommand("");
  // With no command these are ignored; they are not kept for a later one.
  for (int i = 0; i < 3; ++i) hooks.OnCall(SampleCall());
  EXPECT_EQ(children.started.size(), 5u);
  // The clock has stood still so far, so all four children, three of "old" and one of "new", reach
  // their limit together.
  loop.Advance(kHookTimeLimitMs);
  EXPECT_EQ(children.signals.size(), 4u) << "the time limit holds for programs of an earlier command";
}

TEST(CallHooksLifetimeTest, ChildrenThatEndAfterTheHooksAreGoneAreNotHeard) {
  test::VirtualLoop loop;
  FakeChildren children;
  test::FakeScreen screen;
  {
    // The hooks end with this block while their child still runs and its timer is set. Both must
    // be let go of, or the end of the child and the time limit below would reach a destroyed
    // object.
    CallHooks hooks(loop, children, screen);
    hooks.SetCommand("hook");
    hooks.OnCall(SampleCall());
  }
  // A failing status, since a success would say nothing even if it were heard.
  children.End(100, ChildExit{true, 1, 0});
  loop.Advance(kHookTimeLimitMs + kHookKillGraceMs);
  EXPECT_TRUE(screen.lines.empty());
  EXPECT_TRUE(children.signals.empty());
}

}  // namespace
}  // namespace tolvane
