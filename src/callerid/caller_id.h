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

struct CallFields {
  std::string date;
  std::string time;
  std::string number;
  std::string name;
  int16_t callReady = 0;

  bool operator==(const CallFields&) const = default;
};

// Parses one block (at most kModemBlockMax bytes) and updates fields.
// Returns true when the block held a ring.
bool ParseModemText(CallFields& fields, const Settings& settings, std::string_view block);

}  // namespace tolvane
