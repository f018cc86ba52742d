/*
 * The handler writes the signal's number to one end of a socket pair; TakeCaughtSignals drains the
 * other.
 */
#include "platform/signal_pipe.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvane {
namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const char c = static_cast<char>(sig);
  // The socket is non-blocking, so a full one loses the byte instead of hanging the handler.
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

int CatchProgramSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  return signalPipe[0];
}

std::string TakeCaughtSignals(int fd) {
  std::string caught;
  // With 20 bytes waiting, reads give 16, then 4, then -1, which ends the loop.
  char buf[16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) caught.append(buf, static_cast<std::size_t>(n));
  return caught;
}

}  // namespace tolvane
