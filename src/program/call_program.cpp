#include "program/call_program.h"

#include <utility>

#include "cycle/call_cycle.h"
#include "cycle/setup_ok.h"
#include "modem/modem_control.h"
#include "platform/screen.h"
#include "settings/ports.h"
#include "settings/settings.h"

namespace tolvane {

CommCallbacks ProgramLink::CommEvents() { return CallCycleCommCallbacks(app_); }

DevicePathFn ProgramLink::DevicePaths() {
  return [this](int comNumber) { return app_ ? DevicePathFor(app_->ports, comNumber) : std::string(); };
}

std::function<void(TimerId)> ProgramLink::Ticks(std::function<void()> first) {
  return [this, first = std::move(first)](TimerId id) {
    if (first) first();
    if (app_) OnTimer(*app_, id);
  };
}

CallProgram::CallProgram(ProgramLink& link, const ProgramParts& parts, std::string profileDir,
                         std::string stateDir)
    : link_(link),
      app_(parts.comm, parts.timers, parts.screen, parts.programs),
      hooks_(parts.loop, parts.children, parts.screen),
      outputs_(
          parts.loop, [this](const std::string& line) { app_.screen.AppendStatus(line); },
          [this](std::size_t n) { return RecentCalls(app_.stateDir, n); }) {
  app_.profileDir = std::move(profileDir);
  app_.stateDir = std::move(stateDir);
  link_.app_ = &app_;
  Wire();
}

CallProgram::~CallProgram() { link_.app_ = nullptr; }

void CallProgram::Wire() {
  // The outputs each call goes to besides the screen, the log and the pages:
  // one listener each on the call seam (src/app/call_events.h). A listener
  // that runs with and without a window goes here.
  app_.events.onCall.push_back([this](const CallRecord& call) { hooks_.OnCall(call); });
  AttachOutputs(app_, outputs_);
  // A Setup OK and a reload give the outputs and the OnCall command their
  // sections again.
  app_.afterSetupOk.push_back([this] { ApplyProfile(ReadProfile(app_.profileDir)); });
}

void CallProgram::ApplyProfile(const Profile& profile) {
  hooks_.SetCommand(LoadOnCallCommand(profile));
  outputs_.Apply(LoadOutputSettings(app_.profileDir));
}

void CallProgram::Start(const std::function<void()>& afterOpen, const std::function<bool()>& stopping) {
  // The OnCall command is set before any call can come.
  hooks_.SetCommand(LoadOnCallCommand(ReadProfile(app_.profileDir)));
  // Settings, then the Caller ID port (its error box comes first) or the
  // Setup command, then the poll timer.
  StartUp(app_);
  // After the start-up, which may have moved an older release's call log
  // into the state directory for the history to take in.
  AttachCallHistory(app_, history_);
  // Before afterOpen (the window's controls): the NCID server accepts its
  // clients without waiting for the window's layout and fonts.
  if (!stopping || !stopping()) outputs_.Apply(LoadOutputSettings(app_.profileDir));
  if (afterOpen) afterOpen();
}

void CallProgram::Stop() {
  // Paging is left alone: no hang-up, a paging port stays as it is.
  ShutDown(app_);
  // MQTT says "offline" on its way out.
  outputs_.Stop();
  app_.events = CallEvents();
  link_.app_ = nullptr;
}

void CallProgram::Reopen() { ResetModem(app_); }

bool CallProgram::Reload() {
  if (!ReloadSetup(app_, ReadProfile(app_.profileDir))) return false;
  app_.screen.AppendStatus("Settings read again from " + ProfilePath(app_.profileDir) + ".");
  return true;
}

}  // namespace tolvane
