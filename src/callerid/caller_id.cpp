// The Caller ID text parser. Modems print each call as labelled lines after
// a ring line: "DATE = 0321", "NMBR = 1234567890", "NAME = JOHN DOE". Real
// modems vary the layout: no blanks around '=' ("NMBR=5551234567") or only
// one ("NMBR= 5551234567"), several fields on one line separated by blanks,
// "NBR" for the number, "DDN_NMBR" or "DDN" for the number in dialable form,
// "MESG" lines with parameters in hex; one family prints "CALLER NUMBER:",
// "CALLER NAME:", "TIME: MM-DD hh:mm" and "REASON FOR NO CALLER NUMBER: P".
// In their unformatted mode modems print the whole message in hex digits,
// sometimes wrapped over several lines (src/callerid/caller_id_message.h).
#include "callerid/caller_id.h"

#include <algorithm>
#include <array>
#include <optional>

#include "callerid/caller_id_message.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

enum Field { kFieldDate, kFieldTime, kFieldNumber, kFieldName };

enum Label {
  kDate,
  kTime,
  kNmbr,
  kDdnNmbr,
  kName,
  kMesg,
  kDateTime,      // "TIME: MM-DD hh:mm"
  kNumberReason,  // "REASON FOR NO CALLER NUMBER: P"
  kNameReason,    // "REASON FOR NO CALLER NAME: P"
  kLabelCount
};

struct LabelText {
  std::string_view text;
  char separator;
  Label label;
};

// Longest first where one label starts another, so "DDN_NMBR" is not read
// as "DDN".
constexpr std::array<LabelText, 13> kLabels{{
    {"REASON FOR NO CALLER NUMBER", ':', kNumberReason},
    {"REASON FOR NO CALLER NAME", ':', kNameReason},
    {"CALLER NUMBER", ':', kNmbr},
    {"CALLER NAME", ':', kName},
    {"DDN_NMBR", '=', kDdnNmbr},
    {"DDN", '=', kDdnNmbr},
    {"DATE", '=', kDate},
    {"TIME", '=', kTime},
    {"TIME", ':', kDateTime},
    {"NMBR", '=', kNmbr},
    {"NBR", '=', kNmbr},
    {"NAME", '=', kName},
    {"MESG", '=', kMesg},
}};

// The fields a call can have once, whatever label spelled them: seen bits.
// A number has one bit per spelling's rank (see Repeats).
constexpr uint32_t kSeenDate = 1;
constexpr uint32_t kSeenTime = 2;
constexpr uint32_t kSeenNumber = 4;  // NMBR, NBR, CALLER NUMBER, REASON FOR NO CALLER NUMBER
constexpr uint32_t kSeenDdn = 8;     // DDN_NMBR, DDN
constexpr uint32_t kSeenMesgNumber = 16;
constexpr uint32_t kSeenName = 32;  // NAME, CALLER NAME, REASON FOR NO CALLER NAME

// How good a label is for its field.
constexpr uint8_t kRankMesg = 1;
constexpr uint8_t kRankDdn = 2;
constexpr uint8_t kRankLabel = 3;

// Whether c can start a label; most text is passed over on this alone.
bool CanStartLabel(char c) { return c == 'D' || c == 'T' || c == 'N' || c == 'M' || c == 'C' || c == 'R'; }

// The label that starts at pos of line ("NMBR", blanks if any, "="); the
// offset just behind its separator in after.
std::optional<Label> LabelAt(std::string_view line, std::size_t pos, std::size_t& after) {
  if (!CanStartLabel(line[pos])) return std::nullopt;
  const std::string_view rest = line.substr(pos);
  for (const LabelText& l : kLabels) {
    if (rest[0] != l.text[0] || !rest.starts_with(l.text)) continue;
    std::size_t i = pos + l.text.size();
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i < line.size() && line[i] == l.separator) {
      after = i + 1;
      return l.label;
    }
  }
  return std::nullopt;
}

// Where the next field of a line holding several starts: a blank, then a
// label. npos when the value runs to the end of the line.
std::size_t NextFieldAt(std::string_view line, std::size_t from) {
  for (std::size_t i = from; i < line.size(); ++i) {
    if (!IsBlank(line[i])) continue;
    std::size_t j = i;
    while (j < line.size() && IsBlank(line[j])) ++j;
    std::size_t after = 0;
    if (j < line.size() && LabelAt(line, j, after)) return i;
  }
  return std::string_view::npos;
}

// A value as a call field: what may be shown (ShownText), so no control
// character or escape from the line reaches the screen or the log; the line
// end it came with stays. Cut to fit the field, a character a byte as the
// modem sent it.
std::string FieldValue(std::string_view value) {
  std::size_t end = value.size();
  while (end > 0 && IsLineEnd(value[end - 1])) --end;
  std::string out = ShownText(value.substr(0, end));
  out.append(value.substr(end));
  return std::string(FirstCharacters(out, kCallFieldCapacity - 1));
}

// Without line end and blanks at either end.
std::string_view Bare(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || IsLineEnd(text.front()))) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || IsLineEnd(text.back()))) text.remove_suffix(1);
  return text;
}

// The line without the blanks (and a stray CR) it starts with.
std::string_view LineText(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (IsBlank(line[i]) || line[i] == '\r')) ++i;
  return line.substr(i);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One value of a line, for one field.
struct Value {
  Field field;
  uint8_t rank;
  uint32_t seen;
  std::string text;
};

// "MM-DD hh:mm" into the date "MMDD" and time "hhmm"; anything else is the
// time as it came (and so no clock reading, see the call report).
void DateTimeValues(std::string_view raw, std::vector<Value>& out) {
  const std::string_view v = Bare(raw);
  if (v.size() == 11 && v[2] == '-' && v[5] == ' ' && v[8] == ':') {
    const std::string digits = {v[0], v[1], v[3], v[4], v[6], v[7], v[9], v[10]};
    if (std::all_of(digits.begin(), digits.end(), IsDigit)) {
      out.push_back({kFieldDate, kRankLabel, kSeenDate, digits.substr(0, 4)});
      out.push_back({kFieldTime, kRankLabel, kSeenTime, digits.substr(4)});
      return;
    }
  }
  // Empty, it is still the call's date and time line.
  if (v.empty()) out.push_back({kFieldDate, 0, kSeenDate, std::string()});
  out.push_back({kFieldTime, v.empty() ? uint8_t{0} : kRankLabel, kSeenTime, FieldValue(raw)});
}

// A reason for a missing number or name: "O" or "P" in either case is the
// mark the call report knows.
std::string ReasonValue(std::string_view raw) {
  std::string text = FieldValue(raw);
  if (!text.empty() && (text[0] == 'o' || text[0] == 'p') && Bare(text).size() == 1) {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

// A MESG line's parameters (type, length, value, in hex digits) fill what
// their labelled lines did not bring.
void MesgValues(std::string_view raw, std::vector<Value>& out) {
  const std::string_view v = Bare(raw);
  if (!IsHexLine(v)) return;
  std::vector<uint8_t> bytes;
  std::string pending;
  AppendHexBytes(v, bytes, pending);
  if (bytes.size() > 255) bytes.resize(255);
  std::vector<uint8_t> message;
  message.reserve(bytes.size() + 2);
  message.push_back(kMultipleDataMessage);
  message.push_back(static_cast<uint8_t>(bytes.size()));
  for (uint8_t b : bytes) message.push_back(b);
  const CallerIdMessage m = DecodeCallerIdMessage(message);
  if (!m.date.empty()) out.push_back({kFieldDate, kRankMesg, 0, m.date});
  if (!m.time.empty()) out.push_back({kFieldTime, kRankMesg, 0, m.time});
  if (!m.number.empty()) out.push_back({kFieldNumber, kRankMesg, kSeenMesgNumber, m.number});
  if (!m.name.empty()) out.push_back({kFieldName, kRankMesg, 0, m.name});
}

void AddValue(Label label, std::string_view raw, std::vector<Value>& out) {
  switch (label) {
    case kDate:
      // An empty DATE or TIME (some adapters send them) is no date at all,
      // but it is the call's DATE line all the same: one more starts the next call.
      out.push_back({kFieldDate, Bare(raw).empty() ? uint8_t{0} : kRankLabel, kSeenDate, FieldValue(raw)});
      break;
    case kTime:
      out.push_back({kFieldTime, Bare(raw).empty() ? uint8_t{0} : kRankLabel, kSeenTime, FieldValue(raw)});
      break;
    case kDateTime:
      DateTimeValues(raw, out);
      break;
    case kNmbr:
      out.push_back({kFieldNumber, kRankLabel, kSeenNumber, FieldValue(raw)});
      break;
    case kDdnNmbr:
      out.push_back({kFieldNumber, kRankDdn, kSeenDdn, FieldValue(raw)});
      break;
    case kNumberReason:
      out.push_back({kFieldNumber, kRankLabel, kSeenNumber, ReasonValue(raw)});
      break;
    case kName:
      out.push_back({kFieldName, kRankLabel, kSeenName, FieldValue(raw)});
      break;
    case kNameReason:
      out.push_back({kFieldName, kRankLabel, kSeenName, ReasonValue(raw)});
      break;
    case kMesg:
      MesgValues(raw, out);
      break;
    case kLabelCount:
      break;
  }
}

// The labelled values of one line, in order, each value up to the next field
// or the line's end. Returns whether the line held any label.
bool ScanLine(std::string_view line, std::vector<Value>& out) {
  bool labelled = false;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (!CanStartLabel(line[pos])) {
      ++pos;
      continue;
    }
    std::size_t after = 0;
    std::optional<Label> label = LabelAt(line, pos, after);
    if (!label) {
      ++pos;
      continue;
    }
    labelled = true;
    std::size_t start = after;
    while (start < line.size() && IsBlank(line[start])) ++start;
    std::size_t next = NextFieldAt(line, start);
    std::string_view value =
        line.substr(start, next == std::string_view::npos ? line.size() - start : next - start);
    if (next != std::string_view::npos) {
      while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    }
    AddValue(*label, value, out);
    pos = next == std::string_view::npos ? line.size() : next;
  }
  return labelled;
}

std::string* FieldOf(CallFields& f, Field field) {
  switch (field) {
    case kFieldDate:
      return &f.date;
    case kFieldTime:
      return &f.time;
    case kFieldNumber:
      return &f.number;
    case kFieldName:
      break;
  }
  return &f.name;
}

// "##########" stands in for a number that follows (often as "NMBR = O"): it
// does not complete a call.
bool IsPlaceholder(std::string_view number) {
  const std::string_view bare = Bare(number);
  return !bare.empty() && std::all_of(bare.begin(), bare.end(), [](char c) { return c == '#'; });
}

bool IsMarked(const std::string& number) {
  return !number.empty() && (number.front() == 'O' || number.front() == 'P');
}

// Whether the call has a number, from any label or a MESG parameter: a
// placeholder stands in for the one that follows.
bool HasNumber(const CallFields& f) { return f.rank[kFieldNumber] > 0 && !IsPlaceholder(f.number); }

bool HasContent(const CallFields& f) { return f.rank[kFieldNumber] > 0 || f.rank[kFieldName] > 0; }

void MakeReady(CallFields& f) {
  f.callReady = true;
  f.complete = true;
}

// A fresh call after this one: the complete call the poll has not taken
// waits for it; anything else of the old call goes.
void StartNextCall(CallFields& f) {
  CallFields next;
  next.waiting = std::move(f.waiting);
  next.notices = std::move(f.notices);
  if (f.callReady) {
    CallFields done = std::move(f);
    done.waiting.clear();
    done.notices.clear();
    done.hexBytes.clear();
    done.hexPending.clear();
    done.hexOpen = false;
    // The oldest are kept: they were complete first.
    if (next.waiting.size() < kWaitingCallsMax) {
      next.waiting.push_back(std::move(done));
    } else {
      next.notices.push_back(kWaitingCallsFullText);
    }
  }
  f = std::move(next);
}

// Whether the call has what makes it complete as it stands.
bool Completes(const CallFields& f, const Settings& settings) {
  // A number from a MESG parameter is the number all the same when no
  // labelled line brings one: the call does not wait for quiet on it.
  const bool number = HasNumber(f);
  // A number the service withholds ("O" out of area, "P" private) comes with
  // no name line.
  if (number && IsMarked(f.number)) return true;
  if (!settings.DeluxeCallerID) return number;
  // A name from a MESG parameter only stands in for a NAME line that may
  // still come: it completes nothing by itself.
  return number && f.rank[kFieldName] >= kRankDdn;
}

void FinishMessage(CallFields& f);

// The call as it stands ends: a ring, or a call that starts after it.
void EndCall(CallFields& f) {
  FinishMessage(f);
  if (!f.complete && HasContent(f)) MakeReady(f);
  StartNextCall(f);
}

// A decoded unformatted message becomes a whole call of its own, or a line
// saying whether a message waits.
void TakeMessage(CallFields& f, const CallerIdMessage& m) {
  if (m.messageWaitingKind) {
    f.notices.push_back(m.messageWaiting ? "Message waiting" : "No message waiting");
    return;
  }
  if (!m.checksumOk && !m.cut) f.notices.push_back("Caller ID message: checksum failed");
  if (m.cut) f.notices.push_back("Caller ID message: cut short");
  if (m.number.empty() && m.name.empty()) return;
  EndCall(f);
  f.date = m.date;
  f.time = m.time;
  f.number = m.number;
  f.name = m.name;
  f.rank = {static_cast<uint8_t>(m.date.empty() ? 0 : kRankLabel),
            static_cast<uint8_t>(m.time.empty() ? 0 : kRankLabel),
            static_cast<uint8_t>(m.number.empty() ? 0 : kRankLabel),
            static_cast<uint8_t>(m.name.empty() ? 0 : kRankLabel)};
  f.seen = kSeenDate | kSeenTime | kSeenNumber | kSeenDdn | kSeenMesgNumber | kSeenName;
  MakeReady(f);
  f.burstOpen = true;
}

// The message whose bytes are in hand, however much of it came.
void FinishMessage(CallFields& f) {
  if (!f.hexOpen) return;
  const std::vector<uint8_t> bytes = std::move(f.hexBytes);
  f.hexBytes.clear();
  f.hexPending.clear();
  f.hexOpen = false;
  TakeMessage(f, DecodeCallerIdMessage(bytes));
}

// A line of hex digits: the start of a message, or more of the one under way.
// Returns whether the line was taken as such.
bool HexLine(CallFields& f, std::string_view line) {
  if (!IsHexLine(line)) return false;
  if (!f.hexOpen) {
    // A message starts with its type; a line of digits that starts with no
    // known type is no message.
    std::vector<uint8_t> first;
    std::string pending;
    AppendHexBytes(line.substr(0, std::min<std::size_t>(line.size(), 8)), first, pending);
    const std::string_view bare = Bare(line);
    if (bare.size() < 4 || first.empty() || !IsCallerIdMessageType(first[0])) return false;
    f.hexOpen = true;
  }
  AppendHexBytes(line, f.hexBytes, f.hexPending);
  // Whole messages are taken as they complete; digits behind one start the next.
  for (;;) {
    const std::size_t size = CallerIdMessageSize(f.hexBytes);
    if (size == 0 || f.hexBytes.size() < size) break;
    std::vector<uint8_t> rest(f.hexBytes.begin() + static_cast<std::ptrdiff_t>(size), f.hexBytes.end());
    f.hexBytes.resize(size);
    const std::string pending = std::move(f.hexPending);
    FinishMessage(f);
    if (rest.empty() || !IsCallerIdMessageType(rest[0])) break;
    f.hexOpen = true;
    f.hexBytes = std::move(rest);
    f.hexPending = pending;
  }
  return true;
}

// Whether a line's values are a field the call already has, so that they
// belong to the next call: a DATE, TIME or name line again, empty or not,
// under any of its labels; a number again in the same spelling or, once the
// call is complete, in a better one (a NMBR behind a complete call's
// DDN_NMBR or MESG number). A number in a lesser spelling is the other form
// of the number the call has (the dialable number behind it), and a better
// one behind a call still waiting is its number in the better form: neither
// is a call of its own.
bool Repeats(const CallFields& f, const std::vector<Value>& values) {
  for (const Value& v : values) {
    if (v.field != kFieldNumber) {
      if ((f.seen & v.seen) != 0) return true;
    } else if (HasNumber(f) && v.seen != 0) {
      const uint8_t had = f.rank[kFieldNumber];
      if (v.rank == had || (f.complete && v.rank > had)) return true;
    }
  }
  return false;
}

// The values of one labelled line go into the call.
void ApplyValues(CallFields& f, const Settings& settings, const std::vector<Value>& values) {
  uint32_t kinds = 0;
  for (const Value& v : values) kinds |= v.seen;
  if (f.complete) {
    // A MESG line behind a complete call adds nothing to it.
    if (kinds == 0) return;
    if (!f.burstOpen || Repeats(f, values)) {
      // Call waiting Caller ID, or a ring lost in noise: a field the taken
      // call already had starts the next call, and so does any label once
      // the modem has been quiet.
      EndCall(f);
    } else {
      // The rest of the complete call's burst (a name behind the number that
      // completed it) is part of that call: no second report of it.
      f.seen |= kinds;
      f.unsettled = true;
      return;
    }
  } else if ((HasNumber(f) || f.rank[kFieldName] > 0) && Repeats(f, values)) {
    // The same for a call still waiting for its name (or number, or quiet):
    // it goes out as it is, never overwritten by the next one. A date or
    // time alone is no call: a later line of it replaces it.
    EndCall(f);
  }
  for (const Value& v : values) {
    uint8_t& rank = f.rank[v.field];
    // The later line of a label wins; a better label is never replaced, and
    // an empty DATE or TIME replaces nothing.
    if (v.rank == 0 || v.rank < rank) continue;
    *FieldOf(f, v.field) = v.text;
    rank = v.rank;
  }
  f.seen |= kinds;
  if (Completes(f, settings)) {
    MakeReady(f);
    f.burstOpen = true;
    f.unsettled = true;
  } else if (settings.DeluxeCallerID || HasContent(f)) {
    // Waiting for its name (or its number): reported without it once the
    // modem has been quiet for a while.
    f.unsettled = true;
  }
}

// One line of modem text. Returns whether it was a ring line.
bool ParseLine(CallFields& f, const Settings& settings, std::string_view line) {
  if (HexLine(f, line)) {
    f.unsettled = true;
    return false;
  }
  if (Bare(line).empty()) return false;
  std::vector<Value> values;
  if (ScanLine(line, values)) {
    // Anything else than hex digits ends a message under way: it is taken
    // with what it holds.
    FinishMessage(f);
    if (!values.empty()) ApplyValues(f, settings, values);
    return false;
  }
  if (!IsRingLine(line)) {
    FinishMessage(f);
    return false;
  }
  // A call that has a number or a name and was not taken is never lost to
  // the ring that follows it (services that send Caller ID before the first
  // ring, a numbers-only call still waiting for its name): it is complete as
  // it stands, and the ring starts the next one.
  EndCall(f);
  return true;
}

}  // namespace

bool IsCommandEcho(std::string_view line) {
  std::string_view text = LineText(line);
  return text.size() >= 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'T' || text[1] == 't');
}

bool IsRingLine(std::string_view line) { return LineText(line).starts_with("RING"); }

std::size_t LineEndOf(std::string_view text) {
  // Two memchr (words at a time) rather than one pass that compares every
  // byte with both line ends.
  const std::size_t cr = text.find('\r');
  const std::size_t lf = text.substr(0, cr).find('\n');
  const std::size_t i = std::min(cr, lf);
  if (i == std::string_view::npos) return i;
  if (i + 1 < text.size() && IsLineEnd(text[i + 1]) && text[i + 1] != text[i]) return i + 2;
  return i + 1;
}

bool ParseModemText(CallFields& fields, const Settings& settings, std::string_view block) {
  // The block was C text: nothing behind a NUL counts, nor anything past the
  // largest read.
  block = block.substr(0, std::min(block.find('\0'), kModemBlockMax));
  bool ring = false;
  while (!block.empty()) {
    std::size_t end = LineEndOf(block);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(0, end);
    // What the modem echoes of our own commands (a dial text may hold
    // anything) is never a call.
    if (!IsCommandEcho(line) && ParseLine(fields, settings, line)) ring = true;
    block.remove_prefix(end);
  }
  return ring;
}

bool ParseModemLine(CallFields& fields, const Settings& settings, std::string_view line) {
  return ParseLine(fields, settings, line);
}

bool SettleCall(CallFields& fields) {
  fields.unsettled = false;
  const std::size_t before = fields.waiting.size() + (fields.callReady ? 1 : 0);
  FinishMessage(fields);
  fields.burstOpen = false;
  // A date or time alone is no call yet: its number may still come behind
  // line noise, which is not quiet but is no Caller ID line either.
  if (!fields.complete && HasContent(fields)) MakeReady(fields);
  return fields.waiting.size() + (fields.callReady ? 1 : 0) > before;
}

bool CallWaiting(const CallFields& fields) { return fields.callReady || !fields.waiting.empty(); }

std::optional<CallFields> TakeReadyCall(CallFields& fields) {
  if (!fields.waiting.empty()) {
    CallFields call = std::move(fields.waiting.front());
    fields.waiting.erase(fields.waiting.begin());
    call.callReady = false;
    return call;
  }
  if (!fields.callReady) return std::nullopt;
  fields.callReady = false;
  CallFields call = fields;
  call.waiting.clear();
  call.notices.clear();
  return call;
}

}  // namespace tolvane
