// Cost of one status line as the pane grows: a day of line noise or a year of
// calls must not make each append slower. Appends 100,000 lines to the main
// window's pane (shown, offscreen) and reports the time per append over the
// first and the last thousand, and, as separate cases, per append after 0,
// 10,000 and 100,000 lines were appended. Past kStatusPaneMaxLines the pane
// drops its oldest lines a block at a time; the runs of appends measured
// cross those drops, so their cost is in the figures, spread over the
// appends as the user sees it. lines_in_pane is what the pane held at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <chrono>
#include <cstdlib>
#include <string>

#include "window/ui/main_window.h"

namespace {

constexpr int kLines = 100000;
constexpr int kWindow = 1000;    // appends measured at each end
constexpr int kPaintEvery = 50;  // let the pane repaint now and then, as the running program does

std::string Line(int i) {
  return "Call: 03/21  02:05 pm  (123) 456-" + std::to_string(1000 + i % 9000) + "  CALLER NUMBER " +
         std::to_string(i);
}

double MicrosPerAppend(tolvane::MainWindow& w, int from, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = from; i < from + count; ++i) {
    w.AppendStatus(Line(i));
    if (i % kPaintEvery == 0) QCoreApplication::processEvents();
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / count;
}

void BM_HundredThousandLines(benchmark::State& state) {
  for (auto _ : state) {
    tolvane::MainWindow w;
    w.SetStatusFont();
    w.show();
    QCoreApplication::processEvents();
    const double first = MicrosPerAppend(w, 0, kWindow);
    MicrosPerAppend(w, kWindow, kLines - 2 * kWindow);
    const double last = MicrosPerAppend(w, kLines - kWindow, kWindow);
    state.counters["us_per_append_first_1000"] = first;
    state.counters["us_per_append_last_1000"] = last;
    state.counters["last_over_first"] = last / first;
    state.counters["lines_in_pane"] = w.statusPane()->document()->blockCount() - 1;
  }
}
BENCHMARK(BM_HundredThousandLines)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_AppendToPaneOf(benchmark::State& state) {
  tolvane::MainWindow w;
  w.SetStatusFont();
  w.show();
  for (int i = 0; i < state.range(0); ++i) w.AppendStatus(Line(i));
  QCoreApplication::processEvents();
  int i = 0;
  for (auto _ : state) {
    w.AppendStatus(Line(i));
    if (++i % kPaintEvery == 0) QCoreApplication::processEvents();
  }
  state.counters["lines_in_pane"] = w.statusPane()->document()->blockCount() - 1;
}
BENCHMARK(BM_AppendToPaneOf)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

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
