/*
 * Lets a test run core code against scripted serial ports, a virtual clock, a recorded screen and
 * a process table. Time moves only while FireNext, Advance or AdvanceUntil runs, and a FakeRig
 * shares that clock by pointer with the ports, the screen and the journal. Bytes from a device go
 * through the wire into the input queue, where they set event bits and count notifications. The
 * App hears of them only when a test calls DeliverNotifications or DeliverAll, which run the
 * handler that reads them. Closed ports keep their records, so a test can still look at them
 * afterwards.
 */
#include "fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cycle/call_cycle.h"
#include "modem/modem_control.h"

namespace tolvane::test {

namespace {

// For journal text only: the recorded writes and boxes keep their raw bytes. A CR or LF becomes
// two visible characters, which keeps an entry on one line.
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---- Journal

void Journal::Add(std::string what) { entries.push_back({clock ? *clock : 0, std::move(what)}); }

std::vector<std::string> Journal::What() const {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.what);
  return out;
}

std::vector<std::string> Journal::Starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // substr cuts the count to what is there, so an entry shorter than prefix compares unequal
    // instead of throwing.
    if (std::string_view(e.what).substr(0, prefix.size()) == prefix) out.push_back(e.what);
  }
  return out;
}

int Journal::Find(std::string_view what, int from) const {
  // A negative from counts as 0, and one past the end finds nothing, so passing the last result
  // plus 1 steps through repeated entries.
  for (int i = std::max(from, 0); i < static_cast<int>(entries.size()); ++i) {
    if (entries[i].what == what) return i;
  }
  return -1;
}

// ---- FakeTimers

namespace {

// The journal names timers as the code does.
const char* TimerName(TimerId id) {
  // There is no default label, so a compiler that checks enum switches can point out a new TimerId
  // that has no name here.
  switch (id) {
    case TimerId::Poll:
      return "Poll";
    case TimerId::PageDelay:
      return "PageDelay";
    case TimerId::DialPacing:
      return "DialPacing";
    case TimerId::ModemReset:
      return "ModemReset";
    case TimerId::ModemAnswer:
      return "ModemAnswer";
    case TimerId::ModemReopen:
      return "ModemReopen";
    case TimerId::CallSettle:
      return "CallSettle";
    case TimerId::SendAnswer:
      return "SendAnswer";
    case TimerId::BlockHold:
      return "BlockHold";
    case TimerId::BlockAnswer:
      return "BlockAnswer";
  }
  return "?";
}

}  // namespace

void FakeTimers::SetTimer(TimerId id, uint32_t periodMs) {
  uint32_t period = periodMs == 0 ? 1 : periodMs;
  // A restart replaces the whole entry and takes a new order number, so the timer now comes after
  // others due at the same ms.
  timers_[id] = Timer{period, now_ + period, order_++};
  // The record and the journal keep the period as asked, so a 0 shows as 0 although the timer runs
  // with 1.
  setCalls_.push_back({now_, id, periodMs});
  if (journal_) journal_->Add(std::string("settimer ") + TimerName(id) + " " + std::to_string(periodMs));
}

void FakeTimers::KillTimer(TimerId id) {
  timers_.erase(id);
  if (journal_) journal_->Add(std::string("killtimer ") + TimerName(id));
}

uint32_t FakeTimers::Period(TimerId id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second.period;
}

std::vector<uint64_t> FakeTimers::FiredAt(TimerId id) const {
  std::vector<uint64_t> out;
  for (const auto& [t, i] : fired_) {
    if (i == id) out.push_back(t);
  }
  return out;
}

// Fires at most one tick, the earliest due by limit, and returns false when there is none. The
// search starts afresh on each call because onTick may have started, killed or restarted timers.
bool FakeTimers::FireNext(uint64_t limit) {
  auto best = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.next > limit) continue;
    if (best == timers_.end() || it->second.next < best->second.next ||
        (it->second.next == best->second.next && it->second.order < best->second.order)) {
      best = it;
    }
  }
  if (best == timers_.end()) return false;
  TimerId id = best->first;
  now_ = std::max(now_, best->second.next);
  // The next tick is set before onTick runs, so a SetTimer or KillTimer in the callback has the
  // last word. The callback may also erase the entry, so best is not used after this. A 3000 ms
  // timer started at 0 ticks at 3000, 6000 and so on.
  best->second.next = now_ + best->second.period;
  fired_.push_back({now_, id});
  if (onTick) onTick(id);
  return true;
}

void FakeTimers::Advance(uint64_t ms) {
  uint64_t target = now_ + ms;
  while (FireNext(target)) {
  }
  // A tick may itself have advanced the clock past target. With Advance(100) from 0 and a tick at
  // 50 that calls Advance(500), the clock is at 550 and must not go back to 100.
  now_ = std::max(now_, target);
}

bool FakeTimers::AdvanceUntil(const std::function<bool()>& pred, uint64_t maxMs) {
  uint64_t target = now_ + maxMs;
  // When pred already holds, no time passes. When a tick makes it true, the clock stays at that
  // tick's time and does not go on to target.
  if (pred()) return true;
  while (FireNext(target)) {
    if (pred()) return true;
  }
  now_ = std::max(now_, target);
  // Asked once more because pred may depend on the clock, which has just moved to target.
  return pred();
}

// ---- FakeComm

void FakeComm::Log(std::string what) {
  if (journal_) journal_->Add(std::move(what));
}

// Finds an open port even when its device is gone; Usable also refuses a lost one. Reading,
// errors, events and closing use Live, so they still work after Unplug. Ports are never erased
// from the map, so the pointer stays good while others are opened.
FakeComm::Port* FakeComm::Live(int id) {
  auto it = ports_.find(id);
  if (it == ports_.end() || !it->second.open) return nullptr;
  return &it->second;
}

FakeComm::Port& FakeComm::PortOf(int id) {
  auto it = ports_.find(id);
  if (it == ports_.end()) {
    ADD_FAILURE() << "handle " << id << " was never opened";
    static Port none;
    // Reset on each call, so that what a test changed in the empty record does not show up in the
    // next one.
    none = Port{};
    return none;
  }
  return it->second;
}

bool FakeComm::IsOpen(int id) const {
  auto it = ports_.find(id);
  return it != ports_.end() && it->second.open;
}

std::string FakeComm::Written(int id) const {
  std::string out;
  auto it = ports_.find(id);
  if (it == ports_.end()) return out;
  for (const auto& w : it->second.writes) out += w.data;
  return out;
}

std::vector<FakeComm::Write> FakeComm::WritesSince(int id, uint64_t t) const {
  std::vector<Write> out;
  auto it = ports_.find(id);
  if (it == ports_.end()) return out;
  for (const auto& w : it->second.writes) {
    if (w.time >= t) out.push_back(w);
  }
  return out;
}

int FakeComm::OpenAttempts(std::string_view name) const {
  auto it = attempts_.find(std::string(name));
  return it == attempts_.end() ? 0 : it->second;
}

int FakeComm::OpenCount() const {
  int n = 0;
  for (const auto& [id, p] : ports_) n += p.open ? 1 : 0;
  return n;
}

FakeComm::Port* FakeComm::Usable(int id) {
  Port* p = Live(id);
  return (p && !p->lost) ? p : nullptr;
}

void FakeComm::Enter(Port& p, char c) {
  p.input.push_back(c);
  // With EV_RXCHAR every byte is told, by one waiting notification.
  if (c != '\n') {
    // An ordinary byte counts only when the mask asks for EV_RXCHAR, and adds no notification
    // while one is waiting.
    if (!(p.eventMask & EV_RXCHAR)) return;
    p.events |= EV_RXCHAR;
    if (p.notifyOn && p.pendingNotifications == 0) ++p.pendingNotifications;
    return;
  }
  if (p.eventMask & EV_RXCHAR) p.events |= EV_RXCHAR;
  if (p.eventMask & EV_RXFLAG) p.events |= EV_RXFLAG;
  // A line feed adds a notification whatever the mask and however many wait. With EV_RXCHAR and
  // none pending, "OK\r\n" leaves two: one from the O, none from K and CR, one from the LF.
  if (p.notifyOn) ++p.pendingNotifications;
}

// Moves what waits on the wire into the queue as far as it has room; a full
// queue with nobody told gets one notification.
void FakeComm::Refill(Port& p) {
  // A queue size of 0 or less means no limit.
  size_t room = p.inQueue > 0 ? static_cast<size_t>(p.inQueue) : SIZE_MAX;
  size_t taken = 0;
  while (taken < p.wire.size() && p.input.size() < room) Enter(p, p.wire[taken++]);
  p.wire.erase(0, taken);
  // With a queue of 4, no event mask and notification on, "ABCDEF" puts ABCD in the queue, leaves
  // EF on the wire and counts one notification here. Without it nobody would be told to read, as
  // no line feed came.
  if (p.inQueue > 0 && p.input.size() >= room && p.notifyOn && p.pendingNotifications == 0) {
    ++p.pendingNotifications;
  }
}

void FakeComm::Receive(int id, std::string_view bytes) {
  Port* p = Usable(id);
  if (!p) return;
  // New bytes go behind those already waiting on the wire, so order holds even when the queue is
  // full.
  p->wire.append(bytes);
  Refill(*p);
}

size_t FakeComm::Waiting(int id) const {
  auto it = ports_.find(id);
  return it == ports_.end() ? 0 : it->second.wire.size();
}

int FakeComm::DeliverAll(App& app, int maxRounds) {
  int total = 0;
  for (int i = 0; i < maxRounds; ++i) {
    // A handler that reads from a full queue lets more bytes in, which can raise new
    // notifications; those belong to the next round. maxRounds ends the loop if a handler keeps
    // causing more.
    int n = DeliverNotifications(app);
    if (n == 0) break;
    total += n;
  }
  return total;
}

int FakeComm::Unplug(std::string_view name) {
  Device& dev = DeviceNamed(name);
  dev.present = false;
  int id = dev.openHandle;
  // The device lets go of the handle at once, so after Plug it can be opened again while the owner
  // has not yet closed the lost one.
  dev.openHandle = kNoPort;
  Log("unplug " + std::string(name));
  if (Port* p = Live(id)) {
    p->lost = true;
    // Bytes still on the wire are gone, while those already in the input queue can still be read.
    p->wire.clear();
    return id;
  }
  return kNoPort;
}

int FakeComm::TakeNotifications(int id) {
  Port* p = Live(id);
  if (!p) return 0;
  int n = p->pendingNotifications;
  p->pendingNotifications = 0;
  return n;
}

int FakeComm::DeliverNotifications(App& app) {
  // The count is taken and cleared before the first handler runs. Notifications raised meanwhile
  // wait for the next call, and all n calls are made even if a handler closes the port.
  int n = TakeNotifications(app.modem.callerIdPort);
  for (int i = 0; i < n; ++i) {
    if (onNotify) {
      onNotify(app);
    } else {
      OnCallerIdNotify(app);
    }
  }
  return n;
}

std::string FakeComm::DevicePathOf(int comNumber) const {
  auto it = devices_.find("COM" + std::to_string(comNumber));
  return it == devices_.end() ? std::string() : it->second.path;
}

int FakeComm::OpenComm(int comNumber, int inQueue, int outQueue) {
  const std::string key = "COM" + std::to_string(comNumber);
  ++attempts_[key];
  // An unknown name becomes a present device with default settings, so a test need not script a
  // port before it is opened.
  Device& dev = devices_[key];
  int result = 0;
  if (!dev.openResults.empty()) {
    // A scripted result is used up even if a check below fails the open. With {-2, 0} on a new
    // fake, the first open returns -2 and the second returns handle 0, since a failed open takes
    // no handle.
    result = dev.openResults.front();
    dev.openResults.pop_front();
  }
  if (result >= 0 && !dev.present) result = IE_BADID;
  if (result >= 0 && dev.openHandle != kNoPort) result = IE_OPEN;
  if (result < 0) {
    lastOpenError_ = dev.openError;
    Log("open " + key + " " + std::to_string(result));
    return result;
  }
  int id = nextHandle_++;
  Port p;
  p.name = key;
  p.inQueue = inQueue;
  p.outQueue = outQueue;
  ports_[id] = std::move(p);
  dev.openHandle = id;
  opens_.push_back({id, key});
  Log("open " + key + " " + std::to_string(id));
  return id;
}

int FakeComm::SetCommState(int id, const Dcb& dcb) {
  Port* p = Usable(id);
  Log("state " + std::to_string(id));
  if (!p) return IE_NOPEN;
  int r = devices_[p->name].setStateResult;
  // A refused state leaves the last accepted Dcb in place.
  if (r >= 0) {
    p->dcb = dcb;
    p->stateSet = true;
  }
  return r;
}

int FakeComm::GetCommError(int id, ComStat* stat) {
  Port* p = Live(id);
  Log("error " + std::to_string(id));
  if (!p) return 0;
  ++p->errorReads;
  if (stat) {
    stat->status = devices_[p->name].status;
    // Counts the input queue only, not the wire, and stops at 65535 because the field has 16 bits.
    stat->cbInQue = static_cast<uint16_t>(std::min<size_t>(p->input.size(), 0xFFFF));
    stat->cbOutQue = 0;
  }
  return 0;
}

int FakeComm::FlushComm(int id, int queue) {
  Port* p = Usable(id);
  Log("flush " + std::to_string(id) + " " + std::to_string(queue));
  if (!p) return IE_NOPEN;
  if (queue == kReceiveQueue) {
    // Event bits and pending notifications stay, so a handler may be called after a flush and find
    // nothing to read.
    p->input.clear();
    p->wire.clear();
    ++p->flushReceive;
  } else {
    ++p->flushTransmit;
  }
  return 0;
}

int FakeComm::ReadComm(int id, char* buf, int max) {
  Port* p = Live(id);
  if (!p) return IE_NOPEN;
  int n = static_cast<int>(std::min<size_t>(p->input.size(), max < 0 ? 0 : max));
  std::memcpy(buf, p->input.data(), n);
  p->input.erase(0, n);
  // Refilling comes after the erase, which made the room. It is skipped when nothing was read, so
  // an empty read of a full queue cannot raise a notification.
  if (n > 0) Refill(*p);
  Log("read " + std::to_string(id) + " " + std::to_string(n));
  return n;
}

int FakeComm::WriteComm(int id, const char* buf, int count) {
  Port* p = Usable(id);
  std::string data(buf, count < 0 ? 0 : count);
  // Logged before the port is checked, so a failed write is in the journal but not in the port's
  // writes.
  Log("write " + std::to_string(id) + " " + Printable(data));
  if (!p) return IE_NOPEN;
  p->writes.push_back({Now(), data});
  const Device& dev = devices_[p->name];
  // The answer is received before WriteComm returns. A respond function replaces the default
  // answer even when it returns nothing. Without one, "ATZ\r" gets OK but "ATZ\r\n" does not, as
  // it ends in a line feed.
  if (dev.respond) {
    std::string answer = dev.respond(data);
    if (!answer.empty()) Receive(id, answer);
  } else if (dev.answersCommands && data.size() > 2 && data.starts_with("AT") && data.back() == '\r') {
    Receive(id, "\r\nOK\r\n");
  }
  return count;
}

int FakeComm::EscapeCommFunction(int id, int func) {
  Port* p = Usable(id);
  Log((func == SETDTR ? "dtr " : "escape " + std::to_string(func) + " ") + std::to_string(id));
  if (!p) return IE_NOPEN;
  if (func == SETDTR) ++p->dtrRaised;
  return 0;
}

uint16_t FakeComm::SetCommEventMask(int id, uint16_t mask) {
  Port* p = Usable(id);
  Log("mask " + std::to_string(id) + " " + std::to_string(mask));
  if (!p) return 0;
  p->eventMask = mask;
  // Setting a mask forgets the events gathered so far; pending notifications are kept.
  p->events = 0;
  return mask;
}

uint16_t FakeComm::GetCommEventMask(int id, uint16_t mask) {
  Port* p = Live(id);
  Log("events " + std::to_string(id));
  if (!p) return 0;
  uint16_t got = p->events & mask;
  // Only the bits asked for are cleared. If EV_RXCHAR and EV_RXFLAG are both set, asking for
  // EV_RXFLAG leaves EV_RXCHAR for a later call.
  p->events &= static_cast<uint16_t>(~mask);
  return got;
}

int FakeComm::EnableCommNotification(int id, bool on) {
  Port* p = Usable(id);
  Log("notify " + std::to_string(id) + (on ? " on" : " off"));
  if (!p) return 0;
  int r = devices_[p->name].enableNotifyResult;
  // A result of 0 stands for a refusal and leaves notification as it was.
  if (r != 0) p->notifyOn = on;
  if (r != 0) Refill(*p);  // a queue already full is told now
  return r;
}

int FakeComm::CloseComm(int id) {
  Port* p = Live(id);
  Log("close " + std::to_string(id));
  if (!p) return IE_NOPEN;
  // The record stays in the map but Live no longer finds it, so a second close returns IE_NOPEN
  // and is not counted in closes.
  p->open = false;
  p->notifyOn = false;
  ++p->closes;
  // A lost handle no longer stands for its device, which may be open again.
  if (devices_[p->name].openHandle == id) devices_[p->name].openHandle = kNoPort;
  return 0;
}

// ---- FakeScreen

void FakeScreen::ShowState(Indicator state) {
  states.push_back(state);
  // Indexed by the value of Indicator, so the names must follow the order of the enum.
  static const char* const kNames[] = {"waiting", "ringing", "paging", "setup"};
  if (journal_) journal_->Add(std::string("state ") + kNames[static_cast<int>(state)]);
}

void FakeScreen::AppendStatus(std::string_view text) {
  lines.emplace_back(text);
  if (journal_) journal_->Add("status " + std::string(text));
}

BoxAnswer FakeScreen::MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                                 BoxIcon icon) {
  Box box{std::string(text), std::string(caption), buttons, icon, clock ? *clock : 0};
  boxes.push_back(box);
  if (journal_) journal_->Add("box " + box.caption + ": " + Printable(box.text));
  // Passes the local box, not boxes.back(): the callback may open another box, which can move the
  // vector's elements.
  if (whileBoxOpen) whileBoxOpen(box);
  // Looked at only after the callback, so whileBoxOpen can still queue the answer for this box. A
  // box opened inside it takes its answer first.
  if (!answers.empty()) {
    BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Yes;
}

void FakeScreen::PostCommand(Command command) {
  commands.push_back(command);
  if (journal_) journal_->Add("command " + std::to_string(static_cast<int>(command)));
}

int FakeScreen::CountLines(std::string_view text) const {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// ---- FakePrograms

bool FakePrograms::EnumProcesses(const std::function<void(const ProcessInfo&)>& visit) {
  if (journal_) journal_->Add("enum");
  if (enumFails) return false;
  // A copy, so that a close that takes a process out cannot upset the walk.
  std::vector<ProcessInfo> table = processes;
  for (const auto& p : table) visit(p);
  return true;
}

bool FakePrograms::RequestClose(pid_t pid) {
  closeRequests.push_back(pid);
  if (journal_) journal_->Add("close-request " + std::to_string(pid));
  auto it =
      std::find_if(processes.begin(), processes.end(), [pid](const ProcessInfo& p) { return p.pid == pid; });
  if (it == processes.end()) return false;
  if (closeRemoves && ignoresClose.count(it->exePath) == 0) processes.erase(it);
  // True means that the pid was in the table, not that the program ended; it may ignore the
  // request or closeRemoves may be off.
  return true;
}

std::optional<pid_t> FakePrograms::Start(std::string_view command) {
  started.emplace_back(command);
  if (journal_) journal_->Add("start " + std::string(command));
  // A failed start is still recorded in started but uses up no pid.
  if (!startResult) return std::nullopt;
  pid_t pid = nextPid++;
  startedPids.push_back(pid);
  if (startRuns) {
    std::vector<std::string> words = SplitCommand(command);
    processes.push_back({pid, words.empty() ? std::string() : words[0], false});
  }
  return pid;
}

bool FakePrograms::IsRunning(pid_t pid) {
  // A process the test put in the table itself is not ours, so it counts as not running here. A
  // started pid also needs a table entry, which Start adds only with startRuns.
  if (std::find(startedPids.begin(), startedPids.end(), pid) == startedPids.end()) return false;
  return std::any_of(processes.begin(), processes.end(),
                     [pid](const ProcessInfo& p) { return p.pid == pid; });
}

// ---- FakeRig

FakeRig::FakeRig() {
  // The journal got its clock from the FakeTimers constructor; the ports and the screen get theirs
  // here. These pointers, and the this held by onTick, refer into the rig, which is why it cannot
  // be copied.
  comm.clock = timers.Clock();
  screen.clock = timers.Clock();
  timers.onTick = [this](TimerId id) { OnTimer(app, id); };
}

void FakeRig::ModemOnly() {
  // DeliverNotifications calls this in place of OnCallerIdNotify.
  comm.onNotify = [](App& a) { OnCommNotify(a); };
  timers.onTick = [this](TimerId id) {
    if (id == TimerId::CallSettle) {
      SettleCallerIdCall(app);
    } else {
      OnTimer(app, id);
    }
  };
}

}  // namespace tolvane::test
