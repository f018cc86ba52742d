// The program's one text rule. Text is UTF-8 everywhere inside: the profile,
// the status pane, the dialogs, the history, the network outputs, the hooks
// and the export. Bytes from a modem are Latin-1 and become text where they
// are read, and text goes back to Latin-1 bytes only where it is written to a
// modem. The call log keeps the bytes it always had: one byte per character,
// and '?' for every character beyond ASCII.
//
// What may be shown anywhere (ShownText) is decided here only. Nothing here
// fails: what is not well-formed becomes '?'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// The length in bytes of the well-formed UTF-8 character at text[at], or 0
// when the bytes there are none (a stray byte, an overlong form, a
// surrogate, a cut-off sequence).
std::size_t Utf8Length(std::string_view text, std::size_t at);
bool IsUtf8(std::string_view text);

// Latin-1 bytes (what a modem sends, what an old call log holds) as text.
std::string Latin1ToUtf8(std::string_view bytes);
// The same into out, which keeps its memory (a line at a time, at line rate).
void Latin1ToUtf8(std::string_view bytes, std::string& out);
// Text as Latin-1 bytes for a modem; a character Latin-1 has not is '?'.
std::string Utf8ToLatin1(std::string_view text);

// Text as it may be shown: every well-formed character that is no control
// character (below U+0020, U+007F, U+0080 to U+009F) stays, anything else
// becomes '?', so no control character or escape from a modem, a profile
// or a file reaches a screen, a log or the network.
std::string ShownText(std::string_view text);

// The first at most max characters of text (a character counts once,
// however many bytes it takes; a byte that is no character counts as one).
std::string_view FirstCharacters(std::string_view text, std::size_t max);
// The first at most max bytes of text that end with a whole character.
std::string_view FirstBytes(std::string_view text, std::size_t max);

// The bytes the call log keeps of a line: ASCII as it is, any other
// character (or stray byte) as one '?'.
std::string CallLogBytes(std::string_view text);

}  // namespace tolvane
