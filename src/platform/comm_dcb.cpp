// Mode texts for serial ports: "COM2:2400,n,8,1" into a device control block.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/comm.h"
#include "platform/line_speed.h"
#include "platform/text.h"

namespace tolvane {
namespace {

// A plain decimal number of at most maxDigits digits, nothing else.
bool ParseNumber(std::string_view s, size_t maxDigits, uint32_t& value) {
  if (s.empty() || s.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  value = v;
  return true;
}

bool ParseParity(std::string_view s, Parity& parity) {
  if (s.size() != 1) return false;
  switch (s[0]) {
    case 'n':
    case 'N':
      parity = Parity::None;
      return true;
    case 'o':
    case 'O':
      parity = Parity::Odd;
      return true;
    case 'e':
    case 'E':
      parity = Parity::Even;
      return true;
    case 'm':
    case 'M':
      parity = Parity::Mark;
      return true;
    case 's':
    case 'S':
      parity = Parity::Space;
      return true;
    default:
      return false;
  }
}

}  // namespace

int BuildCommDCB(std::string_view mode, Dcb& dcb) {
  // Built apart and copied at the end, so a malformed text leaves the
  // caller's block as it was.
  Dcb built;
  std::string_view s = TrimBlanks(mode);

  if (StartsWithIgnoreCase(s, "COM")) {
    size_t colon = s.find(':');
    if (colon == std::string_view::npos) return -1;
    built.port = ComNumberOf(s.substr(0, colon));
    if (built.port == 0) return -1;
    s = TrimBlanks(s.substr(colon + 1));
  }

  std::array<std::string_view, 4> fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t comma = s.find(',');
    bool last = i + 1 == fields.size();
    if (last != (comma == std::string_view::npos)) return -1;  // too few or too many fields
    fields[i] = TrimBlanks(s.substr(0, comma));
    if (!last) s = s.substr(comma + 1);
  }

  uint32_t baud = 0;
  // A rate termios cannot set would fail later in SetCommState; it is
  // refused here already.
  if (!ParseNumber(fields[0], 7, baud) || !LineSpeedOf(baud)) return -1;
  built.baudRate = baud;

  if (!ParseParity(fields[1], built.parity)) return -1;

  uint32_t data = 0;
  if (!ParseNumber(fields[2], 1, data) || data < 5 || data > 8) return -1;
  built.byteSize = static_cast<uint8_t>(data);

  if (fields[3] == "1") {
    built.stopBits = 1;
  } else if (fields[3] == "2") {
    built.stopBits = 2;
  } else if (fields[3] == "1.5" && data == 5) {
    // One and a half stop bits exist only with 5-bit characters, and there
    // the UART's two-stop-bit setting is exactly what sends them.
    built.stopBits = 2;
  } else {
    return -1;
  }

  dcb = built;
  return 0;
}

int BuildLineDcb(int comNumber, uint32_t baudRate, Dcb& dcb) {
  if (comNumber < 1 || comNumber > kMaxComNumber || !LineSpeedOf(baudRate)) return -1;
  Dcb built;
  built.port = comNumber;
  built.baudRate = baudRate;
  dcb = built;
  return 0;
}

}  // namespace tolvane
