// The unformatted Caller ID decoder, on any bytes and on any text a modem in
// its unformatted mode might print.
//
// Input: the first byte picks the road. Even: the rest is the bytes of one
// message, decoded directly (its length byte may say anything). Odd: the rest
// is modem text, cut into lines and handed to the parser, which gathers hex
// lines into messages; with bit 1 the modem falls quiet at the end.
//
// Properties: what a message gives is text that may be shown as it is and
// fits a call field, its checksum is good exactly when its bytes sum to 0 and
// it is whole, a message re-encoded from what was decoded decodes the same,
// and no call the parser completes is ever lost.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "callerid/caller_id.h"
#include "callerid/caller_id_message.h"
#include "fuzz_check.h"
#include "settings/settings.h"

namespace {

using tolvane::CallerIdMessage;
using tolvane::CallFields;

void CheckMessage(const CallerIdMessage& m) {
  for (const std::string* f : {&m.date, &m.time, &m.number, &m.name}) {
    FUZZ_CHECK(AtMostCharacters(*f, tolvane::kCallFieldCapacity - 1));
    FUZZ_CHECK(ShownAsItIs(*f));
  }
  FUZZ_CHECK(AtMostCharacters(m.date, 4) && AtMostCharacters(m.time, 4));
  if (m.messageWaitingKind) FUZZ_CHECK(m.number.empty() && m.name.empty());
}

void AddParameter(std::vector<uint8_t>& body, uint8_t type, const std::string& value) {
  body.push_back(type);
  body.push_back(static_cast<uint8_t>(value.size()));
  body.insert(body.end(), value.begin(), value.end());
}

// What a multiple data message decoded to, encoded again with a good checksum
// (its text as the modem's Latin-1 bytes again).
std::vector<uint8_t> Reencoded(const CallerIdMessage& m) {
  std::vector<uint8_t> body;
  if (!m.date.empty()) AddParameter(body, 0x01, tolvane::Utf8ToLatin1(m.date + m.time));
  if (!m.number.empty()) AddParameter(body, 0x02, tolvane::Utf8ToLatin1(m.number));
  if (!m.name.empty()) AddParameter(body, 0x07, tolvane::Utf8ToLatin1(m.name));
  std::vector<uint8_t> bytes;
  bytes.reserve(body.size() + 3);
  bytes.push_back(tolvane::kMultipleDataMessage);
  bytes.push_back(static_cast<uint8_t>(body.size()));
  for (uint8_t b : body) bytes.push_back(b);
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xff)));
  return bytes;
}

void DecodeBytes(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const CallerIdMessage m = tolvane::DecodeCallerIdMessage(bytes);
  CheckMessage(m);
  const std::size_t whole = tolvane::CallerIdMessageSize(bytes);
  FUZZ_CHECK(m.cut == (whole == 0 || bytes.size() < whole));
  if (!m.cut) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < whole; ++i) sum += bytes[i];
    FUZZ_CHECK(m.checksumOk == ((sum & 0xff) == 0));
  }
  // A call whose fields are whole (a date of four digits and a time of four)
  // comes back the same from its own message.
  if (bytes.empty() || bytes[0] != tolvane::kMultipleDataMessage || m.cut) return;
  const std::size_t date = tolvane::Utf8ToLatin1(m.date).size();
  const std::size_t time = tolvane::Utf8ToLatin1(m.time).size();
  const std::size_t number = tolvane::Utf8ToLatin1(m.number).size();
  const std::size_t name = tolvane::Utf8ToLatin1(m.name).size();
  if (date != 4 || time != 4 || number < 2 || name < 2) return;
  if (date + time + number + name + 6 > 255) return;
  const CallerIdMessage again = tolvane::DecodeCallerIdMessage(Reencoded(m));
  FUZZ_CHECK(again.checksumOk && !again.cut);
  FUZZ_CHECK(again.date == m.date && again.time == m.time);
  FUZZ_CHECK(again.number == m.number && again.name == m.name);
}

void CheckFields(const CallFields& f) {
  for (const std::string* v : {&f.date, &f.time, &f.number, &f.name}) {
    FUZZ_CHECK(AtMostCharacters(*v, tolvane::kCallFieldCapacity - 1));
  }
}

void ParseText(std::string_view text, bool deluxe, bool quiet) {
  tolvane::Settings s;
  s.DeluxeCallerID = deluxe;
  CallFields f;
  auto count = [&] {
    while (std::optional<CallFields> call = tolvane::TakeReadyCall(f)) CheckFields(*call);
  };
  while (!text.empty()) {
    std::size_t end = tolvane::LineEndOf(text);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t before = f.waiting.size() + (f.callReady ? 1 : 0);
    tolvane::ParseModemText(f, s, text.substr(0, end));
    CheckFields(f);
    // A line never loses a call that waited to be taken; only a full waiting
    // list keeps a call out, and a notice says so.
    const auto notKept = static_cast<std::size_t>(
        std::count(f.notices.begin(), f.notices.end(), tolvane::kWaitingCallsFullText));
    FUZZ_CHECK(f.waiting.size() + (f.callReady ? 1 : 0) + notKept >= before);
    if (notKept > 0) FUZZ_CHECK(f.waiting.size() == tolvane::kWaitingCallsMax);
    f.notices.clear();
    text.remove_prefix(end);
    count();
  }
  if (quiet) {
    tolvane::SettleCall(f);
    FUZZ_CHECK(!f.hexOpen);
    count();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  if ((flags & 1) == 0) {
    DecodeBytes(data + 1, size - 1);
  } else {
    ParseText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), flags & 4, flags & 2);
  }
  return 0;
}
