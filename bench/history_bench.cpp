// The call history: what one call costs the call cycle (its row written
// through the listener, one transaction, into a file on this machine's
// disk), the Call Log's filter over a history of 100,000 calls (the query,
// and the query with the box filled, as one keystroke costs), and the memory
// of the Call Log with that history: the peak resident size while it opens
// and is filtered, above what the program held before.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "bench_dir.h"
#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "history/call_history.h"
#include "platform/comm.h"
#include "platform/programs.h"
#include "platform/screen.h"
#include "platform/timers.h"
#include "proc_status.h"
#include "window/ui/main_window.h"

namespace {

using tolvane::bench::TempDir;

// The App's interfaces, doing nothing: only the history listens here.
struct NoComm final : tolvane::CommPorts {
  int OpenComm(int, int, int) override { return -1; }
  int SetCommState(int, const tolvane::Dcb&) override { return -1; }
  int GetCommError(int, tolvane::ComStat*) override { return 0; }
  int FlushComm(int, int) override { return 0; }
  int ReadComm(int, char*, int) override { return 0; }
  int WriteComm(int, const char*, int) override { return 0; }
  int EscapeCommFunction(int, int) override { return 0; }
  uint16_t SetCommEventMask(int, uint16_t) override { return 0; }
  uint16_t GetCommEventMask(int, uint16_t) override { return 0; }
  int EnableCommNotification(int, bool) override { return 0; }
  int CloseComm(int) override { return 0; }
};
struct NoTimers final : tolvane::Timers {
  void SetTimer(tolvane::TimerId, uint32_t) override {}
  void KillTimer(tolvane::TimerId) override {}
  uint64_t NowMs() const override { return 0; }
};
struct NoScreen final : tolvane::Screen {
  void ShowState(tolvane::Indicator) override {}
  void AppendStatus(std::string_view) override {}
  tolvane::BoxAnswer MessageBox(std::string_view, std::string_view, tolvane::BoxButtons,
                                tolvane::BoxIcon) override {
    return {};
  }
  void PostCommand(tolvane::Command) override {}
};
struct NoPrograms final : tolvane::Programs {
  bool EnumProcesses(const std::function<void(const tolvane::ProcessInfo&)>&) override { return true; }
  bool RequestClose(pid_t) override { return true; }
  std::optional<pid_t> Start(std::string_view) override { return std::nullopt; }
  bool IsRunning(pid_t) override { return false; }
};

tolvane::CallRecord Call(int i) {
  tolvane::CallRecord c;
  char number[16], name[32], line[100];
  std::snprintf(number, sizeof number, "555%07d", i % 10000000);
  std::snprintf(name, sizeof name, "CALLER NUMBER %07d", i);
  std::snprintf(line, sizeof line, "Call: 03/21  02:05 pm  (555) %03d-%04d  %s", (i / 10000) % 1000,
                i % 10000, name);
  c.date = c.shownDate = "0321";
  c.time = c.shownTime = "1405";
  c.takenAt = 1774098300 + i;
  c.number = c.shownNumber = number;
  c.name = c.shownName = name;
  c.port = 2;
  c.reportLine = c.statusLine = line;
  c.action = tolvane::CallAction::PagePending;
  c.serial = static_cast<uint32_t>(i + 1);
  return c;
}

using tolvane::bench::ResetPeak;
using tolvane::bench::StatusMb;

// One taken call as the poll hands it on: the row, and the page's result.
void BM_HistoryPerCall(benchmark::State& state) {
  TempDir dir;
  NoComm comm;
  NoTimers timers;
  NoScreen screen;
  NoPrograms programs;
  tolvane::App app(comm, timers, screen, programs);
  app.stateDir = dir.path;
  tolvane::HistoryLink link;
  tolvane::AttachCallHistory(app, link);
  if (!link.history.IsOpen()) {
    state.SkipWithError("no history");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    const tolvane::CallRecord call = Call(i++);
    app.events.Call(call);
    app.events.Page({call.serial, tolvane::CallAction::Paged});
  }
  state.counters["rows"] = static_cast<double>(link.history.Count());
}
BENCHMARK(BM_HistoryPerCall)->Unit(benchmark::kMicrosecond);

// A history of 100,000 calls, made once.
const std::string& BigHistory() {
  static TempDir dir;
  static bool made = false;
  if (!made) {
    made = true;
    tolvane::CallHistory h;
    h.Open(dir.path);
    std::string log;
    for (int i = 0; i < 100000; ++i) log += Call(i).reportLine + "\r\n";
    h.ImportCallLogOnce(log, 1774098300 + 200000);
    // The box's own file: the log of the same calls.
    std::ofstream(tolvane::CallLogPath(dir.path), std::ios::binary) << log;
  }
  return dir.path;
}

const char* const kFilters[] = {"caller number 0099", "555", "(555) 009-9999", "nobody at all"};

void BM_FilterQuery(benchmark::State& state) {
  tolvane::CallHistory h;
  if (!h.OpenToRead(BigHistory()).ok) {
    state.SkipWithError("no history");
    return;
  }
  const char* filter = kFilters[state.range(0)];
  std::size_t found = 0;
  for (auto _ : state) found = h.Find(filter, tolvane::kCallLogFilterMaxCalls).lines.size();
  state.SetLabel(filter);
  state.counters["found"] = static_cast<double>(found);
  state.counters["rows"] = static_cast<double>(h.Count());
}
BENCHMARK(BM_FilterQuery)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A keystroke in the filter field of an open Call Log: the query and the box
// filled with what it found.
void BM_FilterKeystroke(benchmark::State& state) {
  NoComm comm;
  NoTimers timers;
  NoScreen screen;
  NoPrograms programs;
  tolvane::App app(comm, timers, screen, programs);
  app.stateDir = BigHistory();
  QWidget owner;
  const double before = StatusMb("VmRSS:");
  ResetPeak();
  auto* dialog = new tolvane::CallLogDialog(nullptr, app.stateDir, tolvane::CallLogHooksFor(&owner, app));
  dialog->show();
  while (dialog->loading()) QCoreApplication::processEvents();
  auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(tolvane::kCallLogIdFilter));
  const QString text = QString::fromLatin1(kFilters[state.range(0)]);
  for (auto _ : state) {
    // The last character typed: the filter runs on the whole text.
    state.PauseTiming();
    filter->setText(text.left(text.size() - 1));
    QCoreApplication::processEvents();
    state.ResumeTiming();
    filter->setText(text);
    QCoreApplication::processEvents();
  }
  auto* box = dialog->findChild<QPlainTextEdit*>();
  state.SetLabel(kFilters[state.range(0)]);
  state.counters["box_lines"] = static_cast<double>(box->document()->blockCount());
  state.counters["peak_rss_growth_mb"] = StatusMb("VmHWM:") - before;
  delete dialog;
}
BENCHMARK(BM_FilterKeystroke)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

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
