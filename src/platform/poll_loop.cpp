// A plain poll(2) main loop. Posted work runs first, in the order posted;
// then every watched descriptor that is ready gets its handler once.
#include "platform/poll_loop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tolvane {
namespace {

// RunUntil looks at its condition at least this often, so a condition that
// changes outside the loop (a child process, the far end of a pty) is seen.
constexpr int kRunUntilSliceMs = 20;

}  // namespace

void PollLoop::WatchFd(int fd, bool read, bool write, FdHandler handler) {
  watches_[fd] = Watch{read, write, std::move(handler)};
}

void PollLoop::SetFdEvents(int fd, bool read, bool write) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  it->second.read = read;
  it->second.write = write;
}

void PollLoop::UnwatchFd(int fd) { watches_.erase(fd); }

void PollLoop::Post(std::function<void()> fn) { posted_.push_back(std::move(fn)); }

void PollLoop::PostAfter(int delayMs, std::function<void()> fn) { delayed_.Add(delayMs, std::move(fn)); }

EventLoop::DelayToken PollLoop::PostAfterCancellable(int delayMs, std::function<void()> fn) {
  return delayed_.Add(delayMs, std::move(fn));
}

void PollLoop::Cancel(DelayToken token) { delayed_.Cancel(token); }

int PollLoop::RunOnce(int timeoutMs) {
  // Only the jobs queued before this round.
  int ran = RunPostedWork(posted_);

  // A watch with neither read nor write still takes part: poll reports
  // hang-up and errors whatever was asked, and the owner must hear of them.
  std::vector<pollfd> fds;
  fds.reserve(watches_.size());
  for (const auto& [fd, w] : watches_) {
    short events = static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0));
    fds.push_back(pollfd{fd, events, 0});
  }
  const int wait = delayed_.WaitMs(posted_.empty() ? timeoutMs : 0);
  if (poll(fds.data(), fds.size(), wait) > 0) ran += Dispatch(fds);  // else timeout, or EINTR
  return ran + delayed_.RunDue();
}

int PollLoop::Dispatch(const std::vector<pollfd>& fds) {
  int ran = 0;

  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    auto it = watches_.find(p.fd);
    if (it == watches_.end()) continue;  // an earlier handler of this round dropped it
    bool hangup = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    bool readable = it->second.read && (p.revents & POLLIN) != 0;
    bool writable = it->second.write && (p.revents & POLLOUT) != 0;
    if (!readable && !writable && !hangup) continue;
    // A copy: the handler may unwatch or rewatch its own descriptor.
    FdHandler handler = it->second.handler;
    handler(readable, writable, hangup);
    ++ran;
  }
  return ran;
}

bool PollLoop::RunUntil(const std::function<bool()>& pred, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return pred();
    RunOnce(static_cast<int>(std::min<long long>(left, kRunUntilSliceMs)));
  }
  return true;
}

}  // namespace tolvane
