// The settings items set from arbitrary text, as the Setup dialog's value box
// and the profile file set them.
//
// Input: a sequence of edits, each a selector byte (the item, 0 and 17 out of
// range included) and a length byte, then that many bytes of text. Properties,
// after every edit:
//  - a text item holds a prefix of the text, no longer than its capacity less
//    the terminator and never longer than 99 characters (counted as
//    characters, however many bytes each takes); the whole allowed prefix
//    when the text holds no NUL;
//  - an integer item holds the low 16 bits of the decimal value of the text
//    as read (up to a NUL, at most 99 characters), and
//    its shown text is that value in decimal, which reads back the same;
//  - a boolean follows the first character "T", "F", "1" or "0" and keeps its
//    value otherwise; it shows as "TRUE" or "FALSE";
//  - an item out of range changes nothing and shows as "";
//  - applying an item's shown text changes nothing (what Setup shows and what
//    a save writes loads back as the same value).
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "settings/settings.h"

namespace {

using tolvane::SettingKind;
using tolvane::Settings;

// Every item, through the members the table names.
bool Same(const Settings& a, const Settings& b) {
  for (const tolvane::SettingItem& item : tolvane::SettingsTable()) {
    const bool same = std::visit([&](auto member) { return a.*member == b.*member; }, item.target);
    if (!same) return false;
  }
  return true;
}

// What any setting reads of a text: C text of at most 99 characters.
std::string_view AsRead(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  return tolvane::FirstCharacters(text, tolvane::kSettingReadCapacity - 1);
}

// The decimal value of a text, worked out another way than the code under
// test: blanks and tabs skipped, an optional sign, the digits up to the first
// non-digit. 10^16 is a multiple of 2^16, so the low 16 bits of the number
// depend on its last 16 digits alone, which fit a 64-bit integer whatever
// the number of digits.
int16_t ReferenceInteger(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
  if (digits.size() > 16) digits.remove_prefix(digits.size() - 16);
  uint64_t number = 0;
  if (!digits.empty()) std::from_chars(digits.data(), digits.data() + digits.size(), number);
  const uint64_t low = (negative ? (0x10000u - number % 0x10000u) : number) % 0x10000u;
  return static_cast<int16_t>(low >= 0x8000u ? static_cast<int64_t>(low) - 0x10000
                                             : static_cast<int64_t>(low));
}

void CheckApplied(const Settings& before, const Settings& after, int item, std::string_view text) {
  if (item < 1 || item > tolvane::kSettingCount) {
    FUZZ_CHECK(Same(before, after));
    FUZZ_CHECK(tolvane::SettingAsText(after, item).empty());
    return;
  }
  const tolvane::SettingItem& row = tolvane::SettingsTable()[item - 1];
  const std::string shown = tolvane::SettingAsText(after, item);
  switch (row.kind) {
    case SettingKind::Text: {
      const auto* member = std::get_if<std::string Settings::*>(&row.target);
      FUZZ_CHECK(member != nullptr);
      const std::string* target = &(after.*(*member));
      std::size_t limit = std::min(row.capacity - 1, tolvane::kSettingReadCapacity - 1);
      FUZZ_CHECK(AtMostCharacters(*target, limit));
      FUZZ_CHECK(text.substr(0, target->size()) == *target);
      if (text.find('\0') == std::string_view::npos)
        FUZZ_CHECK(*target == tolvane::FirstCharacters(text, limit));
      FUZZ_CHECK(shown == *target);
      break;
    }
    case SettingKind::Integer: {
      const auto* member = std::get_if<int16_t Settings::*>(&row.target);
      FUZZ_CHECK(member != nullptr);
      int16_t v = after.*(*member);
      // The program reads at most 99 characters: digits past them never count.
      FUZZ_CHECK(v == ReferenceInteger(AsRead(text)));
      FUZZ_CHECK(v == tolvane::IntegerValueOfText(AsRead(text)));
      FUZZ_CHECK(shown == std::to_string(v));
      FUZZ_CHECK(tolvane::IntegerValueOfText(shown) == v);
      break;
    }
    case SettingKind::Boolean: {
      const auto* member = std::get_if<bool Settings::*>(&row.target);
      FUZZ_CHECK(member != nullptr);
      bool expected = before.*(*member);
      char first = text.empty() ? '\0' : text[0];
      if (first == 'T' || first == '1') expected = true;
      if (first == 'F' || first == '0') expected = false;
      FUZZ_CHECK(after.*(*member) == expected);
      FUZZ_CHECK(shown == (expected ? "TRUE" : "FALSE"));
      break;
    }
  }
  // Nothing but the one item moved.
  Settings restored = after;
  tolvane::ApplySettingText(restored, item, tolvane::SettingAsText(before, item));
  FUZZ_CHECK(Same(restored, before));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings s;
  tolvane::SetStartValues(s);
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (in.size() >= 2) {
    int item = static_cast<uint8_t>(in[0]) % (tolvane::kSettingCount + 2);  // 0..17
    std::size_t length = std::min<std::size_t>(static_cast<uint8_t>(in[1]), in.size() - 2);
    std::string_view text = in.substr(2, length);
    in.remove_prefix(2 + length);

    const Settings before = s;
    tolvane::ApplySettingText(s, item, text);
    CheckApplied(before, s, item, text);

    for (int i = 1; i <= tolvane::kSettingCount; ++i) {
      Settings again = s;
      tolvane::ApplySettingText(again, i, tolvane::SettingAsText(s, i));
      FUZZ_CHECK(Same(again, s));
    }
  }
  return 0;
}
