// tolvane-modemsim: a Hayes modem with formatted Caller ID on a pseudo-terminal, so that Tolvane (and
// its tests) can be tried without a telephone line.
//
// The simulator makes its own pseudo-terminal, prints the slave's path, and keeps the slave open itself:
// the simulated device then stays in place while the program closes and reopens its port, exactly as a
// modem on a serial cable does. It answers commands, echoes what it receives, plays calls paced at the
// line's baud rate, and records every byte it receives with a timestamp.
//
// Failures: a bad command line prints the usage and exits 2; a pseudo-terminal or link that cannot be
// made exits 1. After start-up nothing ends the run except "quit", SIGTERM, SIGINT or SIGHUP (exit 0);
// read errors on the device (EIO, EAGAIN) are ridden out, never fatal.
//
// The parts: options.cpp (the command line, its usage text and the script file), simulator.cpp (the
// device, the command interpreter, the clock of events and the calls), forms.cpp (how a call's Caller
// ID data is laid out), text.cpp (small text helpers).

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "options.h"
#include "simulator.h"

int main(int argc, char** argv) {
  modemsim::Options options;
  bool help = false;
  if (!modemsim::ParseOptions(argc, argv, options, help)) {
    std::fputs(modemsim::kUsage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(modemsim::kUsage, stdout);
    return 0;
  }
  // Terminating signals arrive as readable data on a descriptor, so the loop cleans up (the link)
  // before it exits. A parent that stops reading our stdout must not kill us with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int signalFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::fprintf(stderr, "tolvane-modemsim: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  return modemsim::RunSimulator(std::move(options), signalFd);
}
