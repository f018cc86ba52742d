// Unformatted Caller ID: the message the exchange sends between the rings,
// as modems in their unformatted mode ("AT+VCID=2", "AT#CID=2") print it, in
// printable hex digits. A message is a type byte, a length byte that counts
// the bytes after it (not the checksum), the body and a checksum that makes
// the sum of all bytes 0 mod 256.
//
// Nothing here fails: a message whose checksum does not add up, or that was
// cut short, is decoded as far as it goes and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Message types.
constexpr uint8_t kSingleDataMessage = 0x04;       // MMDDhhmm, then the number or 'O'/'P'
constexpr uint8_t kMultipleDataMessage = 0x80;     // parameters: type, length, value
constexpr uint8_t kSingleMessageWaiting = 0x06;    // 0x42 0x42 0x42 on, 0x6F 0x6F 0x6F off
constexpr uint8_t kMultipleMessageWaiting = 0x82;  // parameter 0x0B: 0xFF on, 0x00 off

// Whether type is one of the four message types above.
bool IsCallerIdMessageType(uint8_t type);

struct CallerIdMessage {
  bool messageWaitingKind = false;  // a message-waiting message, not a call
  bool messageWaiting = false;      // for those: whether a message waits
  bool checksumOk = false;
  bool cut = false;  // the length says more than came
  // As the formatted lines would give them, without line ends: "MMDD",
  // "hhmm", the number (or "O"/"P" when it is withheld), the name (or
  // "O"/"P"). Empty when the message holds none. Printable text only, cut to
  // fit a call field.
  std::string date;
  std::string time;
  std::string number;
  std::string name;
};

// The bytes of a message, from its type byte on; what came of it (bytes may
// be fewer than its length says, or more: the rest is not looked at).
CallerIdMessage DecodeCallerIdMessage(const std::vector<uint8_t>& bytes);

// The size of the message that starts bytes, checksum included; 0 while its
// length byte has not come.
std::size_t CallerIdMessageSize(const std::vector<uint8_t>& bytes);

// Whether line (line end and blanks around it aside) is hex digits only and
// not empty.
bool IsHexLine(std::string_view line);

// The hex digits of line, as bytes: two digits a byte, blanks skipped; an odd
// last digit is kept in pending (and taken first by the next call).
void AppendHexBytes(std::string_view line, std::vector<uint8_t>& bytes, std::string& pending);

}  // namespace tolvane
