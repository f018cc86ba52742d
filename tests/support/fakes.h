// Fakes of the platform interfaces for core tests: serial ports, a virtual
// clock driving the window timers, the screen and the process table.
//
// Typical use: a FakeRig builds all four fakes and an App over them, with the
// clock wired to OnTimer(app, id):
//
//   FakeRig rig;                          // rig.app, rig.comm, rig.timers, rig.screen, rig.programs
//   rig.app.settings.CallerIDPort = 2;
//   rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
//   rig.timers.Advance(3000);             // ModemReset fires at t=3000 through OnTimer
//   rig.comm.Receive(rig.app.modem.callerIdPort, "OK\r\n");
//   rig.comm.Written(rig.app.modem.callerIdPort) // everything written to that handle, in order
//
// FakeComm (CommPorts)
//   - Ports are "devices" named by their COM name ("COM2"). Opening is
//     exclusive like the real layer: opening a name that is already open gives
//     IE_OPEN. DeviceNamed(name) scripts a device before or after it is opened:
//     openResults (consumed one per OpenComm; a negative value fails that open,
//     0 lets it succeed), setStateResult, enableNotifyResult, status (the
//     ComStat status byte; non-zero = output held), and respond (called with
//     each write; what it returns is received as if the modem had sent it;
//     without it, answersCommands answers OK to the reset and the set-up).
//   - Handles are never reused (0, 1, 2, ...), so a test can tell ports apart
//     after they are closed. PortOf(handle) gives everything that happened to a
//     handle: name, queue sizes, the last Dcb set, every write with its
//     virtual time, flush/DTR/close counts, event mask, notification state.
//   - Receive(handle, bytes) puts bytes in the input queue; each line feed is
//     recorded as an EV_RXFLAG event and, while notification is on, counted
//     as a pending notification (TakeNotifications). The queue holds at most
//     its size (the open's inQueue); the rest waits "on the wire" (Waiting)
//     and enters as reads make room. A queue that is full with notification
//     on and none pending counts one, as the real layer does. The fake
//     delivers nothing by itself; DeliverNotifications(app) calls
//     OnCallerIdNotify once per pending notification of the Caller ID port
//     (DeliverAll repeats that until none is left).
//   - Unplug(name) takes the device away: its open handle is lost (writes,
//     flushes, state and notification fail; reads give what was queued;
//     close works) and opens fail with IE_BADID until Plug(name). The owner
//     is not told; a test calls OnCommLost itself, as the loop would.
//   - Every operation is also written to the shared Journal ("open COM2 0",
//     "write 0 ATZ\r", "flush 0 1", "dtr 0", "notify 0 on", "close 0", ...).
//
// FakeTimers (Timers) - the virtual clock
//   - Now() in ms from 0. SetTimer(id, period) (re)starts the timer: its next
//     tick is period ms from now, whether it was running or not. A period of
//     0 is taken as 1 ms so a virtual clock cannot spin.
//   - Advance(ms) fires every due tick in time order (ties: the timer started
//     first), moving Now() to each tick's time, and calls onTick(id)
//     (FakeRig sets it to OnTimer(app, id)). Ticks may start, kill or restart
//     timers and may call Advance again (a modal box that keeps dispatching).
//   - Fired() lists (time, id) of every tick; Running(id), Period(id).
//
// FakeScreen (Screen)
//   - Records indicator states (states; State() is the current one), status
//     lines (lines), message boxes (boxes: text, caption, buttons, icon, time)
//     and posted commands (commands), each also in the Journal.
//   - Box answers: answers are consumed one per box; without one, Ok boxes
//     answer BoxAnswer::Ok and YesNo boxes BoxAnswer::Yes. whileBoxOpen runs while a box is
//     "open" (before it answers), e.g. to advance the clock behind it.
//
// FakePrograms (Programs)
//   - processes is the process table EnumProcesses visits; enumFails makes it
//     return false. RequestClose records the pid in closeRequests (and, with
//     closeRemoves, takes the process out of the table, unless its exePath is
//     in ignoresClose: a program that ignores SIGTERM). Start records the
//     command in started and, with startResult true, gives the next pid from
//     nextPid; with startRuns it also puts the started program in the table
//     (its exePath is the command's first word). IsRunning(pid) is whether
//     pid is in the table and was given by Start.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "platform/comm.h"
#include "platform/programs.h"
#include "platform/screen.h"
#include "platform/timers.h"

namespace tolvane::test {

// One ordered record of what the fakes were asked to do, with virtual times.
struct Journal {
  struct Entry {
    uint64_t time;
    std::string what;
  };
  std::vector<Entry> entries;
  const uint64_t* clock = nullptr;

  void Add(std::string what);
  // The texts only, in order.
  std::vector<std::string> What() const;
  // The texts that start with prefix, in order.
  std::vector<std::string> Starting(std::string_view prefix) const;
  // Index of the first entry equal to what at or after from; -1 if none.
  int Find(std::string_view what, int from = 0) const;
};

class FakeTimers final : public Timers {
 public:
  explicit FakeTimers(Journal* journal = nullptr) : journal_(journal) {
    if (journal_) journal_->clock = &now_;
  }

  void SetTimer(TimerId id, uint32_t periodMs) override;
  void KillTimer(TimerId id) override;
  uint64_t NowMs() const override { return now_; }

  uint64_t Now() const { return now_; }
  const uint64_t* Clock() const { return &now_; }
  // Fires every tick due up to Now() + ms, then sets Now() to that time.
  void Advance(uint64_t ms);
  // Advances until pred() holds (checked after each tick) or maxMs passes.
  // Returns pred().
  bool AdvanceUntil(const std::function<bool()>& pred, uint64_t maxMs);

  bool Running(TimerId id) const { return timers_.count(id) != 0; }
  // The running timer's period; 0 when it is not running.
  uint32_t Period(TimerId id) const;
  // Every SetTimer call: (time, id, period).
  struct SetCall {
    uint64_t time;
    TimerId id;
    uint32_t period;
  };
  const std::vector<SetCall>& SetCalls() const { return setCalls_; }
  const std::vector<std::pair<uint64_t, TimerId>>& Fired() const { return fired_; }
  // Times at which timer id fired.
  std::vector<uint64_t> FiredAt(TimerId id) const;

  std::function<void(TimerId id)> onTick;

 private:
  struct Timer {
    uint32_t period;
    uint64_t next;
    uint64_t order;
  };
  bool FireNext(uint64_t limit);

  Journal* journal_;
  uint64_t now_ = 0;
  uint64_t order_ = 0;
  std::map<TimerId, Timer> timers_;
  std::vector<SetCall> setCalls_;
  std::vector<std::pair<uint64_t, TimerId>> fired_;
};

class FakeComm final : public CommPorts {
 public:
  explicit FakeComm(Journal* journal = nullptr) : journal_(journal) {}

  struct Device {
    std::deque<int> openResults;  // consumed one per open; negative fails it
    int setStateResult = 0;
    int enableNotifyResult = 1;
    uint8_t status = 0;
    std::function<std::string(std::string_view written)> respond;
    // Without respond: a command ending in CR alone (the reset and the
    // set-up, not a dial or a Send) is answered "\r\nOK\r\n", as a modem
    // does. false: the device answers nothing at all.
    bool answersCommands = true;
    int openHandle = kNoPort;  // the handle while open
    bool present = true;       // false between Unplug and Plug
    std::string path;          // what DevicePathOf tells for it
    std::string openError;     // what LastOpenError tells after a failed open
  };
  struct Write {
    uint64_t time;
    std::string data;
  };
  struct Port {
    std::string name;
    int inQueue = 0;
    int outQueue = 0;
    bool open = true;
    bool stateSet = false;
    Dcb dcb;
    std::string input;  // waiting to be read
    std::string wire;   // arrived while the input queue was full
    bool lost = false;  // the device went away while open
    std::vector<Write> writes;
    int flushTransmit = 0;
    int flushReceive = 0;
    int dtrRaised = 0;
    int errorReads = 0;
    uint16_t eventMask = 0;
    uint16_t events = 0;
    bool notifyOn = false;
    int pendingNotifications = 0;
    int closes = 0;
  };

  Device& DeviceNamed(std::string_view name) { return devices_[std::string(name)]; }
  // The record of handle id; a test failure (and an empty record) when id was never opened.
  Port& PortOf(int id);
  bool IsOpen(int id) const;
  // Every byte written to handle id, in order.
  std::string Written(int id) const;
  // The writes to handle id that happened at or after time t.
  std::vector<Write> WritesSince(int id, uint64_t t) const;
  // Handles of every successful open, in order, with their names.
  const std::vector<std::pair<int, std::string>>& Opens() const { return opens_; }
  // Number of OpenComm calls (successful or not) for name.
  int OpenAttempts(std::string_view name) const;
  // Ports currently open.
  int OpenCount() const;

  // Bytes arriving from the device on handle id.
  void Receive(int id, std::string_view bytes);
  // Bytes that arrived on handle id and wait for room in its input queue.
  size_t Waiting(int id) const;
  // Pending notifications of handle id, cleared.
  int TakeNotifications(int id);
  // Calls OnCallerIdNotify(app) (or onNotify, when set) once per pending
  // notification of app.modem.callerIdPort.
  int DeliverNotifications(App& app);
  std::function<void(App&)> onNotify;
  // DeliverNotifications until no notification is pending (at most maxRounds
  // rounds); the number delivered.
  int DeliverAll(App& app, int maxRounds = 1000000);
  // The device behind name goes away (see above); returns the handle it
  // leaves lost, or kNoPort.
  int Unplug(std::string_view name);
  void Plug(std::string_view name) { DeviceNamed(name).present = true; }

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
  std::string LastOpenError() const override { return lastOpenError_; }

  const uint64_t* clock = nullptr;

 private:
  Port* Live(int id);
  // Live and its device still there.
  Port* Usable(int id);
  void Enter(Port& p, char c);
  void Refill(Port& p);
  void Log(std::string what);
  uint64_t Now() const { return clock ? *clock : 0; }

  Journal* journal_;
  int nextHandle_ = 0;
  std::map<std::string, Device> devices_;
  std::map<int, Port> ports_;
  std::vector<std::pair<int, std::string>> opens_;
  std::map<std::string, int> attempts_;
  std::string lastOpenError_;
};

class FakeScreen final : public Screen {
 public:
  explicit FakeScreen(Journal* journal = nullptr) : journal_(journal) {}

  struct Box {
    std::string text;
    std::string caption;
    BoxButtons buttons;
    BoxIcon icon;
    uint64_t time;
  };

  void ShowState(Indicator state) override;
  bool ShowsIndicator() const override { return showsIndicator; }
  // As the program without a window: no indicator at all.
  bool showsIndicator = true;
  void AppendStatus(std::string_view text) override;
  BoxAnswer MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void PostCommand(Command command) override;

  // What the indicator shows; nothing before any ShowState.
  std::optional<Indicator> State() const {
    return states.empty() ? std::nullopt : std::optional<Indicator>(states.back());
  }
  // Status lines equal to text.
  int CountLines(std::string_view text) const;

  std::vector<Indicator> states;
  std::vector<std::string> lines;
  std::vector<Box> boxes;
  std::vector<Command> commands;
  std::deque<BoxAnswer> answers;
  std::function<void(const Box&)> whileBoxOpen;
  const uint64_t* clock = nullptr;

 private:
  Journal* journal_;
};

class FakePrograms final : public Programs {
 public:
  explicit FakePrograms(Journal* journal = nullptr) : journal_(journal) {}

  bool EnumProcesses(const std::function<void(const ProcessInfo&)>& visit) override;
  bool RequestClose(pid_t pid) override;
  std::optional<pid_t> Start(std::string_view command) override;
  bool IsRunning(pid_t pid) override;

  std::vector<ProcessInfo> processes;
  bool enumFails = false;
  bool closeRemoves = false;
  std::set<std::string> ignoresClose;
  bool startResult = true;
  bool startRuns = false;
  pid_t nextPid = 5000;
  std::vector<pid_t> closeRequests;
  std::vector<std::string> started;
  std::vector<pid_t> startedPids;

 private:
  Journal* journal_;
};

// The four fakes, one journal and an App over them; the clock drives
// OnTimer(app, id) and stamps writes, boxes and the journal.
struct FakeRig {
  FakeRig();
  FakeRig(const FakeRig&) = delete;
  FakeRig& operator=(const FakeRig&) = delete;

  // The modem control alone, for tests of what it leaves in app.call: a
  // notification runs OnCommNotify and the quiet's timer only settles the
  // call, so no call is reported until the test or the poll takes it.
  void ModemOnly();

  Journal journal;
  FakeTimers timers{&journal};
  FakeComm comm{&journal};
  FakeScreen screen{&journal};
  FakePrograms programs{&journal};
  App app{comm, timers, screen, programs};
};

}  // namespace tolvane::test
