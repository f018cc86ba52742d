// Private profile files, as the old profile functions treated them: section
// and key names match without regard to case; a value is the text after the
// first '=' with surrounding blanks and the line end removed; the first of two
// equal keys wins; a missing file or key gives the default. A write changes
// only its own key's line (or adds the key at the end of its section, or the
// section at the end of the file), keeps every other line as it was, writes
// CR LF line ends and replaces the file atomically (temporary file + rename).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// Reading a profile: parse once, look up many.
class IniFile {
 public:
  static IniFile Parse(std::string_view text);
  // nullopt when the file cannot be read (missing).
  static std::optional<IniFile> Load(const std::string& path);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetOr(std::string_view section, std::string_view key, std::string_view def) const;

  // Sets key=value in section, keeping every other line.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // The whole file, CR LF line ends.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

struct IniWriteResult {
  bool ok = true;
  std::string error;
};

// Several writes in one atomic replace of the file (the directory is created
// when missing).
IniWriteResult WriteProfileStrings(const std::string& path, std::string_view section,
                                   const std::vector<std::pair<std::string, std::string>>& keyValues);

// A single profile string, as the old GetPrivateProfileString did.
std::string GetProfileString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view def);

}  // namespace tolvane
