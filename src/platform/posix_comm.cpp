// Serial ports over POSIX termios. Each open port has a non-blocking
// descriptor watched by the main loop, an input queue that the kernel fills
// directly whenever the descriptor is readable (never beyond its size: the
// rest waits in the kernel, and reading is switched off while the queue is
// full) and an output queue that drains as the descriptor accepts bytes.
// Nothing here blocks, except CloseComm's bounded wait for queued output.
//
// Notifications: line feeds that enter the input queue while notification
// is on post one notification, unless one is already waiting; the one
// waiting tells of every line feed that came in before it runs, and is made
// again while the owner keeps reading and unread line feeds remain, so an
// owner that reads a block per notification gets every block. A queue that
// fills without a line feed posts one as well: the owner reads only when
// told, and nothing would ever tell it again once a line without an end has
// taken all the room (the next call's line feeds could not get into the
// queue).
//
// The path from the descriptor to the owner makes no allocation: one readv
// into the queue's free space per readiness, memchr for the line feeds, and
// a posted notification small enough for std::function to hold in place.
//
// Resting: when two reads in a row have taken all the kernel held, less than
// a rest (kReadRestMs) apart, a rest follows in which the descriptor is not
// watched for reading, and the rest ends with a read of what came in
// meanwhile (another rest follows if anything did). A modem that sends a line
// every few milliseconds so costs one wakeup per rest instead of one per
// line, while lines that come farther apart than a rest (a Caller ID modem's
// 1 to 20 a second) are read as they come: resting after those would only
// add a read that finds nothing and two switches of the watch. A lone line is
// always read the moment it arrives. A read that fills the queue is no cause
// for a rest (more is waiting), so a flood is taken at full speed.
// TakeInHeldInput takes in what a rest holds back, so that a timer tick sees
// all that has arrived before it.
#include "platform/posix_comm.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/byte_queue.h"
#include "platform/event_loop.h"
#include "platform/line_speed.h"
#include "platform/lock_file.h"
#include "platform/port_holder.h"

namespace tolvane {
namespace {

// Queue counts are reported in 16 bits, as the callers' status record has them.
constexpr int kMaxQueue = 65535;
// With XON/XOFF from the modem, input goes through this buffer to be sifted.
constexpr size_t kSiftChunk = 4096;
// CloseComm gives queued output this long to reach the line: 256 bytes take
// about 1.1 s at 2400 baud.
constexpr int kCloseDrainMs = 2000;
constexpr int kKernelDrainPollMs = 10;
// How long a port rests after reads that took all the kernel held: at
// 115,200 baud about 230 bytes come in meanwhile, a quarter of the Caller ID
// port's input queue and far less than the kernel's own buffer.
constexpr int kReadRestMs = 20;

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Status byte bits of GetCommError.
constexpr uint8_t kStatusCtsHold = 0x01;
constexpr uint8_t kStatusXoffHold = 0x08;
// Error bits of GetCommError: a write was cut to fit the output queue.
constexpr int kErrorTxFull = 0x0100;

constexpr char kNoSuchDevice[] = "no such device.";
constexpr char kPermissionDenied[] = "permission denied. Your user must be in the group dialout.";
constexpr char kInUse[] = "in use by another program.";

// The same, naming the program where it is one of this user's: the window
// and the service may not both hold the modem, and the user must know which
// one to stop.
std::string InUseText(const std::string& path) {
  const std::string holder = DeviceHolderText(path);
  return holder.empty() ? std::string(kInUse) : "in use by another program (" + holder + ").";
}
constexpr char kNotSerial[] = "not a serial device.";
constexpr char kOtherUsers[] = "owned by another user.";
constexpr char kOurTerminal[] = "the terminal this program was started from, not a modem.";

// Serial devices belong to root, or to whoever the system gives them with
// one of the serial groups; a device of another ordinary user is that
// user's (a pseudo-terminal of theirs under a link in a shared directory,
// say), and what it says is nothing to log as our calls.
// Inside a user namespace that does not map root (a service sandboxed with
// PrivateUsers=), root's devices show the kernel's overflow owner, 65534.
// An ordinary user can own only a pseudo-terminal, so a device under that
// owner that is no pseudo-terminal is the system's.
bool SystemDeviceSeenFromAUserNamespace(const struct stat& st) {
  constexpr uid_t kOverflowUid = 65534;
  const unsigned int m = major(st.st_rdev);
  const bool pseudoTerminal = m == 3 || (m >= 136 && m <= 143);
  return st.st_uid == kOverflowUid && S_ISCHR(st.st_mode) && !pseudoTerminal;
}

bool OwnedByAnotherUser(const struct stat& st) {
  if (st.st_uid == 0 || st.st_uid == ::geteuid()) return false;
  if (SystemDeviceSeenFromAUserNamespace(st)) return false;
  for (const char* group : {"dialout", "uucp"}) {
    if (const struct group* g = ::getgrnam(group); g && g->gr_gid == st.st_gid) return false;
  }
  return true;
}

// The terminal the program was started from (or /dev/tty, which is that
// terminal by another name): the user's own session, which an ATZ and a raw
// mode would take over.
bool IsControllingTerminal(int fd, const struct stat& st) {
  if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0)) return true;
  const pid_t sid = ::tcgetsid(fd);
  return sid != -1 && sid == ::getsid(0);
}

// An errno as the end of a sentence: "input/output error."
std::string ErrnoSentence(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text + ".";
}

}  // namespace

struct PosixComm::Impl {
  struct Port {
    bool open = false;
    bool lost = false;
    int fd = -1;
    uint64_t generation = 0;  // tells a reopened handle from the one before it
    ByteQueue in;
    ByteQueue out;
    bool configured = false;
    Dcb dcb;
    uint16_t eventMask = 0;
    uint16_t events = 0;
    bool notify = false;
    size_t eventCharsQueued = 0;    // event characters in the input queue, not yet read
    bool notifyWaiting = false;     // a notification posted and not yet run
    bool telling = false;           // the owner is being told (inside onNotify)
    bool cameWhileTelling = false;  // events came in meanwhile (a box's own loop ran)
    int errors = 0;
    bool xoffHeld = false;
    // Bytes may be in the kernel's output queue: something was written since
    // its last flush, or the port is not yet raw (the terminal may echo).
    bool kernelOutput = true;
    bool watching = false;
    bool watchRead = false;
    bool watchWrite = false;
    bool resting = false;  // reading paused after reads that emptied the kernel's buffer
    // The last read that brought bytes took less than it had room for, and when.
    bool emptied = false;
    std::chrono::steady_clock::time_point emptiedAt;
    // Reading at the top of the loop (a rest's end, TakeInHeldInput): the
    // notification the read brings is made by the reader, not posted.
    bool tellHere = false;
    bool heldHere = false;  // such a notification is waiting
  };

  Impl(EventLoop& l, DevicePathFn fn, CommCallbacks cb, std::vector<std::string> dirs)
      : loop(l), devicePath(std::move(fn)), callbacks(std::move(cb)), lockDirs(std::move(dirs)) {
    static uint64_t nextSerial = 1;
    serial = nextSerial++;
    Instances()[this] = serial;
  }
  ~Impl() { Instances().erase(this); }

  // The instances in existence, each with its serial: posted work checks its
  // instance here before touching it, as it may run after the instance is
  // gone (and another may have taken its address).
  static std::unordered_map<const Impl*, uint64_t>& Instances() {
    static std::unordered_map<const Impl*, uint64_t> live;
    return live;
  }

  EventLoop& loop;
  DevicePathFn devicePath;
  CommCallbacks callbacks;
  std::vector<std::string> lockDirs;
  uint64_t serial = 0;
  std::vector<Port> ports;
  uint64_t nextGeneration = 1;
  std::string lastOpenError;
  int readRestMs = kReadRestMs;
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };

  std::string PathOf(int comNumber) const {
    if (comNumber < 1 || comNumber > kMaxComNumber) return {};
    if (devicePath) return devicePath(comNumber);
    return BuiltInSerialDevice(comNumber);
  }

  // The port behind id when it is open, lost or not.
  Port* Find(int id) {
    if (id < 0 || static_cast<size_t>(id) >= ports.size() || !ports[id].open) return nullptr;
    return &ports[id];
  }
  // The port behind id when its device is still there.
  Port* Live(int id) {
    Port* p = Find(id);
    return (p && !p->lost) ? p : nullptr;
  }

  // Posted work names its port by this instance, the port's handle and the
  // low bits of its generation: 16 bytes with the instance's address, which
  // std::function holds without allocating.
  struct PortKey {
    uint64_t bits;
  };
  PortKey KeyOf(int id) const {
    return PortKey{((serial & 0xFFFF) << 48) | (static_cast<uint64_t>(id & 0xFFFF) << 32) |
                   (ports[id].generation & 0xFFFFFFFF)};
  }
  // The port a key names, if this instance and that very port still exist.
  static std::pair<Impl*, Port*> Resolve(Impl* impl, PortKey key, int& id) {
    auto it = Instances().find(impl);
    if (it == Instances().end() || (it->second & 0xFFFF) != key.bits >> 48) return {nullptr, nullptr};
    id = static_cast<int>((key.bits >> 32) & 0xFFFF);
    Port* p = impl->Find(id);
    if (!p || (p->generation & 0xFFFFFFFF) != (key.bits & 0xFFFFFFFF)) return {impl, nullptr};
    return {impl, p};
  }

  bool OutputHeld(const Port& p) const { return p.configured && p.dcb.fOutX && p.xoffHeld; }
  bool EventCharsOn(const Port& p) const { return p.configured && p.dcb.fChEvt; }

  // Work for port id to run later, from the loop: it runs only if this
  // instance and that very port still exist (a port closed, or closed and
  // reopened, since then is left alone). Small enough for std::function to
  // hold in place.
  template <void (Impl::*Action)(int id, Port& p)>
  std::function<void()> ForPort(int id) {
    Impl* self = this;
    PortKey key = KeyOf(id);
    return [self, key] {
      int id = -1;
      auto [impl, p] = Resolve(self, key, id);
      if (p) (impl->*Action)(id, *p);
    };
  }

  void PostLost(int id) {
    if (callbacks.onLost) loop.Post(ForPort<&Impl::TellLost>(id));
  }
  void TellLost(int id, Port&) { callbacks.onLost(id); }

  // Posts the port's notification unless one is waiting already.
  void PostNotify(int id) {
    Port& p = ports[id];
    if (p.notifyWaiting) return;
    p.notifyWaiting = true;
    if (p.tellHere) {
      p.heldHere = true;
      return;
    }
    loop.Post(ForPort<&Impl::RunNotification>(id));
  }
  void RunNotification(int id, Port& p) {
    p.notifyWaiting = false;
    Tell(id);
  }

  // Reading pauses for readRestMs; the rest ends with a read of its own.
  void Rest(int id) {
    ports[id].resting = true;
    UpdateWatch(id);
    loop.PostAfter(readRestMs, ForPort<&Impl::EndRest>(id));
  }
  void EndRest(int id, Port& p) {
    if (!p.resting) return;
    p.resting = false;
    if (p.lost) return;
    // More came in during the rest (and no more than the queue took): another
    // rest, without a wakeup between.
    const Took took = ReadHere(id);
    if ((took == Took::Emptied || took == Took::EmptiedAgainSoon) && readRestMs > 0) {
      Rest(id);
    } else {
      UpdateWatch(id);
    }
    TellHeld(id);
  }

  // What a read took: nothing (or no bytes), all the kernel held (less than
  // there was room for), all the kernel held soon after a read before it that
  // did the same (less than a rest apart: the kernel keeps emptying, faster
  // than a rest, so the port may rest), or as much as there was room for.
  enum class Took { Nothing, Emptied, EmptiedAgainSoon, Filled };

  // ReadInput for callers at the top of the loop, where the owner may be told
  // at once: the notification the read brings waits for TellHeld.
  Took ReadHere(int id) {
    ports[id].tellHere = true;
    const Took took = ReadInput(id);
    ports[id].tellHere = false;
    return took;
  }
  void TellHeld(int id) {
    Port* p = Find(id);
    if (!p || !p->heldHere) return;
    p->heldHere = false;
    p->notifyWaiting = false;
    Tell(id);
  }

  // Runs the owner's notification, and again while it reads and line feeds
  // it has not read remain. A port lost since still gives its owner what it
  // had received: the lines in the queue may be a call, and the loss is told
  // after them.
  void Tell(int id) {
    Port* p = Find(id);
    const uint64_t generation = p->generation;
    while (p->notify && callbacks.onNotify && !p->telling) {
      const size_t before = p->in.size();
      p->telling = true;
      callbacks.onNotify(id);
      p = Find(id);
      // Closed (or closed and reopened) by its owner meanwhile.
      if (!p || p->generation != generation) return;
      p->telling = false;
      if (p->eventCharsQueued == 0 || p->in.size() >= before) break;
    }
    if (p->cameWhileTelling) {
      p->cameWhileTelling = false;
      if (p->eventCharsQueued > 0 || ((p->eventMask & EV_RXCHAR) && p->in.size() > 0)) PostNotify(id);
    }
  }

  // A full queue with nothing on its way to the owner: tell it, or it never reads again.
  void NotifyIfFull(int id) {
    Port& p = ports[id];
    if (p.notify && !p.lost && p.in.full() && !p.notifyWaiting && !p.telling) PostNotify(id);
  }

  // Reading is off while the input queue is full, writing on while output
  // waits; the watch is made once and then only switched.
  void UpdateWatch(int id) {
    Port& p = ports[id];
    if (!p.open || p.lost) return;
    bool read = p.in.room() > 0 && !p.resting;
    bool write = p.out.size() > 0 && !OutputHeld(p);
    if (!p.watching) {
      Impl* self = this;
      PortKey key = KeyOf(id);
      loop.WatchFd(p.fd, read, write, [self, key](bool r, bool w, bool h) {
        int id = -1;
        auto [impl, port] = Resolve(self, key, id);
        if (port) impl->OnReady(id, r, w, h);
      });
      p.watching = true;
    } else if (read != p.watchRead || write != p.watchWrite) {
      loop.SetFdEvents(p.fd, read, write);
    }
    p.watchRead = read;
    p.watchWrite = write;
  }

  // The device is gone: stop watching its descriptor at once, so the loop
  // does not spin on a descriptor that is always "ready", and tell the owner.
  // What was received before stays readable; output is dropped.
  void Lose(int id) {
    Port& p = ports[id];
    if (p.lost) return;
    p.lost = true;
    if (p.watching) loop.UnwatchFd(p.fd);
    p.watching = false;
    p.out.Clear();
    PostLost(id);
  }

  // Counts line feeds that just entered the queue, and posts the notification.
  void LineFeedsIn(int id, size_t count) {
    Port& p = ports[id];
    if (count == 0) return;
    p.eventCharsQueued += count;
    if (p.eventMask & EV_RXFLAG) Recorded(id, EV_RXFLAG);
  }

  // Bytes that just entered the queue: a notification when the mask asks
  // for every byte.
  void BytesIn(int id, size_t count) {
    if (count > 0 && (ports[id].eventMask & EV_RXCHAR)) Recorded(id, EV_RXCHAR);
  }

  // An event of the mask came: the owner is told, now or, when it is being
  // told already, once that ends.
  void Recorded(int id, uint16_t event) {
    Port& p = ports[id];
    p.events |= event;
    if (!p.notify) return;
    if (p.telling) {
      p.cameWhileTelling = true;
    } else {
      PostNotify(id);
    }
  }

  // Input with XON/XOFF from the modem: the two are taken out and hold or
  // release our output; the rest is queued.
  ssize_t SiftedRead(int id, size_t max) {
    Port& p = ports[id];
    char chunk[kSiftChunk];
    ssize_t n = read(p.fd, chunk, std::min(max, sizeof chunk));
    if (n <= 0) return n;
    size_t lineFeeds = 0;
    size_t queued = 0;
    for (ssize_t i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c == kXon || c == kXoff) {
        p.xoffHeld = c == kXoff;
        continue;
      }
      p.in.Push(&c, 1);
      ++queued;
      if (EventCharsOn(p) && c == p.dcb.evtChar) ++lineFeeds;
    }
    LineFeedsIn(id, lineFeeds);
    BytesIn(id, queued);
    return n;
  }

  // One read per readiness, straight into the queue's free space; what does
  // not fit stays in the kernel. End of file (the other side hung up) and
  // EIO (the device went away) lose the port.
  Took ReadInput(int id) {
    Port& p = ports[id];
    if (p.lost || p.in.room() == 0) return Took::Nothing;
    ssize_t n;
    size_t asked;
    do {
      if (p.configured && p.dcb.fOutX) {
        asked = std::min(p.in.room(), kSiftChunk);
        n = SiftedRead(id, asked);
      } else {
        asked = p.in.room();
        iovec pieces[2];
        int count = p.in.FreeSpace(pieces);
        n = readv(p.fd, pieces, count);
        if (n > 0) {
          p.in.Commit(static_cast<size_t>(n));
          if (EventCharsOn(p)) LineFeedsIn(id, p.in.CountInBack(static_cast<size_t>(n), p.dcb.evtChar));
          BytesIn(id, static_cast<size_t>(n));
        }
      }
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Lose(id);
    NotifyIfFull(id);
    if (n <= 0) return Took::Nothing;
    if (static_cast<size_t>(n) == asked) {
      p.emptied = false;
      return Took::Filled;
    }
    // The kernel is slower than we read, and not just for once: a flood that
    // outruns the kernel's own buffer empties it now and then, between reads
    // that fill the queue. The clock is read only here, at most once a line.
    const auto at = clock();
    const bool soon = p.emptied && at - p.emptiedAt < std::chrono::milliseconds(readRestMs);
    p.emptied = true;
    p.emptiedAt = at;
    return soon ? Took::EmptiedAgainSoon : Took::Emptied;
  }

  void Drain(int id) {
    Port& p = ports[id];
    while (!p.lost && p.out.size() > 0 && !OutputHeld(p)) {
      auto [data, len] = p.out.Front();
      ssize_t n = write(p.fd, data, len);
      if (n > 0) {
        p.out.Drop(static_cast<size_t>(n));
        p.kernelOutput = true;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        Lose(id);
      }
    }
  }

  void OnReady(int id, bool readable, bool writable, bool hangup) {
    if (!Live(id)) return;
    // Read first even on a hang-up: what arrived before it is still wanted.
    const bool restDue = (readable || hangup) && ReadInput(id) == Took::EmptiedAgainSoon;
    if (hangup) Lose(id);
    if (restDue && readRestMs > 0 && !ports[id].lost) {
      Drain(id);
      Rest(id);  // updates the watch
      return;
    }
    Drain(id);  // also resumes output an XON just released
    UpdateWatch(id);
  }

  uint8_t Status(Port& p) {
    uint8_t status = 0;
    if (p.lost || !p.configured) return 0;
    if (OutputHeld(p)) status |= kStatusXoffHold;
    int lines = 0;
    if (p.dcb.fOutxCtsFlow && ioctl(p.fd, TIOCMGET, &lines) == 0 && !(lines & TIOCM_CTS)) {
      status |= kStatusCtsHold;
    }
    return status;
  }

  // Output still queued gets a bounded time to leave, first from our queue
  // into the kernel and then from the kernel onto the line. What is left then
  // is discarded, or close() would sit in the driver's own closing wait
  // (30 s on a serial port) behind a modem that holds CTS low.
  void DrainForClose(Port& p) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseDrainMs);
    auto msLeft = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };
    while (p.out.size() > 0 && !OutputHeld(p)) {
      long long left = msLeft();
      if (left <= 0) break;
      pollfd pfd{p.fd, POLLOUT, 0};
      int r = poll(&pfd, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
      auto [data, len] = p.out.Front();
      ssize_t n = write(p.fd, data, len);
      if (n > 0) {
        p.out.Drop(static_cast<size_t>(n));
      } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        continue;
      } else {
        break;
      }
    }
    for (;;) {
      int pending = 0;
      if (ioctl(p.fd, TIOCOUTQ, &pending) != 0 || pending <= 0) break;
      if (msLeft() <= 0) {
        tcflush(p.fd, TCOFLUSH);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kKernelDrainPollMs));
    }
  }

  int OpenFailed(int code, std::string reason) {
    lastOpenError = std::move(reason);
    return code;
  }
};

PosixComm::PosixComm(EventLoop& loop, DevicePathFn devicePath, CommCallbacks callbacks,
                     std::vector<std::string> lockDirs)
    : impl_(std::make_unique<Impl>(loop, std::move(devicePath), std::move(callbacks), std::move(lockDirs))) {}

PosixComm::~PosixComm() {
  for (size_t id = 0; id < impl_->ports.size(); ++id) {
    if (impl_->ports[id].open) CloseComm(static_cast<int>(id));
  }
}

std::string PosixComm::DevicePathOf(int comNumber) const { return impl_->PathOf(comNumber); }

std::string PosixComm::LastOpenError() const { return impl_->lastOpenError; }

int PosixComm::OpenComm(int comNumber, int inQueue, int outQueue) {
  const std::string path = impl_->PathOf(comNumber);
  if (path.empty()) return impl_->OpenFailed(IE_BADID, kNoSuchDevice);
  if (inQueue <= 0 || outQueue <= 0 || inQueue > kMaxQueue || outQueue > kMaxQueue) {
    return impl_->OpenFailed(IE_MEMORY, "its queues could not be made.");
  }
  // Looked at before opening: opening a serial port raises its modem lines,
  // which is no business of ours while another program has the modem.
  const std::string lock = HeldByLockFile(path, impl_->lockDirs);
  if (!lock.empty()) return impl_->OpenFailed(IE_OPEN, "in use by another program (lock file " + lock + ").");

  // Looked at before opening too: opening another user's terminal is
  // already more than we may do to it.
  struct stat before;
  if (stat(path.c_str(), &before) == 0 && S_ISCHR(before.st_mode)) {
    if (OwnedByAnotherUser(before)) return impl_->OpenFailed(IE_DEFAULT, kOtherUsers);
    if (before.st_rdev == makedev(5, 0)) return impl_->OpenFailed(IE_DEFAULT, kOurTerminal);
  }

  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    switch (e) {
      case EBUSY:
        return impl_->OpenFailed(IE_OPEN, InUseText(path));  // another process set exclusive mode
      case EACCES:
      case EPERM:
        return impl_->OpenFailed(IE_DEFAULT, kPermissionDenied);
      case ENOENT:
      case ENXIO:
      case ENODEV:
      case ENOTDIR:
      case ELOOP:
      case ENAMETOOLONG:
        return impl_->OpenFailed(IE_BADID, kNoSuchDevice);
      case EISDIR:
        return impl_->OpenFailed(IE_BADID, kNotSerial);
      default:
        return impl_->OpenFailed(IE_DEFAULT, ErrnoSentence(e));
    }
  }
  if (!isatty(fd)) {
    close(fd);
    return impl_->OpenFailed(IE_BADID, kNotSerial);
  }
  // Again on what was opened: a link may name another device by now.
  struct stat st;
  if (fstat(fd, &st) == 0 && (OwnedByAnotherUser(st) || IsControllingTerminal(fd, st))) {
    close(fd);
    return impl_->OpenFailed(IE_DEFAULT, OwnedByAnotherUser(st) ? kOtherUsers : kOurTerminal);
  }
  // The flock is what keeps out a second opener running as root (root passes
  // TIOCEXCL) and a second open from this very process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    return e == EWOULDBLOCK ? impl_->OpenFailed(IE_OPEN, InUseText(path))
                            : impl_->OpenFailed(IE_DEFAULT, ErrnoSentence(e));
  }
  ioctl(fd, TIOCEXCL);  // keeps out programs that do not flock; best effort

  size_t id = 0;
  while (id < impl_->ports.size() && impl_->ports[id].open) ++id;
  // A fresh Port: nothing of the handle's earlier port (its events, a
  // waiting notification, a rest) carries over.
  try {
    if (id == impl_->ports.size()) impl_->ports.emplace_back();
    Impl::Port fresh;
    fresh.in.Reset(static_cast<size_t>(inQueue));
    fresh.out.Reset(static_cast<size_t>(outQueue));
    impl_->ports[id] = std::move(fresh);
  } catch (const std::bad_alloc&) {
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
    return impl_->OpenFailed(IE_MEMORY, "its queues could not be made.");
  }
  Impl::Port& p = impl_->ports[id];
  p.open = true;
  p.fd = fd;
  p.generation = impl_->nextGeneration++;
  impl_->UpdateWatch(static_cast<int>(id));
  return static_cast<int>(id);
}

int PosixComm::SetCommState(int id, const Dcb& dcb) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return IE_NOPEN;
  std::optional<speed_t> lineSpeed = LineSpeedOf(dcb.baudRate);
  if (!lineSpeed) return -1;
  const speed_t speed = *lineSpeed;
  tcflag_t size;
  switch (dcb.byteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return -1;
  }
  if (dcb.stopBits != 1 && dcb.stopBits != 2) return -1;

  termios t{};
  if (tcgetattr(p->fd, &t) != 0) return IE_DEFAULT;
  // Raw: every byte as it comes, binary included; VMIN 1 so that a read with
  // nothing waiting says EAGAIN and only a hang-up reads as end of file.
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CLOCAL | CREAD;
  // Closing drops DTR, as the port always did on close: a modem still
  // off hook (a page cut short by quitting) lets go of the line.
  t.c_cflag |= HUPCL;
  switch (dcb.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::Even:
      t.c_cflag |= PARENB;
      break;
    case Parity::Mark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::Space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (dcb.stopBits == 2) t.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow) t.c_cflag |= CRTSCTS;
  // XON/XOFF from the modem is handled here rather than by the kernel's IXON,
  // so that the status byte can tell when output is held.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (dcb.fInX) t.c_iflag |= IXOFF;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(p->fd, TCSANOW, &t) != 0) return IE_DEFAULT;
  // tcsetattr succeeds when any part took; the speed must have.
  termios check{};
  if (tcgetattr(p->fd, &check) != 0 || cfgetospeed(&check) != speed) return IE_DEFAULT;

  // A pseudo-terminal has no modem lines; that is no failure.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ioctl(p->fd, dcb.fDtrDisable ? TIOCMBIC : TIOCMBIS, &dtr);
  ioctl(p->fd, dcb.fRtsDisable ? TIOCMBIC : TIOCMBIS, &rts);

  p->dcb = dcb;
  p->configured = true;
  if (!dcb.fOutX) p->xoffHeld = false;
  impl_->Drain(id);
  impl_->UpdateWatch(id);
  return 0;
}

int PosixComm::GetCommError(int id, ComStat* stat) {
  Impl::Port* p = impl_->Find(id);
  if (stat) *stat = ComStat{};
  if (!p) return 0;
  int errors = p->errors;
  p->errors = 0;
  if (stat) {
    stat->status = impl_->Status(*p);
    stat->cbInQue = static_cast<uint16_t>(p->in.size());
    stat->cbOutQue = static_cast<uint16_t>(p->out.size());
  }
  return errors;
}

int PosixComm::FlushComm(int id, int queue) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return IE_NOPEN;
  if (queue == kTransmitQueue) {
    p->out.Clear();
    // A call flushes the transmit queue as it is taken: with nothing written
    // since the last flush there is nothing in the kernel to flush.
    if (p->kernelOutput) tcflush(p->fd, TCOFLUSH);
    p->kernelOutput = !p->configured;
  } else if (queue == kReceiveQueue) {
    p->in.Clear();
    p->eventCharsQueued = 0;
    tcflush(p->fd, TCIFLUSH);
  } else {
    return -1;
  }
  impl_->UpdateWatch(id);
  return 0;
}

int PosixComm::ReadComm(int id, char* buf, int max) {
  // A lost port still gives what it received before the device went away.
  Impl::Port* p = impl_->Find(id);
  if (!p || !buf || max <= 0) return 0;
  // What the device has sent but the loop has not yet taken in counts as
  // received: a timer that reads in the same loop pass as the bytes arrived
  // (the set-up check looking for "ERROR") must not miss them. They enter the
  // queue as the loop would put them there, line feeds and notifications
  // included; read() consumes them, so the loop cannot take them twice.
  // Not while a notification waits or is being made: that one tells of
  // whatever the loop takes in meanwhile, and the owner being told has just
  // been given what the descriptor held.
  if (!p->lost && p->in.room() > 0 && !p->notifyWaiting && !p->telling) {
    impl_->ReadInput(id);
    impl_->UpdateWatch(id);
  }
  const size_t n = std::min(static_cast<size_t>(max), p->in.size());
  if (n == 0) return 0;
  if (p->eventCharsQueued > 0) {
    p->eventCharsQueued -= std::min(p->eventCharsQueued, p->in.CountInFront(n, p->dcb.evtChar));
  }
  p->in.Pop(buf, n);
  if (!p->lost) impl_->UpdateWatch(id);  // room again: resume reading the descriptor
  return static_cast<int>(n);
}

int PosixComm::WriteComm(int id, const char* buf, int count) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return IE_NOPEN;
  if (count < 0 || (count > 0 && !buf)) return -1;
  size_t n = std::min(static_cast<size_t>(count), p->out.room());
  if (n < static_cast<size_t>(count)) p->errors |= kErrorTxFull;
  p->out.Push(buf, n);
  impl_->Drain(id);
  impl_->UpdateWatch(id);
  return static_cast<int>(n);
}

int PosixComm::EscapeCommFunction(int id, int func) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return IE_NOPEN;
  int dtr = TIOCM_DTR;
  unsigned long request;
  if (func == SETDTR) {
    request = TIOCMBIS;
  } else if (func == CLRDTR) {
    request = TIOCMBIC;
  } else {
    return -1;
  }
  if (ioctl(p->fd, request, &dtr) != 0 && errno != ENOTTY && errno != EINVAL) return IE_DEFAULT;
  return 0;
}

uint16_t PosixComm::SetCommEventMask(int id, uint16_t mask) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return 0;
  p->eventMask = mask;
  return mask;
}

uint16_t PosixComm::GetCommEventMask(int id, uint16_t mask) {
  Impl::Port* p = impl_->Find(id);
  if (!p) return 0;
  uint16_t events = p->events & mask;
  p->events &= static_cast<uint16_t>(~mask);
  return events;
}

int PosixComm::EnableCommNotification(int id, bool on) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return 0;
  p->notify = on;
  // A queue that filled while nobody was told would otherwise wait for good.
  impl_->NotifyIfFull(id);
  return 1;
}

void PosixComm::TakeInHeldInput() {
  for (size_t i = 0; i < impl_->ports.size(); ++i) {
    const int id = static_cast<int>(i);
    Impl::Port* p = impl_->Live(id);
    if (!p || !p->resting) continue;
    // The rest goes on (its end reads again); what it held is taken in now,
    // and the owner is told of it here rather than after this caller returns.
    impl_->ReadHere(id);
    impl_->TellHeld(id);
  }
}

void PosixComm::SetReadRestMs(int ms) { impl_->readRestMs = std::max(ms, 0); }

void PosixComm::SetRestClock(std::function<std::chrono::steady_clock::time_point()> now) {
  impl_->clock = std::move(now);
}

int PosixComm::CloseComm(int id) {
  Impl::Port* p = impl_->Find(id);
  if (!p) return IE_NOPEN;
  if (!p->lost) impl_->DrainForClose(*p);
  if (p->watching) impl_->loop.UnwatchFd(p->fd);
  // Exclusive mode stays on the tty after we close it: a pty that the modem
  // simulator keeps open would refuse our own reopen.
  ioctl(p->fd, TIOCNXCL);
  flock(p->fd, LOCK_UN);
  close(p->fd);
  // Not open, and its queues' memory given back.
  *p = Impl::Port{};
  return 0;
}

}  // namespace tolvane
