// The property check of the fuzz targets. A broken property prints what broke
// and aborts, which libFuzzer reports as a crash (and saves the input) and
// which fails the corpus replay under ctest. It works the same in optimised
// builds: these are the targets' findings, not debug assertions.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
