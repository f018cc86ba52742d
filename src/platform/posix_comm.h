// CommPorts over POSIX termios, on non-blocking descriptors watched by the
// main loop. COM<n> is the device named by key COM<n> in [Ports] of
// TOLVANE.INI, or /dev/ttyS<n-1>.
#pragma once

#include <functional>
#include <string>

#include "platform/comm.h"

namespace tolvane {

class EventLoop;

struct CommCallbacks {
  // One call per line feed that entered the input queue while notification is
  // on, but never more waiting at once than line feeds still unread (a flood
  // is read by the calls already on their way); and one call when the queue
  // fills with none waiting, so that an owner who reads only when told hears
  // of a line longer than the queue.
  std::function<void(int id)> onNotify;
  // The device went away (hang-up, I/O error). The port stays "open" for its
  // owner (operations do nothing) until it closes it.
  std::function<void(int id)> onLost;
};

class PosixComm final : public CommPorts {
 public:
  PosixComm(EventLoop& loop, std::string profileDir, CommCallbacks callbacks);
  ~PosixComm() override;

  // The device path COM<n> stands for.
  std::string DevicePath(std::string_view name) const;

  int OpenComm(std::string_view name, int inQueue, int outQueue) override;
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

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tolvane
