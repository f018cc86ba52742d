/*
 * Each function builds on the one before: keep the digits, drop a leading 1, compare.
 */
#include "callerid/number_digits.h"

namespace tolvane {

std::string NumberDigits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::string ComparableDigits(std::string_view text) {
  std::string digits = NumberDigits(text);
  // The length test comes first, so front() is never called on an empty string.
  if (digits.size() == 11 && digits.front() == '1') digits.erase(0, 1);
  return digits;
}

bool SameNumberDigits(std::string_view a, std::string_view b) {
  const std::string da = ComparableDigits(a);
  // Without the empty check, two texts holding no digits would count as the same number.
  return !da.empty() && da == ComparableDigits(b);
}

}  // namespace tolvane
