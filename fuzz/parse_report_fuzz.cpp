// Modem text through the whole road of a call: ParseModemText on each block,
// FormatCallReport when the call is ready, then the page decision and the dial
// text, with a dial that does nothing.
//
// Input: the first byte picks the settings (see SettingsFromFlags); the rest
// is what the modem sent. It is cut into blocks as the port hands them over:
// one block per line feed, or (flag bit 4) whole reads of up to the block
// maximum holding several lines. Fields carry over from block to block as
// they do in the program, so sequences of calls are covered too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "callerid/call_report.h"
#include "callerid/caller_id.h"
#include "fuzz_check.h"
#include "paging/page_decision.h"
#include "settings/settings.h"

namespace {

using tolvane::CallFields;
using tolvane::Settings;

constexpr std::size_t kFieldMax = tolvane::kCallFieldCapacity - 1;
constexpr std::size_t kValueOffset = 7;  // label, then the character behind it

Settings SettingsFromFlags(uint8_t flags) {
  Settings s;
  s.DeluxeCallerID = flags & 1;
  s.SendTime = flags & 2;
  switch ((flags >> 2) & 3) {
    case 0:  // the defaults: every ignore number empty
      break;
    case 1:  // every dial text item at its longest, 19 characters
      s.PagerNumber = "9,1-800-555-0100,,,";
      s.PagerPrefix = ",,,,,,,,,,,,,,,,,,,";
      s.PagerSuffix = "###################";
      s.IgnoreNumber1 = "1234567890123456789";
      break;
    case 2:  // the marked callers ignored, one number in letters
      s.IgnoreNumber1 = "9999999999";
      s.IgnoreNumber2 = "0000000000";
      s.IgnoreNumber3 = "unknown";
      break;
    case 3:  // a trailing blank, which never matches
      s.IgnoreNumber2 = "1234567890 ";
      break;
  }
  return s;
}

bool IEquals(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool EndsInStrippable(const std::string& s) {
  return !s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n');
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The value a label gives: from seven characters behind its start, at most
// kFieldMax characters. Whether it stops at the end of its own line is the
// parser's choice, so the field must be a prefix of this.
std::string_view LabelValue(std::string_view block, std::size_t labelPos) {
  if (labelPos + kValueOffset >= block.size()) return {};
  return block.substr(labelPos + kValueOffset, kFieldMax);
}

void CheckField(const std::string& field, const std::string& before, std::string_view block,
                std::string_view label, bool ring) {
  FUZZ_CHECK(field.size() <= kFieldMax);
  std::size_t pos = block.find(label);
  if (pos != std::string_view::npos) {
    std::string_view value = LabelValue(block, pos);
    FUZZ_CHECK(value.substr(0, field.size()) == field);
  } else if (ring) {
    FUZZ_CHECK(field.empty());
  } else {
    FUZZ_CHECK(field == before);
  }
}

void CheckParse(const CallFields& before, const CallFields& after, const Settings& s, std::string_view block,
                bool ring) {
  FUZZ_CHECK(after.callReady == 0 || after.callReady == 1);
  for (const std::string* f : {&after.date, &after.time, &after.number, &after.name}) {
    FUZZ_CHECK(f->size() <= kFieldMax);
  }
  std::size_t nul = block.find('\0');
  if (block.substr(0, nul).find("RING") != std::string_view::npos) FUZZ_CHECK(ring);
  if (block.find("RING") == std::string_view::npos) FUZZ_CHECK(!ring);
  // Text behind a NUL may or may not be looked at (the modem's text was a C
  // string once); the exact rules are checked on blocks without one.
  if (nul != std::string_view::npos) return;

  CheckField(after.name, before.name, block, "NAME =", ring);
  CheckField(after.number, before.number, block, "NMBR =", ring);
  CheckField(after.date, before.date, block, "DATE =", ring);
  CheckField(after.time, before.time, block, "TIME =", ring);

  int16_t ready = ring ? 0 : before.callReady;
  if (block.find("NAME =") != std::string_view::npos) ready = 1;
  if (block.find("NMBR =") != std::string_view::npos) {
    char mark = after.number.empty() ? '\0' : after.number[0];
    if (!s.DeluxeCallerID || mark == 'O' || mark == 'P') ready = 1;
  }
  FUZZ_CHECK(after.callReady == ready);
}

void CheckPage(const Settings& s, const std::string& pageNumber, const std::string& pageTime) {
  std::string number = pageNumber;
  std::string time = pageTime;
  int dials = 0;
  tolvane::PageOutcome out = tolvane::DecideAndPage(s, number, time, [&] { ++dials; });

  FUZZ_CHECK(!EndsInStrippable(number) && !EndsInStrippable(time));
  FUZZ_CHECK(pageNumber.compare(0, number.size(), number) == 0);
  FUZZ_CHECK(pageTime.compare(0, time.size(), time) == 0);
  bool ignored = IEquals(number, s.IgnoreNumber1) || IEquals(number, s.IgnoreNumber2) ||
                 IEquals(number, s.IgnoreNumber3);
  FUZZ_CHECK(out.ignored == ignored);
  FUZZ_CHECK(dials == (ignored ? 0 : 1));
  FUZZ_CHECK(out.report.size() < tolvane::kPageReportCapacity);
  if (ignored) FUZZ_CHECK(out.report == tolvane::kIgnoredCallReport);

  std::string dialText = tolvane::ComposeDialText(s, number, time);
  FUZZ_CHECK(dialText.size() < tolvane::kDialTextCapacity);
  if (HasNul(number) || HasNul(time)) return;
  std::string shown = s.SendTime ? time : std::string();
  if (!ignored) {
    std::string report = "Page: \"" + number + shown + "\" -> " + s.PagerNumber;
    FUZZ_CHECK(out.report == report.substr(0, tolvane::kPageReportCapacity - 1));
  }
  std::string expected = s.PagerNumber + s.PagerPrefix + number + shown + s.PagerSuffix;
  FUZZ_CHECK(dialText == expected.substr(0, tolvane::kDialTextCapacity - 1));
}

// The call cycle's tick that takes a ready call.
void TakeCall(CallFields& fields, const Settings& s) {
  fields.callReady = 0;
  const CallFields before = fields;
  std::string pageNumber = "stale";
  std::string pageTime = "stale";
  std::string line = tolvane::FormatCallReport(fields, s, pageNumber, pageTime);

  FUZZ_CHECK(line.size() < tolvane::kCallLineCapacity);
  FUZZ_CHECK(line.rfind("Call: ", 0) == 0);
  FUZZ_CHECK(pageNumber.size() < tolvane::kPageNumberCapacity);
  FUZZ_CHECK(pageTime.size() < tolvane::kPageTimeCapacity);
  FUZZ_CHECK(fields.date == before.date && fields.time == before.time);
  FUZZ_CHECK(fields.callReady == 0);
  FUZZ_CHECK(pageTime == before.time.substr(0, tolvane::kPageTimeCapacity - 1));
  char mark = before.number.empty() ? '\0' : before.number[0];
  if (mark == 'O') {
    FUZZ_CHECK(fields.number == "0000000000" && fields.name == "<Unavailable>");
  } else if (mark == 'P') {
    FUZZ_CHECK(fields.number == "9999999999" && fields.name == "<Private Call>");
  } else {
    // The name is shown without its line end, and keeps it off.
    std::string name = before.name;
    while (s.DeluxeCallerID && !name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
    FUZZ_CHECK(fields.number == before.number && fields.name == name);
  }
  FUZZ_CHECK(pageNumber == fields.number.substr(0, tolvane::kPageNumberCapacity - 1));
  CheckPage(s, pageNumber, pageTime);
}

void Feed(CallFields& fields, const Settings& s, std::string_view block) {
  const CallFields before = fields;
  bool ring = tolvane::ParseModemText(fields, s, block);
  CheckParse(before, fields, s, block, ring);
  if (fields.callReady) TakeCall(fields, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const Settings s = SettingsFromFlags(flags);
  const bool wholeReads = flags & 16;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  CallFields fields;
  while (!text.empty()) {
    std::size_t end = wholeReads ? text.size() : text.find('\n');
    end = (end == std::string_view::npos) ? text.size() : (wholeReads ? end : end + 1);
    end = std::min(end, tolvane::kModemBlockMax);
    Feed(fields, s, text.substr(0, end));
    text.remove_prefix(end);
  }
  return 0;
}
