#include "app/modem_writes.h"

#include "app/app.h"
#include "callerid/caller_id.h"
#include "platform/comm.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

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

bool IsOwnEcho(CallerIdModem& modem, std::string_view line) {
  if (IsRingLine(line)) modem.ownWrites.clear();
  if (IsCommandEcho(line)) return true;
  for (const std::string& own : modem.ownWrites) {
    if (HoldsEchoOf(line, own)) return true;
  }
  return false;
}

bool IsFinalResultCode(std::string_view line) {
  line = TrimBlanksAndLineEnds(line);
  for (std::string_view code : {"OK", "NO CARRIER", "ERROR", "BUSY", "NO ANSWER", "NO DIALTONE"}) {
    if (line == code) return true;
  }
  return line.starts_with("CONNECT");
}

}  // namespace tolvane
