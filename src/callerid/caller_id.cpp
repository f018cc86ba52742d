// The Caller ID text parser. Modems print each call as labelled lines
// ("DATE = 0321", "NMBR = 1234567890", ...) after a ring line; the port hands
// them over one read at a time, normally one line per read.
#include "callerid/caller_id.h"

#include "settings/settings.h"

namespace tolvane {

namespace {

// The label is six characters and one more (the blank in "NAME = JOHN")
// comes before the value.
constexpr std::size_t kValueOffset = 7;

// The value of the label at pos: from seven characters behind the label's
// start to the end of the label's own line, its CR LF included, cut to fit a
// call field. When one read holds several lines, each label keeps to its own
// line instead of running on into the next ones.
std::string LabelValue(std::string_view block, std::size_t pos) {
  std::size_t lf = block.find('\n', pos);
  std::size_t end = (lf == std::string_view::npos) ? block.size() : lf + 1;
  std::size_t start = pos + kValueOffset;
  if (start >= end) return {};
  return std::string(block.substr(start, std::min(end - start, kCallFieldCapacity - 1)));
}

// Finds label; true with the field set when it is there.
bool TakeLabel(std::string_view block, std::string_view label, std::string& field) {
  std::size_t pos = block.find(label);
  if (pos == std::string_view::npos) return false;
  field = LabelValue(block, pos);
  return true;
}

}  // namespace

bool ParseModemText(CallFields& fields, const Settings& settings, std::string_view block) {
  // The block was C text: nothing behind a NUL counts, nor anything past the
  // largest read.
  block = block.substr(0, std::min(block.find('\0'), kModemBlockMax));

  bool ring = false;
  // The ring goes first, so a block that holds both a ring and labelled
  // lines keeps the labelled values.
  if (block.find("RING") != std::string_view::npos) {
    ring = true;
    fields.callReady = 0;
    fields.name.clear();
    fields.date.clear();
    fields.time.clear();
    fields.number.clear();
  }
  if (TakeLabel(block, "NAME =", fields.name)) fields.callReady = 1;
  if (TakeLabel(block, "NMBR =", fields.number)) {
    // Without names the number line completes the call; a number the
    // service withholds ("O" out of area, "P" private) comes with no name
    // line, so it completes the call too.
    const char mark = fields.number.empty() ? '\0' : fields.number.front();
    if (!settings.DeluxeCallerID || mark == 'O' || mark == 'P') fields.callReady = 1;
  }
  TakeLabel(block, "DATE =", fields.date);
  TakeLabel(block, "TIME =", fields.time);
  return ring;
}

}  // namespace tolvane
