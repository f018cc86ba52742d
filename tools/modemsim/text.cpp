/*
 * Works on text byte by byte and reports unusable input as an empty optional. Trim and SplitWord
 * return views into the caller's buffer, which must outlive them, while Upper, ParseClock and
 * Escape build new strings. ParseClock leans on ParseLong for its digit check.
 */
#include "text.h"

#include <cctype>
#include <cstdio>

namespace modemsim {

std::string Upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values other than EOF, hence the cast first.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  return Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::pair<std::string_view, std::string_view> SplitWord(std::string_view s) {
  s = Trim(s);
  std::size_t end = 0;
  while (end < s.size() && static_cast<unsigned char>(s[end]) > ' ') ++end;
  return {s.substr(0, end), Trim(s.substr(end))};
}

std::optional<long> ParseLong(std::string_view s, long lo, long hi) {
  // Eighteen digits stay below 10^18, so v cannot overflow a 64-bit long; longer input is refused
  // even when padded with zeros.
  if (s.empty() || s.size() > 18) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<std::pair<std::string, std::string>> ParseClock(std::string_view s) {
  // The range admits any eight digits, so this only ensures that field reads digits.
  if (s.size() != 8 || !ParseLong(s, 0, 99999999)) return std::nullopt;
  auto field = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  // The day limit ignores the month: 02302359 passes and yields 0230 and 2359.
  if (field(0) < 1 || field(0) > 12 || field(2) < 1 || field(2) > 31 || field(4) > 23 || field(6) > 59)
    return std::nullopt;
  return std::make_pair(std::string(s.substr(0, 4)), std::string(s.substr(4, 4)));
}

std::string Escape(std::string_view bytes, bool received) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      // Doubled so that a literal backslash followed by r differs from an escaped carriage return.
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7e || (received && i == 0 && c == '>')) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace modemsim
