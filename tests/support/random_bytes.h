// Repeatable line noise for tests: n bytes of every value (NUL and bytes above
// 127 included), with or without line feeds.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tolvane::test {

inline std::string RandomBytes(std::size_t n, bool lineFeeds, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    char c = static_cast<char>(rng() & 0xFF);
    if (c == '\n' && !lineFeeds) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace tolvane::test
