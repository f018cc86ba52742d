// The profile reader and writer on arbitrary text.
//
// Input: three length bytes, then a section name, a key and a value of those
// lengths, then the file text. Properties:
//  - a parsed file's text is stable: parsing what Text() gave and writing it
//    again gives the same text (no line grows or changes with every save);
//  - a looked-up value keeps no blanks at its ends, unless the file had it
//    in quotes;
//  - after Set(s, k, v) with a sane s and k, Get(s, k) is v (blanks at its
//    ends and enclosing quotes included), also after the text went through
//    Parse again; a v with a line break in it stays on one line and forges no
//    other key;
//  - the first entry of a key in Entries(section) is what Get gives;
//  - Set touches one place: one line replaced, one line added, or a new
//    section of two lines (and a blank line before it); every other line
//    stays as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/ini.h"

namespace {

using tolvane::IniFile;

// The lines of a written file; a byte order mark in front belongs to none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool HasAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != s.npos; }

bool BlankAtEnd(std::string_view s) { return !s.empty() && (s.front() == ' ' || s.back() == ' '); }

// Names that a profile line can hold at all: no line breaks or NULs, no
// blanks at the ends (they are trimmed away), no brackets in a section name,
// no '=' in a key, and no key that would read as a section header or a
// comment. A value is sane under the first three rules.
const std::string_view kBreaks("\r\n\0", 3);

bool Clean(std::string_view s) { return !HasAny(s, kBreaks) && Trim(s) == s; }

bool SaneNames(std::string_view section, std::string_view key) {
  return !section.empty() && !key.empty() && Clean(section) && Clean(key) && !HasAny(section, "[]") &&
         !HasAny(key, "=") && key[0] != '[' && key[0] != ';';
}

bool Quoted(std::string_view v) {
  return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.front() == v.back();
}

// A line that sets key to value, read the way the profile functions read it:
// trimmed, then one pair of enclosing quotes taken off.
bool IsKeyLine(std::string_view line, std::string_view key, std::string_view value) {
  std::size_t eq = line.find('=');
  if (eq == line.npos || !IEquals(Trim(line.substr(0, eq)), key)) return false;
  std::string_view v = Trim(line.substr(eq + 1));
  if (Quoted(v)) v = v.substr(1, v.size() - 2);
  return v == value;
}

bool IsHeaderOf(std::string_view line, std::string_view section) {
  line = Trim(line);
  return line.size() >= 2 && line.front() == '[' && line.back() == ']' &&
         IEquals(Trim(line.substr(1, line.size() - 2)), section);
}

void CheckOnePlaceChanged(const std::vector<std::string>& before, const std::vector<std::string>& after,
                          std::string_view section, std::string_view key, std::string_view value) {
  std::size_t common = std::min(before.size(), after.size());
  std::size_t head = 0;
  while (head < common && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < common - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  std::size_t removed = before.size() - head - tail;
  std::size_t added = after.size() - head - tail;
  if (removed == 0 && added == 0) return;  // the line already said so
  FUZZ_CHECK(removed <= 1);
  if (added == 1) {
    FUZZ_CHECK(IsKeyLine(after[head], key, value));
  } else {
    // A new section, perhaps behind a blank line that sets it apart.
    FUZZ_CHECK(removed == 0 && (added == 2 || added == 3));
    std::size_t at = head;
    if (added == 3) FUZZ_CHECK(Trim(after[at++]).empty());
    FUZZ_CHECK(IsHeaderOf(after[at], section) && IsKeyLine(after[at + 1], key, value));
  }
}

void CheckLookups(const IniFile& ini, std::string_view text, std::string_view section, std::string_view key) {
  std::optional<std::string> v = ini.Get(section, key);
  if (v) {
    FUZZ_CHECK(!BlankAtEnd(*v) || text.find('"' + *v + '"') != text.npos ||
               text.find('\'' + *v + '\'') != text.npos);
    FUZZ_CHECK(ini.GetOr(section, key, "default") == *v);
  } else {
    FUZZ_CHECK(ini.GetOr(section, key, "default") == "default");
  }
  // The entries of the section begin, for this key, with what Get finds.
  std::optional<std::string> first;
  for (const auto& [k, value] : ini.Entries(section)) {
    if (IEquals(k, key)) {
      first = value;
      break;
    }
  }
  FUZZ_CHECK(first == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t lengths[3] = {data[0] % 16u, data[1] % 16u, data[2] % 64u};
  in.remove_prefix(3);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t n = std::min(lengths[i], in.size());
    parts[i] = in.substr(0, n);
    in.remove_prefix(n);
  }
  const std::string section(parts[0]), key(parts[1]), value(parts[2]);

  IniFile ini = IniFile::Parse(in);
  const std::string text = ini.Text();
  FUZZ_CHECK(IniFile::Parse(text).Text() == text);
  CheckLookups(ini, text, section, key);
  // The same lookup after a trip through the file text.
  FUZZ_CHECK(IniFile::Parse(text).Get(section, key) == ini.Get(section, key));

  if (!SaneNames(section, key)) return 0;
  ini.Set(section, key, value);
  const std::string written = ini.Text();
  const std::optional<std::string> got = ini.Get(section, key);
  FUZZ_CHECK(got.has_value());
  if (!HasAny(value, kBreaks)) {
    FUZZ_CHECK(*got == value);
  } else {
    // A value with a line break must not spill into lines of its own (it
    // could forge keys); what is kept is a piece of it on one line.
    FUZZ_CHECK(!HasAny(*got, kBreaks) && value.find(*got) != std::string::npos);
  }
  FUZZ_CHECK(IniFile::Parse(written).Get(section, key) == got);
  CheckOnePlaceChanged(Lines(text), Lines(written), section, key, *got);
  return 0;
}
