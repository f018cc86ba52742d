// The call program over fakes and a virtual clock: what it wires reaches a
// call whatever the screen is (the OnCall program, the history), and a Setup
// OK gives the OnCall program its section again as a reload does.
#include "program/call_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cycle/setup_ok.h"
#include "history/call_history.h"
#include "support/fake_children.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/virtual_loop.h"

namespace tolvane {
namespace {

using test::WriteFile;

std::string ProfileWithHook(const std::string& command) {
  return "[Tolvane]\r\nCallerIDPort=2\r\nPaging=FALSE\r\nDeluxeCallerID=FALSE\r\n[Hooks]\r\nOnCall=" +
         command + "\r\n";
}

class CallProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    comm.clock = timers.Clock();
    screen.clock = timers.Clock();
    timers.onTick = link.Ticks();
    ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", ProfileWithHook("first-hook")));
    program.app().localClock = [] { return std::string("03211405"); };
    program.Start();
    timers.Advance(6000);  // set up and listening
    ASSERT_EQ(screen.CountLines("Modem Ready"), 1);
  }

  // One call from the modem, taken by the poll.
  void Call(const std::string& number) {
    App& app = program.app();
    comm.Receive(app.modem.callerIdPort, "NMBR = " + number + "\r\n");
    comm.DeliverAll(app);
    timers.Advance(1000);
  }

  test::TempDir dir;
  test::Journal journal;
  test::FakeTimers timers{&journal};
  test::FakeComm comm{&journal};
  test::FakeScreen screen{&journal};
  test::FakePrograms programs{&journal};
  test::VirtualLoop loop;
  test::FakeChildren children;
  ProgramLink link;
  CallProgram program{link, {loop, comm, timers, screen, programs, children}, dir.path(), dir / "state"};
};

TEST_F(CallProgramTest, ACallReachesTheOnCallProgramAndTheHistory) {
  Call("1234567890");
  ASSERT_EQ(children.started.size(), 1u);
  EXPECT_EQ(children.started[0].argv, std::vector<std::string>{"first-hook"});
  const std::vector<CallRecord> kept = RecentCalls(program.app().stateDir, 5);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].number, "1234567890");
}

// Both ways the profile is read again give the OnCall program its new
// command from the next call on: the window's Setup OK did not, once.
TEST_F(CallProgramTest, SetupOkAndAReloadReadTheOnCallCommandAgain) {
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"Setup OK", [this] { AfterSetupOk(program.app()); }},
      {"reload", [this] { EXPECT_TRUE(program.Reload()); }},
  };
  for (const auto& [way, reread] : ways) {
    const std::string command = std::string("hook-after-") + (way[0] == 'S' ? "ok" : "reload");
    ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", ProfileWithHook(command)));
    reread();
    timers.Advance(6000);  // the modem opened again and set up
    children.started.clear();
    Call("2345678901");
    ASSERT_EQ(children.started.size(), 1u) << way;
    EXPECT_EQ(children.started[0].argv, std::vector<std::string>{command}) << way;
  }
}

TEST_F(CallProgramTest, StopLetsGoOfThePortAndDetachesTheLink) {
  program.Stop();
  EXPECT_FALSE(link.attached());
  EXPECT_FALSE(comm.PortOf(0).open);
  EXPECT_FALSE(timers.Running(TimerId::Poll));
}

}  // namespace
}  // namespace tolvane
