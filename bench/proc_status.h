// What the benchmarks read of their own process in /proc: a figure of
// /proc/self/status (VmRSS, VmHWM, ...) in MB, -1 when it is not there, and
// the peak resident size started again from the present one.
#pragma once

#include <fstream>
#include <string>

namespace tolvane::bench {

inline double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  while (in >> k) {
    if (k == key) {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tolvane::bench
