// Files in tests: fresh temporary directories, whole-file reads and writes.
#pragma once

#include <optional>
#include <string>

namespace tolvane::test {

// A fresh directory under $TMPDIR (or /tmp); "" when it cannot be made.
std::string MakeTempDir(const std::string& prefix = "tolvane-test");
// Removes dir and everything below it; nothing for "".
void RemoveTree(const std::string& dir);
// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);
// The whole file, "" when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);
bool WriteFile(const std::string& path, const std::string& text);
// The whole call log in dir through the program's own reader, which opens
// only a regular file and never waits on a FIFO; nullopt when it cannot.
std::optional<std::string> ReadCallLogOf(const std::string& dir);

// A temporary directory for the life of the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tolvane-test") : path_(MakeTempDir(prefix)) {}
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tolvane::test
