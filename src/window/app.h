// Everything the program keeps for its whole run, in one place, with the
// platform interfaces it talks through. Every procedure of the core takes it;
// each test builds a fresh one over fakes.
#pragma once

#include <cstdint>
#include <string>

#include "callerid/caller_id.h"
#include "platform/comm.h"
#include "settings/settings.h"

namespace tolvane {

class CommPorts;
class Timers;
class Screen;
class Programs;

// Timer ids.
constexpr int kTimerPoll = 1;        // 500 ms
constexpr int kTimerPageDelay = 2;   // 1,000 ms
constexpr int kTimerDialPacing = 3;  // PageCharWait ms
constexpr int kTimerModemReset = 4;  // 3,000 ms, one shot
constexpr int kTimerModemAnswer = 5; // 2,000 ms, one shot
constexpr int kTimerModemReopen = 6; // retries a lost Caller ID modem

constexpr uint32_t kPollPeriodMs = 500;
constexpr uint32_t kPageDelayPeriodMs = 1000;
constexpr uint32_t kModemResetWaitMs = 3000;
constexpr uint32_t kModemAnswerWaitMs = 2000;

struct App {
  App(CommPorts& c, Timers& t, Screen& s, Programs& p) : comm(c), timers(t), screen(s), programs(p) {}

  CommPorts& comm;
  Timers& timers;
  Screen& screen;
  Programs& programs;

  std::string profileDir;  // where TOLVANE.INI and VARAZOD.TXT live

  Settings settings;
  CallFields call;

  std::string callLine;
  std::string pageNumber;
  std::string pageTime;
  std::string dialText;

  int16_t pageDelayCount = 0;
  int16_t dialCount = 0;
  int16_t dialLength = 0;

  int callerIdPort = kNoPort;
  int pagingPort = kNoPort;
  bool pageOpenedPort = false;

  bool otherProgramClosed = false;
};

}  // namespace tolvane
