// Programs over /proc, signals and fork/exec: only this user's processes are
// listed, and commands are started without a shell.
#pragma once

#include <string>
#include <vector>

#include "platform/programs.h"

namespace tolvane {

class PosixPrograms final : public Programs {
 public:
  bool EnumProcesses(const std::function<void(const ProcessInfo&)>& visit) override;
  bool RequestClose(pid_t pid) override;
  bool Start(std::string_view command) override;
};

// Splits a command into words at blanks, double quotes grouping (three
// quotes in a row stand for one literal quote), as QProcess::splitCommand does.
std::vector<std::string> SplitCommand(std::string_view command);

}  // namespace tolvane
