// Small text rules shared by the profile, the mode texts, the modem's lines
// and the reports. They look at ASCII only, never at the locale: the
// program's text is UTF-8 (platform/utf8.h), whose other characters never
// hold an ASCII byte.
// Nothing here fails or allocates.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane {

// A blank within a line: space or tab.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A line end: CR or LF.
constexpr bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// White space as a command line splits on it: blanks, line ends, VT and FF.
constexpr bool IsWhiteSpace(char c) { return IsBlank(c) || IsLineEnd(c) || c == '\v' || c == '\f'; }

// text without the characters at its ends for which drop is true.
template <typename Drop>
constexpr std::string_view TrimmedBy(std::string_view text, Drop drop) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}
template <typename Drop>
constexpr std::string_view TrimmedEndBy(std::string_view text, Drop drop) {
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

// Blanks off both ends.
constexpr std::string_view TrimBlanks(std::string_view text) { return TrimmedBy(text, IsBlank); }
// Blanks and line ends off both ends.
constexpr std::string_view TrimBlanksAndLineEnds(std::string_view text) {
  return TrimmedBy(text, [](char c) { return IsBlank(c) || IsLineEnd(c); });
}
// A field as the modem's line leaves it: without its line end and trailing
// spaces (a tab is kept: the modem pads with spaces only).
constexpr std::string_view TrimLineEnd(std::string_view text) {
  return TrimmedEndBy(text, [](char c) { return c == ' ' || IsLineEnd(c); });
}

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal texts, ASCII letters in either case.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Whether text starts with prefix, ASCII letters in either case.
constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace tolvane
