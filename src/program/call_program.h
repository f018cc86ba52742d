// The call program: everything that runs with and without a window, wired
// once. It owns the App (the call cycle's whole state), the outputs (the NCID
// server, MQTT), the OnCall hooks and the link to the call history, and takes
// the platform parts as the interfaces they are. The window's program
// (src/window/main.cpp, with its window in src/window/ui/) and the one without a window
// (src/service/main.cpp) only make the platform parts, hand them over and run
// their loop:
//
//   ProgramLink link;                       // made first, goes last
//   PosixComm comm(loop, link.DevicePaths(), link.CommEvents());
//   LoopTimers timers(loop, link.Ticks([&] { comm.TakeInHeldInput(); }));
//   CallProgram program(link, {loop, comm, timers, screen, programs, children}, profileDir, stateDir);
//   program.Start();  ...the loop...  program.Stop();
//
// An output (src/outputs/output.h) or a listener of calls or rings that runs
// whatever the screen is (a history, an output, a hook) is added here, in
// Wire (call_program.cpp), and so reaches both programs.
#pragma once

#include <functional>
#include <string>

#include "app/app.h"
#include "cycle/server_calls.h"
#include "history/call_history.h"
#include "outputs/outputs.h"
#include "platform/comm.h"

namespace tolvane {

class ChildProcesses;
class CommPorts;
class EventLoop;
class Programs;
class Screen;
class Timers;
struct Profile;

// The platform parts the program talks through; each outlives it.
struct ProgramParts {
  EventLoop& loop;
  CommPorts& comm;
  Timers& timers;
  Screen& screen;
  Programs& programs;
  ChildProcesses& children;
};

// What the platform parts made before the program call it with: the Caller
// ID port's notifications and losses, the device of a COM number, the
// timers' ticks. They reach the program only while it is attached (from its
// construction to its Stop), so a part made before it, or one that goes after
// it, calls into nothing. Made before the parts, it goes after them.
class ProgramLink {
 public:
  ProgramLink() = default;
  ProgramLink(const ProgramLink&) = delete;
  ProgramLink& operator=(const ProgramLink&) = delete;

  CommCallbacks CommEvents();
  // The device of COM<n> by the port map as last read ("" while detached):
  // read at each open, so a reload takes effect at the next one.
  DevicePathFn DevicePaths();
  // The timers' tick; first (when given) runs before every tick, attached or
  // not: a tick sees every byte that has arrived, held back by a resting port
  // or not.
  std::function<void(TimerId)> Ticks(std::function<void()> first = {});

  bool attached() const { return app_ != nullptr; }

 private:
  friend class CallProgram;
  App* app_ = nullptr;
};

class CallProgram {
 public:
  CallProgram(ProgramLink& link, const ProgramParts& parts, std::string profileDir, std::string stateDir);
  ~CallProgram();
  CallProgram(const CallProgram&) = delete;
  CallProgram& operator=(const CallProgram&) = delete;

  App& app() { return app_; }
  Outputs& outputs() { return outputs_; }
  ServerCalls& servers() { return servers_; }
  // --server HOST[:PORT]: the calls come from that NCID server for this run,
  // whatever [Client] says (before Start).
  void SetServerOption(const std::string& text) { servers_.SetServerOption(text); }

  // Start-up: the profile read, the Caller ID modem opened (or the Setup
  // command posted at a first start), then the history opened and the
  // outputs started as the profile asks; afterOpen runs last (the window
  // builds its controls there). When stopping says a close was asked for
  // meanwhile (during an open failure's box), the outputs are not started.
  void Start(const std::function<void()>& afterOpen = {}, const std::function<bool()>& stopping = {});
  // Shutdown: a page being dialed hung up, the Caller ID port let go, MQTT's
  // goodbye begun; the listeners are dropped and the link detached.
  void Stop();
  // The Reset Modem command: the Caller ID modem closed and opened again.
  void Reopen();
  // A reload (SIGHUP): the profile read again and applied as a Setup OK
  // leaves it. False when there is no profile (the status pane says so).
  bool Reload();
  // What reads the profile besides the call cycle (the outputs, the OnCall
  // program among them) takes its sections from profile; runs at start and
  // after every Setup OK and reload.
  void ApplyProfile(const Profile& profile);

 private:
  void Wire(const ProgramParts& parts);

  ProgramLink& link_;
  App app_;
  Outputs outputs_;
  HistoryLink history_;
  // After app_: it leaves app_'s client mode as it goes.
  ServerCalls servers_;
};

}  // namespace tolvane
