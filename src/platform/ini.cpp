// Private profile files: see ini.h for the rules. Lines are kept as they were
// read (without their line end), so a write can leave every line it does not
// own exactly as the user or another program wrote it.
#include "platform/ini.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/profile_dir.h"
#include "platform/text.h"

namespace tolvane {

namespace {

// "[name]" (blanks allowed around it and the name) gives the name. Text after
// the closing bracket is ignored, as the old profile functions did.
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = TrimBlanksAndLineEnds(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  std::size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimBlanksAndLineEnds(t.substr(1, close - 1));
}

// A comment line starts with ';'; it never holds a key, even one with '='.
bool IsComment(std::string_view line) {
  std::string_view t = TrimBlanksAndLineEnds(line);
  return !t.empty() && t.front() == ';';
}

// The key of a "key=value" line, or nullopt for any other line.
std::optional<std::string_view> KeyOf(std::string_view line) {
  if (IsComment(line) || SectionName(line)) return std::nullopt;
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return TrimBlanksAndLineEnds(line.substr(0, eq));
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool EnclosedInQuotes(std::string_view v) {
  return v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back();
}

// The value as written, trimmed, before the quote rule.
std::string_view VerbatimValueOf(std::string_view line) {
  std::string_view v = TrimBlanksAndLineEnds(line.substr(line.find('=') + 1));
  // Profile values were C text: a NUL ends them.
  std::size_t nul = v.find('\0');
  if (nul != std::string_view::npos) v = TrimBlanksAndLineEnds(v.substr(0, nul));
  return v;
}

std::string_view ValueOf(std::string_view line) {
  std::string_view v = VerbatimValueOf(line);
  // 'COM2="/dev/ttyACM0"' names the device, not a path with quotes in it.
  if (EnclosedInQuotes(v)) v = v.substr(1, v.size() - 2);
  return v;
}

// How a value is written so that ValueOf gives it back: as it is, unless the
// trim or the quote rule would change it.
std::string AsWritten(std::string_view value) {
  const bool changedByReading =
      !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || EnclosedInQuotes(value));
  if (!changedByReading) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A value that holds a line break would spill into lines of its own (and
// could forge other keys); only its first line can be kept.
std::string_view SingleLine(std::string_view value) {
  std::size_t cut = value.find_first_of(std::string_view("\r\n\0", 3));
  return cut == std::string_view::npos ? value : value.substr(0, cut);
}

struct ReadOutcome {
  bool ok = false;
  int error = 0;            // errno when !ok and the file is regular (or missing)
  bool notRegular = false;  // a FIFO, device or directory stands under the name
  bool tooLarge = false;    // over the size limit: nothing was read
  std::string text;
};

constexpr const char* kTooLarge = "the file is larger than 1 MB, far more than a profile holds";
constexpr const char* kNotAProfile = "the file has no [section] line, so it is not a profile";
constexpr const char* kOverItsLimit = "the file would be larger than its limit";
constexpr const char* kWouldBeTooLarge =
    "the saved file would be larger than 1 MB, and a file that large is not read as a profile";

// A FIFO (or a device) under the profile's name would block the open or the
// reads for good and hang the program; only a regular file is read. The
// open does not wait (O_NONBLOCK), and the file is refused before any read.
//
// A profile is a few hundred bytes; one over sizeLimit is refused before it is
// read, so a huge file costs neither the time nor the memory of reading it.
ReadOutcome ReadWholeFile(const std::string& path, std::size_t sizeLimit = kIniSizeLimit) {
  ReadOutcome out;
  int fd = OpenRegularFile(path, O_RDONLY);
  if (fd == kNotRegularFile) {
    out.notRegular = true;
    return out;
  }
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    out.error = errno;
    ::close(fd);
    return out;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > sizeLimit) {
    out.tooLarge = true;
    ::close(fd);
    return out;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is cut off at the limit as well.
    if (out.text.size() > sizeLimit) {
      out.tooLarge = true;
      out.text.clear();
      ::close(fd);
      return out;
    }
  }
  ::close(fd);
  out.ok = true;
  return out;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr int kTemporaryAttempts = 100;

// A new temporary file beside target for the replacement. O_EXCL makes sure
// it is a file of our own, never one planted under that name; the kernel
// applies the umask to createMode (mkstemp would fix 0600 instead).
int CreateTemporary(const std::string& target, mode_t createMode, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    unsigned salt = 0;
    if (::getrandom(&salt, sizeof salt, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof salt)) salt = 0;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08x%04x", static_cast<long>(::getpid()), salt,
                  counter.fetch_add(1) & 0xffffu);
    temp = target + suffix;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Whether name is a temporary of CreateTemporary for base: base, a dot,
// the decimal pid, a dot and twelve hex digits; the pid is returned.
std::optional<long> TemporaryPid(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base || name[base.size()] != '.')
    return std::nullopt;
  name.remove_prefix(base.size() + 1);
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9 || name.size() - dot - 1 != 12)
    return std::nullopt;
  long pid = 0;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dot + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return pid;
}

// A save killed between making its temporary and the rename leaves the
// temporary behind for good. The next save removes those whose program is
// gone (or was this very pid before): our own regular files only, never a
// link or another user's file, and never the temporary of a save that is
// still running in another copy of the program.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string dir = DirectoryOf(target);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::optional<long> pid = TemporaryPid(e->d_name, base);
    if (!pid || *pid <= 0) continue;
    if (*pid != static_cast<long>(::getpid()) && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH))
      continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

// The fallback when the file cannot be replaced without changing its owner:
// it is written over and cut to length, so owner, group and mode stay by
// themselves. Not atomic, so only for that case; the text is written before
// the cut, so a failed write leaves at worst the old text's tail behind the
// new one, never an empty file.
Result WriteInPlace(const std::string& path, const std::string& target, std::string_view text) {
  int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure("Cannot write", path, errno);
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure("Cannot write", path, kNotRegularText);
  }
  if (err == 0 &&
      (!WriteAll(fd, text) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0))
    err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return Failure("Cannot write", path, err);
  return {};
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile f;
  // Editors that save UTF-8 may put a byte order mark in front; it is not
  // part of the first line (which may be our section's header).
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    f.byteOrderMark_ = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t start = 0;
  while (start < text.size()) {
    // LF, CR LF and a lone CR (old Mac editors) each end a line.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      f.lines_.emplace_back(text.substr(start));
      break;
    }
    f.lines_.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return f;
}

std::optional<IniFile> IniFile::Load(const std::string& path) {
  IniRead r = ReadIniFile(path);
  if (r.status != IniReadStatus::Read) return std::nullopt;
  return std::move(r.file);
}

IniRead ReadIniFile(const std::string& path, std::size_t sizeLimit) {
  ReadOutcome r = ReadWholeFile(path, sizeLimit);
  IniRead out;
  if (r.ok) {
    out.status = IniReadStatus::Read;
    out.file = IniFile::Parse(r.text);
  } else if (r.tooLarge) {
    out.status = IniReadStatus::TooLarge;
  } else if (!r.notRegular && r.error == ENOENT) {
    out.status = IniReadStatus::Missing;
  } else {
    out.status = IniReadStatus::Unreadable;
  }
  return out;
}

bool IniFile::HasSection() const {
  for (const std::string& line : lines_) {
    if (SectionName(line)) return true;
  }
  return false;
}

bool IniFile::HasContent() const {
  for (const std::string& line : lines_) {
    if (!TrimBlanksAndLineEnds(line).empty() && !IsComment(line)) return true;
  }
  return false;
}

namespace {

// Calls each(key, line) for every key=value line of the sections named
// section, in file order, until it returns false.
template <typename Each>
void ForEachKeyLine(const std::vector<std::string>& lines, std::string_view section, Each each) {
  bool inSection = false;
  for (const std::string& line : lines) {
    if (auto name = SectionName(line)) {
      inSection = EqualsIgnoreCase(*name, section);
      continue;
    }
    if (!inSection) continue;
    if (auto k = KeyOf(line); k && !each(*k, line)) return;
  }
}

// The line of the first header of section; lines.size() when there is none.
std::size_t FirstSectionHeader(const std::vector<std::string>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto name = SectionName(lines[i]);
    if (name && EqualsIgnoreCase(*name, section)) return i;
  }
  return lines.size();
}

// A new section at the file's end, a blank line apart from what is there.
void AppendSection(std::vector<std::string>& lines, std::string_view section, std::string entry) {
  if (!lines.empty() && !TrimBlanksAndLineEnds(lines.back()).empty()) lines.emplace_back();
  lines.push_back("[" + std::string(section) + "]");
  lines.push_back(std::move(entry));
}

}  // namespace

namespace {

// The first key line of key in section, read by valueOf.
std::optional<std::string> FirstValue(const std::vector<std::string>& lines, std::string_view section,
                                      std::string_view key, std::string_view (*valueOf)(std::string_view)) {
  std::optional<std::string> value;
  ForEachKeyLine(lines, section, [&](std::string_view k, std::string_view line) {
    if (!EqualsIgnoreCase(k, key)) return true;
    value = std::string(valueOf(line));
    return false;
  });
  return value;
}

}  // namespace

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  return FirstValue(lines_, section, key, ValueOf);
}

std::optional<std::string> IniFile::GetVerbatim(std::string_view section, std::string_view key) const {
  return FirstValue(lines_, section, key, VerbatimValueOf);
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  ForEachKeyLine(lines_, section, [&](std::string_view k, std::string_view line) {
    out.emplace_back(std::string(k), std::string(ValueOf(line)));
    return true;
  });
  return out;
}

std::string IniFile::GetOr(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = Get(section, key);
  return v ? *v : std::string(def);
}

std::vector<std::string> IniFile::Lines(std::string_view section) const {
  std::vector<std::string> out;
  bool inSection = false;
  for (const std::string& line : lines_) {
    if (auto name = SectionName(line)) {
      inSection = EqualsIgnoreCase(*name, section);
      continue;
    }
    if (!inSection || IsComment(line) || TrimBlanksAndLineEnds(line).empty()) continue;
    out.emplace_back(TrimBlanksAndLineEnds(line));
  }
  return out;
}

std::size_t IniFile::RemoveLines(std::string_view section,
                                 const std::function<bool(std::string_view)>& match) {
  std::size_t removed = 0;
  bool inside = false;
  std::vector<std::string> kept;
  kept.reserve(lines_.size());
  for (std::string& line : lines_) {
    if (const std::optional<std::string_view> name = SectionName(line)) {
      inside = EqualsIgnoreCase(*name, section);
    } else if (inside && !IsComment(line)) {
      const std::string_view t = TrimBlanksAndLineEnds(line);
      if (!t.empty() && match(t)) {
        ++removed;
        continue;
      }
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  return removed;
}

void IniFile::AddLine(std::string_view section, std::string_view line) {
  std::string entry(SingleLine(line));
  const std::size_t header = FirstSectionHeader(lines_, section);
  if (header == lines_.size()) {
    AppendSection(lines_, section, std::move(entry));
    return;
  }
  // Behind the section's last non-blank line, as Set adds a key.
  std::size_t insertAt = header + 1;
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    if (!TrimBlanksAndLineEnds(lines_[i]).empty()) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view kept = SingleLine(value);
  std::string entry = std::string(key) + "=" + AsWritten(kept);
  // The first section of that name is the one Get reads, so it is the one
  // written; within it, the first equal key.
  const std::size_t header = FirstSectionHeader(lines_, section);
  if (header == lines_.size()) {
    AppendSection(lines_, section, std::move(entry));
    return;
  }
  // A new key goes behind the section's last non-blank line, so the blank
  // line that separates it from the next section stays where it was.
  std::size_t insertAt = header + 1;
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    auto k = KeyOf(lines_[i]);
    if (k && EqualsIgnoreCase(*k, key)) {
      lines_[i] = std::move(entry);
      return;
    }
    if (!TrimBlanksAndLineEnds(lines_[i]).empty()) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
}

std::string IniFile::Text() const {
  std::size_t total = 0;
  for (const std::string& line : lines_) total += line.size() + 2;
  std::string out;
  out.reserve(total + kByteOrderMark.size());
  if (byteOrderMark_) out += kByteOrderMark;
  for (const std::string& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

Result WriteProfileStrings(const std::string& path, std::string_view section,
                           const std::vector<std::pair<std::string, std::string>>& keyValues) {
  return EditProfile(path, [&](IniFile& file) {
    for (const auto& [key, value] : keyValues) file.Set(section, key, value);
  });
}

Result EditProfile(const std::string& path, const std::function<void(IniFile&)>& edit,
                   std::size_t sizeLimit) {
  const bool profile = sizeLimit == kIniSizeLimit;
  // An unreadable file is not replaced: writing would throw away every
  // other section in it.
  ReadOutcome current = ReadWholeFile(path, sizeLimit);
  if (current.notRegular) return Failure("Cannot read", path, kNotRegularText);
  if (current.tooLarge) return Failure("Cannot read", path, profile ? kTooLarge : kOverItsLimit);
  if (!current.ok && current.error != ENOENT) return Failure("Cannot read", path, current.error);

  IniFile file = IniFile::Parse(current.ok ? current.text : std::string());
  // A link to some other file (a password list, say) must not get our
  // section and CR LF line ends: only a profile is rewritten.
  if (file.HasContent() && !file.HasSection()) return Failure("Cannot write", path, kNotAProfile);
  edit(file);
  const std::string text = file.Text();
  // CR LF line ends make a file saved with LF ends larger: a save that the
  // next start would refuse to read is no save at all.
  if (text.size() > sizeLimit)
    return Failure("Cannot write", path, profile ? kWouldBeTooLarge : kOverItsLimit);

  if (!EnsureDirectory(DirectoryOf(path))) return Failure("Cannot write", path, errno);

  // A profile kept elsewhere behind a symbolic link is replaced where it
  // lives; renaming onto the link would turn the link into a plain file and
  // leave the real profile as it was. A dangling link is not followed into
  // a new file: the user meant some other place than the one it names.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return Failure("Cannot write", path, errno);
    target = resolved;
    ::free(resolved);
  }
  const std::string dir = DirectoryOf(target);

  // A file being replaced keeps its owner, group and permissions; a new one
  // gets what the user's umask allows, as any file the user's programs make.
  const bool replacing = ::stat(target.c_str(), &st) == 0;
  const mode_t keptMode = replacing ? (st.st_mode & 07777) : 0;

  RemoveStaleTemporaries(target);
  std::string temp;
  int fd = CreateTemporary(target, replacing ? (keptMode & 0777) : 0666, temp);
  // A directory that may not be written is a profile kept as it is, even
  // when the file itself could be.
  if (fd < 0) return Failure("Cannot write", path, errno);
  if (replacing && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Another user's file that we may write: a replacement would be ours.
    ::close(fd);
    ::unlink(temp.c_str());
    return WriteInPlace(path, target, text);
  }
  int err = 0;
  if ((replacing && ::fchmod(fd, keptMode) != 0) || !WriteAll(fd, text) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Failure("Cannot write", path, err);
  }
  // The rename reaches the disk with the directory.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::string GetProfileString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view def) {
  auto file = IniFile::Load(path);
  if (!file) return std::string(def);
  return file->GetOr(section, key, def);
}

}  // namespace tolvane
