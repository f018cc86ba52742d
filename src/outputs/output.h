// One place that every taken call and ring goes to besides the screen, the
// call log and the pages: the NCID server, MQTT, the OnCall program. Outputs
// (outputs.h) hands each of them the calls, the rings and the ends of
// ringing in the order they were added, reloads them from the profile and
// stops them; a new one is its own files and one line where the call
// program registers it (see CONTRIBUTING.md, "an output").
//
// An output never blocks the call cycle and never opens a box: what takes
// time (a network send, a program to start) is queued and done later, on the
// program's event loop or a thread of its own. It is one of the few virtual
// seams of the core; keep it small.
#pragma once

#include <ctime>
#include <optional>
#include <utility>

#include "app/call_events.h"
#include "platform/result.h"

namespace tolvane {

struct Profile;

class Output {
 public:
  virtual ~Output() = default;

  virtual void Call(const CallRecord& call) = 0;
  // ring.count is the ring's number within its ringing.
  virtual void Ring(const RingRecord& ring) = 0;
  // Ringing on stopped's line (its port and label) stopped at stopped.at.
  virtual void RingStopped(const RingRecord& stopped) = 0;
  // The profile as a start, Setup OK or reload read it: the output takes its
  // section and starts, keeps running, restarts or stops as it asks. A start
  // that failed says why (one line in the status pane); the others run.
  virtual Result Reload(const Profile& profile) = 0;
  // Shutdown: goodbyes said, nothing left listening.
  virtual void Stop() = 0;
};

// The restart rule of an output that runs with settings of its own: off, it
// stops; on with the settings it already runs with, and still up, it is kept
// as it is (its clients, its queue); else it is started (again) with the new
// ones, and a start that fails leaves it off.
template <class Settings>
class RunningWith {
 public:
  // start: Result(const Settings&), stop: void().
  template <class Start, class Stop>
  Result Apply(const Settings& wanted, bool on, bool up, Start&& start, Stop&& stop) {
    if (!on) {
      stop();
      running_.reset();
      return {};
    }
    if (running_ && *running_ == wanted && up) return {};
    running_.reset();
    Result started = start(wanted);
    if (started.ok) running_ = wanted;
    return started;
  }
  void Forget() { running_.reset(); }

 private:
  std::optional<Settings> running_;
};

}  // namespace tolvane
