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
// In TEXT, \r, \n and \\ stand for CR, LF and a backslash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "callerid/call_report.h"
#include "callerid/caller_id.h"
#include "paging/page_decision.h"
#include "settings/settings.h"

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

// One block per line feed, as the port hands them over, and the call taken
// as soon as it is ready.
std::vector<std::string> TakeCalls(const Settings& s, std::string_view text) {
  std::vector<std::string> outcomes;
  CallFields fields;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::size_t end = (lf == std::string_view::npos) ? text.size() : lf + 1;
    ParseModemText(fields, s, text.substr(0, end));
    text.remove_prefix(end);
    if (!fields.callReady) continue;
    fields.callReady = 0;
    std::string pageNumber, pageTime;
    outcomes.push_back("report: " + FormatCallReport(fields, s, pageNumber, pageTime));
    std::string dialText;
    bool dialed = false;
    PageOutcome page = DecideAndPage(s, pageNumber, pageTime, [&] {
      dialed = true;
      dialText = ComposeDialText(s, pageNumber, pageTime);
    });
    outcomes.push_back("page: " + page.report);
    if (dialed) outcomes.push_back("dial: " + dialText);
  }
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

}  // namespace
}  // namespace tolvane
