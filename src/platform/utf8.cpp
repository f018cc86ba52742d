/*
 * Decodes UTF-8 by hand and turns it into Latin-1, displayable text or call log bytes, and Latin-1
 * into UTF-8. Utf8Length alone judges what counts as a character: the loops that read UTF-8 ask it
 * at their position and, where it answers 0, go on by one byte or give up, so malformed input
 * can't stall them. CodePoint is called only once a length has been accepted. No state is kept
 * between calls, and the two functions that shorten text return views into the caller's bytes,
 * which must outlive them.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace tolvane {

namespace {

// The character at text[at], known to be well-formed, of length n.
uint32_t CodePoint(std::string_view text, std::size_t at, std::size_t n) {
  const auto b = static_cast<unsigned char>(text[at]);
  // The mask strips the length bits from the lead byte. For C3 A9 it leaves 3, and the loop makes
  // (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1fu) : n == 3 ? (b & 0x0fu) : (b & 0x07u);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3fu);
  return cp;
}

// One step through text: the length of the character at at, or 1 for a byte
// that is none.
std::size_t Step(std::string_view text, std::size_t at) {
  const std::size_t n = Utf8Length(text, at);
  return n == 0 ? 1 : n;
}

}  // namespace

std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // Reads without a bounds check, so at must be below text.size().
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  // The smallest value that needs n bytes: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  uint32_t min = 0;
  if ((b & 0xe0) == 0xc0) {
    n = 2, min = 0x80;
  } else if ((b & 0xf0) == 0xe0) {
    n = 3, min = 0x800;
  } else if ((b & 0xf8) == 0xf0) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  // Has to precede the loop, which reads up to text[at + n - 1].
  if (at + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 0;
  }
  const uint32_t cp = CodePoint(text, at, n);
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  Latin1ToUtf8(bytes, out);
  return out;
}

void Latin1ToUtf8(std::string_view bytes, std::string& out) {
  // Empties out first, so bytes must not be a view into it.
  out.clear();
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // 0x80 to 0xFF take two bytes: E9 becomes C3 (0xc0 | 3) and A9 (0x80 | 0x29).
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
}

std::string Utf8ToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text, i);
    const uint32_t cp = n == 0 ? '?' : CodePoint(text, i, n);
    out += cp <= 0xff ? static_cast<char>(cp) : '?';
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text, i);
    const uint32_t cp = n == 0 ? 0 : CodePoint(text, i, n);
    if (n == 0 || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      out += '?';
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string_view FirstCharacters(std::string_view text, std::size_t max) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < max; ++count) end += Step(text, end);
  return text.substr(0, end);
}

// For a one-byte character followed by two of two bytes, max 4 gives 3 bytes: the next step would
// end at 5.
std::string_view FirstBytes(std::string_view text, std::size_t max) {
  std::size_t end = 0;
  while (end < text.size() && end + Step(text, end) <= max) end += Step(text, end);
  return text.substr(0, end);
}

std::string CallLogBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i += Step(text, i)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += c < 0x80 ? text[i] : '?';
  }
  return out;
}

}  // namespace tolvane
