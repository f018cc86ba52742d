// Other programs of the same user: list them, ask one to close, start one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tolvane {

struct ProcessInfo {
  pid_t pid = 0;
  std::string exePath;  // full path of the executable, as the system gives it
  bool isSelf = false;  // this program's own process
};

class Programs {
 public:
  virtual ~Programs() = default;
  // Calls visit for every process of the current user. False when the process
  // list cannot be read at all.
  virtual bool EnumProcesses(const std::function<void(const ProcessInfo&)>& visit) = 0;
  // Asks the process to close (SIGTERM). Never called for isSelf.
  virtual bool RequestClose(pid_t pid) = 0;
  // Starts command detached: split into words at blanks, double quotes
  // grouping, no shell. False when it could not be started.
  virtual bool Start(std::string_view command) = 0;
};

}  // namespace tolvane
