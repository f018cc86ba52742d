// Running the built program headless against the modem simulator: temporary
// profile directories, the simulator and the program as child processes, the
// simulator's log of what reached the modem, waiting for a condition with a
// timeout, and the program's CPU time. Failures come back as false/empty
// values with the reason in the gtest output where one is known.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace tolvane::e2e {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

using test::MakeTempDir;
using test::ReadFile;
using test::RemoveTree;
using test::WriteFile;

// Polls cond every few milliseconds until it holds; false after timeoutMs.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs);
// Monotonic milliseconds, for measuring the spans the tests check.
long long NowMs();

// The program's profile directory inside configHome (its XDG_CONFIG_HOME).
std::string ProfileDirIn(const std::string& configHome);
// Writes <configHome>/tolvane/TOLVANE.INI with a [Tolvane] section of
// settings and a [Ports] section naming the COM devices, CR LF line ends.
bool WriteProfile(const std::string& configHome, const KeyValues& settings, const KeyValues& ports);
// The program's state directory for a test's configHome: the program runs
// with XDG_STATE_HOME=<configHome>/state, so the call log lies in
// <configHome>/state/tolvane.
std::string StateDirIn(const std::string& configHome);
// VARAZOD.TXT in that state directory; "" when missing.
std::string ReadCallLogIn(const std::string& configHome);

// One chunk the simulated modem received (or, with --log-sent, queued for
// sending): milliseconds since the simulator started and the bytes, unescaped.
struct LogEntry {
  long long ms = 0;
  std::string bytes;
  bool sent = false;
};
std::vector<LogEntry> ParseSimLog(const std::string& text);
std::string UnescapeSimBytes(const std::string& escaped);

class ModemSim {
 public:
  ModemSim() = default;
  ~ModemSim();
  ModemSim(const ModemSim&) = delete;
  ModemSim& operator=(const ModemSim&) = delete;

  // Starts build/tolvane-modemsim with --log in workDir and args; waits for
  // the slave path on its first line of output.
  bool Start(const std::string& workDir, const std::vector<std::string>& args = {});
  // One command line on the simulator's stdin ("call 1234567890 JOHN DOE").
  bool Command(const std::string& line);
  // "quit", then waits; killed when it does not go.
  void Stop();

  const std::string& slave() const { return slave_; }
  const std::string& logPath() const { return logPath_; }
  pid_t pid() const { return pid_; }

  // What the modem received, in order (sent lines left out).
  std::vector<LogEntry> Log() const;
  // All received bytes, in order.
  std::string Received() const;
  // Waits until the bytes of one logged chunk at or after entry `from`
  // contain needle (across chunk boundaries); returns the index of the chunk
  // that completed it.
  std::optional<size_t> WaitReceived(const std::string& needle, int timeoutMs, size_t from = 0) const;
  // The simulator-clock time of the chunk that completes the first occurrence
  // of needle at or after entry `from`.
  std::optional<long long> TimeOf(const std::string& needle, size_t from = 0) const;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string slave_;
  std::string logPath_;
  std::string outPath_;
};

class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts build/tolvane headless with XDG_CONFIG_HOME=configHome (and its
  // state in StateDirIn(configHome)); output
  // goes to a file in configHome. extraEnv entries are added or replace.
  bool Start(const std::string& configHome, const KeyValues& extraEnv = {});
  // The same as `tolvane --headless`, with no display of any kind in its
  // environment (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM empty).
  bool StartHeadless(const std::string& configHome, const KeyValues& extraEnv = {});
  // build/tolvane-headless itself, as the systemd unit starts it, with no
  // display either; it is built without the window too.
  // args follow the program's name ("--server", "127.0.0.1:3333").
  bool StartService(const std::string& configHome, const KeyValues& extraEnv = {},
                    const std::vector<std::string>& args = {});
  // The window's program (window true, offscreen) or build/tolvane-headless
  // (as StartService), started through /bin/sh running script, which names
  // the program as "$0" and execs it (as in "exec \"$0\" 2>&-"), so that
  // the pid stays the program's own.
  bool StartThroughShell(bool window, const std::string& script, const std::string& configHome,
                         const KeyValues& extraEnv = {});
  // The same with the shell's redirections (such as "1>&- 2>&-") applied to
  // its descriptors just before it runs.
  bool StartRedirected(bool window, const std::string& redirections, const std::string& configHome,
                       const KeyValues& extraEnv = {}) {
    return StartThroughShell(window, "exec \"$0\" " + redirections, configHome, extraEnv);
  }
  // Sends sig (SIGHUP, say) to it; false when it is not running.
  bool Signal(int sig);
  bool Running();
  // Asks it to close (SIGTERM, its close request) and waits; the exit code,
  // or nullopt when it had to be killed or died of a signal.
  std::optional<int> Stop(int timeoutMs = 15000);
  void Kill();

  pid_t pid() const { return pid_; }
  // User plus system CPU seconds so far, from /proc/PID/stat; -1 if gone.
  double CpuSeconds() const;
  // Whether one of its descriptors is open on path right now.
  bool HasOpen(const std::string& path) const;
  // What its descriptors point at right now.
  std::vector<std::string> OpenFiles() const;
  std::string Output() const;

 private:
  bool StartWith(const std::vector<std::string>& argv, const std::string& configHome,
                 const KeyValues& extraEnv);
  bool Reap(bool wait);
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
};

}  // namespace tolvane::e2e
