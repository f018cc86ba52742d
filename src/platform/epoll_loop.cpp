#include "platform/epoll_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tolvane {
namespace {

// Events taken in one round; more ready descriptors wait for the next.
constexpr int kEventsPerRound = 32;

// The loop's own two descriptors carry serial 0.
uint64_t EventData(int fd, uint32_t serial) { return (uint64_t{serial} << 32) | static_cast<uint32_t>(fd); }
int FdOf(uint64_t data) { return static_cast<int>(static_cast<uint32_t>(data)); }
uint32_t SerialOf(uint64_t data) { return static_cast<uint32_t>(data >> 32); }

uint32_t EventsOf(bool read, bool write) { return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u); }

void AddOwn(int epoll, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = EventData(fd, 0);
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) std::abort();
}

}  // namespace

EpollLoop::EpollLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // Without its descriptors the program has no loop at all.
  if (epoll_ < 0 || wake_ < 0) std::abort();
  AddOwn(epoll_, wake_);
}

EpollLoop::~EpollLoop() {
  for (int fd : {wake_, epoll_}) ::close(fd);
}

void EpollLoop::Register(int fd, Watch& w, bool known) {
  if (w.alwaysReady) return;
  epoll_event ev{};
  ev.events = EventsOf(w.read, w.write);
  ev.data.u64 = EventData(fd, w.serial);
  // A descriptor closed without an unwatch has left the set by itself; one
  // of the same number may be there from an earlier watch.
  if (::epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) return;
  if (errno == ENOENT || errno == EEXIST) {
    if (::epoll_ctl(epoll_, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) == 0) return;
  }
  // A regular file (EPERM): always ready, as poll(2) reports it. A closed
  // descriptor (EBADF) hangs up every round, as poll's POLLNVAL does.
  w.alwaysReady = true;
  w.invalid = errno != EPERM;
  ++alwaysReady_;
}

void EpollLoop::WatchFd(int fd, bool read, bool write, FdHandler handler) {
  auto it = watches_.find(fd);
  const bool known = it != watches_.end() && !it->second.alwaysReady;
  if (it != watches_.end()) {
    if (it->second.alwaysReady) --alwaysReady_;
  } else {
    it = watches_.emplace(fd, Watch{}).first;
  }
  Watch& w = it->second;
  w.read = read;
  w.write = write;
  w.alwaysReady = false;
  w.invalid = false;
  // A new serial: an event taken for the old handler does not reach this one.
  w.serial = nextSerial_++;
  if (nextSerial_ == 0) nextSerial_ = 1;
  w.handler = std::make_shared<FdHandler>(std::move(handler));
  Register(fd, w, known);
}

void EpollLoop::SetFdEvents(int fd, bool read, bool write) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  Watch& w = it->second;
  if (w.read == read && w.write == write) return;
  w.read = read;
  w.write = write;
  Register(fd, w, true);
}

void EpollLoop::UnwatchFd(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  if (it->second.alwaysReady) {
    --alwaysReady_;
  } else {
    // Fails harmlessly for a descriptor already closed.
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  }
  watches_.erase(it);
}

void EpollLoop::Wake() {
  if (woken_) return;
  const uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) == sizeof one) woken_ = true;
}

void EpollLoop::Post(std::function<void()> fn) {
  // Run by the round running now, or the next one; a loop that runs this
  // one hears of it from Prepare.
  posted_.push_back(std::move(fn));
}

void EpollLoop::PostAfter(int delayMs, std::function<void()> fn) { delayed_.Add(delayMs, std::move(fn)); }

EventLoop::DelayToken EpollLoop::PostAfterCancellable(int delayMs, std::function<void()> fn) {
  return delayed_.Add(delayMs, std::move(fn));
}

void EpollLoop::Cancel(DelayToken token) { delayed_.Cancel(token); }

std::optional<std::chrono::steady_clock::time_point> EpollLoop::Prepare() {
  if (!posted_.empty() || alwaysReady_ > 0) Wake();
  return delayed_.Soonest();
}

void EpollLoop::Dispatch(const epoll_event& event) {
  const int fd = FdOf(event.data.u64);
  auto it = watches_.find(fd);
  // Unwatched, or watched anew, by an earlier handler of this round.
  if (it == watches_.end() || it->second.serial != SerialOf(event.data.u64)) return;
  const Watch& w = it->second;
  const bool hangup = (event.events & (EPOLLHUP | EPOLLERR)) != 0;
  const bool readable = w.read && (event.events & EPOLLIN) != 0;
  const bool writable = w.write && (event.events & EPOLLOUT) != 0;
  if (!readable && !writable && !hangup) return;
  // Shared: the handler may unwatch or rewatch its own descriptor.
  std::shared_ptr<FdHandler> handler = w.handler;
  (*handler)(readable, writable, hangup);
}

int EpollLoop::RunAlwaysReady() {
  std::vector<std::pair<int, uint32_t>> ready;
  for (const auto& [fd, w] : watches_) {
    if (w.alwaysReady && (w.read || w.write || w.invalid)) ready.emplace_back(fd, w.serial);
  }
  int ran = 0;
  for (const auto& [fd, serial] : ready) {
    auto it = watches_.find(fd);
    if (it == watches_.end() || it->second.serial != serial) continue;
    const Watch& w = it->second;
    std::shared_ptr<FdHandler> handler = w.handler;
    if (w.invalid) {
      (*handler)(false, false, true);
    } else {
      (*handler)(w.read, w.write, false);
    }
    ++ran;
  }
  return ran;
}

void EpollLoop::ClearWake() {
  uint64_t count;
  if (::read(wake_, &count, sizeof count) == sizeof count || errno == EAGAIN) woken_ = false;
}

int EpollLoop::RunOnce(int timeoutMs) {
  int ran = RunPostedWork(posted_);
  const int wait = delayed_.WaitMs(posted_.empty() && alwaysReady_ == 0 ? timeoutMs : 0);
  epoll_event events[kEventsPerRound];
  const int n = ::epoll_wait(epoll_, events, kEventsPerRound, wait);
  for (int i = 0; i < n; ++i) {
    // The wake descriptor is read once the posted work is done.
    if (SerialOf(events[i].data.u64) == 0) continue;
    Dispatch(events[i]);
    ++ran;
  }
  if (alwaysReady_ > 0) ran += RunAlwaysReady();
  ran += delayed_.RunDue();
  // What the handlers posted, without a second wakeup; what that posts in
  // turn waits for the next round.
  ran += RunPostedWork(posted_);
  if (woken_ && posted_.empty() && alwaysReady_ == 0) ClearWake();
  return ran;
}

}  // namespace tolvane
