// Programs over /proc, signals and fork/exec: only this user's processes are
// listed, and commands are started without a shell.
#pragma once

#include <map>

#include "platform/programs.h"

namespace tolvane {

class PosixPrograms final : public Programs {
 public:
  bool EnumProcesses(const std::function<void(const ProcessInfo&)>& visit) override;
  bool RequestClose(pid_t pid) override;
  std::optional<pid_t> Start(std::string_view command) override;
  bool IsRunning(pid_t pid) override;

 private:
  // The programs Start started, each with its start time (clock ticks after
  // boot, from /proc/PID/stat): a pid is only ours while the process that has
  // it started at that moment.
  std::map<pid_t, unsigned long long> started_;
};

}  // namespace tolvane
