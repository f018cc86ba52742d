// The simulator's command line and its script file.
// ParseOptions and LoadScript print what is wrong on stderr and return false; nothing else fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forms.h"

namespace modemsim {

extern const char kUsage[];

struct Options {
  std::string linkPath;
  std::string logPath;
  bool logSent = false;
  long everySeconds = 0;
  std::vector<std::string> errorPrefixes;
  std::string scriptPath;
  std::optional<std::pair<std::string, std::string>> clock;
  long baud = 2400;
  long rings = 1;
  std::optional<unsigned long> seed;
  Form form = Form::Standard;
  RingOrder ringOrder = RingOrder::After;
  long pace = 0;  // ms between the lines of a call's data; 0: all at once
  LineEnd lineEnd = LineEnd::CrLf;
};

// Parses argv. Returns false (after a message) on a bad command line; sets help when --help was given.
bool ParseOptions(int argc, char** argv, Options& o, bool& help);

// One scripted line: at seconds from start, run command.
struct ScriptLine {
  int64_t atMs;
  std::string command;
};

// The lines of a script file, "<seconds> <command>"; blank lines and lines starting with '#' skipped.
bool LoadScript(const std::string& path, std::vector<ScriptLine>& out);

}  // namespace modemsim
