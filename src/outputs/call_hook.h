// [Hooks] OnCall: a program of the user's own, run once for every taken call
// with the call in its environment (HookEnvironment). It is run without a
// shell, its command split into words as SharedEXEFileName's is, in a session
// of its own, and never waited for: the call cycle goes on at once. At most
// kMaxHooksRunning run at a time; the calls behind them wait their turn (at
// most kMaxHooksWaiting; a call beyond that is not given to the program, and
// the status pane says so). One that still runs after kHookTimeLimitMs is
// asked to end (SIGTERM to its session), and made to end (SIGKILL)
// kHookKillGraceMs later. A run lasts until the last process of its session
// is gone, for both limits. A program that cannot be started, that ends with
// a status other than 0, by a signal, or by the time limit, gives one line in
// the status pane; what a run writes to stdout and stderr goes there too,
// its first kHookOutputKept bytes, a line each; nothing else is said, and no
// box ever opens.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/call_events.h"
#include "outputs/output.h"
#include "platform/result.h"

namespace tolvane {

class ChildProcesses;
class EventLoop;
struct ChildExit;
class Screen;
struct Profile;

constexpr const char* kHooksSection = "Hooks";
constexpr const char* kOnCallKey = "OnCall";
constexpr std::size_t kMaxHooksRunning = 4;
constexpr std::size_t kMaxHooksWaiting = 32;
constexpr int kHookTimeLimitMs = 30000;
constexpr int kHookKillGraceMs = 5000;
constexpr std::size_t kHookOutputKept = 4096;

// The OnCall command of the profile; "" when there is none (or the profile
// could not be read).
std::string LoadOnCallCommand(const Profile& profile);
// Writes OnCall of [Hooks] in TOLVANE.INI of profileDir (empty: no program),
// keeping every other line.
Result SaveOnCallCommand(const std::string& profileDir, std::string_view command);

// The call as "KEY=value" entries: TOLVANE_NUMBER and TOLVANE_NAME as the
// modem sent them, TOLVANE_SHOWN_NUMBER and TOLVANE_SHOWN_NAME as the report
// shows them, TOLVANE_GIVEN_NAME (the user's name for the number),
// TOLVANE_NUMBER_MARK and TOLVANE_NAME_MARK ("O" out of area, "P" private,
// else empty), TOLVANE_DATE ("MMDD") and TOLVANE_TIME ("HHMM") as the report
// shows them, TOLVANE_TIMESTAMP (ISO 8601, local time with its offset),
// TOLVANE_LINE ("COM2", the Caller ID modem's port, or the NCID server's
// LINE in client mode), TOLVANE_REPORT (the report line) and TOLVANE_ACTION
// ("shown", "page" or "blocked"). Every variable is set,
// empty where the call has nothing for it.
std::vector<std::string> HookEnvironment(const CallRecord& call);

// One of the outputs (output.h): a reload takes the OnCall command of
// [Hooks], and rings mean nothing to it.
class CallHooks final : public Output {
 public:
  CallHooks(EventLoop& loop, ChildProcesses& children, Screen& screen);
  ~CallHooks() override;
  CallHooks(const CallHooks&) = delete;
  CallHooks& operator=(const CallHooks&) = delete;

  // The command run from now on; "" runs none (and the calls still waiting
  // are dropped). Programs already running go on, under their time limit;
  // calls still waiting are run with the new command.
  void SetCommand(std::string_view command);
  const std::string& command() const { return command_; }

  // The onCall listener (src/app/call_events.h).
  void OnCall(const CallRecord& call);

  void Call(const CallRecord& call) override { OnCall(call); }
  void Ring(const RingRecord&) override {}
  void RingStopped(const RingRecord&) override {}
  Result Reload(const Profile& profile) override;
  // Shutdown: the calls still waiting are not run; programs already running
  // go on under their time limit.
  void Stop() override { waiting_.clear(); }

  std::size_t running() const { return running_.size(); }
  std::size_t waiting() const { return waiting_.size(); }
  // For tests of real programs, which should not take half a minute.
  void SetTimeLimitMs(int limitMs, int graceMs);

 private:
  struct Run {
    std::string program;  // the first word, for the status pane
    uint64_t serial = 0;
    bool overTime = false;
  };
  void StartNext();
  void Ended(pid_t pid, const ChildExit& end);
  void OverTime(pid_t pid, uint64_t serial);

  EventLoop& loop_;
  ChildProcesses& children_;
  Screen& screen_;
  std::string command_;
  std::vector<std::string> words_;
  std::deque<std::vector<std::string>> waiting_;  // the environments of calls not yet run
  std::map<pid_t, Run> running_;
  uint64_t runs_ = 0;
  int timeLimitMs_ = kHookTimeLimitMs;
  int graceMs_ = kHookKillGraceMs;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
