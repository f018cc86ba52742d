// Modem text through the whole road of a call: ParseModemText on each block,
// MarkCallAndFormatReport when the call is ready, then the page decision and the dial
// text, with a dial that does nothing.
//
// Input: the first byte picks the settings (see SettingsFromFlags); the rest
// is what the modem sent. It is cut into blocks as the port hands them over:
// one block per line feed, or (flag bit 4) whole reads of up to the block
// maximum holding several lines. Fields carry over from block to block as
// they do in the program, so sequences of calls are covered too. With flag
// bit 5 the modem falls quiet after each block, so a call that waits for its
// name is made ready without it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "callerid/call_report.h"
#include "callerid/caller_id.h"
#include "callerid/caller_id_message.h"
#include "callerid/number_digits.h"
#include "fuzz_check.h"
#include "paging/page_decision.h"
#include "platform/utf8.h"
#include "settings/settings.h"

namespace {

using tolvane::CallFields;
using tolvane::Settings;

constexpr std::size_t kFieldMax = tolvane::kCallFieldCapacity - 1;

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
    case 3:  // a trailing blank: compared by its digits, so it matches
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

// Text that may be shown as it is (the modem's Latin-1 made UTF-8, no
// control character), then at most a run of CR and LF: what every field holds.
bool PrintableWithLineEnd(const std::string& s) {
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
  return ShownAsItIs(std::string_view(s.data(), end));
}

std::string_view LineText(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) {
    line.remove_prefix(1);
  }
  return line;
}

// Whether some line of block (up to a NUL) could be a ring line, whether
// every line is the echo of a command, and whether some line is hex digits
// only (unformatted Caller ID).
void Lines(std::string_view block, bool& ringLine, bool& allEchoes, bool& hexLine) {
  block = block.substr(0, std::min(block.find('\0'), tolvane::kModemBlockMax));
  ringLine = false;
  allEchoes = true;
  hexLine = false;
  while (!block.empty()) {
    std::size_t end = tolvane::LineEndOf(block);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end);
    if (LineText(line).starts_with("RING")) ringLine = true;
    if (!tolvane::IsCommandEcho(line)) allEchoes = false;
    if (tolvane::IsHexLine(line)) hexLine = true;
  }
}

bool HasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

void CheckFields(const CallFields& f) {
  for (const std::string* v : {&f.date, &f.time, &f.number, &f.name}) {
    FUZZ_CHECK(AtMostCharacters(*v, kFieldMax));
    FUZZ_CHECK(PrintableWithLineEnd(*v));
  }
}

// The calls the fields could not keep: the waiting list was full.
std::size_t NotKept(const CallFields& f) {
  return static_cast<std::size_t>(
      std::count(f.notices.begin(), f.notices.end(), tolvane::kWaitingCallsFullText));
}

void CheckParse(const CallFields& before, const CallFields& after, std::string_view block, bool ring) {
  FUZZ_CHECK(after.callReady == 0 || after.callReady == 1);
  CheckFields(after);
  for (const CallFields& w : after.waiting) {
    CheckFields(w);
    FUZZ_CHECK(w.callReady && w.waiting.empty());
  }
  // No call is ever lost: what waited for the poll still does, as it was;
  // only a full waiting list keeps a call out, and a notice says so.
  const std::size_t notKept = NotKept(after) - NotKept(before);
  FUZZ_CHECK(after.waiting.size() + after.callReady + notKept >= before.waiting.size() + before.callReady);
  if (notKept > 0) FUZZ_CHECK(after.waiting.size() == tolvane::kWaitingCallsMax);
  FUZZ_CHECK(after.waiting.size() >= before.waiting.size() &&
             std::equal(before.waiting.begin(), before.waiting.end(), after.waiting.begin()));
  bool ringLine = false;
  bool allEchoes = false;
  bool hexLine = false;
  Lines(block, ringLine, allEchoes, hexLine);
  // A ring is a line of its own; four letters inside a value never are.
  if (ring) FUZZ_CHECK(ringLine);
  if (!ringLine) FUZZ_CHECK(!ring);
  if (ring) return;
  // Nothing that holds no label, and nothing we echoed, changes a call
  // (though a line of anything ends an unformatted message under way).
  const std::string_view text = block.substr(0, std::min(block.find('\0'), tolvane::kModemBlockMax));
  const bool labels = text.find('=') != std::string_view::npos || text.find(':') != std::string_view::npos;
  if (!before.hexOpen && (allEchoes || (!labels && !hexLine))) {
    FUZZ_CHECK(after == before);
    return;
  }
  if (hexLine || before.hexOpen) return;
  // A call becomes complete only on a number or a name, or goes out as it is
  // when a line of the next call starts while it still waits (a DATE or TIME
  // again, or a MESG number); CheckHandOver checks which call that is.
  const std::size_t wasReady = before.waiting.size() + before.callReady;
  const std::size_t nowReady = after.waiting.size() + after.callReady;
  if (nowReady > wasReady &&
      !HasAny(text, {"NMBR", "NAME", "NBR", "DDN", "CALLER N", "REASON FOR NO CALLER"})) {
    FUZZ_CHECK(HasAny(text, {"DATE", "TIME", "MESG"}));
  }
  // A field changes by a label of its own, or empties for the next call.
  if (after.number != before.number && !after.number.empty()) {
    FUZZ_CHECK(HasAny(text, {"NMBR", "NBR", "DDN", "CALLER NUMBER", "MESG"}));
  }
  if (after.name != before.name && !after.name.empty()) FUZZ_CHECK(HasAny(text, {"NAME", "MESG"}));
  if (after.date != before.date && !after.date.empty()) FUZZ_CHECK(HasAny(text, {"DATE", "TIME", "MESG"}));
  if (after.time != before.time && !after.time.empty()) FUZZ_CHECK(HasAny(text, {"TIME", "MESG"}));
}

// One line of modem text that starts the next call (a ring, or a field the
// call already had) sends the call before it out as it stood: at most one
// call leaves the fields, and it is that call with every field as it was,
// never one with the next call's values in it. An unformatted message may
// hold several calls on one line.
void CheckHandOver(const CallFields& before, const CallFields& after, std::string_view line) {
  if (before.hexOpen || tolvane::IsHexLine(line) || after.waiting.size() == before.waiting.size()) return;
  FUZZ_CHECK(after.waiting.size() == before.waiting.size() + 1);
  const CallFields& out = after.waiting.back();
  FUZZ_CHECK(out.date == before.date && out.time == before.time && out.number == before.number &&
             out.name == before.name);
}

// The block a line at a time, as the modem control's reader hands them over:
// the same calls as the block gives, and each line checked on its own.
void CheckLineByLine(const CallFields& before, const CallFields& after, const Settings& s,
                     std::string_view block) {
  CallFields fields = before;
  block = block.substr(0, std::min(block.find('\0'), tolvane::kModemBlockMax));
  while (!block.empty()) {
    std::size_t end = tolvane::LineEndOf(block);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end);
    const CallFields lineBefore = fields;
    const bool ring = tolvane::ParseModemText(fields, s, line);
    CheckParse(lineBefore, fields, line, ring);
    CheckHandOver(lineBefore, fields, line);
  }
  FUZZ_CHECK(fields == after);
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An ignore number of digits only matches the whole text (letters in either
// case, an empty one an empty number); any other by its digits.
bool Ignores(const std::string& entry, const std::string& number) {
  return IEquals(number, entry) || (!AllDigits(entry) && tolvane::SameNumberDigits(entry, number));
}

void CheckPage(const Settings& s, const std::string& pageNumber, const std::string& pageTime) {
  std::string number = pageNumber;
  std::string time = pageTime;
  int dials = 0;
  tolvane::PageOutcome out = tolvane::DecidePageAndDial(s, number, time, [&] {
    ++dials;
    return true;
  });

  std::string stripped = pageNumber;
  while (EndsInStrippable(stripped)) stripped.pop_back();
  // The page's pieces from the line are digits, and nothing else.
  FUZZ_CHECK(AllDigits(number) && AllDigits(time));
  FUZZ_CHECK(number == tolvane::NumberDigits(pageNumber));
  FUZZ_CHECK(time == tolvane::NumberDigits(pageTime));
  bool ignored = Ignores(s.IgnoreNumber1, stripped) || Ignores(s.IgnoreNumber2, stripped) ||
                 Ignores(s.IgnoreNumber3, stripped);
  FUZZ_CHECK(out.ignored == ignored);
  FUZZ_CHECK(dials == (ignored ? 0 : 1));
  FUZZ_CHECK(out.report.size() < tolvane::kPageReportCapacity);
  if (ignored) FUZZ_CHECK(out.report == tolvane::kIgnoredCallReport);

  std::string dialText = tolvane::ComposeDialText(s, number, time);
  FUZZ_CHECK(dialText.size() < tolvane::kDialTextCapacity);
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
  std::string line = tolvane::MarkCallAndFormatReport(fields, s, pageNumber, pageTime);

  FUZZ_CHECK(AtMostCharacters(line, tolvane::kCallLineMax));
  FUZZ_CHECK(line.rfind("Call: ", 0) == 0);
  // Every call is one line of the status pane and the log.
  FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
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
    // The name is shown without its line end, and keeps it off; a name
    // marked "O" or "P" is shown as what the mark means.
    std::string name = before.name;
    while (s.DeluxeCallerID && !name.empty() &&
           (name.back() == '\r' || name.back() == '\n' || name.back() == ' '))
      name.pop_back();
    std::string bare = before.name;
    while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n' || bare.back() == ' '))
      bare.pop_back();
    if (bare == "O") name = "<Unavailable>";
    if (bare == "P") name = "<Private Call>";
    FUZZ_CHECK(fields.number == before.number && fields.name == name);
  }
  FUZZ_CHECK(pageNumber == fields.number.substr(0, tolvane::kPageNumberCapacity - 1));
  CheckPage(s, pageNumber, pageTime);
}

void Feed(CallFields& fields, const Settings& s, std::string_view block, bool settle) {
  const CallFields before = fields;
  bool ring = tolvane::ParseModemText(fields, s, block);
  CheckParse(before, fields, block, ring);
  CheckLineByLine(before, fields, s, block);
  // The modem falls quiet: a call still waiting for its name is ready
  // without it; one with neither number nor name is no call.
  if (settle && fields.unsettled) {
    const bool had = !fields.complete && !fields.hexOpen && (fields.rank[2] > 0 || fields.rank[3] > 0);
    const bool readied = tolvane::SettleCall(fields);
    if (had) FUZZ_CHECK(readied);
    FUZZ_CHECK(!fields.hexOpen && !fields.burstOpen);
  }
  while (std::optional<CallFields> call = tolvane::TakeReadyCall(fields)) TakeCall(*call, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const Settings s = SettingsFromFlags(flags);
  const bool wholeReads = flags & 16;
  const bool settle = flags & 32;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  CallFields fields;
  while (!text.empty()) {
    std::size_t end = wholeReads ? text.size() : text.find('\n');
    end = (end == std::string_view::npos) ? text.size() : (wholeReads ? end : end + 1);
    end = std::min(end, tolvane::kModemBlockMax);
    Feed(fields, s, text.substr(0, end), settle);
    text.remove_prefix(end);
  }
  return 0;
}
