#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms.h"
#include "text.h"

namespace modemsim {

namespace {

// A command line longer than this is cut; the modem then answers ERROR, as real ones do on overflow.
constexpr std::size_t kCommandCapacity = 256;
// Output waiting for the program. When nobody reads the port for a long time (the program is closed
// and demo calls keep coming) older output is not kept forever: bytes beyond this are dropped.
constexpr std::size_t kOutputCapacity = 256 * 1024;
// Largest burst of noise or garbage one command may ask for.
constexpr long kMaxBurst = 1 << 20;
// Ring cadence: the Caller ID data comes between the first and second ring.
constexpr int64_t kDataAfterRingMs = 500;
constexpr int64_t kRingPeriodMs = 6000;
// With the Caller ID data before the rings, the first ring follows the data this much later.
constexpr int64_t kRingAfterDataMs = 500;
// After a read error on the device (which the simulator's own open slave should prevent), reading
// resumes this much later instead of spinning on a dead descriptor.
constexpr int64_t kReadRetryMs = 100;

constexpr const char* kIdentification = "Tolvane modemsim 1.0";

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Work to run at a time on the simulator's clock. Events of one kind share a tag so that, for example,
// a new call can cancel the trailing rings of the one before.
enum class Tag { Call, Dial, Script, Demo, ReadRetry };

class Simulator {
 public:
  explicit Simulator(Options options) : opt_(std::move(options)) {
    startNs_ = MonotonicNs();
    rng_.seed(opt_.seed ? *opt_.seed : std::random_device{}());
    ResetModemState();
  }

  // Opens the log, makes the device and queues the script and demo calls. False on failure (after a
  // message).
  bool Start() {
    if (!opt_.logPath.empty()) {
      log_ = std::fopen(opt_.logPath.c_str(), "a");
      if (!log_) {
        std::fprintf(stderr, "tolvane-modemsim: cannot open log %s: %s\n", opt_.logPath.c_str(),
                     std::strerror(errno));
        return false;
      }
    }
    std::vector<ScriptLine> script;
    if (!opt_.scriptPath.empty() && !LoadScript(opt_.scriptPath, script)) return false;
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!Plug()) return false;
    for (auto& line : script) {
      std::string command = line.command;
      At(line.atMs, Tag::Script, [this, command] { RunCommand(command); });
    }
    if (opt_.everySeconds > 0) ScheduleDemo(opt_.everySeconds * 1000);
    return true;
  }

  // Runs until quit or a terminating signal. Returns the exit status.
  int Run(int signalFd) {
    while (!quit_) {
      std::vector<pollfd> fds;
      int masterIdx = -1, stdinIdx = -1, inotifyIdx = -1;
      fds.push_back({signalFd, POLLIN, 0});
      if (stdinOpen_) {
        stdinIdx = int(fds.size());
        fds.push_back({STDIN_FILENO, POLLIN, 0});
      }
      if (master_ >= 0) {
        short events = 0;
        if (readPaused_ == false) events |= POLLIN;
        if (outputBlocked_ && !output_.empty()) events |= POLLOUT;
        if (events) {
          masterIdx = int(fds.size());
          fds.push_back({master_, events, 0});
        }
      }
      if (inotify_ >= 0 && watch_ >= 0) {
        inotifyIdx = int(fds.size());
        fds.push_back({inotify_, POLLIN, 0});
      }

      int64_t wake = NextWakeNs();
      timespec ts{};
      timespec* tsp = nullptr;
      if (wake >= 0) {
        int64_t wait = std::max<int64_t>(0, wake - MonotonicNs());
        ts.tv_sec = wait / 1000000000;
        ts.tv_nsec = wait % 1000000000;
        tsp = &ts;
      }
      int n = ppoll(fds.data(), fds.size(), tsp, nullptr);
      if (n < 0 && errno != EINTR) {
        std::fprintf(stderr, "tolvane-modemsim: poll: %s\n", std::strerror(errno));
        return 1;
      }
      if (n > 0) {
        if (fds[0].revents & POLLIN) {
          signalfd_siginfo info;
          if (read(signalFd, &info, sizeof info) > 0) quit_ = true;
        }
        // Closes of the device first: a test that closes the port and then sends a command on stdin
        // finds the exclusive flag already cleared when that command's output arrives.
        if (inotifyIdx >= 0 && fds[inotifyIdx].revents) ReadInotify();
        if (stdinIdx >= 0 && fds[stdinIdx].revents) ReadStdin();
        if (masterIdx >= 0 && fds[masterIdx].revents) {
          if (fds[masterIdx].revents & POLLOUT) {
            // Paced from now on, not in a burst for the time the device was full.
            outputBlocked_ = false;
            nextCharNs_ = std::max(nextCharNs_, double(MonotonicNs()));
          }
          if (fds[masterIdx].revents & (POLLIN | POLLHUP | POLLERR)) ReadDevice();
        }
      }
      RunDueEvents();
      SendDueOutput();
    }
    return 0;
  }

  void Shutdown() {
    RemoveLink();
    CloseDevice();
    if (log_) std::fclose(log_);
    log_ = nullptr;
  }

 private:
  // --- clock and events --------------------------------------------------------------------------

  int64_t NowMs() const { return (MonotonicNs() - startNs_) / 1000000; }

  void At(int64_t atMs, Tag tag, std::function<void()> fn) {
    events_.emplace(std::make_pair(atMs, nextSeq_++), Event{tag, std::move(fn)});
  }
  void After(int64_t delayMs, Tag tag, std::function<void()> fn) {
    At(NowMs() + delayMs, tag, std::move(fn));
  }

  void Cancel(Tag tag) {
    for (auto it = events_.begin(); it != events_.end();) {
      if (it->second.tag == tag) {
        it = events_.erase(it);
      } else {
        ++it;
      }
    }
  }
  bool Pending(Tag tag) const {
    return std::any_of(events_.begin(), events_.end(), [&](auto& e) { return e.second.tag == tag; });
  }

  void RunDueEvents() {
    while (!events_.empty() && !quit_ && events_.begin()->first.first <= NowMs()) {
      auto fn = std::move(events_.begin()->second.fn);
      events_.erase(events_.begin());
      fn();
    }
  }

  // The next moment something is due, in monotonic ns, or -1 for none.
  int64_t NextWakeNs() const {
    int64_t wake = -1;
    if (!events_.empty()) wake = startNs_ + events_.begin()->first.first * 1000000;
    if (master_ >= 0 && !output_.empty() && !outputBlocked_) {
      int64_t due = int64_t(nextCharNs_);
      if (wake < 0 || due < wake) wake = due;
    }
    return wake;
  }

  // --- the device --------------------------------------------------------------------------------

  bool Plug() {
    if (master_ >= 0) {
      std::fprintf(stderr, "tolvane-modemsim: already plugged in at %s\n", slavePath_.c_str());
      return true;
    }
    int master = -1, slave = -1;
    char name[256] = {0};
    if (openpty(&master, &slave, name, nullptr, nullptr) < 0) {
      std::fprintf(stderr, "tolvane-modemsim: openpty: %s\n", std::strerror(errno));
      return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Raw, so that the line discipline neither echoes nor edits: echo is the modem's business (ATE).
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    speed_t speed = B2400;
    switch (opt_.baud) {
      case 300:
        speed = B300;
        break;
      case 1200:
        speed = B1200;
        break;
      case 4800:
        speed = B4800;
        break;
      case 9600:
        speed = B9600;
        break;
      case 19200:
        speed = B19200;
        break;
      case 38400:
        speed = B38400;
        break;
      case 57600:
        speed = B57600;
        break;
      case 115200:
        speed = B115200;
        break;
      default:
        break;
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tcsetattr(slave, TCSANOW, &tio);

    master_ = master;
    slave_ = slave;
    slavePath_ = name;
    output_.clear();
    outputBlocked_ = false;
    readPaused_ = false;
    lineBuffer_.clear();
    // The exclusive-use flag of a pseudo-terminal outlives the program's close while anyone (here: we)
    // still holds the slave, which would lock the program out of its own port after it closes it.
    // Watching closes of the device lets us clear it.
    if (inotify_ >= 0) watch_ = inotify_add_watch(inotify_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    if (!MakeLink()) return false;
    std::printf("%s\n", name);
    std::fflush(stdout);
    return true;
  }

  void CloseDevice() {
    if (watch_ >= 0 && inotify_ >= 0) inotify_rm_watch(inotify_, watch_);
    watch_ = -1;
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
    output_.clear();
    echoPending_.clear();
    Cancel(Tag::Dial);
    Cancel(Tag::ReadRetry);
  }

  void Unplug() {
    if (master_ < 0) return;
    RemoveLink();
    CloseDevice();
  }

  bool MakeLink() {
    if (opt_.linkPath.empty()) return true;
    struct stat st {};
    if (lstat(opt_.linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "tolvane-modemsim: %s exists and is not a symlink; not replacing it\n",
                   opt_.linkPath.c_str());
      return false;
    }
    // A new link under a temporary name renamed over the old one, so the path never dangles half-made.
    std::string temp = opt_.linkPath + ".modemsim-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(slavePath_.c_str(), temp.c_str()) < 0 || rename(temp.c_str(), opt_.linkPath.c_str()) < 0) {
      std::fprintf(stderr, "tolvane-modemsim: cannot make link %s: %s\n", opt_.linkPath.c_str(),
                   std::strerror(errno));
      unlink(temp.c_str());
      return false;
    }
    linkMade_ = true;
    return true;
  }

  void RemoveLink() {
    if (!linkMade_) return;
    linkMade_ = false;
    // Only our own link: someone may have pointed the path elsewhere meanwhile.
    char target[512];
    ssize_t n = readlink(opt_.linkPath.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string_view(target, std::size_t(n)) == slavePath_) unlink(opt_.linkPath.c_str());
  }

  void ReadInotify() {
    alignas(inotify_event) char buf[4096];
    bool closed = false;
    for (;;) {
      ssize_t n = read(inotify_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->wd == watch_ && (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))) closed = true;
        p += sizeof(inotify_event) + e->len;
      }
    }
    if (closed && slave_ >= 0) ioctl(slave_, TIOCNXCL);
  }

  void ReadDevice() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        std::string_view chunk(buf, std::size_t(n));
        LogLine(Escape(chunk, true), false);
        for (char c : chunk) ReceiveChar(c);
        FlushEcho();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      // EIO or end of file: no slave is open. Holding the slave ourselves should make that impossible;
      // if it happens anyway, look again a little later rather than spin on the descriptor.
      readPaused_ = true;
      After(kReadRetryMs, Tag::ReadRetry, [this] { readPaused_ = false; });
      return;
    }
  }

  // --- output ------------------------------------------------------------------------------------

  // Echo of one received chunk goes out as one piece, ahead of anything the chunk makes the modem say.
  void FlushEcho() {
    if (echoPending_.empty()) return;
    std::string echo = std::exchange(echoPending_, {});
    Enqueue(echo);
  }

  void Send(std::string_view bytes) {
    FlushEcho();
    Enqueue(bytes);
  }

  void Enqueue(std::string_view bytes) {
    if (master_ < 0 || bytes.empty()) return;  // unplugged: nobody would hear it
    if (opt_.logSent) LogLine(Escape(bytes, false), true);
    if (output_.empty()) nextCharNs_ = std::max(nextCharNs_, double(MonotonicNs()));
    std::size_t room = kOutputCapacity - std::min(kOutputCapacity, output_.size());
    if (bytes.size() > room) {
      if (droppedOutput_ == 0)
        std::fprintf(stderr, "tolvane-modemsim: nobody reads the device; dropping output\n");
      droppedOutput_ += bytes.size() - room;
      bytes = bytes.substr(0, room);
    }
    output_.append(bytes);
    SendDueOutput();
  }

  void SendDueOutput() {
    if (master_ < 0 || output_.empty() || outputBlocked_) return;
    std::size_t count = output_.size();
    double charNs = opt_.baud > 0 ? 10e9 / double(opt_.baud) : 0;
    if (charNs > 0) {
      double now = double(MonotonicNs());
      if (now < nextCharNs_) return;
      count = std::min(count, std::size_t((now - nextCharNs_) / charNs) + 1);
    }
    ssize_t n = write(master_, output_.data(), count);
    if (n > 0) {
      output_.erase(0, std::size_t(n));
      nextCharNs_ += double(n) * charNs;
      if (output_.empty()) droppedOutput_ = 0;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The program is not reading (or has the port closed): wait until the device takes more.
      outputBlocked_ = true;
    } else if (n < 0 && errno != EINTR) {
      output_.clear();
    }
  }

  void Result(std::string_view verbose, int code) {
    if (quiet_) return;
    if (verbose_) {
      Send("\r\n" + std::string(verbose) + "\r\n");
    } else {
      Send(std::to_string(code) + "\r");
    }
  }
  void Info(std::string_view text) {
    if (verbose_) {
      Send("\r\n" + std::string(text) + "\r\n");
    } else {
      Send(std::string(text) + LineEndText(lineEnd_));
    }
  }

  void LogLine(const std::string& escaped, bool sent) {
    if (!log_) return;
    std::fprintf(log_, "%lld %s%s\n", static_cast<long long>(NowMs()), sent ? "> " : "", escaped.c_str());
    std::fflush(log_);
  }

  // --- the modem's command interpreter -----------------------------------------------------------

  void ResetModemState() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    registers_ = {{0, 0}, {2, 43}, {3, 13}, {4, 10}, {5, 8}, {6, 2}, {7, 50}, {8, 2}, {10, 14}, {11, 95}};
  }

  void ReceiveChar(char c) {
    bool lfAfterCr = c == '\n' && lastWasCr_;
    lastWasCr_ = c == '\r';
    // Like a modem, a character that arrives while it dials stops the dialing (the line feed that
    // ends the dial command itself does not).
    if (!lfAfterCr && Pending(Tag::Dial)) {
      Cancel(Tag::Dial);
      Result(dialStaysInCommandMode_ ? "OK" : "NO CARRIER", dialStaysInCommandMode_ ? 0 : 3);
    }
    if (echo_) echoPending_ += c;
    if (lfAfterCr) return;
    if (c == '\r') {
      std::string line = std::move(lineBuffer_);
      bool overflow = lineOverflow_;
      lineBuffer_.clear();
      lineOverflow_ = false;
      RunModemLine(line, overflow);
      return;
    }
    if (c == '\b' || c == 0x7f) {
      if (!lineBuffer_.empty()) lineBuffer_.pop_back();
      return;
    }
    if (lineBuffer_.size() < kCommandCapacity) {
      lineBuffer_ += c;
    } else {
      lineOverflow_ = true;
    }
  }

  void RunModemLine(const std::string& raw, bool overflow) {
    std::string_view line = raw;
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') line.remove_prefix(1);
    if (!StartsWithNoCase(line, "AT")) return;  // not a command: the modem only echoes it
    if (overflow) return Result("ERROR", 4);
    for (auto& prefix : opt_.errorPrefixes)
      if (StartsWithNoCase(line, prefix)) return Result("ERROR", 4);

    std::string body = Upper(line.substr(2));
    std::size_t i = 0;
    auto number = [&](long def) {
      std::size_t start = i;
      long v = 0;
      while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])) && i - start < 9)
        v = v * 10 + (body[i++] - '0');
      return i == start ? def : v;
    };
    std::vector<std::string> info;
    while (i < body.size()) {
      char c = body[i++];
      switch (c) {
        case ' ':
          break;
        case 'E':
          echo_ = number(0) != 0;
          break;
        case 'V':
          verbose_ = number(0) != 0;
          break;
        case 'Q':
          quiet_ = number(0) != 0;
          break;
        case 'I':
          number(0);
          info.push_back(kIdentification);
          break;
        case 'Z':
          // Reset: the rest of the line is not looked at.
          ResetModemState();
          Cancel(Tag::Dial);
          i = body.size();
          break;
        case 'S': {
          long reg = number(-1);
          if (reg < 0 || reg > 255) return Result("ERROR", 4);
          long bit = -1;
          if (i < body.size() && body[i] == '.') {
            ++i;
            bit = number(-1);
            if (bit < 0 || bit > 7) return Result("ERROR", 4);
          }
          if (i < body.size() && body[i] == '?') {
            ++i;
            char text[8];
            int v = registers_[int(reg)];
            std::snprintf(text, sizeof text, "%03d", bit < 0 ? v : (v >> bit) & 1);
            info.push_back(text);
          } else if (i < body.size() && body[i] == '=') {
            ++i;
            long v = number(0);
            if (bit < 0) {
              registers_[int(reg)] = int(v & 0xff);
            } else {
              int& r = registers_[int(reg)];
              r = v ? (r | (1 << bit)) : (r & ~(1 << bit));
            }
          }
          break;
        }
        case 'D':
          return Dial(body.substr(i), info);
        case '#':
        case '+':
        case '-':
          // Extended commands (#CID=1, +VCID=1, -SCID=...) run to a ';' or the end of the line.
          while (i < body.size() && body[i] != ';') ++i;
          if (i < body.size()) ++i;
          break;
        case '&':
        case '\\':
        case '%':
          if (i < body.size()) ++i;
          number(0);
          break;
        default:
          number(0);
          break;
      }
    }
    for (auto& text : info) Info(text);
    Result("OK", 0);
  }

  // Dials: a tone digit takes the S11 duration twice (tone and gap), a comma S8 seconds. With ';' the
  // modem returns to command mode and answers OK; without, no carrier is ever found.
  void Dial(std::string_view dialString, const std::vector<std::string>& info) {
    for (auto& text : info) Info(text);
    int64_t ms = 0;
    bool semicolon = false;
    for (char c : dialString) {
      if (std::isdigit(static_cast<unsigned char>(c)) || c == '#' || c == '*' || (c >= 'A' && c <= 'D')) {
        ms += 2 * registers_[11];
      } else if (c == ',') {
        ms += 1000 * registers_[8];
      } else if (c == 'W') {
        ms += 1000;
      } else if (c == ';') {
        semicolon = true;
        break;
      }
    }
    dialStaysInCommandMode_ = semicolon;
    After(ms, Tag::Dial, [this, semicolon] { Result(semicolon ? "OK" : "NO CARRIER", semicolon ? 0 : 3); });
  }

  // --- calls -------------------------------------------------------------------------------------

  std::pair<std::string, std::string> DateTime() const {
    if (clock_) return *clock_;
    time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    char date[16], hm[16];
    std::snprintf(date, sizeof date, "%02d%02d", local.tm_mon + 1, local.tm_mday);
    std::snprintf(hm, sizeof hm, "%02d%02d", local.tm_hour, local.tm_min);
    return {date, hm};
  }

  std::string RingText() const {
    const std::string end = LineEndText(lineEnd_);
    return end + "RING" + end;
  }

  // Plays a call: by default RING, the Caller ID data half a second later, then the trailing rings
  // every 6 s from the first. With ring order "before" the data comes first (as services in the UK
  // send it) and the rings follow it; with "none" no ring comes at all (call waiting Caller ID). With
  // a pace, the data's lines go out that many milliseconds apart. A new call on the line replaces
  // what is left of the one before.
  void PlayCall(std::string number, std::optional<std::string> name) {
    Cancel(Tag::Call);
    const int64_t dataAt = ringOrder_ == RingOrder::After ? kDataAfterRingMs : 0;
    if (ringOrder_ == RingOrder::After) Send(RingText());
    int64_t dataEnd = dataAt;
    auto [date, hm] = DateTime();
    if (pace_ == 0) {
      const std::string data = CallData(form_, date, hm, number, name, lineEnd_);
      Schedule(dataAt, [this, data] { Send(data); });
    } else {
      // The blank line in front goes with the first line of data.
      const std::vector<std::string> lines = CallLines(form_, date, hm, number, name);
      std::string pending;
      int64_t at = dataAt;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        pending += lines[i] + LineEndText(lineEnd_);
        if (i == 0 && lines.size() > 1) continue;
        Schedule(at, [this, pending] { Send(pending); });
        pending.clear();
        dataEnd = at;
        at += pace_;
      }
    }
    if (ringOrder_ == RingOrder::After) {
      for (long k = 1; k <= rings_; ++k) After(k * kRingPeriodMs, Tag::Call, [this] { Send(RingText()); });
    } else if (ringOrder_ == RingOrder::Before) {
      for (long k = 0; k < rings_; ++k) {
        After(dataEnd + kRingAfterDataMs + k * kRingPeriodMs, Tag::Call, [this] { Send(RingText()); });
      }
    }
  }

  // Runs fn now or atMs from now, as part of the call being played.
  void Schedule(int64_t atMs, std::function<void()> fn) {
    if (atMs == 0) {
      fn();
    } else {
      After(atMs, Tag::Call, std::move(fn));
    }
  }

  std::string RandomBytes(long n, bool lineFeeds) {
    std::string out;
    out.reserve(std::size_t(n));
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> oneIn(0, 31);
    while (long(out.size()) < n) {
      int b = byte(rng_);
      if (lineFeeds && oneIn(rng_) == 0) b = '\n';
      if (!lineFeeds && b == '\n') continue;
      out += char(b);
    }
    return out;
  }

  void ScheduleDemo(int64_t periodMs) {
    After(periodMs, Tag::Demo, [this, periodMs] {
      static const char* const kDemo[] = {"call 2125551234 JOHN DOE",
                                          "call 5551234 MARY SMITH",
                                          "private",
                                          "call 3105559876 ACME PLUMBING",
                                          "unavailable",
                                          "numbers-only 4155550199",
                                          "call 6175550142 PAT JONES"};
      RunCommand(kDemo[demoIndex_++ % (sizeof kDemo / sizeof kDemo[0])]);
      ScheduleDemo(periodMs);
    });
  }

  void Complain(std::string_view what, std::string_view line) {
    std::fprintf(stderr, "tolvane-modemsim: %.*s: %.*s\n", int(what.size()), what.data(), int(line.size()),
                 line.data());
  }

  void RunCommand(std::string_view line) {
    auto [word, rest] = SplitWord(line);
    if (word.empty()) return;
    if (word == "call" || word == "numbers-only") {
      auto [number, name] = SplitWord(rest);
      if (number.empty()) return Complain("which number?", line);
      if (word == "numbers-only") return PlayCall(std::string(number), std::nullopt);
      if (name.empty() && form_ == Form::MarkedName) return PlayCall(std::string(number), std::string("O"));
      PlayCall(std::string(number), name.empty() ? MadeUpName(number) : std::string(name));
    } else if (word == "private") {
      PlayCall("P", std::nullopt);
    } else if (word == "unavailable") {
      PlayCall("O", std::nullopt);
    } else if (word == "ring") {
      Send(RingText());
    } else if (word == "send") {
      // The text as it stands after "send ", blanks included.
      std::string_view text = Trim(line).substr(4);
      if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      Send(std::string(text) + LineEndText(lineEnd_));
    } else if (word == "noise" || word == "garbage") {
      auto n = ParseLong(rest, 0, kMaxBurst);
      if (!n) return Complain("want a byte count up to 1048576", line);
      Send(RandomBytes(*n, word == "noise"));
    } else if (word == "rings") {
      auto n = ParseLong(rest, 0, 100);
      if (!n) return Complain("want a ring count 0..100", line);
      rings_ = *n;
    } else if (word == "ring-order") {
      auto order = RingOrderNamed(rest);
      if (!order) return Complain("want ring-order after, before or none", line);
      ringOrder_ = *order;
    } else if (word == "pace") {
      auto n = ParseLong(rest, 0, 60000);
      if (!n) return Complain("want a pace in milliseconds up to 60000", line);
      pace_ = *n;
    } else if (word == "line-end") {
      auto end = LineEndNamed(rest);
      if (!end) return Complain("want line-end crlf or cr", line);
      lineEnd_ = *end;
    } else if (word == "form") {
      auto form = FormNamed(rest);
      if (!form) return Complain("unknown form", line);
      form_ = *form;
    } else if (word == "clock") {
      if (rest == "now") {
        clock_.reset();
      } else if (auto c = ParseClock(rest)) {
        clock_ = c;
      } else {
        Complain("want MMDDHHMM or now", line);
      }
    } else if (word == "unplug") {
      Unplug();
    } else if (word == "plug") {
      if (!Plug()) Complain("could not plug in", line);
    } else if (word == "quit") {
      quit_ = true;
    } else {
      Complain("unknown command", line);
    }
  }

  void ReadStdin() {
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      // End of input: keep running on the script, the demo calls and the device.
      stdinOpen_ = false;
      if (!stdinBuffer_.empty()) RunCommand(std::exchange(stdinBuffer_, {}));
      return;
    }
    stdinBuffer_.append(buf, std::size_t(n));
    std::size_t nl;
    while (!quit_ && (nl = stdinBuffer_.find('\n')) != std::string::npos) {
      std::string line = stdinBuffer_.substr(0, nl);
      stdinBuffer_.erase(0, nl + 1);
      RunCommand(line);
    }
    if (stdinBuffer_.size() > 65536) stdinBuffer_.clear();  // no line that long is a command
  }

  struct Event {
    Tag tag;
    std::function<void()> fn;
  };

  Options opt_;
  int64_t startNs_ = 0;
  FILE* log_ = nullptr;
  std::mt19937 rng_;

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  bool linkMade_ = false;
  int inotify_ = -1;
  int watch_ = -1;
  bool readPaused_ = false;

  std::string output_;
  std::string echoPending_;
  bool outputBlocked_ = false;
  double nextCharNs_ = 0;
  std::size_t droppedOutput_ = 0;

  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  std::map<int, int> registers_;
  std::string lineBuffer_;
  bool lineOverflow_ = false;
  bool lastWasCr_ = false;
  bool dialStaysInCommandMode_ = true;

  std::optional<std::pair<std::string, std::string>> clock_ = opt_.clock;
  long rings_ = opt_.rings;
  Form form_ = opt_.form;
  RingOrder ringOrder_ = opt_.ringOrder;
  long pace_ = opt_.pace;
  LineEnd lineEnd_ = opt_.lineEnd;
  std::size_t demoIndex_ = 0;

  bool stdinOpen_ = true;
  std::string stdinBuffer_;
  bool quit_ = false;

  std::multimap<std::pair<int64_t, uint64_t>, Event> events_;
  uint64_t nextSeq_ = 0;
};

}  // namespace

int RunSimulator(Options options, int signalFd) {
  Simulator sim(std::move(options));
  if (!sim.Start()) {
    sim.Shutdown();
    return 1;
  }
  int status = sim.Run(signalFd);
  sim.Shutdown();
  return status;
}

}  // namespace modemsim
