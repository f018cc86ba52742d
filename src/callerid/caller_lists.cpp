#include "callerid/caller_lists.h"

#include <algorithm>

#include "callerid/call_report.h"
#include "callerid/number_digits.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

// As the settings read a boolean: only the first character counts.
bool SwitchValue(std::string_view value) { return !value.empty() && (value[0] == 'T' || value[0] == '1'); }

// A name goes to the status pane, the notification and the history: it stays
// one line of text that may be shown, as a service's name does.
std::string AsShownName(std::string_view name) { return ShownText(FirstCharacters(name, kGivenNameMax)); }

}  // namespace

Callers LoadCallers(const Profile& profile) {
  Callers c;
  if (!profile.ini) return c;
  for (const auto& [key, value] : profile.ini->Entries(kNamesSection)) {
    const std::string digits = ComparableDigits(key);
    if (digits.empty() || value.empty()) continue;
    c.names.emplace(digits, AsShownName(value));
  }
  for (const std::string& line : profile.ini->Lines(kBlockSection)) {
    std::string_view text = line;
    const std::size_t eq = text.find('=');
    const std::string_view key = TrimBlanks(text.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(eq + 1));
    if (eq != std::string_view::npos && EqualsIgnoreCase(key, "Private")) {
      c.blockPrivate = SwitchValue(value);
    } else if (eq != std::string_view::npos && EqualsIgnoreCase(key, "Unavailable")) {
      c.blockUnavailable = SwitchValue(value);
    } else if (eq != std::string_view::npos && EqualsIgnoreCase(key, "BlockHoldMs")) {
      const int16_t ms = IntegerValueOfText(value);
      c.blockHoldMs = ms < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(ms), kBlockHoldMaxMs);
    } else if (!key.empty() && key.back() == '*') {
      // A prefix: "1800*". An entry of no digits would block every call.
      const std::string digits = NumberDigits(key);
      if (!digits.empty()) c.blockPrefixes.push_back(digits);
    } else {
      const std::string digits = ComparableDigits(key);
      if (!digits.empty()) c.blockNumbers.push_back(digits);
    }
  }
  return c;
}

Callers LoadCallers(const std::string& profileDir) { return LoadCallers(ReadProfile(profileDir)); }

std::string GivenNameFor(const Callers& callers, std::string_view number) {
  if (callers.names.empty()) return {};
  auto it = callers.names.find(ComparableDigits(number));
  return it == callers.names.end() ? std::string() : it->second;
}

bool IsBlocked(const Callers& callers, std::string_view number, bool privateCall, bool unavailableCall) {
  if (privateCall && callers.blockPrivate) return true;
  if (unavailableCall && callers.blockUnavailable) return true;
  if (privateCall || unavailableCall) return false;
  const std::string comparable = ComparableDigits(number);
  if (comparable.empty()) return false;
  if (std::find(callers.blockNumbers.begin(), callers.blockNumbers.end(), comparable) !=
      callers.blockNumbers.end())
    return true;
  // A prefix is written with or without the country code, as a number is:
  // "1800*" and "800*" both stop 1-800 calls, sent with the 1 or without.
  const std::string digits = NumberDigits(number);
  const std::string withOne = comparable.size() == 10 ? "1" + comparable : std::string();
  for (const std::string& prefix : callers.blockPrefixes) {
    for (const std::string* form : {&digits, &comparable, &withOne}) {
      if (!form->empty() && form->compare(0, prefix.size(), prefix) == 0) return true;
    }
  }
  return false;
}

std::string StatusLineOf(std::string_view reportLine, std::string_view shownName, std::string_view givenName,
                         bool deluxeCallerId, bool blocked) {
  std::string line(reportLine);
  if (!givenName.empty()) {
    if (deluxeCallerId && !shownName.empty() && line.size() >= shownName.size() &&
        line.compare(line.size() - shownName.size(), shownName.size(), shownName) == 0) {
      line.resize(line.size() - shownName.size());
    }
    line += givenName;
    line = std::string(FirstCharacters(line, kCallLineCapacity - 1));
  }
  if (blocked) line += line.empty() || line.back() == ' ' ? "(blocked)" : " (blocked)";
  return line;
}

std::vector<std::string_view> CallLinePieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  constexpr std::string_view kStart = "Call: ";
  if (line.substr(0, kStart.size()) != kStart) return pieces;
  std::string_view rest = line;
  while (!rest.empty()) {
    const std::size_t gap = rest.find("  ");
    pieces.push_back(rest.substr(0, gap));
    if (gap == std::string_view::npos) break;
    rest.remove_prefix(gap + 2);
  }
  return pieces;
}

CallLineNumber NumberOfCallLine(std::string_view line) {
  CallLineNumber out;
  const std::vector<std::string_view> pieces = CallLinePieces(line);
  if (pieces.size() < 3) return out;
  out.digits = NumberDigits(pieces[2]);
  const std::string_view name = pieces.size() > 3 ? pieces[3] : std::string_view();
  // A line of the log keeps no marks but the names the report gave them.
  out.privateCall = name.starts_with(kPrivateName);
  out.unavailableCall = name.starts_with(kUnavailableName);
  return out;
}

Result SaveGivenName(const std::string& profileDir, std::string_view digits, std::string_view name) {
  const std::string shown = AsShownName(TrimBlanks(name));
  return (WriteProfileStrings(ProfilePath(profileDir), kNamesSection, {{NumberDigits(digits), shown}}));
}

Result AddBlockedNumber(const std::string& profileDir, std::string_view digits) {
  const std::string number = NumberDigits(digits);
  return (EditProfile(ProfilePath(profileDir), [&number](IniFile& file) {
    const std::string comparable = ComparableDigits(number);
    for (const std::string& line : file.Lines(kBlockSection)) {
      if (line.find('=') == std::string::npos && line.back() != '*' && ComparableDigits(line) == comparable)
        return;
    }
    file.AddLine(kBlockSection, number);
  }));
}

Result BlockMarkedCalls(const std::string& profileDir, bool privateCalls) {
  return (WriteProfileStrings(ProfilePath(profileDir), kBlockSection,
                              {{privateCalls ? "Private" : "Unavailable", "TRUE"}}));
}

}  // namespace tolvane
