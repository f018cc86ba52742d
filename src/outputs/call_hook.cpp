/*
 * Runs the configured OnCall command for a call, passing the call's details as environment
 * variables, and reports its output and any failure as status lines. OnCall queues an environment
 * and StartNext turns queued entries into child processes while there is room. Each start also
 * posts a time limit to the event loop, which leads to OverTime; the child's exit leads to Ended,
 * which frees the place and calls StartNext again. The running map, keyed by pid, ties these paths
 * together, and a shared alive flag lets callbacks that outlast the object return without touching
 * it.
 */
#include "outputs/call_hook.h"

#include <signal.h>

#include <cstring>
#include <utility>

#include "platform/child_processes.h"
#include "platform/event_loop.h"
#include "platform/ini.h"
#include "platform/programs.h"
#include "platform/screen.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

// The enumerator's value is the mark's own character; None gives an empty string, so the variable
// is still set but holds nothing.
std::string MarkText(CallMark mark) {
  return mark == CallMark::None ? std::string() : std::string(1, static_cast<char>(mark));
}

// What a run wrote, as status lines: "<program's file name>: <line>", each control
// character but a tab shown as '?', so that nothing it writes moves the
// pane's or a terminal's cursor or reaches the journal as an escape.
void ShowOutput(Screen& screen, const std::string& program, const ChildExit& end) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare program name is kept
  // whole.
  const std::string name = program.substr(program.rfind('/') + 1);
  std::size_t at = 0;
  const std::string& out = end.output;
  while (at < out.size()) {
    std::size_t eol = out.find('\n', at);
    // A last line without a line feed is still shown; at then passes the end of the output and the
    // loop stops.
    if (eol == std::string::npos) eol = out.size();
    std::string line = out.substr(at, eol - at);
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line) {
      const unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) c = '?';
    }
    screen.AppendStatus(name + ": " + line);
  }
  if (end.outputCut) {
    screen.AppendStatus("The OnCall program " + program + " wrote more; only its first " +
                        std::to_string(kHookOutputKept) + " bytes are shown.");
  }
}

std::string Seconds(int ms) {
  // Rounds up, so a short limit never reads as zero: 1000 ms gives "1 second", 1500 ms gives "2
  // seconds".
  const int seconds = (ms + 999) / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::string LoadOnCallCommand(const Profile& profile) {
  if (!profile.ini) return {};
  // Verbatim: the quotes of a quoted path are the command's own.
  return profile.ini->GetVerbatim(kHooksSection, kOnCallKey).value_or("");
}

Result SaveOnCallCommand(const std::string& profileDir, std::string_view command) {
  return WriteProfileStrings(ProfilePath(profileDir), kHooksSection, {{kOnCallKey, std::string(command)}});
}

std::vector<std::string> HookEnvironment(const CallRecord& call) {
  return {
      "TOLVANE_NUMBER=" + call.number,
      "TOLVANE_NAME=" + call.name,
      "TOLVANE_SHOWN_NUMBER=" + call.shownNumber,
      "TOLVANE_SHOWN_NAME=" + call.shownName,
      "TOLVANE_GIVEN_NAME=" + call.givenName,
      "TOLVANE_NUMBER_MARK=" + MarkText(call.numberMark),
      "TOLVANE_NAME_MARK=" + MarkText(call.nameMark),
      "TOLVANE_DATE=" + call.shownDate,
      "TOLVANE_TIME=" + call.shownTime,
      "TOLVANE_TIMESTAMP=" + (call.takenAt ? IsoLocalTime(call.takenAt) : std::string()),
      "TOLVANE_LINE=" + LineLabel(call),
      "TOLVANE_REPORT=" + call.reportLine,
      std::string("TOLVANE_ACTION=") + (call.action == CallAction::PagePending ? "page"
                                        : call.action == CallAction::Blocked   ? "blocked"
                                                                               : "shown"),
  };
}

CallHooks::CallHooks(EventLoop& loop, ChildProcesses& children, Screen& screen)
    : loop_(loop), children_(children), screen_(screen) {}

// Callbacks still held by the loop or by the child handlers capture this; they test the flag
// before using it.
CallHooks::~CallHooks() { *alive_ = false; }

Result CallHooks::Reload(const Profile& profile) {
  SetCommand(LoadOnCallCommand(profile));
  return {};
}

void CallHooks::SetCommand(std::string_view command) {
  command_ = std::string(command);
  words_ = SplitCommand(command);
  // An empty command turns the hook off and drops the queued calls. Programs already running keep
  // their entries and time limits.
  if (words_.empty()) waiting_.clear();
}

void CallHooks::SetTimeLimitMs(int limitMs, int graceMs) {
  timeLimitMs_ = limitMs;
  graceMs_ = graceMs;
}

void CallHooks::OnCall(const CallRecord& call) {
  if (words_.empty()) return;
  // When the queue is full the new call is the one dropped, and it is not tried again; those
  // already waiting keep their places.
  if (waiting_.size() >= kMaxHooksWaiting) {
    screen_.AppendStatus("The OnCall program was not run for this call: " + std::to_string(running_.size()) +
                         " still run and " + std::to_string(waiting_.size()) + " calls wait for it.");
    return;
  }
  // The environment is built now, so a run that starts later still gets the call as it was here.
  // The command is not queued: a waiting call runs whichever one is set when its turn comes.
  waiting_.push_back(HookEnvironment(call));
  StartNext();
}

void CallHooks::StartNext() {
  while (running_.size() < kMaxHooksRunning && !waiting_.empty() && !words_.empty()) {
    std::vector<std::string> env = std::move(waiting_.front());
    waiting_.pop_front();
    std::weak_ptr<bool> alive = alive_;
    // The handler learns its pid through the box: it runs only after Start
    // has returned, on the loop.
    std::shared_ptr<pid_t> pid = std::make_shared<pid_t>(0);
    const ChildStart start = children_.Start(
        words_, env,
        [this, alive, pid](const ChildExit& end) {
          auto lives = alive.lock();
          if (!lives || !*lives) return;
          Ended(*pid, end);
        },
        kHookOutputKept);
    if (start.pid <= 0) {
      screen_.AppendStatus("Could not run the OnCall program " + words_[0] + ": " +
                           std::strerror(start.error) + ".");
      // The entry has already left the queue, so a failed start costs only that call and the loop
      // moves on to the next.
      continue;
    }
    *pid = start.pid;
    const uint64_t serial = ++runs_;
    // The program's name is copied, so later messages name what was run even if SetCommand has
    // changed the command since.
    running_[start.pid] = Run{words_[0], serial, false};
    const pid_t child = start.pid;
    // This timer is not cancelled when the program ends early; OverTime then finds no matching run
    // and does nothing.
    loop_.PostAfter(timeLimitMs_, [this, alive, child, serial] {
      auto lives = alive.lock();
      if (!lives || !*lives) return;
      OverTime(child, serial);
    });
  }
}

void CallHooks::OverTime(pid_t pid, uint64_t serial) {
  // A pid is given again once its program has been reaped: the serial tells
  // whether this is still the run the time limit was set for.
  auto it = running_.find(pid);
  if (it == running_.end() || it->second.serial != serial) return;
  // The first pass asks with SIGTERM and posts a second after the grace time; the second sends
  // SIGKILL and posts no more. The entry stays until Ended, so the run still takes up a place
  // meanwhile.
  if (!it->second.overTime) {
    it->second.overTime = true;
    children_.Signal(pid, SIGTERM);
  } else {
    children_.Signal(pid, SIGKILL);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  loop_.PostAfter(graceMs_, [this, alive, pid, serial] {
    auto lives = alive.lock();
    if (!lives || !*lives) return;
    OverTime(pid, serial);
  });
}

void CallHooks::Ended(pid_t pid, const ChildExit& end) {
  auto it = running_.find(pid);
  if (it == running_.end()) return;
  const Run run = std::move(it->second);
  // Erased before StartNext below, which would otherwise count this run as going and could leave a
  // waiting call unstarted.
  running_.erase(it);
  const bool exited = end.exited;
  const int code = end.code;
  const int signal = end.signal;
  ShowOutput(screen_, run.program, end);
  // Tested first, since a run stopped by our own signal would otherwise be reported as ended by a
  // signal or as failed.
  if (run.overTime) {
    screen_.AppendStatus("The OnCall program " + run.program + " was ended after " + Seconds(timeLimitMs_) +
                         ".");
  } else if (!exited) {
    screen_.AppendStatus("The OnCall program " + run.program + " was ended by signal " +
                         std::to_string(signal) + ".");
  } else if (code != 0) {
    screen_.AppendStatus("The OnCall program " + run.program + " failed (exit status " +
                         std::to_string(code) + ").");
  }
  StartNext();
}

}  // namespace tolvane
