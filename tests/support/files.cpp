/*
 * Gives tests whole-file reads and writes, mkdtemp directories and their removal, and the call log
 * text as the program's own tail reader returns it. Failures come back as nullopt, an empty string
 * or false, except in RemoveTree, which drops the error.
 */
#include "support/files.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "calllog/call_log.h"

namespace tolvane::test {

std::optional<std::string> ReadCallLogOf(const std::string& dir) {
  // SIZE_MAX as the limit makes the tail the whole log.
  std::optional<CallLogTail> whole = ReadCallLogTail(dir, SIZE_MAX);
  if (!whole) return std::nullopt;
  return std::move(whole->text);
}

std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return "";
  return std::string(buf.data());
}

void RemoveTree(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file inserts nothing and sets failbit on ss, but str() still gives "", which keeps it
  // distinct from nullopt.
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadFileOrEmpty(const std::string& path) { return ReadFile(path).value_or(""); }

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace tolvane::test
