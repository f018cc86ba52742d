// What a call with a shared paging modem costs before its report: one walk
// over this user's processes, reading each one's executable and matching
// its file name against the base name. The base name here matches nothing,
// so no process is asked to close.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "paging/sharing.h"
#include "platform/posix_programs.h"

namespace {

void BM_ProcessScan(benchmark::State& state) {
  tolvane::PosixPrograms programs;
  const std::string baseName =
      tolvane::SharedBaseName("/nowhere/no-such-program-" + std::to_string(getpid()));
  int listed = 0;
  int matched = 0;
  for (auto _ : state) {
    listed = 0;
    programs.EnumProcesses([&](const tolvane::ProcessInfo& p) {
      ++listed;
      std::string name = p.exePath.substr(p.exePath.find_last_of('/') + 1);
      for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      if (name.find(baseName) != std::string::npos) ++matched;
    });
  }
  state.counters["processes"] = listed;
  state.counters["matched"] = matched;
}
BENCHMARK(BM_ProcessScan)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
