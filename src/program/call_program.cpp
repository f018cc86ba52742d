#include "program/call_program.h"

#include <memory>
#include <utility>

#include "cycle/call_cycle.h"
#include "cycle/setup_ok.h"
#include "modem/modem_control.h"
#include "outputs/call_hook.h"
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
      outputs_(
          parts.loop, [this](const std::string& line) { app_.screen.AppendStatus(line); },
          [this](std::size_t n) { return RecentCalls(app_.stateDir, n); }),
      servers_(parts.loop, app_, TOLVANE_VERSION) {
  app_.profileDir = std::move(profileDir);
  app_.stateDir = std::move(stateDir);
  link_.app_ = &app_;
  Wire(parts);
}

CallProgram::~CallProgram() { link_.app_ = nullptr; }

void CallProgram::Wire(const ProgramParts& parts) {
  // The outputs each call goes to besides the screen, the log and the pages
  // (the NCID server and MQTT are built in), one line each.
  outputs_.Add(std::make_unique<CallHooks>(parts.loop, parts.children, parts.screen));
  // Every output hears of each call and ring on the call seam
  // (src/app/call_events.h). A listener of its own that runs with and
  // without a window goes here too.
  AttachOutputs(app_, outputs_);
  // A Setup OK and a reload give the outputs their sections of the profile
  // they read.
  app_.afterSetupOk.push_back([this] { ApplyProfile(app_.profile); });
  // Client mode ([Client] Server=, or --server) from the same read, before
  // the modem would be opened.
  app_.beforeModemOpen = [this](const Profile& profile) {
    servers_.Apply(LoadOutputSettings(profile).client);
  };
}

void CallProgram::ApplyProfile(const Profile& profile) { outputs_.Reload(profile); }

void CallProgram::Start(const std::function<void()>& afterOpen, const std::function<bool()>& stopping) {
  // Settings, then the Caller ID port (its error box comes first) or the
  // Setup command, then the poll timer; one read of the profile for the whole
  // start, kept as app.profile.
  StartUp(app_);
  // After the start-up, which may have moved an older release's call log
  // into the state directory for the history to take in.
  AttachCallHistory(app_, history_);
  // Before the loop runs, so no call is taken before the outputs have their
  // sections (a call needs the port, and an open's failure box leaves none);
  // and before afterOpen (the window's controls), so that the NCID server
  // accepts its clients without waiting for the window's layout and fonts.
  if (!stopping || !stopping()) ApplyProfile(app_.profile);
  if (afterOpen) afterOpen();
}

void CallProgram::Stop() {
  servers_.Stop();
  // A page being dialed is hung up, the Caller ID port let go.
  ShutDown(app_);
  // MQTT says "offline" on its way out, on its own thread (the outputs'
  // destructor waits for that, a bounded time).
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
