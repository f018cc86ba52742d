// Serial ports over POSIX termios. Each open port has a non-blocking
// descriptor watched by the main loop, an input queue that is filled whenever
// the descriptor is readable (never beyond its size: the rest waits in the
// kernel) and an output queue that drains as the descriptor accepts bytes.
// Nothing here blocks, except CloseComm's bounded wait for queued output.
//
// Notifications: each line feed that enters the input queue while
// notification is on posts one, but never more than there are line feeds
// still unread in the queue, so a flood of line feeds cannot pile up posted
// work faster than the owner reads. A queue that fills without a line feed
// posts one as well: the owner reads only when told, and nothing would ever
// tell it again once a line without an end has taken all the room (the next
// call's line feeds could not get into the queue).
#include "platform/posix_comm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/ini.h"

namespace tolvane {
namespace {

constexpr int kMaxComNumber = 255;
// Queue counts are reported in 16 bits, as the callers' status record has them.
constexpr int kMaxQueue = 65535;
constexpr size_t kReadChunk = 512;
// CloseComm gives queued output this long to reach the line: 256 bytes take
// about 1.1 s at 2400 baud.
constexpr int kCloseDrainMs = 2000;
constexpr int kKernelDrainPollMs = 10;

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Status byte bits of GetCommError.
constexpr uint8_t kStatusCtsHold = 0x01;
constexpr uint8_t kStatusXoffHold = 0x08;
// Error bits of GetCommError: a write was cut to fit the output queue.
constexpr int kErrorTxFull = 0x0100;

constexpr const char* kLockDirs[] = {"/run/lock", "/var/lock"};
constexpr size_t kLockFileMax = 64;

// n of "COM<n>" (any case), or -1.
int ParseComName(std::string_view name) {
  if (name.size() < 4 || name.size() > 6) return -1;
  for (int i = 0; i < 3; ++i) {
    if ((name[i] & ~0x20) != "COM"[i]) return -1;
  }
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return (n >= 1 && n <= kMaxComNumber) ? n : -1;
}

struct LineSpeed {
  uint32_t baud;
  speed_t speed;
};
constexpr LineSpeed kLineSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};

bool BaudToSpeed(uint32_t baud, speed_t& speed) {
  for (const LineSpeed& s : kLineSpeeds) {
    if (s.baud == baud) {
      speed = s.speed;
      return true;
    }
  }
  return false;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pid a UUCP lock file names: ten ASCII digits padded with blanks (the
// usual form), or a binary int (the old form). 0 when it names none.
pid_t LockFilePid(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[kLockFileMax + 1];
  ssize_t n = read(fd, text, kLockFileMax);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  bool ascii = true;
  for (ssize_t i = 0; i < n; ++i) {
    char c = text[i];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c >= '0' && c <= '9'))) ascii = false;
  }
  if (!ascii) {
    if (n != static_cast<ssize_t>(sizeof(int))) return 0;
    int pid = 0;
    std::memcpy(&pid, text, sizeof pid);
    return pid > 0 ? pid : 0;
  }
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return (end != text && pid > 0 && pid <= INT_MAX) ? static_cast<pid_t>(pid) : 0;
}

bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Another program that keeps to the UUCP convention holds the device. The
// lock is named after the device as that program opened it: the name we were
// given, or what a symbolic link such as /dev/modem stands for.
bool HeldByLockFile(const std::string& path) {
  std::vector<std::string> names{BaseName(path)};
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string realName = BaseName(real);
    std::free(real);
    if (realName != names[0]) names.push_back(realName);
  }
  for (const char* dir : kLockDirs) {
    for (const std::string& name : names) {
      pid_t pid = LockFilePid(std::string(dir) + "/LCK.." + name);
      if (pid > 0 && ProcessAlive(pid)) return true;
    }
  }
  return false;
}

// A fixed-size ring of bytes.
class ByteQueue {
 public:
  void Reset(size_t capacity) {
    data_.assign(capacity, 0);
    head_ = len_ = 0;
  }
  void Release() {
    std::vector<char>().swap(data_);
    head_ = len_ = 0;
  }
  size_t size() const { return len_; }
  size_t room() const { return data_.size() - len_; }
  bool full() const { return !data_.empty() && len_ == data_.size(); }
  void Clear() { head_ = len_ = 0; }
  void Push(char c) {
    data_[(head_ + len_) % data_.size()] = c;
    ++len_;
  }
  size_t Pop(char* out, size_t max) {
    size_t n = std::min(max, len_);
    for (size_t i = 0; i < n; ++i) out[i] = data_[(head_ + i) % data_.size()];
    Drop(n);
    return n;
  }
  // The longest run of queued bytes that lies in one piece.
  std::pair<const char*, size_t> Front() const {
    if (len_ == 0) return {nullptr, 0};
    return {data_.data() + head_, std::min(len_, data_.size() - head_)};
  }
  void Drop(size_t n) {
    head_ = (head_ + n) % data_.size();
    len_ -= n;
  }

 private:
  std::vector<char> data_;
  size_t head_ = 0;
  size_t len_ = 0;
};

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
    size_t eventCharsQueued = 0;  // event characters in the input queue, not yet read
    size_t notifiesPending = 0;   // notifications posted and not yet run
    int errors = 0;
    bool xoffHeld = false;
    bool watching = false;
    bool watchRead = false;
    bool watchWrite = false;
  };

  Impl(EventLoop& l, std::string dir, CommCallbacks cb)
      : loop(l), profileDir(std::move(dir)), callbacks(std::move(cb)) {}

  EventLoop& loop;
  std::string profileDir;
  CommCallbacks callbacks;
  std::vector<Port> ports;
  uint64_t nextGeneration = 1;
  // Posted work outlives neither us nor the port it was posted for.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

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

  bool OutputHeld(const Port& p) const { return p.configured && p.dcb.fOutX && p.xoffHeld; }

  void PostLost(int id, uint64_t generation) {
    if (!callbacks.onLost) return;
    std::weak_ptr<int> token = alive;
    loop.Post([this, token, id, generation] {
      if (token.expired()) return;
      Port* p = Find(id);
      // A port closed (or closed and reopened) since then is not told.
      if (!p || p->generation != generation) return;
      callbacks.onLost(id);
    });
  }

  bool IsEventChar(const Port& p, char c) const { return p.configured && p.dcb.fChEvt && c == p.dcb.evtChar; }

  // Posts one notification to the owner and counts it until it has run.
  void PostNotify(int id) {
    Port& p = ports[id];
    ++p.notifiesPending;
    std::weak_ptr<int> token = alive;
    uint64_t generation = p.generation;
    loop.Post([this, token, id, generation] {
      if (token.expired()) return;
      Port* q = Find(id);
      // A port closed (or closed and reopened) since then is not told.
      if (!q || q->generation != generation) return;
      if (q->notifiesPending > 0) --q->notifiesPending;
      // A port lost since still gives its owner what it had received: the
      // lines in the queue may be a call, and the loss is told after them.
      if (!q->notify || !callbacks.onNotify) return;
      callbacks.onNotify(id);
    });
  }

  // A full queue with nothing on its way to the owner: tell it, or it never reads again.
  void NotifyIfFull(int id) {
    Port& p = ports[id];
    if (p.notify && !p.lost && p.in.full() && p.notifiesPending == 0) PostNotify(id);
  }

  void UpdateWatch(int id) {
    Port& p = ports[id];
    if (!p.open || p.lost) return;
    bool read = p.in.room() > 0;
    bool write = p.out.size() > 0 && !OutputHeld(p);
    if (p.watching && read == p.watchRead && write == p.watchWrite) return;
    uint64_t generation = p.generation;
    loop.WatchFd(p.fd, read, write,
                 [this, id, generation](bool r, bool w, bool h) { OnReady(id, generation, r, w, h); });
    p.watching = true;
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
    PostLost(id, p.generation);
  }

  void Accept(int id, const char* bytes, size_t n) {
    Port& p = ports[id];
    for (size_t i = 0; i < n; ++i) {
      char c = bytes[i];
      if (p.configured && p.dcb.fOutX && (c == kXon || c == kXoff)) {
        p.xoffHeld = c == kXoff;
        continue;
      }
      p.in.Push(c);
      if (!IsEventChar(p, c)) continue;
      ++p.eventCharsQueued;
      if (p.eventMask & EV_RXFLAG) {
        p.events |= EV_RXFLAG;
        // One per line feed while the owner keeps up; under a flood the
        // notifications already on their way read the later lines too.
        if (p.notify && p.notifiesPending < p.eventCharsQueued) PostNotify(id);
      }
    }
  }

  // Takes what fits in the input queue; the rest stays in the kernel.
  void ReadInput(int id) {
    Port& p = ports[id];
    char chunk[kReadChunk];
    while (!p.lost && p.in.room() > 0) {
      ssize_t n = read(p.fd, chunk, std::min(p.in.room(), sizeof chunk));
      if (n > 0) {
        Accept(id, chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        Lose(id);  // end of file on a tty: the other side hung up
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        Lose(id);  // EIO and the like: the device went away
      }
    }
    NotifyIfFull(id);
  }

  void Drain(int id) {
    Port& p = ports[id];
    while (!p.lost && p.out.size() > 0 && !OutputHeld(p)) {
      auto [data, len] = p.out.Front();
      ssize_t n = write(p.fd, data, len);
      if (n > 0) {
        p.out.Drop(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        Lose(id);
      }
    }
  }

  void OnReady(int id, uint64_t generation, bool readable, bool writable, bool hangup) {
    Port* p = Live(id);
    if (!p || p->generation != generation) return;
    // Read first even on a hang-up: what arrived before it is still wanted.
    if (readable || hangup) ReadInput(id);
    if (hangup) Lose(id);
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
};

PosixComm::PosixComm(EventLoop& loop, std::string profileDir, CommCallbacks callbacks)
    : impl_(new Impl(loop, std::move(profileDir), std::move(callbacks))) {}

PosixComm::~PosixComm() {
  for (size_t id = 0; id < impl_->ports.size(); ++id) {
    if (impl_->ports[id].open) CloseComm(static_cast<int>(id));
  }
  delete impl_;
}

std::string PosixComm::DevicePath(std::string_view name) const {
  int n = ParseComName(name);
  if (n < 0) return {};
  std::string key = "COM" + std::to_string(n);
  if (!impl_->profileDir.empty()) {
    std::string named = GetProfileString(impl_->profileDir + "/TOLVANE.INI", "Ports", key, "");
    if (!named.empty()) return named;
  }
  return "/dev/ttyS" + std::to_string(n - 1);
}

int PosixComm::OpenComm(std::string_view name, int inQueue, int outQueue) {
  std::string path = DevicePath(name);
  if (path.empty()) return IE_BADID;
  if (inQueue <= 0 || outQueue <= 0 || inQueue > kMaxQueue || outQueue > kMaxQueue) return IE_MEMORY;
  // Looked at before opening: opening a serial port raises its modem lines,
  // which is no business of ours while another program has the modem.
  if (HeldByLockFile(path)) return IE_OPEN;

  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case EBUSY:
        return IE_OPEN;  // another process set exclusive mode
      case ENOENT:
      case ENXIO:
      case ENODEV:
      case ENOTDIR:
      case ELOOP:
      case ENAMETOOLONG:
        return IE_BADID;
      default:
        return IE_DEFAULT;
    }
  }
  if (!isatty(fd)) {
    close(fd);
    return IE_BADID;
  }
  // The flock is what keeps out a second opener running as root (root passes
  // TIOCEXCL) and a second open from this very process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    return e == EWOULDBLOCK ? IE_OPEN : IE_DEFAULT;
  }
  ioctl(fd, TIOCEXCL);  // keeps out programs that do not flock; best effort

  size_t id = 0;
  while (id < impl_->ports.size() && impl_->ports[id].open) ++id;
  try {
    if (id == impl_->ports.size()) impl_->ports.emplace_back();
    Impl::Port& p = impl_->ports[id];
    p.in.Reset(static_cast<size_t>(inQueue));
    p.out.Reset(static_cast<size_t>(outQueue));
  } catch (const std::bad_alloc&) {
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
    return IE_MEMORY;
  }
  Impl::Port& p = impl_->ports[id];
  p.open = true;
  p.lost = false;
  p.fd = fd;
  p.generation = impl_->nextGeneration++;
  p.configured = false;
  p.dcb = Dcb{};
  p.eventMask = p.events = 0;
  p.notify = false;
  p.eventCharsQueued = 0;
  p.notifiesPending = 0;
  p.errors = 0;
  p.xoffHeld = false;
  p.watching = false;
  impl_->UpdateWatch(static_cast<int>(id));
  return static_cast<int>(id);
}

int PosixComm::SetCommState(int id, const Dcb& dcb) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return IE_NOPEN;
  speed_t speed;
  if (!BaudToSpeed(dcb.baudRate, speed)) return -1;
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
    tcflush(p->fd, TCOFLUSH);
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
  // Not while a notification is on its way: the line feeds taken now would
  // be counted against it although its own line may be read already, and
  // an owner that reads one line per notification would be told once too
  // few. The loop takes them in once that notification has run.
  if (!p->lost && p->in.room() > 0 && p->notifiesPending == 0) {
    impl_->ReadInput(id);
    impl_->UpdateWatch(id);
  }
  size_t n = p->in.Pop(buf, static_cast<size_t>(max));
  if (n == 0) return 0;
  for (size_t i = 0; i < n && p->eventCharsQueued > 0; ++i) {
    if (impl_->IsEventChar(*p, buf[i])) --p->eventCharsQueued;
  }
  if (!p->lost) impl_->UpdateWatch(id);  // room again: resume reading the descriptor
  return static_cast<int>(n);
}

int PosixComm::WriteComm(int id, const char* buf, int count) {
  Impl::Port* p = impl_->Live(id);
  if (!p) return IE_NOPEN;
  if (count < 0 || (count > 0 && !buf)) return -1;
  size_t n = std::min(static_cast<size_t>(count), p->out.room());
  if (n < static_cast<size_t>(count)) p->errors |= kErrorTxFull;
  for (size_t i = 0; i < n; ++i) p->out.Push(buf[i]);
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
  p->open = false;
  p->lost = false;
  p->fd = -1;
  p->watching = false;
  p->notify = false;
  p->eventCharsQueued = 0;
  p->notifiesPending = 0;
  p->in.Release();
  p->out.Release();
  return 0;
}

}  // namespace tolvane
