#include "app/call_events.h"

#include <string_view>

#include "callerid/caller_id.h"
#include "platform/text.h"

namespace tolvane {

namespace {

std::string Trimmed(std::string_view text) { return std::string(TrimLineEnd(text)); }

// A service marks a withheld number or name with a lone letter.
CallMark MarkOf(const std::string& field) {
  if (field == "O") return CallMark::OutOfArea;
  if (field == "P") return CallMark::Private;
  return CallMark::None;
}

}  // namespace

const char* CallActionText(CallAction action) {
  switch (action) {
    case CallAction::Shown:
      return "shown";
    case CallAction::PagePending:
      return "page pending";
    case CallAction::Paged:
      return "paged";
    case CallAction::Ignored:
      return "ignored";
    case CallAction::PageFailed:
      return "page failed";
    case CallAction::Blocked:
      return "blocked";
    case CallAction::PageReplaced:
      return "page replaced";
  }
  return "shown";
}

std::string LineLabel(int port, const std::string& line) {
  if (!line.empty()) return line;
  return port > 0 ? "COM" + std::to_string(port) : std::string();
}

std::string IsoLocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  char offset[16];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);
  // strftime's offset is "+0100"; ISO 8601's extended form wants "+01:00".
  const std::string_view z(offset);
  std::string out(stamp);
  out.append(z.substr(0, 3));
  out += ':';
  out.append(z.substr(3));
  return out;
}

CallRecord MakeCallRecord(const CallFields& received, const CallFields& shown, std::string reportLine) {
  CallRecord r;
  r.date = Trimmed(received.date);
  r.time = Trimmed(received.time);
  r.shownDate = Trimmed(shown.date);
  r.shownTime = Trimmed(shown.time);
  r.number = Trimmed(received.number);
  r.name = Trimmed(received.name);
  r.shownNumber = Trimmed(shown.number);
  r.shownName = Trimmed(shown.name);
  // The number's mark is its first letter, as the report reads it.
  if (!r.number.empty() && (r.number.front() == 'O' || r.number.front() == 'P')) {
    r.numberMark = static_cast<CallMark>(r.number.front());
  }
  r.nameMark = MarkOf(r.name);
  r.reportLine = std::move(reportLine);
  r.statusLine = r.reportLine;
  return r;
}

}  // namespace tolvane
