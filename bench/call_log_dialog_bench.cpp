// The Call Log dialog opening a log of any size: how long until the box shows
// text, how long until the dialog has loaded all it will show, the longest
// the window waits between two turns of its loop meanwhile (what the user
// feels as a freeze), and the memory it takes: the peak resident size while
// it opens and loads, above what the program held before. Cases: logs of
// call lines of 1 MB, 50 MB and 1 GB (the 1 GB one sparse: a hole, then the
// newest 8 MB of calls), and 2 MB of bytes without a line end, as letters
// and as words.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_dir.h"
#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "proc_status.h"

namespace {

namespace fs = std::filesystem;

using tolvane::bench::TempDir;

std::string CallLines(size_t bytes) {
  std::string out;
  char line[80];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(line, sizeof line, "%02d/%02d %02d:%02d pm  (555) %03d-%04d  CALLER NUMBER %07d\r\n",
                  1 + i % 12, 1 + i % 28, 1 + i % 12, i % 60, i % 1000, i % 10000, i);
    out += line;
  }
  return out;
}

std::string Repeated(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

using tolvane::bench::ResetPeak;
using tolvane::bench::StatusMb;

void OpenAndLoad(benchmark::State& state, const std::string& dir) {
  for (auto _ : state) {
    const double before = StatusMb("VmRSS:");
    ResetPeak();
    QElapsedTimer clock;
    clock.start();
    auto* dialog = new tolvane::CallLogDialog(nullptr, dir);
    dialog->show();
    auto* box = dialog->findChild<QPlainTextEdit*>();
    while (box->document()->isEmpty() && dialog->loading()) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const qint64 shown = clock.elapsed();
    qint64 longestTurn = 0;
    qint64 last = clock.elapsed();
    while (dialog->loading()) {
      QCoreApplication::processEvents();
      const qint64 now = clock.elapsed();
      longestTurn = std::max(longestTurn, now - last);
      last = now;
    }
    state.counters["ms_first_text"] = static_cast<double>(shown);
    state.counters["ms_all_in"] = static_cast<double>(clock.elapsed());
    state.counters["ms_longest_turn"] = static_cast<double>(longestTurn);
    state.counters["peak_rss_mb"] = StatusMb("VmHWM:");
    state.counters["peak_rss_growth_mb"] = StatusMb("VmHWM:") - before;
    state.counters["box_mchars"] = static_cast<double>(box->document()->characterCount()) / 1e6;
    delete dialog;
  }
  std::error_code ec;
  state.counters["file_mb"] = static_cast<double>(fs::file_size(tolvane::CallLogPath(dir), ec)) / (1 << 20);
}

void OpenFile(benchmark::State& state, const std::string& file) {
  TempDir dir;
  std::ofstream(tolvane::CallLogPath(dir.path), std::ios::binary) << file;
  OpenAndLoad(state, dir.path);
}

void BM_CallLines(benchmark::State& state) { OpenFile(state, CallLines(size_t(state.range(0)) << 20)); }
BENCHMARK(BM_CallLines)
    ->Arg(1)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// A gigabyte without the disk space: a hole, then the newest calls.
void BM_SparseGigabyte(benchmark::State& state) {
  TempDir dir;
  const std::string calls = CallLines(8u << 20);
  const off_t size = off_t(1) << 30;
  const int fd = ::open(tolvane::CallLogPath(dir.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 ||
      ::pwrite(fd, calls.data(), calls.size(), size - off_t(calls.size())) != ssize_t(calls.size())) {
    state.SkipWithError("cannot write the sparse log");
    if (fd >= 0) ::close(fd);
    return;
  }
  ::close(fd);
  OpenAndLoad(state, dir.path);
}
BENCHMARK(BM_SparseGigabyte)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_NoLineEndLetters(benchmark::State& state) { OpenFile(state, Repeated("\xe9", 2u << 20)); }
BENCHMARK(BM_NoLineEndLetters)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_NoLineEndWords(benchmark::State& state) { OpenFile(state, Repeated("abc def ", 2u << 20)); }
BENCHMARK(BM_NoLineEndWords)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
