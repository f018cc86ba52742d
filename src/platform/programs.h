// Other programs of the same user: list them, ask one to close, start one and
// tell whether it still runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Starts command detached: split into words as SplitCommand does, no shell.
  // The pid of the started program, or nullopt when it could not be started.
  virtual std::optional<pid_t> Start(std::string_view command) = 0;
  // Whether the program that Start gave this pid still runs. One that has
  // ended counts as gone even while it waits to be reaped, and so does a pid
  // Start never gave (or that now belongs to another process).
  virtual bool IsRunning(pid_t pid) = 0;
};

// Splits a command into words at blanks, double quotes grouping (three
// quotes in a row stand for one literal quote), as QProcess::splitCommand does.
std::vector<std::string> SplitCommand(std::string_view command);

}  // namespace tolvane
