// Modem transcripts from tests/data/transcripts through the parser, the call
// report and the page decision, as the program takes a call.
//
// Each NAME.txt is the text a modem printed, byte for byte. Its NAME.expect
// says what comes of it:
//   # comment
//   Key=Value        a setting, applied before the transcript is fed
//   report: TEXT     the report line of the next ready call
//   page: TEXT       the report of its page decision
//   dial: TEXT       the dial text, when the call was paged
// A call without a date or time takes them from the local clock, fixed at
// 07/04 15:30 here.
// In TEXT, \r, \n and \\ stand for CR, LF and a backslash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "callerid/call_report.h"
#include "callerid/caller_id.h"
#include "modem/modem_control.h"
#include "paging/page_decision.h"
#include "settings/settings.h"
#include "support/fakes.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

fs::path TranscriptDir() { return fs::path(TOLVANE_TEST_DATA) / "transcripts"; }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Expectation {
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> outcomes;  // "report: ...", "page: ...", "dial: ..."
};

Expectation ReadExpectation(const fs::path& path) {
  Expectation e;
  std::istringstream in(ReadAll(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    bool outcome = false;
    for (const char* prefix : {"report: ", "page: ", "dial: "}) {
      if (line.rfind(prefix, 0) == 0) {
        std::size_t n = std::char_traits<char>::length(prefix);
        e.outcomes.push_back(line.substr(0, n) + Unescape(std::string_view(line).substr(n)));
        outcome = true;
      }
    }
    if (outcome) continue;
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) e.settings.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return e;
}

bool ApplyByKey(Settings& s, const std::string& key, const std::string& value) {
  for (int i = 1; i <= kSettingCount; ++i) {
    if (key == SettingsTable()[i - 1].key) {
      ApplySettingText(s, i, value);
      return true;
    }
  }
  return false;
}

// The local clock of every transcript, for calls that come without a date or time.
constexpr const char* kTranscriptClock = "07041530";

// The transcript arrives line by line on the Caller ID port of a program
// whose modem is set up, on the virtual clock; each call is taken as soon as
// it is ready, as the poll takes it. A ring line comes seconds after the call
// before it, so the clock moves on by the wait for a missing name first.
std::vector<std::string> TakeCalls(const Settings& s, std::string_view text) {
  std::vector<std::string> outcomes;
  test::FakeRig rig;
  // The calls are taken here, each as it becomes ready.
  rig.ModemOnly();
  rig.app.settings = s;
  rig.app.localClock = [] { return std::string(kTranscriptClock); };
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(kModemResetWaitMs + kModemAnswerWaitMs);
  const int id = rig.app.modem.callerIdPort;
  App& app = rig.app;

  auto take = [&] {
    // The poll's read first: lines that end in CR alone raise no notification.
    TakeInCallerIdText(app);
    std::optional<CallFields> call = TakeReadyCall(app.call);
    if (!call) return;
    FillMissingDateTime(*call, kTranscriptClock);
    std::string pageNumber, pageTime;
    outcomes.push_back("report: " + MarkCallAndFormatReport(*call, s, pageNumber, pageTime));
    std::string dialText;
    bool dialed = false;
    PageOutcome page = DecidePageAndDial(s, pageNumber, pageTime, [&] {
      dialed = true;
      dialText = ComposeDialText(s, pageNumber, pageTime);
      return true;
    });
    outcomes.push_back("page: " + page.report);
    if (dialed) outcomes.push_back("dial: " + dialText);
  };
  auto takeAll = [&] {
    for (std::size_t before = outcomes.size() + 1; before != outcomes.size();) {
      before = outcomes.size();
      take();
    }
  };

  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::size_t end = (lf == std::string_view::npos) ? text.size() : lf + 1;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end);
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\r')) trimmed.remove_prefix(1);
    if (trimmed.starts_with("RING")) {
      rig.timers.Advance(kCallSettleMs);
      takeAll();
    }
    rig.comm.Receive(id, line);
    rig.comm.DeliverAll(app);
    takeAll();
  }
  rig.timers.Advance(kCallSettleMs);
  takeAll();
  return outcomes;
}

std::vector<std::string> TranscriptNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(TranscriptDir(), ec)) {
    if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TranscriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TranscriptTest, GivesTheExpectedReportsAndPages) {
  const fs::path base = TranscriptDir() / GetParam();
  ASSERT_TRUE(fs::exists(fs::path(base).replace_extension(".expect"))) << "no sidecar for " << GetParam();
  const Expectation e = ReadExpectation(fs::path(base).replace_extension(".expect"));
  Settings s;
  for (const auto& [key, value] : e.settings) ASSERT_TRUE(ApplyByKey(s, key, value)) << key;
  EXPECT_EQ(TakeCalls(s, ReadAll(fs::path(base).replace_extension(".txt"))), e.outcomes);
}

INSTANTIATE_TEST_SUITE_P(Corpus, TranscriptTest, ::testing::ValuesIn(TranscriptNames()),
                         [](const auto& info) { return info.param; });

TEST(TranscriptCorpusTest, IsThere) { EXPECT_GE(TranscriptNames().size(), 5u); }

// The calls that text gives when it arrives cut into reads at cuts (offsets,
// ascending), all at one moment on a listening modem, the poll running from
// the last read on: each call's report line and what its record holds.
std::vector<std::string> CallsOfReads(const Settings& settings, std::string_view text,
                                      const std::vector<std::size_t>& cuts) {
  test::FakeRig rig;
  rig.app.settings = settings;
  rig.app.settings.Paging = false;
  rig.app.stateDir = "/nonexistent/tolvane-transcripts";
  rig.app.localClock = [] { return std::string(kTranscriptClock); };
  std::vector<std::string> calls;
  rig.app.events.onCall.push_back([&calls](const CallRecord& r) {
    calls.push_back(r.reportLine + " | " + r.date + " " + r.time + " " + r.number + " " + r.name);
  });
  rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
  rig.timers.Advance(kModemResetWaitMs + kModemAnswerWaitMs);
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    rig.comm.Receive(rig.app.modem.callerIdPort, text.substr(from, to - from));
    rig.comm.DeliverAll(rig.app);
    from = to;
  }
  rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  rig.timers.Advance(4 * kCallSettleMs);
  return calls;
}

// The property a modem's text must have: the same bytes give the same calls
// whatever the read boundaries, split at every offset and at random.
void CheckSplits(const std::string& what, const Settings& s, std::string_view text) {
  SCOPED_TRACE(what);
  const std::vector<std::string> whole = CallsOfReads(s, text, {});
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    ASSERT_EQ(CallsOfReads(s, text, {cut}), whole) << "cut at " << cut;
  }
  std::mt19937 random(static_cast<unsigned>(text.size()));
  for (int round = 0; round < 40; ++round) {
    std::vector<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> step(1, round % 2 ? 3 : 40);
    for (std::size_t at = step(random); at < text.size(); at += step(random)) cuts.push_back(at);
    ASSERT_EQ(CallsOfReads(s, text, cuts), whole) << "round " << round << ", " << cuts.size() << " cuts";
  }
}

TEST(TranscriptSplitTest, EveryTranscriptGivesTheSameCallsWhateverTheReads) {
  for (const std::string& name : TranscriptNames()) {
    const fs::path base = TranscriptDir() / name;
    const Expectation e = ReadExpectation(fs::path(base).replace_extension(".expect"));
    Settings s;
    for (const auto& [key, value] : e.settings) ApplyByKey(s, key, value);
    const std::string text = ReadAll(fs::path(base).replace_extension(".txt"));
    ASSERT_FALSE(CallsOfReads(s, text, {}).empty() && text.find("NMBR") != std::string::npos &&
                 name.find("noise") == std::string::npos && name.find("echo") == std::string::npos)
        << name << " gives no call at all";
    CheckSplits(name, s, text);
  }
}

// The fuzz corpus's inputs too: the first byte picks names expected or not,
// the rest is what the modem sent.
TEST(TranscriptSplitTest, EveryFuzzSeedGivesTheSameCallsWhateverTheReads) {
  std::error_code ec;
  int seeds = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(TOLVANE_TEST_DATA) / "../../fuzz/corpus/parse_report_fuzz", ec)) {
    const std::string input = ReadAll(entry.path());
    if (input.empty()) continue;
    Settings s;
    s.DeluxeCallerID = input[0] & 1;
    CheckSplits(entry.path().filename().string(), s, std::string_view(input).substr(1));
    ++seeds;
  }
  EXPECT_GE(seeds, 10);
}

}  // namespace
}  // namespace tolvane
