// The Call Log dialog opening a hostile log: how long until it shows (the
// first piece in), how long until the whole file is in the box, and the
// longest the window waits between two turns of its loop while the rest
// comes in (what the user feels as a freeze). Cases: a log of call lines of
// 5 and 50 MB, and 2 MB of bytes without a line end, as letters and as
// words.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tolvane-logbench-XXXXXX").string();
    path = mkdtemp(t.data()) ? t : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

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

void OpenAndLoad(benchmark::State& state, const std::string& file) {
  TempDir dir;
  std::ofstream(tolvane::CallLogPath(dir.path), std::ios::binary) << file;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QDialog* dialog = tolvane::CreateCallLogDialog(nullptr, dir.path);
    dialog->show();
    QCoreApplication::processEvents();
    const qint64 shown = clock.elapsed();
    qint64 longestTurn = 0;
    qint64 last = clock.elapsed();
    while (tolvane::CallLogLoading(dialog)) {
      QCoreApplication::processEvents();
      const qint64 now = clock.elapsed();
      longestTurn = std::max(longestTurn, now - last);
      last = now;
    }
    state.counters["ms_until_shown"] = static_cast<double>(shown);
    state.counters["ms_until_all_in"] = static_cast<double>(clock.elapsed());
    state.counters["ms_longest_turn"] = static_cast<double>(longestTurn);
    delete dialog;
  }
  state.counters["file_mb"] = static_cast<double>(file.size()) / (1 << 20);
}

void BM_CallLines(benchmark::State& state) { OpenAndLoad(state, CallLines(size_t(state.range(0)) << 20)); }
BENCHMARK(BM_CallLines)->Arg(5)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NoLineEndLetters(benchmark::State& state) { OpenAndLoad(state, Repeated("\xe9", 2u << 20)); }
BENCHMARK(BM_NoLineEndLetters)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NoLineEndWords(benchmark::State& state) { OpenAndLoad(state, Repeated("abc def ", 2u << 20)); }
BENCHMARK(BM_NoLineEndWords)->Iterations(1)->Unit(benchmark::kMillisecond);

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
