// The property check of the fuzz targets. A broken property prints what broke
// and aborts, which libFuzzer reports as a crash (and saves the input) and
// which fails the corpus replay under ctest. It works the same in optimised
// builds: these are the targets' findings, not debug assertions.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/utf8.h"

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// Text inside is UTF-8, and its bounds count characters (a byte from a modem
// or a profile becomes one, however many bytes it takes as text).
inline bool AtMostCharacters(std::string_view text, std::size_t max) {
  return tolvane::FirstCharacters(text, max).size() == text.size();
}

// Text that may be shown as it is: well-formed UTF-8 without a control
// character.
inline bool ShownAsItIs(std::string_view text) { return tolvane::ShownText(text) == text; }
