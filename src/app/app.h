// Everything the program keeps for its whole run, in one place, with the
// platform interfaces it talks through. Every procedure of the core takes it;
// each test builds a fresh one over fakes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/call_events.h"
#include "callerid/caller_id.h"
#include "callerid/caller_lists.h"
#include "platform/comm.h"
#include "settings/ports.h"
#include "settings/settings.h"

namespace tolvane {

class CommPorts;
class Timers;
class Screen;
class Programs;

// The program's timers. Ticks come back through OnTimer (src/cycle/call_cycle.h).
enum class TimerId : int {
  Poll = 1,     // 500 ms: takes a ready call
  PageDelay,    // 1,000 ms: counts the page delay down
  DialPacing,   // PageCharWait ms: paces a dial until its hang-up
  ModemReset,   // 3,000 ms, one shot: the set-up command after ATZ
  ModemAnswer,  // 2,000 ms, one shot: the modem's answer to the set-up
  ModemReopen,  // retries a lost Caller ID modem
  CallSettle,   // the modem's quiet after a Caller ID line: a call without its name, the end of its lines
  SendAnswer,   // the modem's answer to Send is shown
  BlockHold,    // BlockHoldMs, one shot: a blocked call is hung up
  BlockAnswer,  // 5,000 ms, one shot: the modem must answer the block by then
};

constexpr uint32_t kPollPeriodMs = 500;
constexpr uint32_t kPageDelayPeriodMs = 1000;
constexpr uint32_t kModemResetWaitMs = 3000;
constexpr uint32_t kModemAnswerWaitMs = 2000;
// A lost Caller ID modem is looked for this often: a USB modem plugged back
// in is ready within a few seconds, and a failed open of a missing device
// costs next to nothing, so nobody waits long and nothing spins.
constexpr uint32_t kModemReopenPeriodMs = 5000;
// A modem that has not answered a blocked call's 'ATA' (and the hang-up
// behind it) within this is hung up and reset.
constexpr uint32_t kBlockAnswerWaitMs = 5000;

// The Caller ID modem: its port and what the program knows of it.
struct CallerIdModem {
  int callerIdPort = kNoPort;
  // The unfinished last line of the Caller ID port's last block, parsed with
  // the next one.
  std::string partialLine;
  // The last read ended in a lone CR (or LF): an LF (or CR) first in the next
  // read is the rest of that line end. '\0' when none.
  char lineEndHalf = '\0';
  // The set-up has been checked and the port's text is Caller ID.
  bool listening = false;
  // Its lines end in a CR alone, which raises no line-feed notification:
  // the port tells of every byte (ListeningEventMask).
  bool crLineEnds = false;
  // Working room of each notification's read, kept between notifications so
  // that a line from the modem makes no allocation on its way to the parser.
  std::string notifyText;
  std::string notifyBlock;
  // The Caller ID modem went away and has not been opened again since: ModemReopen
  // keeps trying, and a failed Reset Modem or Setup OK goes back to trying.
  bool callerIdLost = false;
  // The status pane has said that the retries started (once per loss).
  bool reopenAnnounced = false;
  // A Send is waiting for the modem's answer: the lines it sends go to the
  // status pane until its OK or ERROR, or until SendAnswer ends the wait.
  bool showingSendAnswer = false;
  // The rings of the ringing under way (RingRecord::count), and the moment
  // (Timers::NowMs) of its last ring: a ring kRingStopMs or more after it
  // starts a new ringing.
  uint32_t ringCount = 0;
  uint64_t lastRingMs = 0;
  // The newest texts written to the modem, without line ends: their echo is
  // never parsed (src/app/modem_writes.h). A ring forgets them.
  std::vector<std::string> ownWrites;
};

// The page being made: what it sends, its counters and the port it uses.
struct Page {
  std::string pageNumber;
  std::string pageTime;
  std::string dialText;

  int16_t pageDelayCount = 0;
  int16_t dialCount = 0;
  int16_t dialLength = 0;

  int pagingPort = kNoPort;
  bool pageOpenedPort = false;
  // The COM number the page's own port was opened for, while pageOpenedPort.
  int pageOpenedCom = 0;
  // The device of that port went away: the next page opens it afresh.
  bool pageOpenedPortLost = false;
  // DialPacing is pacing a dial: its hang-up is still to come.
  bool dialInProgress = false;
  // The page delay runs, for the call of this serial (CallRecord::serial).
  bool delayRunning = false;
  uint32_t pageCall = 0;
};

// A blocked call being answered and hung up on the Caller ID modem.
struct CallBlock {
  enum class Stage {
    Idle,
    Holding,    // 'ATA' sent; BlockHold ends the hold
    HangingUp,  // 'ATH0' sent; the modem's answer ends the block
  };
  Stage stage = Stage::Idle;
};

// The other program that shares the paging modem.
struct SharingProgram {
  bool otherProgramClosed = false;
  // The copy the last restart started, and the command it was started with:
  // while it still runs (it ignored the close request) no second copy is
  // started. 0 when none was started or the start failed.
  pid_t startedPid = 0;
  std::string startedCommand;
};

// The poll's sleep (src/app/poll_sleep.h).
struct PollState {
  bool asleep = false;
  // Something came since the last tick.
  bool stirred = false;
  // The first tick since it woke is a step's rest away: at that tick the
  // period goes back to kPollPeriodMs.
  bool backOnPeriod = false;
  uint64_t sleptAtMs = 0;  // Timers::NowMs of the tick that put it to sleep
  // The Caller ID port that notifies of every byte while the poll sleeps.
  int everyBytePort = kNoPort;
};

// Client mode: the calls come from NCID servers instead of a Caller ID
// modem (src/cycle/server_calls.h), and no Caller ID port is opened.
struct ServerLines {
  bool on = false;
  // Servers connected now: the indicator shows Waiting while one is.
  int connected = 0;
  // Sends a client job line ("REQ: ...") to every connected server; returns
  // to how many it went. Unset outside client mode.
  std::function<int(const std::string& line)> sendJob;
};

struct App {
  App(CommPorts& c, Timers& t, Screen& s, Programs& p) : comm(c), timers(t), screen(s), programs(p) {}

  CommPorts& comm;
  Timers& timers;
  Screen& screen;
  Programs& programs;

  std::string profileDir;  // where TOLVANE.INI lives
  std::string stateDir;    // where VARAZOD.TXT lives

  // The profile as the last start or reload read it (start-up, Reset Modem,
  // Setup OK, SIGHUP): one read of the file, from which every section's
  // reader takes its part, the settings, [Ports], [Names] and [Block] here
  // and what reads it after a Setup OK (app.afterSetupOk). It is not kept up
  // to date with later writes: what needs the file as it is now reads it.
  Profile profile;
  Settings settings;
  PortMap ports;  // the [Ports] section, read when settings are
  // The [Names] and [Block] sections, read when the ports are.
  Callers callers;
  CallFields call;
  // The local clock as "MMDDHHMM", for a call that came without its date or
  // time; unset, the system's clock. Tests fix it.
  std::function<std::string()> localClock;
  // The moment a call or ring is stamped with; unset, the system's clock.
  std::function<std::time_t()> wallClock;
  std::string callLine;
  // Who hears of each taken call and each ring (src/app/call_events.h).
  CallEvents events;
  // Run after a Setup OK (or a reload) has read the profile into
  // app.profile and reopened the modem, so that what else reads the profile
  // (the network outputs, the OnCall program) takes its sections from there.
  std::vector<std::function<void()>> afterSetupOk;
  // Run as soon as a start or reload has read the profile, before the Caller
  // ID modem is opened: whether the calls come from NCID servers instead
  // (client mode, src/cycle/server_calls.h) is decided there.
  std::function<void(const Profile& profile)> beforeModemOpen;
  // Calls the poll has taken so far.
  uint32_t callsTaken = 0;

  CallerIdModem modem;
  ServerLines servers;
  PollState poll;
  Page page;
  CallBlock block;
  SharingProgram sharing;
};

}  // namespace tolvane
