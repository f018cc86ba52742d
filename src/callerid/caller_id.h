// The Caller ID text parser: one block of modem text into the call fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

struct Settings;

constexpr std::size_t kCallFieldCapacity = 50;  // bytes with terminator
constexpr std::size_t kModemBlockMax = 1024;
// The longest line a Caller ID modem prints, its line feed included: four
// labelled fields on one line with values cut to fit their fields stay well
// inside it. A line the modem has not finished is never held back longer.
constexpr std::size_t kCallerIdLineMax = 256;

struct CallFields {
  std::string date;
  std::string time;
  std::string number;
  std::string name;
  bool callReady = false;

  // What came since the last ring: a number (from NMBR, or from DDN_NMBR
  // while no NMBR came), whether that number came as NMBR, and a name.
  bool hasNumber = false;
  bool numberFromNmbr = false;
  bool hasName = false;
  // The call has been made ready since the last ring.
  bool readied = false;
  // A labelled line came for a call that is not ready yet: with names
  // expected, the call is reported without the missing piece once the modem
  // has been quiet for a while (see SettleCall).
  bool unsettled = false;

  bool operator==(const CallFields&) const = default;
};

// Parses one block (at most kModemBlockMax bytes) and updates fields.
// Returns true when the block held a ring.
bool ParseModemText(CallFields& fields, const Settings& settings, std::string_view block);

// The wait after the last labelled line of a call that is not ready yet.
constexpr uint32_t kCallSettleMs = 2000;
// The wait is over: a call that has a number or a name becomes ready, as a
// service without names (or a modem that never prints one) delivers it.
// Returns whether it did.
bool SettleCall(CallFields& fields);

// Whether a line of modem text is the echo of a command the program sent.
bool IsCommandEcho(std::string_view line);

}  // namespace tolvane
