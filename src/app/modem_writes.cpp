#include "app/modem_writes.h"

#include "app/app.h"
#include "platform/comm.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

bool IsRingLine(std::string_view line) {
  while (!line.empty() && (line.front() == '\r' || line.front() == ' ')) line.remove_prefix(1);
  return line.starts_with("RING");
}

// Our echo comes back at the line's start, or behind what line noise or a
// result code leaves there; a caller's text holds letters in front of it (a
// name such as "KATZ" holds the reset's "ATZ"), and is kept.
bool HoldsEchoOf(std::string_view line, std::string_view own) {
  for (std::size_t at = line.find(own); at != std::string_view::npos; at = line.find(own, at + 1)) {
    bool lettersBefore = false;
    for (char c : line.substr(0, at)) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) lettersBefore = true;
    }
    if (!lettersBefore) return true;
  }
  return false;
}

}  // namespace

int WriteToCallerIdModem(App& app, int id, std::string_view bytes) {
  std::string text;
  for (char c : bytes.substr(0, kOwnWriteMax)) {
    if (c != '\r' && c != '\n') text += c;
  }
  // Too short to tell from a caller's text ("AT" inside a name), and the
  // parser already leaves a line that starts with "AT".
  if (text.size() >= 3) {
    auto& kept = app.modem.ownWrites;
    if (kept.size() >= kOwnWritesKept) kept.erase(kept.begin());
    kept.push_back(std::move(text));
  }
  // The modem takes single bytes: the text goes as Latin-1.
  const std::string modemBytes = Utf8ToLatin1(bytes);
  return app.comm.WriteComm(id, modemBytes.data(), static_cast<int>(modemBytes.size()));
}

std::string_view WithoutOwnEchoes(CallerIdModem& modem, std::string_view block, std::string& scratch) {
  if (modem.ownWrites.empty()) return block;
  bool dropped = false;
  scratch.clear();
  std::string_view rest = block;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::size_t end = (lf == std::string_view::npos) ? rest.size() : lf + 1;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    if (IsRingLine(line)) modem.ownWrites.clear();
    bool echo = false;
    for (const std::string& own : modem.ownWrites) {
      if (HoldsEchoOf(line, own)) echo = true;
    }
    if (echo) {
      dropped = true;
    } else {
      scratch.append(line);
    }
  }
  return dropped ? std::string_view(scratch) : block;
}

}  // namespace tolvane
