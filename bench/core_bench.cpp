// Costs of the core's text handling on the path of a call: parsing each block
// the modem sends, building the report line, composing the dial text, and
// loading the profile file (done at start-up and on every Setup Cancel).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "callerid/call_report.h"
#include "callerid/caller_id.h"
#include "paging/page_decision.h"
#include "settings/ports.h"
#include "settings/settings.h"

namespace {

using tolvane::CallFields;
using tolvane::Settings;

// One block per line feed, as the port hands them over.
const std::vector<std::string>& CallBlocks() {
  static const std::vector<std::string> blocks = {
      "\r\n",
      "RING\r\n",
      "\r\n",
      "DATE = 0321\r\n",
      "TIME = 1405\r\n",
      "NMBR = 1234567890\r\n",
      "NAME = JOHN DOE\r\n",
      "\r\n",
  };
  return blocks;
}

// The longest block a read gives: 1,024 bytes of line noise without a label.
std::string NoiseBlock() {
  std::mt19937 rng(7);
  std::string s(tolvane::kModemBlockMax, '\0');
  for (auto& c : s) c = static_cast<char>('!' + rng() % 90);  // printable, so no label is likely
  return s;
}

void BM_ParseModemText_Call(benchmark::State& state) {
  Settings settings;
  CallFields fields;
  std::size_t bytes = 0;
  for (const auto& b : CallBlocks()) bytes += b.size();
  for (auto _ : state) {
    for (const auto& b : CallBlocks()) benchmark::DoNotOptimize(tolvane::ParseModemText(fields, settings, b));
    // The poll takes the call, or every ring would leave one more waiting.
    while (std::optional<CallFields> call = tolvane::TakeReadyCall(fields))
      benchmark::DoNotOptimize(call->number);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel("8 blocks of one call");
}
BENCHMARK(BM_ParseModemText_Call)->MeasureProcessCPUTime();

void BM_ParseModemText_Noise(benchmark::State& state) {
  Settings settings;
  CallFields fields;
  const std::string block = NoiseBlock();
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::ParseModemText(fields, settings, block));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
  state.SetLabel("1024-byte block");
}
BENCHMARK(BM_ParseModemText_Noise)->MeasureProcessCPUTime();

void BM_FormatCallReport(benchmark::State& state) {
  Settings settings;
  settings.DeluxeCallerID = state.range(0) != 0;
  const CallFields call{"0321\r\n", "1405\r\n", "1234567890\r\n", "JOHN DOE\r\n", 1};
  std::string pageNumber, pageTime;
  for (auto _ : state) {
    CallFields fields = call;  // the report may rewrite a marked number
    std::string line = tolvane::MarkCallAndFormatReport(fields, settings, pageNumber, pageTime);
    benchmark::DoNotOptimize(line);
  }
  state.SetLabel(settings.DeluxeCallerID ? "with name" : "number only");
}
BENCHMARK(BM_FormatCallReport)->Arg(1)->Arg(0)->MeasureProcessCPUTime();

void BM_ComposeDialText(benchmark::State& state) {
  Settings settings;
  const std::string pageNumber = "1234567890";
  const std::string pageTime = "1405";
  for (auto _ : state) {
    std::string dial = tolvane::ComposeDialText(settings, pageNumber, pageTime);
    benchmark::DoNotOptimize(dial);
  }
}
BENCHMARK(BM_ComposeDialText)->MeasureProcessCPUTime();

// A profile as a user's would look after some use: all sixteen keys, the
// [Ports] section and an unrelated section kept from elsewhere.
class ProfileDir {
 public:
  ProfileDir() {
    std::string tmpl = std::filesystem::temp_directory_path() / "tolvane-bench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir_ = tmpl;
    std::ofstream out(tolvane::ProfilePath(dir_), std::ios::binary);
    out << "[Ports]\r\nCOM2=/dev/serial/by-id/usb-Example_Modem-if00\r\nCOM3=/dev/ttyACM1\r\n\r\n"
           "[Tolvane]\r\nCallerIDPort=2\r\nDeluxeCallerID=TRUE\r\nPaging=TRUE\r\nPagePort=3\r\n"
           "PagerNumber=9,555-0100\r\nPageWait=60\r\nPagerPrefix=,,,,\r\nPagerSuffix=#\r\n"
           "PageCharWait=750\r\nSendTime=TRUE\r\nModemSetup=AT+VCID=1\r\nIgnoreNumber#1=5550101\r\n"
           "IgnoreNumber#2=9999999999\r\nIgnoreNumber#3=\r\nSharePageModem=FALSE\r\n"
           "SharedEXEFileName=/usr/bin/minicom -D /dev/ttyACM1\r\n\r\n"
           "[Other]\r\nKey=Value\r\n";
  }
  ~ProfileDir() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

void BM_LoadSettings(benchmark::State& state) {
  ProfileDir dir;
  Settings settings;
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::LoadSettings(settings, dir.path()));
  state.SetLabel("16 keys, 3 sections");
}
BENCHMARK(BM_LoadSettings)->MeasureProcessCPUTime();

// Start-up on a 100 MB profile (a hole, so the disk is not filled): the
// size is refused before anything is read, so the time and memory do not
// grow with the file. Peak RSS is the process's, printed as a counter.
void BM_StartUpReadOfAHugeProfile(benchmark::State& state) {
  ProfileDir dir;
  if (truncate(tolvane::ProfilePath(dir.path()).c_str(), 100l << 20) != 0) std::perror("truncate");
  Settings settings;
  for (auto _ : state) {
    const tolvane::Profile profile = tolvane::ReadProfile(dir.path());
    benchmark::DoNotOptimize(tolvane::LoadSettings(settings, profile));
    benchmark::DoNotOptimize(tolvane::LoadPortMap(profile));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetLabel("100 MB TOLVANE.INI, refused by its size");
}
BENCHMARK(BM_StartUpReadOfAHugeProfile)->MeasureProcessCPUTime();

// The largest profile still read: 1 MB of a foreign section in front of ours.
void BM_StartUpReadOfAMegabyteProfile(benchmark::State& state) {
  ProfileDir dir;
  {
    std::string text = "[Other]\r\n";
    for (int i = 0; text.size() + 80 < tolvane::kIniSizeLimit - 64; ++i)
      text += "key" + std::to_string(i) + "=" + std::string(60, 'v') + "\r\n";
    text += "[Tolvane]\r\nPageWait=7\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n";
    std::ofstream(tolvane::ProfilePath(dir.path()), std::ios::binary) << text;
  }
  Settings settings;
  for (auto _ : state) {
    const tolvane::Profile profile = tolvane::ReadProfile(dir.path());
    benchmark::DoNotOptimize(tolvane::LoadSettings(settings, profile));
    benchmark::DoNotOptimize(tolvane::LoadPortMap(profile));
  }
  state.SetLabel("1 MB TOLVANE.INI, read once for settings and ports");
}
BENCHMARK(BM_StartUpReadOfAMegabyteProfile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
