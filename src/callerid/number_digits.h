// Numbers compared as numbers: the digits of "(123) 456-7890" and of
// "123-456-7890" are the same, and a North American number with its country
// code in front ("1 (123) 456-7890") is the same number as without it. Used
// wherever a number the user wrote (an ignore number, a phonebook or block
// entry) meets a number the service sent. Nothing here fails.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The digits of text, in order; everything else dropped.
std::string NumberDigits(std::string_view text);

// The digits as they are compared: an eleven-digit number that starts with
// the country code 1 loses it.
std::string ComparableDigits(std::string_view text);

// Whether a and b hold the same number: their comparable digits are equal and
// not empty.
bool SameNumberDigits(std::string_view a, std::string_view b);

}  // namespace tolvane
