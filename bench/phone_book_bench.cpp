// The Phone Book window with 100,000 entries (99,998 names, a block and an
// exception, imported as CSV into PHONEBOOK.INI): how long it takes to open
// (read both files, fill the model, show), and how long one keystroke in its
// search takes until the table and the count show its result (the filter
// applied and the window painted), for each keystroke of typing a name, a
// number and then deleting them again. The answer the window owes a
// keystroke is 100 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "callerid/caller_lists.h"
#include "window/ui/phone_book_window.h"

namespace {

using tolvane::bench::TempDir;

constexpr int kEntries = 100000;

void Fill(const std::string& dir) {
  std::string csv = "list,number,name\r\n";
  const char* first[] = {"JOHN", "MARY", "PAT", "ELLA", "ROBERT", "LINDA", "JAMES", "SUSAN"};
  const char* last[] = {"SMITH", "JONES", "OBRIEN", "KOWALSKI", "MARTIN", "NGUYEN", "GARCIA", "MILLER"};
  for (int i = 0; i < kEntries - 2; ++i) {
    csv += "name,1555" + std::to_string(1000000 + i) + "," + first[i % 8] + " " + last[(i / 8) % 8] + " " +
           std::to_string(i) + "\r\n";
  }
  csv += "block,1900*,\r\nallow,19005550100,\r\n";
  tolvane::ImportPhoneBookCsv(dir, csv);
}

// Types each text's characters one at a time, then deletes them again; each
// keystroke timed until the window has painted its answer.
void BM_Keystrokes(benchmark::State& state) {
  TempDir dir;
  Fill(dir.path);
  for (auto _ : state) {
    QElapsedTimer open;
    open.start();
    tolvane::PhoneBookChoices choices;
    choices.profileDir = dir.path;
    QDialog* dialog = tolvane::CreatePhoneBookDialog(nullptr, choices);
    dialog->show();
    QCoreApplication::processEvents();
    const double openMs = static_cast<double>(open.nsecsElapsed()) / 1e6;
    auto* search = dialog->findChild<QLineEdit*>(QLatin1String(tolvane::kPhoneBookIdSearch));
    auto* table = dialog->findChild<QTableView*>(QLatin1String(tolvane::kPhoneBookIdTable));
    std::vector<double> ms;
    auto key = [&](const QString& text) {
      QElapsedTimer t;
      t.start();
      search->setText(text);
      table->viewport()->repaint();
      QCoreApplication::processEvents();
      ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      if (getenv("BOOKBENCH_DEBUG")) fprintf(stderr, "'%s' %.1f\n", qPrintable(text), ms.back());
    };
    for (const QString& text : {QStringLiteral("mary jones"), QStringLiteral("555100")}) {
      for (int n = 1; n <= text.size(); ++n) key(text.left(n));
      for (int n = static_cast<int>(text.size()) - 1; n >= 0; --n) key(text.left(n));
    }
    delete dialog;
    std::sort(ms.begin(), ms.end());
    state.counters["entries"] = kEntries;
    state.counters["open_ms"] = openMs;
    state.counters["keystrokes"] = static_cast<double>(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["slowest_ms"] = ms.back();
  }
}
BENCHMARK(BM_Keystrokes)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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
