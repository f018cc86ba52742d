#include "callerid/caller_id_message.h"

#include <algorithm>

#include "callerid/caller_id.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

// Parameter types of a multiple data message.
constexpr uint8_t kParamDateTime = 0x01;
constexpr uint8_t kParamNumber = 0x02;
constexpr uint8_t kParamDialledNumber = 0x03;
// Same value as kSingleDataMessage, but this one is looked for inside a body, not in the type
// byte.
constexpr uint8_t kParamNumberAbsent = 0x04;
constexpr uint8_t kParamName = 0x07;
constexpr uint8_t kParamNameAbsent = 0x08;
constexpr uint8_t kParamMessageWaiting = 0x0B;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes of the message (Latin-1, as all the modem's) as a call field: what
// may be shown, cut to fit.
std::string FieldText(const uint8_t* data, std::size_t n) {
  const std::string text = ShownText(Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(data), n)));
  return std::string(FirstCharacters(text, kCallFieldCapacity - 1));
}

// A reason why the number or name is absent: 'O' out of area, 'P' private,
// in either case; anything else as it came.
std::string ReasonText(const uint8_t* data, std::size_t n) {
  std::string text = FieldText(data, n);
  if (text == "o" || text == "p") text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Four bytes of the date, then four of the time, each a character: cut as
// bytes, never as text, where a letter beyond ASCII takes two.
void DateTimeOf(const uint8_t* data, std::size_t n, CallerIdMessage& m) {
  m.date = FieldText(data, std::min<std::size_t>(n, 4));
  m.time = n > 4 ? FieldText(data + 4, std::min<std::size_t>(n, 8) - 4) : std::string();
}

}  // namespace

bool IsCallerIdMessageType(uint8_t type) {
  return type == kSingleDataMessage || type == kMultipleDataMessage || type == kSingleMessageWaiting ||
         type == kMultipleMessageWaiting;
}

std::size_t CallerIdMessageSize(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2) return 0;
  return 2 + static_cast<std::size_t>(bytes[1]) + 1;
}

CallerIdMessage DecodeCallerIdMessage(const std::vector<uint8_t>& bytes) {
  CallerIdMessage m;
  if (bytes.empty()) {
    m.cut = true;
    return m;
  }
  const uint8_t type = bytes[0];
  // With the type byte alone the length counts as 0, so the size is 3 and the message is marked
  // cut.
  const std::size_t length = bytes.size() >= 2 ? bytes[1] : 0;
  const std::size_t size = 2 + length + 1;
  m.cut = bytes.size() < size;
  const std::size_t have = m.cut ? bytes.size() : size;
  unsigned sum = 0;
  // The checksum byte is part of the sum, and bytes behind the message are not: they would spoil a
  // good checksum.
  for (std::size_t i = 0; i < have; ++i) sum += bytes[i];
  m.checksumOk = !m.cut && (sum & 0xff) == 0;

  // The body as far as it came: never the checksum, never past the end.
  const uint8_t* body = bytes.data() + (bytes.size() >= 2 ? 2 : bytes.size());
  // With a length of 10 and 7 bytes in hand, 5 are body. If just the checksum is missing, the
  // whole body is still read.
  const std::size_t bodySize = bytes.size() >= 2 ? std::min(length, bytes.size() - 2) : 0;

  switch (type) {
    case kSingleDataMessage:
      DateTimeOf(body, bodySize, m);
      if (bodySize > 8) {
        m.number = FieldText(body + 8, bodySize - 8);
        // This message type has one place for number and reason alike, so a lone letter is what
        // marks a reason.
        if (m.number == "O" || m.number == "P" || m.number == "o" || m.number == "p") {
          m.number = ReasonText(body + 8, bodySize - 8);
        }
      }
      break;
    case kSingleMessageWaiting:
      m.messageWaitingKind = true;
      m.messageWaiting = bodySize > 0 && body[0] == 0x42;
      break;
    case kMultipleDataMessage:
    case kMultipleMessageWaiting: {
      m.messageWaitingKind = type == kMultipleMessageWaiting;
      std::string dialled;
      std::string numberAbsent;
      std::string nameAbsent;
      bool haveNumber = false;
      bool haveName = false;
      std::size_t i = 0;
      while (i + 2 <= bodySize) {
        const uint8_t param = body[i];
        // A parameter that claims more than is left is cut to the rest: with 6 bytes left, its own
        // two included, a length of 10 gives 4. The loop condition keeps the subtraction from
        // wrapping, and i cannot pass bodySize.
        const std::size_t n = std::min<std::size_t>(body[i + 1], bodySize - i - 2);
        const uint8_t* value = body + i + 2;
        switch (param) {
          case kParamDateTime:
            DateTimeOf(value, n, m);
            break;
          case kParamNumber:
            m.number = FieldText(value, n);
            // Set even for an empty value, so a number parameter of length 0 still keeps the
            // reason and the dialled number out.
            haveNumber = true;
            break;
          case kParamDialledNumber:
            dialled = FieldText(value, n);
            break;
          case kParamNumberAbsent:
            numberAbsent = ReasonText(value, n);
            break;
          case kParamName:
            m.name = FieldText(value, n);
            haveName = true;
            break;
          case kParamNameAbsent:
            nameAbsent = ReasonText(value, n);
            break;
          case kParamMessageWaiting:
            if (n > 0) m.messageWaiting = value[0] != 0;
            break;
          default:
            break;  // other parameters are skipped by their length
        }
        i += 2 + n;
      }
      // The dialled number only stands in for a calling number that did not
      // come; a reason says why none came.
      if (!haveNumber) m.number = !numberAbsent.empty() ? numberAbsent : dialled;
      if (!haveName) m.name = nameAbsent;
      // A message-waiting message is about the mailbox, never a caller.
      if (m.messageWaitingKind) {
        m.number.clear();
        m.name.clear();
      }
      break;
    }
    default:
      break;
  }
  return m;
}

bool IsHexLine(std::string_view line) {
  bool any = false;
  for (char c : line) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (HexDigit(c) < 0) return false;
    any = true;
  }
  return any;
}

// Pairs run across line ends: "80 1" gives 0x80 and leaves "1", then "2A" gives 0x12 and leaves
// "A". On entry pending must hold at most one hex digit, since a pair is recognised at exactly
// two. Other characters are skipped without a word, so the test for a hex line is left to
// IsHexLine.
void AppendHexBytes(std::string_view line, std::vector<uint8_t>& bytes, std::string& pending) {
  for (char c : line) {
    if (HexDigit(c) < 0) continue;
    pending += c;
    if (pending.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(HexDigit(pending[0]) * 16 + HexDigit(pending[1])));
      pending.clear();
    }
  }
}

}  // namespace tolvane
