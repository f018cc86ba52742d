// Writing to the Caller ID modem, and knowing what its lines are besides
// Caller ID text: our own echo and its result codes. A modem echoes what it
// is sent, and an echo is never Caller ID text: the program's own dial text
// holds whatever a caller sent as a number, labels included. Everything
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

// Whether one line of the modem's text (as its reader cut it) is our own
// echo: a command's ("AT" at its start), or one that holds a remembered
// write with no letters in front of it (a caller's name may hold "ATZ"). A
// ring line forgets the remembered writes (what follows a ring is the
// exchange's text, not our echo).
bool IsOwnEcho(CallerIdModem& modem, std::string_view line);

// Whether a line is the modem's word that a command is done: OK, ERROR, NO
// CARRIER, BUSY, NO ANSWER, NO DIALTONE or CONNECT (with or without its
// speed), blanks and line end aside.
bool IsFinalResultCode(std::string_view line);

}  // namespace tolvane
