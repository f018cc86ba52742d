// CommPorts over POSIX termios, on non-blocking descriptors watched by the
// main loop. Which device COM<n> stands for is not this layer's business: it
// asks a function given to it at each open (the program's port map).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/comm.h"
#include "platform/lock_file.h"

namespace tolvane {

class EventLoop;

class PosixComm final : public CommPorts {
 public:
  // lockDirs: where UUCP lock files of other programs are looked for.
  PosixComm(EventLoop& loop, DevicePathFn devicePath, CommCallbacks callbacks,
            std::vector<std::string> lockDirs = DefaultLockDirs());
  ~PosixComm() override;
  PosixComm(const PosixComm&) = delete;
  PosixComm& operator=(const PosixComm&) = delete;

  int OpenComm(int comNumber, int inQueue, int outQueue) override;
  int SetCommState(int id, const Dcb& dcb) override;
  int GetCommError(int id, ComStat* stat) override;
  int FlushComm(int id, int queue) override;
  int ReadComm(int id, char* buf, int max) override;
  int WriteComm(int id, const char* buf, int count) override;
  int EscapeCommFunction(int id, int func) override;
  uint16_t SetCommEventMask(int id, uint16_t mask) override;
  uint16_t GetCommEventMask(int id, uint16_t mask) override;
  int EnableCommNotification(int id, bool on) override;
  int CloseComm(int id) override;

  std::string DevicePathOf(int comNumber) const override;
  std::string LastOpenError() const override;

  // After reads that took all the kernel held, a port rests a few
  // milliseconds before it reads again, so that a line every few
  // milliseconds costs no wakeup each. This takes in what the resting ports
  // hold back and tells their owners now, before it returns: the program
  // calls it ahead of each timer tick, so that a tick sees all that arrived.
  void TakeInHeldInput();
  // How long a rest lasts; 0 makes a port read whenever the kernel has input.
  // Reads that each take all the kernel held start a rest only when they come
  // less than a rest apart: lines that come slower are read as they come.
  void SetReadRestMs(int ms);
  // The clock that times reads against the rest (steady_clock by default);
  // tests give one of their own.
  void SetRestClock(std::function<std::chrono::steady_clock::time_point()> now);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane
