// The serial port operations the program is written against: open, configure,
// read, write, flush, DTR, the line-feed event and its notification, close.
//
// A port is identified by a small non-negative handle. A failed open returns a
// negative value and leaves no port; every operation on no port (a negative
// handle, or one that is not open) does nothing and returns a negative value
// or 0. Nothing here blocks: reads take what has already arrived, writes queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane {

constexpr int kNoPort = -1;
// The largest n of a port name COM<n>.
constexpr int kMaxComNumber = 255;

// n of a port name "COM<n>" (any case; n from 1 to kMaxComNumber, written
// without a leading zero), else 0.
int ComNumberOf(std::string_view name);
// The built-in serial port a COM number stands for when nothing else is
// said: /dev/ttyS<comNumber-1>; "" for a number below 1.
std::string BuiltInSerialDevice(int comNumber);

// OpenComm results.
constexpr int IE_BADID = -1;    // no such device / bad name
constexpr int IE_OPEN = -2;     // another process holds the device
constexpr int IE_NOPEN = -3;    // not open
constexpr int IE_MEMORY = -4;   // queues could not be made
constexpr int IE_DEFAULT = -5;  // anything else (permission, I/O error)

// FlushComm queues.
constexpr int kTransmitQueue = 0;
constexpr int kReceiveQueue = 1;

// EscapeCommFunction.
constexpr int SETDTR = 5;
constexpr int CLRDTR = 6;

// Event mask bits.
constexpr uint16_t EV_RXCHAR = 0x0001;  // any byte received
constexpr uint16_t EV_RXFLAG = 0x0002;  // the event character received

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

// What BuildCommDCB fills from a mode text such as "COM2:2400,n,8,1", plus the
// Caller ID port's changes (binary, RTS/DTR driven, event character).
struct Dcb {
  int port = 0;  // n of COM<n>
  uint32_t baudRate = 0;
  uint8_t byteSize = 8;
  Parity parity = Parity::None;
  uint8_t stopBits = 1;  // 1 or 2
  bool fBinary = true;
  bool fRtsDisable = false;
  bool fDtrDisable = false;
  bool fOutxCtsFlow = false;  // hardware flow control only when asked for
  bool fOutX = false;         // XON/XOFF output flow control
  bool fInX = false;
  bool fChEvt = false;
  char evtChar = 0;
};

// Parses "COM<n>:<baud>,<parity>,<data>,<stop>" (the "COM<n>:" prefix is
// optional). Returns 0 and fills dcb, or a negative value on a malformed text.
int BuildCommDCB(std::string_view mode, Dcb& dcb);
// The block of "COM<comNumber>:<baudRate>,n,8,1", the line both modems use,
// without going through its text: 0 and dcb filled, or a negative value (and
// dcb as it was) for a COM number out of range or a rate termios cannot set.
int BuildLineDcb(int comNumber, uint32_t baudRate, Dcb& dcb);

struct ComStat {
  uint8_t status = 0;  // non-zero while output is held (flow control, XOFF)
  uint16_t cbInQue = 0;
  uint16_t cbOutQue = 0;
};

class CommPorts {
 public:
  virtual ~CommPorts() = default;
  // The port COM<comNumber>; queue sizes in bytes. Returns a handle or
  // IE_* (IE_BADID for a number out of range).
  virtual int OpenComm(int comNumber, int inQueue, int outQueue) = 0;
  virtual int SetCommState(int id, const Dcb& dcb) = 0;
  // Clears and returns the error bits; fills stat when given.
  virtual int GetCommError(int id, ComStat* stat) = 0;
  virtual int FlushComm(int id, int queue) = 0;
  // Bytes already received, up to max, without waiting; 0 if none.
  virtual int ReadComm(int id, char* buf, int max) = 0;
  // Queues bytes and returns at once; the count queued, negative on no port.
  virtual int WriteComm(int id, const char* buf, int count) = 0;
  virtual int EscapeCommFunction(int id, int func) = 0;
  virtual uint16_t SetCommEventMask(int id, uint16_t mask) = 0;
  // Returns the recorded events of mask and clears them.
  virtual uint16_t GetCommEventMask(int id, uint16_t mask) = 0;
  // Non-zero on success. Once on, event characters (line feeds) that enter
  // the input queue queue a notification to the main loop; at most one
  // notification waits, and while it does, further line feeds are told by
  // it. A queue that fills without one also queues a notification, so a
  // stream with no line feed cannot stop the port for good; and no more
  // notifications wait than there are unread line feeds, so a flood of them
  // stays bounded. While the event mask holds EV_RXCHAR, any bytes that
  // enter the queue queue a notification as a line feed does.
  virtual int EnableCommNotification(int id, bool on) = 0;
  // Sends what is still queued, then releases the port. 0, or negative.
  virtual int CloseComm(int id) = 0;

  // For messages to the user: the device COM<n> stands for ("" when
  // unknown), and why the last failed OpenComm failed, as the end of a
  // sentence ("permission denied. Your user must be in the group dialout.";
  // "" when unknown).
  virtual std::string DevicePathOf(int comNumber) const { return {}; }
  virtual std::string LastOpenError() const { return {}; }
};

// The line a box adds under "could not open" for COM<comNumber>: "COM2 is
// /dev/ttyS1: permission denied. Your user must be in the group dialout.";
// without a known reason only "COM2 is /dev/ttyS1.", and "" when the device
// is not known either.
std::string OpenFailureText(const CommPorts& comm, int comNumber);

// What a port layer tells the program that owns its ports: given to it
// when it is made (PosixComm, src/platform/posix_comm.h), before the
// program's own state exists.
struct CommCallbacks {
  // The input queue holds line feeds that came in while notification is on;
  // at most one call waits at a time, and it is made once more, block by
  // block, while the owner reads and unread line feeds remain. A queue that
  // fills with no call waiting gets one too, so that an owner who reads only
  // when told hears of a line longer than the queue.
  std::function<void(int id)> onNotify;
  // The device went away (hang-up, I/O error). The port stays "open" for its
  // owner (operations do nothing) until it closes it.
  std::function<void(int id)> onLost;
};

// The device path of COM<comNumber> (1 and up); "" when there is none.
using DevicePathFn = std::function<std::string(int comNumber)>;
}  // namespace tolvane
