// Writing to the Caller ID modem, and knowing its echo. A modem echoes what
// it is sent, and an echo is never Caller ID text: the program's own dial
// text holds whatever a caller sent as a number, labels included. Everything
// written to the Caller ID port goes through WriteToCallerIdModem, so that
// its echo is known wherever on a line it comes back (behind a stray byte of
// line noise or a result code, say), not only at a line's start.
//
// Nothing here fails beyond the write itself (its result is returned).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

struct App;
struct CallerIdModem;

// The newest writes remembered, and how much of each.
constexpr std::size_t kOwnWritesKept = 4;
constexpr std::size_t kOwnWriteMax = 128;

// Writes text to port id (the Caller ID port), as the Latin-1 bytes the
// modem takes, and remembers it, without its line ends, as text the modem
// will echo (its lines come back as text).
int WriteToCallerIdModem(App& app, int id, std::string_view bytes);

// block without the lines that hold the echo of a remembered write with no
// letters in front of it (a caller's name may hold "ATZ"); a ring
// line forgets them all (what follows a ring is the exchange's text, not our
// echo). Returns block itself when nothing is dropped, else a view of
// scratch.
std::string_view WithoutOwnEchoes(CallerIdModem& modem, std::string_view block, std::string& scratch);

}  // namespace tolvane
