// ChildProcesses without processes: what was started, with which words and
// environment, and the signals sent; a test ends a child itself with End.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_processes.h"

namespace tolvane::test {

class FakeChildren final : public ChildProcesses {
 public:
  struct Started {
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };
  ChildStart Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   ExitHandler onExit, std::size_t keepOutput = 0) override {
    kept = keepOutput;
    if (startError != 0) return ChildStart{0, startError};
    const pid_t pid = nextPid++;
    started.push_back(Started{argv, env});
    handlers[pid] = std::move(onExit);
    return ChildStart{pid, 0};
  }
  void Signal(pid_t pid, int sig) override {
    if (handlers.count(pid)) signals.emplace_back(pid, sig);
  }
  // The child ends; its handler runs (as the loop would run it).
  void End(pid_t pid, ChildExit how) {
    auto it = handlers.find(pid);
    ASSERT_NE(it, handlers.end()) << "no child " << pid;
    auto handler = std::move(it->second);
    handlers.erase(it);
    handler(how);
  }
  std::size_t Alive() const { return handlers.size(); }

  int startError = 0;
  std::size_t kept = 0;  // the keepOutput of the last start
  pid_t nextPid = 100;
  std::vector<Started> started;
  std::map<pid_t, ExitHandler> handlers;
  std::vector<std::pair<pid_t, int>> signals;
};

}  // namespace tolvane::test
