// Small text helpers of the simulator: case, blanks, words, numbers, the clock argument and the log's
// escapes. Nothing here fails; a text that is not what is wanted gives nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace modemsim {

std::string Upper(std::string_view s);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Without the blanks and control characters around it.
std::string_view Trim(std::string_view s);
// First word and the rest (trimmed).
std::pair<std::string_view, std::string_view> SplitWord(std::string_view s);
// Decimal digits only, within lo..hi.
std::optional<long> ParseLong(std::string_view s, long lo, long hi);
// "MMDDHHMM" into the DATE and TIME values.
std::optional<std::pair<std::string, std::string>> ParseClock(std::string_view s);
// The log's escapes: \r \n \t \\ and \xNN for other bytes outside printable ASCII; a received chunk
// that starts with '>' starts with \x3e, so it never reads as a sent line.
std::string Escape(std::string_view bytes, bool received);

}  // namespace modemsim
