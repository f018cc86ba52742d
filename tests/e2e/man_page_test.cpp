// The man page of the simulator lists exactly the options the simulator
// takes: its OPTIONS section (one ".TP" and ".B"/".BI --option" each) and its
// SYNOPSIS, against the option list of its own --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/harness.h"

namespace tolvane::e2e {
namespace {

// The option names in the roff source and in the output of the built binary's --help are reduced
// to sets and compared. Section cuts a named part out of the page and Unescape turns roff hyphens
// into plain ones, so that both sides spell a name alike. HelpOptions picks the names out of the
// help text. A page that can't be read becomes an empty string, which the first test reports as a
// missing OPTIONS section.
std::string ManSource() {
  return ReadFile(std::string(TOLVANE_TEST_DATA) + "/../../man/tolvane-modemsim.1").value_or("");
}

// If popen fails the result is empty, and the size check in the first test catches that; a
// non-zero exit fails the calling test.
std::string HelpText() {
  std::string out;
  FILE* p = ::popen((std::string(TOLVANE_BINARY_DIR) + "/tolvane-modemsim --help").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  return out;
}

// "\-\-log\-sent" as troff writes it, as typed.
std::string Unescape(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '-') {
      out += '-';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The lines of section name (from ".SH name" to the next ".SH").
std::vector<std::string> Section(const std::string& man, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(man);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) {
      // Every .SH line sets this anew, so the next heading ends the section; the name must match
      // the whole rest of the line.
      inside = line == ".SH " + name;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

std::set<std::string> HelpOptions() {
  std::set<std::string> opts;
  const std::string help = HelpText();
  std::istringstream in(help);
  std::string line;
  // Exactly two blanks of indent: "  --rings N" gives "--rings", while a continuation line
  // indented deeper gives nothing.
  const std::regex option(R"(^  (--[a-z][a-z-]*)\b.*)");
  bool inOptions = false;
  while (std::getline(in, line)) {
    if (line == "Options:") {
      inOptions = true;
      continue;
    }
    if (inOptions && line.empty()) break;
    std::smatch m;
    if (inOptions && std::regex_match(line, m, option)) opts.insert(m[1]);
  }
  return opts;
}

TEST(ManPageTest, OptionsSectionListsEveryOptionOfTheSimulator) {
  const std::set<std::string> help = HelpOptions();
  ASSERT_GE(help.size(), 10u) << "the simulator's --help lists too few options";
  ASSERT_TRUE(help.count("--log-sent") && help.count("--rings") && help.count("--seed"));

  const std::vector<std::string> lines = Section(ManSource(), "OPTIONS");
  ASSERT_FALSE(lines.empty()) << "no OPTIONS section";
  std::set<std::string> man;
  const std::regex tag(R"(^\.BI? (\S+).*)");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    if (lines[i] == ".TP" && std::regex_match(lines[i + 1], m, tag)) {
      const std::string name = Unescape(m[1]);
      EXPECT_TRUE(man.insert(name).second) << name << " is listed twice";
    }
  }
  // Set equality works both ways: an undocumented option fails, and so does a documented one that
  // --help lacks.
  EXPECT_EQ(man, help);
}

TEST(ManPageTest, SynopsisNamesEveryOption) {
  std::string synopsis;
  for (const std::string& l : Section(ManSource(), "SYNOPSIS")) synopsis += Unescape(l) + "\n";
  for (const std::string& opt : HelpOptions()) {
    // Blanks or the text's ends must enclose the name; a word boundary would let "--ring" pass on
    // "--ring-order".
    EXPECT_TRUE(std::regex_search(synopsis, std::regex("(^|\\s)" + opt + "(\\s|$)"))) << opt;
  }
}

}  // namespace
}  // namespace tolvane::e2e
