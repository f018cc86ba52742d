// The Caller ID text parser. Modems print each call as labelled lines after
// a ring line: "DATE = 0321", "NMBR = 1234567890", "NAME = JOHN DOE". Real
// modems vary the layout: no blanks around '=' ("NMBR=5551234567") or only
// one ("NMBR= 5551234567"), several fields on one line separated by blanks,
// "DDN_NMBR" for the number in dialable form, "MESG" lines of their own. The
// port hands the text over one read at a time, normally one line per read.
#include "callerid/caller_id.h"

#include <array>
#include <optional>

#include "platform/text.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

enum Label { kDate, kTime, kNmbr, kDdnNmbr, kName, kMesg, kLabelCount };

// Longest first, so "DDN_NMBR" is not read as "NMBR".
constexpr std::array<std::pair<std::string_view, Label>, kLabelCount> kLabels{{
    {"DDN_NMBR", kDdnNmbr},
    {"DATE", kDate},
    {"TIME", kTime},
    {"NMBR", kNmbr},
    {"NAME", kName},
    {"MESG", kMesg},
}};

// Whether c can start a label; most text is passed over on this alone.
bool CanStartLabel(char c) { return c == 'D' || c == 'T' || c == 'N' || c == 'M'; }

// The label that starts at pos of line ("NMBR", blanks if any, "="); the
// offset just behind its '=' in after.
std::optional<Label> LabelAt(std::string_view line, std::size_t pos, std::size_t& after) {
  if (!CanStartLabel(line[pos])) return std::nullopt;
  const std::string_view rest = line.substr(pos);
  for (const auto& [text, label] : kLabels) {
    if (rest[0] != text[0] || !rest.starts_with(text)) continue;
    std::size_t i = pos + text.size();
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '=') {
      after = i + 1;
      return label;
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

// A value as a call field: anything but printable text becomes '?', so no
// control character or escape from the line reaches the screen or the log;
// the line end it came with stays. Cut to fit the field.
std::string FieldValue(std::string_view value) {
  std::size_t end = value.size();
  while (end > 0 && (value[end - 1] == '\r' || value[end - 1] == '\n')) --end;
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    out += (i >= end || (c >= 0x20 && c < 0x7f)) ? static_cast<char>(c) : '?';
  }
  if (out.size() > kCallFieldCapacity - 1) out.resize(kCallFieldCapacity - 1);
  return out;
}

// The line without the blanks (and a stray CR) it starts with.
std::string_view LineText(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (IsBlank(line[i]) || line[i] == '\r')) ++i;
  return line.substr(i);
}

struct Found {
  std::array<std::optional<std::string>, kLabelCount> values;
  bool ring = false;
  bool any = false;  // a label that belongs to a call (MESG does not)
};

// The labels of one line, each value up to the next field or the line's end.
// Returns whether the line held any label.
bool ScanLine(std::string_view line, Found& found) {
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
    // The first of each label in a block counts.
    if (!found.values[*label]) found.values[*label] = FieldValue(value);
    if (*label != kMesg) found.any = true;
    pos = next == std::string_view::npos ? line.size() : next;
  }
  return labelled;
}

}  // namespace

bool IsCommandEcho(std::string_view line) {
  std::string_view text = LineText(line);
  return text.size() >= 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'T' || text[1] == 't');
}

bool ParseModemText(CallFields& fields, const Settings& settings, std::string_view block) {
  // The block was C text: nothing behind a NUL counts, nor anything past the
  // largest read.
  block = block.substr(0, std::min(block.find('\0'), kModemBlockMax));

  Found found;
  while (!block.empty()) {
    std::size_t lf = block.find('\n');
    std::size_t end = (lf == std::string_view::npos) ? block.size() : lf + 1;
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end);
    // What the modem echoes of our own commands (a dial text may hold
    // anything) is never a call.
    if (IsCommandEcho(line)) continue;
    if (ScanLine(line, found)) continue;
    // The ring is the modem's ring line, not four letters inside a value.
    if (LineText(line).starts_with("RING")) found.ring = true;
  }

  // The ring goes first, so a block that holds both a ring and labelled
  // lines keeps the labelled values.
  if (found.ring) fields = CallFields{};

  bool ready = false;
  if (found.values[kName]) {
    fields.name = *found.values[kName];
    fields.hasName = true;
    // Without names expected a name line completes the call as it comes;
    // with them, it does once the number is there too.
    if (!settings.DeluxeCallerID || fields.hasNumber) ready = true;
  }
  std::optional<std::string>& number = found.values[kNmbr] ? found.values[kNmbr] : found.values[kDdnNmbr];
  if (number && (found.values[kNmbr] || !fields.numberFromNmbr)) {
    fields.number = *number;
    fields.hasNumber = true;
    if (found.values[kNmbr]) fields.numberFromNmbr = true;
    // A number the service withholds ("O" out of area, "P" private) comes
    // with no name line, so it completes the call; without names expected,
    // so does any number; with them, a number behind its name.
    const char mark = fields.number.empty() ? '\0' : fields.number.front();
    if (!settings.DeluxeCallerID || mark == 'O' || mark == 'P' || fields.hasName) ready = true;
  }
  if (found.values[kDate]) fields.date = *found.values[kDate];
  if (found.values[kTime]) fields.time = *found.values[kTime];

  if (ready) {
    fields.callReady = true;
    fields.readied = true;
    fields.unsettled = false;
  } else if (found.any && settings.DeluxeCallerID && !fields.readied && !fields.callReady) {
    fields.unsettled = true;
  }
  return found.ring;
}

bool SettleCall(CallFields& fields) {
  fields.unsettled = false;
  if (fields.callReady || fields.readied || !(fields.hasNumber || fields.hasName)) return false;
  fields.callReady = true;
  fields.readied = true;
  return true;
}

}  // namespace tolvane
