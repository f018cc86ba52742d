// Private profile files, as the old profile functions treated them: section
// and key names match without regard to case; a line ends at LF, CR LF or a
// lone CR, and a UTF-8 byte order mark in front of the first line is skipped
// (and written back once); a value is the text after the first '=' with
// surrounding blanks and the line end removed, and then one pair of enclosing
// double or single quotes; the first of two equal keys wins; a missing file or
// key gives the default. A write changes only its own key's line (or adds the
// key at the end of its section, or the section at the end of the file), keeps
// every other line as it was, writes CR LF line ends and replaces the file
// atomically (temporary file + rename). A value that would not read back as
// itself (blanks at its ends, or enclosed in quotes) is written in double
// quotes.
//
// A profile is small: a file over kIniSizeLimit is neither read nor
// rewritten, and a non-empty file without any section header is not a
// profile, so a write refuses to replace it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tolvane {

constexpr std::size_t kIniSizeLimit = 1024 * 1024;

enum class IniReadStatus {
  Read,
  Missing,     // no file under the name
  TooLarge,    // over kIniSizeLimit: not read at all
  Unreadable,  // no permission, not a regular file, a read error
};

// Reading a profile: parse once, look up many.
class IniFile {
 public:
  static IniFile Parse(std::string_view text);
  // nullopt when the file cannot be read (missing, too large, unreadable).
  static std::optional<IniFile> Load(const std::string& path);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetOr(std::string_view section, std::string_view key, std::string_view def) const;
  // As Get, but enclosing quotes are kept: for a command line, whose quotes
  // group its words ('"/my tools/hook"' is one word, not three).
  std::optional<std::string> GetVerbatim(std::string_view section, std::string_view key) const;
  // Every key=value line of the sections of that name, in file order, the
  // values as Get gives them (so the first of two equal keys is the one Get
  // finds).
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // The lines of the sections of that name that hold more than blanks or a
  // comment, trimmed, in file order: for sections of plain entries, one a
  // line, that need no '='.
  std::vector<std::string> Lines(std::string_view section) const;

  // Removes the lines of the sections of that name that match (as Lines
  // gives them: trimmed, never a blank line or a comment); returns how many.
  std::size_t RemoveLines(std::string_view section, const std::function<bool(std::string_view)>& match);

  // Sets key=value in section, keeping every other line.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Adds line (kept to one line) at the end of section, or of a new section
  // at the end of the file.
  void AddLine(std::string_view section, std::string_view line);
  // The whole file, CR LF line ends.
  std::string Text() const;
  // Whether any line is a section header.
  bool HasSection() const;
  // Whether any line holds more than blanks or a comment.
  bool HasContent() const;

 private:
  std::vector<std::string> lines_;
  bool byteOrderMark_ = false;
};

struct IniRead {
  IniReadStatus status = IniReadStatus::Missing;
  IniFile file;  // empty unless Read
};
// One read of the whole file, refused over sizeLimit bytes.
IniRead ReadIniFile(const std::string& path, std::size_t sizeLimit = kIniSizeLimit);

// Several writes in one atomic replace of the file (the directory is created
// when missing). The file a symbolic link names is replaced where it lives
// and keeps its owner, group and mode; when its owner cannot be kept (another
// user's file that we may write), the file is rewritten in place instead.
Result WriteProfileStrings(const std::string& path, std::string_view section,
                           const std::vector<std::pair<std::string, std::string>>& keyValues);
// Any change of the profile, made by edit on the file as read, written back
// the same way.
// A file of the same form kept apart from the profile (a phone book) may
// be larger: sizeLimit is its bound for the read and the write.
Result EditProfile(const std::string& path, const std::function<void(IniFile&)>& edit,
                   std::size_t sizeLimit = kIniSizeLimit);

// A single profile string, as the old GetPrivateProfileString did.
std::string GetProfileString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view def);

}  // namespace tolvane
