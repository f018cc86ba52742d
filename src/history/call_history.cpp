#include "history/call_history.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "app/app.h"
#include "callerid/caller_lists.h"
#include "callerid/number_digits.h"
#include "calllog/call_log.h"
#include "platform/files.h"
#include "platform/profile_dir.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

// The first form of the table; every later version is a step from it, so a
// new file goes the same way an old one is upgraded.
constexpr const char* kSchemaVersion1 =
    "CREATE TABLE IF NOT EXISTS calls ("
    " id INTEGER PRIMARY KEY,"
    " received_at TEXT NOT NULL,"
    " date TEXT NOT NULL,"
    " time TEXT NOT NULL,"
    " number TEXT NOT NULL,"
    " shown_number TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " shown_name TEXT NOT NULL,"
    " number_mark TEXT NOT NULL,"
    " name_mark TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " action TEXT NOT NULL,"
    " line TEXT NOT NULL)";

// Version 2: the user's name for the number, rows imported from the log,
// the number's digits and the names in small letters for the filter (a
// plain search of one column is the fastest scan there is), and the
// import's own record.
constexpr const char* kSchemaVersion2 =
    "ALTER TABLE calls ADD COLUMN given_name TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calls ADD COLUMN imported INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE calls ADD COLUMN digits TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calls ADD COLUMN names TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE IF NOT EXISTS facts (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// Version 3: the label of the line a call came on where it is not its port
// (an NCID server's LINE, in client mode), and the calls by their date and
// time, so that each call of a server's log is looked for without a scan of
// the whole history.
constexpr const char* kSchemaVersion3 =
    "ALTER TABLE calls ADD COLUMN line_label TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX IF NOT EXISTS calls_by_date_time ON calls (date, time);";

// The import's record: a row once a call log has been taken in.
constexpr const char* kLogImportedQuery = "SELECT 1 FROM facts WHERE key = 'log imported'";

// The columns of a row, in the order the export writes them.
constexpr const char* kColumns =
    "id, received_at, date, time, number, shown_number, name, shown_name, number_mark, name_mark, "
    "given_name, "
    "port, action, imported, line, line_label";

// ASCII letters in small: the modem's names are capitals, the user's not.
std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The names a filter searches, in one column; a line feed between them,
// which no name holds, so that no match runs from one into the next.
std::string SearchNames(std::string_view name, std::string_view shownName, std::string_view givenName) {
  // For the names "JOHN DOE", "John Doe" and "Bob" the column holds "john doe", "john doe" and
  // "bob" on three lines. Find lowers its filter in the same way; a change to one side alone would
  // make matches fail.
  std::string all = Lowered(name);
  all += '\n';
  all += Lowered(shownName);
  all += '\n';
  all += Lowered(givenName);
  return all;
}

// An extended result code carries its primary code in the low byte, so the mask lets the detailed
// kinds of corruption count too: 267 & 0xff is 11, SQLITE_CORRUPT. A busy database or a full disk
// is not damage and must not get the file moved aside.
bool IsDamage(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// The enum value itself is the stored letter, so changing a CallMark value changes the file
// format. MarkOf reads the letter back.
std::string MarkText(CallMark mark) {
  return mark == CallMark::None ? std::string() : std::string(1, static_cast<char>(mark));
}

CallMark MarkOf(std::string_view text) {
  if (text == "O") return CallMark::OutOfArea;
  if (text == "P") return CallMark::Private;
  return CallMark::None;
}

// Reads back what CallActionText wrote. An action missing from this list comes back as Shown, so a
// new CallAction has to be added here too.
CallAction ActionOf(std::string_view text) {
  for (CallAction a : {CallAction::Shown, CallAction::PagePending, CallAction::Paged, CallAction::Ignored,
                       CallAction::PageFailed, CallAction::Blocked, CallAction::PageReplaced}) {
    if (text == CallActionText(a)) return a;
  }
  return CallAction::Shown;
}

// The text is asked for before its length, since sqlite3_column_bytes counts the bytes of the form
// last converted to. A NULL column gives an empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once; many callers pass a temporary string that
// is gone before the statement is stepped.
void Bind(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A statement that finalizes itself.
struct Statement {
  sqlite3_stmt* s = nullptr;
  int rc = SQLITE_OK;
  // When the prepare fails, s stays null, which sqlite3_finalize accepts, and rc keeps the reason
  // for the caller.
  Statement(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc == SQLITE_OK && s != nullptr; }
};

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The same from a file of version 2 that is only read (an export, the
// NCID server's log, the filter: the upgrade is the writer's): no line label.
std::string SelectedColumns(sqlite3* db) {
  Statement st(db, "SELECT 1 FROM pragma_table_info('calls') WHERE name = 'line_label'");
  if (st.ok() && sqlite3_step(st.s) == SQLITE_ROW) return kColumns;
  std::string columns(kColumns);
  columns.replace(columns.rfind("line_label"), std::string::npos, "'' AS line_label");
  return columns;
}

// Turns the SQLITE_ROW of a good read into SQLITE_OK, so that OpenFile can chain the result with
// its other steps. On failure *version is left as it was.
int UserVersion(sqlite3* db, int* version) {
  Statement st(db, "PRAGMA user_version");
  if (!st.ok()) return st.rc;
  int rc = sqlite3_step(st.s);
  if (rc != SQLITE_ROW) return rc;
  *version = sqlite3_column_int(st.s, 0);
  return SQLITE_OK;
}

// "20261225-021500": when a damaged file was moved aside.
std::string Stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Renames from to to without replacing anything; false when to is taken.
bool RenameNew(const std::string& from, const std::string& to) {
  // errno must reach the caller unchanged: MoveAsideAndStartAgain tries another name on EEXIST,
  // which both this call and the link below give for a name that is taken.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Other errors are final. In the fallback link refuses an existing target by itself, and as the
  // new name is made before the old one goes, a stop between the two leaves the file under both
  // names rather than none.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Makes sure path is a regular file of ours with mode 0600, made when
// missing, and not reached through a symbolic link. Returns 0 or an errno
// (ELOOP for a link, EINVAL for something that is not a regular file).
int PrepareFile(const std::string& path, bool create) {
  // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps the open from waiting on
  // something that is not a plain file. Kind and mode are then checked on the descriptor, so they
  // are those of the file that was opened.
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0600);
  // Opening a socket gives ENXIO, which is told like any other thing that is not a regular file.
  if (fd < 0) return errno == ENXIO ? EINVAL : errno;
  struct stat st;
  int err = 0;
  // Bits for group and others are taken off and the owner's stay as they are: 0644 & 0700 gives
  // 0600.
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    err = errno;
  }
  ::close(fd);
  return err;
}

std::string ErrnoText(int err) {
  if (err == ELOOP) return "it is a symbolic link";
  if (err == EINVAL) return "not a regular file";
  return std::strerror(err);
}

// Text is UTF-8; a row an older release wrote may hold single bytes (a
// name saved in another encoding, a log line imported as it was), which
// are Latin-1 as the modem's are.
std::string AsUtf8(std::string_view s) { return IsUtf8(s) ? std::string(s) : Latin1ToUtf8(s); }

// A cell that a spreadsheet would read as a formula (one that starts with
// =, +, -, @, a tab or a CR) is written as text, by OWASP's rule against CSV
// injection: a ' before it, and the cell quoted.
bool LooksLikeFormula(std::string_view cell) {
  return !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
}

std::string CsvField(std::string_view text) {
  const std::string utf8 = AsUtf8(text);
  const bool formula = LooksLikeFormula(utf8);
  if (!formula && utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = formula ? "\"'" : "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Where an export is written: standard output for "-"; otherwise a file of
// its own, made afresh (O_EXCL, private) in the target's folder and renamed
// over the target once complete, so that a failed export leaves what was
// there and nothing planted under some name is ever written to. A target
// that exists must be a regular file (no link, device or FIFO).
class ExportFile {
 public:
  explicit ExportFile(const std::string& target) : target_(target) {}
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  ~ExportFile() {
    if (fd_ > 2) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  // The descriptor to write to; -1 with error() set.
  int Open() {
    if (target_ == "-") return fd_ = STDOUT_FILENO;
    struct stat st;
    if (::lstat(target_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return Failed(kNotRegularText);
    } else if (errno != ENOENT) {
      return Failed(ErrnoText(errno));
    }
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) return Failed(ErrnoText(errno));
    temp_ = std::move(temp);
    return fd_;
  }

  // After the last write: the file made durable and put in place. False
  // with error() set.
  bool Finish() {
    if (fd_ == STDOUT_FILENO) return true;
    int err = ::fsync(fd_) != 0 ? errno : 0;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
    if (err != 0) return Failed(ErrnoText(err)) >= 0;
    temp_.clear();
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  int Failed(const std::string& why) {
    error_ = "Cannot write " + target_ + ": " + why;
    return -1;
  }

  std::string target_;
  std::string temp_;
  std::string error_;
  int fd_ = -1;
};

// A line of the call log as a call: "Call: 03/21  02:05 pm  (123) 456-7890
// JOHN DOE". false for a line that is no call.
bool CallOfLogLine(std::string_view line, std::time_t now, CallRecord& call) {
  const std::vector<std::string_view> pieces = CallLinePieces(line);
  if (pieces.size() < 2) return false;
  const std::string date = NumberDigits(pieces[0]);
  const std::string_view clock = pieces[1];
  if (date.size() != 4 || clock.size() != 8 || clock[2] != ':') return false;
  int hour = (clock[0] - '0') * 10 + (clock[1] - '0');
  const int minute = (clock[3] - '0') * 10 + (clock[4] - '0');
  const bool pm = clock.substr(6) == "pm";
  if (hour == 12) hour = 0;  // 12 am is the hour after midnight, 12 pm noon
  if (pm) hour += 12;
  const int month = (date[0] - '0') * 10 + (date[1] - '0');
  const int day = (date[2] - '0') * 10 + (date[3] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return false;

  // The log has no years: the most recent year in which the call is not in
  // the future (a 29 February goes back to a leap year).
  std::tm today{};
  localtime_r(&now, &today);
  std::time_t when = -1;
  for (int year = today.tm_year; year > today.tm_year - 9; --year) {
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    std::tm asked = t;
    const std::time_t at = std::mktime(&t);
    if (at == -1 || t.tm_mon != asked.tm_mon || t.tm_mday != asked.tm_mday) continue;
    if (at <= now) {
      when = at;
      break;
    }
  }
  if (when == -1) return false;

  char hhmm[16];
  std::snprintf(hhmm, sizeof hhmm, "%02d%02d", hour, minute);
  call = CallRecord();
  call.date = call.shownDate = date;
  call.time = call.shownTime = hhmm;
  call.takenAt = when;
  const std::string_view numberPiece = pieces.size() > 2 ? pieces[2] : std::string_view();
  const std::string digits = NumberDigits(numberPiece);
  call.number = call.shownNumber = digits.empty() ? std::string(numberPiece) : digits;
  if (pieces.size() > 3)
    call.name = call.shownName = std::string(line.substr(pieces[3].data() - line.data()));
  // An old line has no record: its marks are read back as the Call Log's
  // menu reads them.
  const CallLineNumber marks = NumberOfCallLine(line);
  const CallMark mark = marks.privateCall       ? CallMark::Private
                        : marks.unavailableCall ? CallMark::OutOfArea
                                                : CallMark::None;
  call.numberMark = call.nameMark = call.callMark = mark;
  call.reportLine = call.statusLine = std::string(line);
  call.action = CallAction::Shown;
  return true;
}

}  // namespace

std::string HistoryPath(const std::string& stateDir) { return FileIn(stateDir, kHistoryFileName); }

CallHistory::~CallHistory() { Close(); }

// May be called at any time, also twice or on a history never opened. The prepared insert belongs
// to the connection and is finalized before it.
void CallHistory::Close() {
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Hands the name over once and clears it, so that the move is told a single time.
std::string CallHistory::TakeMovedAside() { return std::exchange(movedAside_, std::string()); }

// The reason comes from the connection's last error, so this has to be called before Close and
// before another statement replaces that error.
HistoryResult CallHistory::Fail(const char* what) {
  HistoryResult r;
  r.ok = false;
  r.error = std::string(what) + " " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open");
  return r;
}

HistoryResult CallHistory::Open(const std::string& stateDir) {
  Close();
  stateDir_ = stateDir;
  path_ = HistoryPath(stateDir);
  return OpenFile(true);
}

HistoryResult CallHistory::OpenToRead(const std::string& stateDir) {
  Close();
  stateDir_ = stateDir;
  path_ = HistoryPath(stateDir);
  HistoryResult r;
  if (stateDir.empty()) {
    r.ok = false;
    r.error = std::string("Cannot read ") + kHistoryFileName + ": no state directory";
    return r;
  }
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.ok = false;
    r.error = "Cannot read " + path_ + ": " + (errno == ENOENT ? "no history yet" : "not a regular file");
    return r;
  }
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    r = Fail("Cannot read");
    Close();
    return r;
  }
  sqlite3_busy_timeout(db_, kHistoryBusyWaitMs);
  int version = 0;
  // Version 2 reads as well: its rows lack only the line label.
  if (UserVersion(db_, &version) != SQLITE_OK || version < 2) {
    r = Fail("Cannot read");
    if (version < 2 && r.error.find("not an error") != std::string::npos)
      r.error = "Cannot read " + path_ + ": an older history, not yet upgraded";
    Close();
  }
  return r;
}

HistoryResult CallHistory::OpenFile(bool allowMoveAside) {
  HistoryResult r;
  // No directory is no place at all, not the root directory.
  if (stateDir_.empty()) {
    r.ok = false;
    r.error = std::string("Cannot write ") + kHistoryFileName + ": no state directory";
    return r;
  }
  // The state directory is the user's alone, whoever makes it first.
  if (!EnsureDirectory(stateDir_, 0700)) {
    r.ok = false;
    r.error = "Cannot write " + path_ + ": " + std::strerror(errno);
    return r;
  }
  if (int err = PrepareFile(path_, true); err != 0) {
    r.ok = false;
    r.error = "Cannot write " + path_ + ": " + ErrnoText(err);
    return r;
  }
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    r = Fail("Cannot open");
    Close();
    return r;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kHistoryBusyWaitMs);

  // The first statement is the one that reads the file's header: a file
  // that is not a database fails here.
  int version = 0;
  int rc = UserVersion(db_, &version);
  // A write-ahead journal: a call's row costs one append, and readers (the
  // Call Log, an export) never hold up a write. NORMAL syncs at checkpoints
  // only; a power cut can lose the newest rows, never the file.
  if (rc == SQLITE_OK) rc = Exec(db_, "PRAGMA journal_mode=WAL");
  if (rc == SQLITE_OK) rc = Exec(db_, "PRAGMA synchronous=NORMAL");
  if (rc == SQLITE_OK && version < kHistorySchemaVersion) {
    rc = Exec(db_, "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK && version < 1) rc = Exec(db_, kSchemaVersion1);
    if (rc == SQLITE_OK && version < 2) rc = Exec(db_, kSchemaVersion2);
    if (rc == SQLITE_OK && version < 3) rc = Exec(db_, kSchemaVersion3);
    if (rc == SQLITE_OK && version < 2) {
      // The filter's columns of the rows an older version wrote.
      Statement rows(db_, "SELECT id, number, name, shown_name FROM calls");
      Statement set(db_, "UPDATE calls SET digits = ?1, names = ?2 WHERE id = ?3");
      rc = rows.ok() ? set.rc : rows.rc;
      while (rc == SQLITE_OK && sqlite3_step(rows.s) == SQLITE_ROW) {
        Bind(set.s, 1, NumberDigits(ColumnText(rows.s, 1)));
        Bind(set.s, 2, SearchNames(ColumnText(rows.s, 2), ColumnText(rows.s, 3), ""));
        sqlite3_bind_int64(set.s, 3, sqlite3_column_int64(rows.s, 0));
        if (sqlite3_step(set.s) != SQLITE_DONE) rc = sqlite3_errcode(db_);
        sqlite3_reset(set.s);
      }
    }
    if (rc == SQLITE_OK) {
      const std::string setVersion = "PRAGMA user_version=" + std::to_string(kHistorySchemaVersion);
      rc = Exec(db_, setVersion.c_str());
    }
    if (rc == SQLITE_OK) {
      rc = Exec(db_, "COMMIT");
    } else {
      const int failed = rc;
      Exec(db_, "ROLLBACK");
      rc = failed;
    }
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(
        db_,
        "INSERT INTO calls (received_at, date, time, number, shown_number, name, shown_name,"
        " number_mark, name_mark, given_name, port, action, imported, line, digits, names, line_label)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
        -1, &insert_, nullptr);
  }
  if (rc == SQLITE_OK) return r;
  if (IsDamage(rc) && allowMoveAside) return MoveAsideAndStartAgain();
  r = Fail(IsDamage(rc) ? "Damaged" : "Cannot open");
  Close();
  return r;
}

// Closes first, so that the connection has let go of the file and its journal before they are
// renamed.
HistoryResult CallHistory::MoveAsideAndStartAgain() {
  Close();
  std::string aside = path_ + ".damaged-" + Stamp(std::time(nullptr));
  // The first try has the plain stamp, the next ones end in -2, -3 and so on up to -99, for files
  // set aside within the same second. Any error other than a taken name stops at once.
  for (int n = 2; !RenameNew(path_, aside); ++n) {
    if (errno != EEXIST || n > 99) {
      HistoryResult r;
      r.ok = false;
      r.error = "Damaged " + path_ + ", and it cannot be moved aside: " + std::strerror(errno);
      return r;
    }
    aside = path_ + ".damaged-" + Stamp(std::time(nullptr)) + "-" + std::to_string(n);
  }
  // Its journal goes with it: the two are one database.
  for (const char* part : {"-wal", "-shm"}) RenameNew(path_ + part, aside + part);
  // Kept until Report takes it, since the call that led here may well end in success and say
  // nothing of the move.
  movedAside_ = aside;
  return OpenFile(false);
}

HistoryResult CallHistory::Insert(const CallRecord& call, bool imported, int64_t* rowId) {
  sqlite3_reset(insert_);
  Bind(insert_, 1, IsoLocalTime(call.takenAt));
  Bind(insert_, 2, call.date);
  Bind(insert_, 3, call.time);
  Bind(insert_, 4, call.number);
  Bind(insert_, 5, call.shownNumber);
  Bind(insert_, 6, call.name);
  Bind(insert_, 7, call.shownName);
  Bind(insert_, 8, MarkText(call.numberMark));
  Bind(insert_, 9, MarkText(call.nameMark));
  Bind(insert_, 10, call.givenName);
  sqlite3_bind_int(insert_, 11, call.port);
  Bind(insert_, 12, CallActionText(call.action));
  sqlite3_bind_int(insert_, 13, imported ? 1 : 0);
  Bind(insert_, 14, call.reportLine);
  Bind(insert_, 15, NumberDigits(call.number));
  Bind(insert_, 16, SearchNames(call.name, call.shownName, call.givenName));
  Bind(insert_, 17, call.line);
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  HistoryResult r;
  if (rc != SQLITE_DONE) {
    r = Fail("Cannot write");
    return r;
  }
  if (rowId) *rowId = sqlite3_last_insert_rowid(db_);
  return r;
}

HistoryResult CallHistory::AddIfNew(const CallRecord& call, bool* added) {
  if (added) *added = false;
  if (!db_) {
    HistoryResult opened = OpenFile(true);
    if (!opened.ok) return opened;
  }
  {
    // The same call as the server's line gives it: its date, time, number,
    // name and line, in the same year. The seconds a live call was taken at
    // are not in a log line, so they cannot count.
    Statement st(
        db_,
        "SELECT 1 FROM calls WHERE date = ?1 AND time = ?2 AND number = ?3 AND name = ?4 AND port = ?5"
        " AND line_label = ?6 AND substr(received_at, 1, 4) = ?7 LIMIT 1");
    if (!st.ok()) return Fail("Cannot read");
    Bind(st.s, 1, call.date);
    Bind(st.s, 2, call.time);
    Bind(st.s, 3, call.number);
    Bind(st.s, 4, call.name);
    sqlite3_bind_int(st.s, 5, call.port);
    Bind(st.s, 6, call.line);
    Bind(st.s, 7, IsoLocalTime(call.takenAt).substr(0, 4));
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) return {};
    if (rc != SQLITE_DONE) return Fail("Cannot read");
  }
  HistoryResult r = Add(call);
  if (r.ok && added) *added = true;
  return r;
}

// Opens the history again when an earlier open failed, so a passing trouble costs only the calls
// taken meanwhile. If the insert meets damage, the file is set aside and the call goes into the
// new one; that second insert is the last try.
HistoryResult CallHistory::Add(const CallRecord& call, int64_t* rowId) {
  if (!db_) {
    HistoryResult opened = OpenFile(true);
    if (!opened.ok) return opened;
  }
  // Alone, the insert is its own transaction.
  HistoryResult r = Insert(call, false, rowId);
  if (r.ok || !IsDamage(sqlite3_extended_errcode(db_))) return r;
  HistoryResult restarted = MoveAsideAndStartAgain();
  if (!restarted.ok) return restarted;
  return Insert(call, false, rowId);
}

// An id that is no longer in the table, after an erase for instance, changes no row and still
// counts as success.
HistoryResult CallHistory::SetAction(int64_t rowId, CallAction action) {
  if (!db_) return Fail("Cannot write");
  Statement st(db_, "UPDATE calls SET action = ?1 WHERE id = ?2");
  if (!st.ok()) return Fail("Cannot write");
  Bind(st.s, 1, CallActionText(action));
  sqlite3_bind_int64(st.s, 2, rowId);
  if (sqlite3_step(st.s) != SQLITE_DONE) return Fail("Cannot write");
  return {};
}

// Gives -1 when the rows cannot be counted, so that a failure is not taken for an empty history.
int64_t CallHistory::Count() {
  if (!db_) return -1;
  Statement st(db_, "SELECT count(*) FROM calls");
  if (!st.ok() || sqlite3_step(st.s) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st.s, 0);
}

bool CallHistory::LogImported() {
  if (!db_) return false;
  Statement done(db_, kLogImportedQuery);
  return done.ok() && sqlite3_step(done.s) == SQLITE_ROW;
}

HistoryResult CallHistory::ImportCallLogOnce(std::string_view logText, std::time_t now,
                                             std::size_t* imported) {
  if (imported) *imported = 0;
  if (!db_) return Fail("Cannot write");
  {
    Statement done(db_, kLogImportedQuery);
    if (!done.ok()) return Fail("Cannot read");
    if (sqlite3_step(done.s) == SQLITE_ROW) return {};
  }
  if (Exec(db_, "BEGIN IMMEDIATE") != SQLITE_OK) return Fail("Cannot write");
  std::size_t count = 0;
  bool ok = true;
  // Only a history that holds nothing takes the log: calls it already has
  // are in the log too.
  {
    Statement any(db_, "SELECT 1 FROM calls LIMIT 1");
    ok = any.ok();
    if (ok && sqlite3_step(any.s) == SQLITE_ROW) logText = {};
  }
  while (ok && !logText.empty()) {
    const std::size_t lf = logText.find('\n');
    std::string_view line = logText.substr(0, lf);
    logText.remove_prefix(lf == std::string_view::npos ? logText.size() : lf + 1);
    // The log keeps single bytes; the history keeps text.
    const std::string text = Latin1ToUtf8(TrimLineEnd(line));
    CallRecord call;
    if (!CallOfLogLine(text, now, call)) continue;
    ok = Insert(call, true, nullptr).ok;
    ++count;
  }
  if (ok)
    ok = Exec(db_, "INSERT OR REPLACE INTO facts (key, value) VALUES ('log imported', '1')") == SQLITE_OK;
  if (ok) ok = Exec(db_, "COMMIT") == SQLITE_OK;
  if (!ok) {
    HistoryResult r = Fail("Cannot import the call log into");
    Exec(db_, "ROLLBACK");
    return r;
  }
  if (imported) *imported = count;
  return {};
}

namespace {

// A row of kColumns as the record it was made from.
CallRecord RowRecord(sqlite3_stmt* s) {
  CallRecord c;
  c.serial = 0;
  const std::string at = ColumnText(s, 1);
  std::tm t{};
  t.tm_isdst = -1;
  if (strptime(at.c_str(), "%Y-%m-%dT%H:%M:%S", &t)) {
    // The stored offset says which of a doubled hour it was.
    const std::time_t local = timegm(&t);
    int sign = at.size() >= 25 && at[19] == '-' ? -1 : 1;
    const int offset =
        at.size() >= 25
            ? sign * (std::atoi(at.substr(20, 2).c_str()) * 3600 + std::atoi(at.substr(23, 2).c_str()) * 60)
            : 0;
    c.takenAt = local - offset;
  }
  c.date = ColumnText(s, 2);
  c.time = ColumnText(s, 3);
  c.shownDate = c.date;
  c.shownTime = c.time;
  c.number = ColumnText(s, 4);
  c.shownNumber = ColumnText(s, 5);
  c.name = ColumnText(s, 6);
  c.shownName = ColumnText(s, 7);
  c.numberMark = MarkOf(ColumnText(s, 8));
  c.nameMark = MarkOf(ColumnText(s, 9));
  c.callMark = CallMarkOf(c.number, c.numberMark, c.nameMark);
  c.givenName = ColumnText(s, 10);
  c.port = sqlite3_column_int(s, 11);
  c.action = ActionOf(ColumnText(s, 12));
  c.reportLine = ColumnText(s, 14);
  c.line = ColumnText(s, 15);
  c.statusLine = StatusLineOf(c.reportLine, c.shownName, c.givenName, true, c.action == CallAction::Blocked);
  return c;
}

}  // namespace

CallHistory::Found CallHistory::Find(std::string_view filter, std::size_t limit) {
  Found found;
  if (!db_) {
    found.result = Fail("Cannot read");
    return found;
  }
  const std::string text = Lowered(filter);
  const bool letters = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const std::string digits = letters ? std::string() : NumberDigits(filter);
  const std::string sql = "SELECT " + SelectedColumns(db_) +
                          " FROM calls"
                          " WHERE instr(names, ?1) > 0 OR (?2 <> '' AND instr(digits, ?2) > 0)"
                          " ORDER BY id DESC LIMIT ?3";
  Statement st(db_, sql.c_str());
  if (!st.ok()) {
    found.result = Fail("Cannot read");
    return found;
  }
  Bind(st.s, 1, text);
  Bind(st.s, 2, digits);
  sqlite3_bind_int64(st.s, 3, static_cast<sqlite3_int64>(limit + 1));
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    if (found.calls.size() == limit) {
      found.more = true;
      break;
    }
    found.calls.push_back(RowRecord(st.s));
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) found.result = Fail("Cannot read");
  std::reverse(found.calls.begin(), found.calls.end());
  found.lines.reserve(found.calls.size());
  for (const CallRecord& call : found.calls) found.lines.push_back(call.statusLine);
  return found;
}

std::vector<CallRecord> CallHistory::Recent(std::size_t n) {
  std::vector<CallRecord> calls;
  if (!db_) return calls;
  const std::string sql = "SELECT " + SelectedColumns(db_) + " FROM calls ORDER BY id DESC LIMIT ?1";
  Statement st(db_, sql.c_str());
  if (!st.ok()) return calls;
  sqlite3_bind_int64(st.s, 1, static_cast<sqlite3_int64>(n));
  while (sqlite3_step(st.s) == SQLITE_ROW) calls.push_back(RowRecord(st.s));
  std::reverse(calls.begin(), calls.end());
  return calls;
}

HistoryResult CallHistory::ExportCsv(const std::string& file) {
  if (!db_) return Fail("Cannot read");
  HistoryResult r;
  const std::string sql = "SELECT " + SelectedColumns(db_) + " FROM calls ORDER BY id";
  Statement st(db_, sql.c_str());
  if (!st.ok()) return Fail("Cannot read");
  ExportFile out(file);
  const int fd = out.Open();
  if (fd < 0) {
    r.ok = false;
    r.error = out.error();
    return r;
  }
  std::string text;
  {
    std::string header(kColumns);
    header.erase(std::remove(header.begin(), header.end(), ' '), header.end());
    text = header + "\r\n";
  }
  bool ok = true;
  int rc;
  const int columns = sqlite3_column_count(st.s);
  while (ok && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      if (i > 0) text += ',';
      text += CsvField(ColumnText(st.s, i));
    }
    text += "\r\n";
    if (text.size() > 65536) {
      ok = WriteAll(fd, text);
      text.clear();
    }
  }
  if (ok && rc != SQLITE_DONE) return Fail("Cannot read");
  if (ok) ok = WriteAll(fd, text);
  if (!ok) {
    r.ok = false;
    r.error = "Cannot write " + file + ": " + ErrnoText(errno);
  } else if (!out.Finish()) {
    r.ok = false;
    r.error = out.error();
  }
  return r;
}

HistoryResult CallHistory::Erase() {
  if (!db_) return Fail("Cannot erase");
  // The facts table is left alone, so the import stays marked as done and an erased history is not
  // filled again from the text log.
  if (Exec(db_, "DELETE FROM calls") != SQLITE_OK) return Fail("Cannot erase");
  // The rows' bytes leave the file (and its journal) too.
  if (Exec(db_, "VACUUM") != SQLITE_OK) return Fail("Cannot erase");
  Exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
  return {};
}

// A history that cannot be opened gives an empty list, the same as one without calls.
std::vector<CallRecord> RecentCalls(const std::string& stateDir, std::size_t n) {
  CallHistory h;
  if (!h.OpenToRead(stateDir).ok) return {};
  return h.Recent(n);
}

HistoryResult ExportHistoryCsv(const std::string& stateDir, const std::string& file) {
  CallHistory h;
  HistoryResult opened = h.OpenToRead(stateDir);
  if (!opened.ok) return opened;
  return h.ExportCsv(file);
}

HistoryResult EraseHistory(const std::string& stateDir) {
  struct stat st;
  // With no file there is nothing to erase, and Open would create one. Any other lstat error goes
  // on to Open, which gives the reason.
  if (::lstat(HistoryPath(stateDir).c_str(), &st) != 0 && errno == ENOENT) return {};
  CallHistory h;
  HistoryResult opened = h.Open(stateDir);
  if (!opened.ok) return opened;
  return h.Erase();
}

namespace {

// A failure is shown once and then held back until something succeeds, so a full disk does not add
// a line for every call. The next success arms it again.
void Report(App& app, HistoryLink& link, const HistoryResult& r) {
  if (r.ok) {
    link.failureShown = false;
  } else if (!link.failureShown) {
    link.failureShown = true;
    app.screen.AppendStatus("The call history is not being kept: " + r.error);
  }
  // Looked at after a success as well, because Add returns ok when it started a new file and wrote
  // the call there.
  const std::string aside = link.history.TakeMovedAside();
  if (!aside.empty()) {
    app.screen.AppendStatus("The call history " + link.history.path() + " was damaged; it is kept as " +
                            aside + " and a new one was started.");
  }
}

// The rows kept for page results: a page ends within PageWait of its call,
// so only the last few calls can still get one.
constexpr std::size_t kRowsKept = 16;

}  // namespace

void AttachCallHistory(App& app, HistoryLink& link) {
  HistoryResult opened = link.history.Open(app.stateDir);
  // Once imported, the log is never read again at a start: a log of years
  // would cost its newest 64 MiB read and thrown away at every one.
  if (opened.ok && !link.history.LogImported()) {
    // Read once into memory, so a log of years is taken by its newest part.
    if (std::optional<CallLogTail> log = ReadCallLogTail(app.stateDir, kHistoryImportMaxBytes)) {
      std::size_t imported = 0;
      opened = link.history.ImportCallLogOnce(log->text, app.wallClock ? app.wallClock() : std::time(nullptr),
                                              &imported);
      if (opened.ok && imported > 0) {
        app.screen.AppendStatus(
            "The call history took in " + std::to_string(imported) + " calls of " + kCallLogFileName +
            (log->olderBytes > 0 ? ", its newest; older ones stay in the log only." : "."));
      }
    }
  }
  Report(app, link, opened);

  app.events.onCall.push_back([&app, &link](const CallRecord& call) {
    int64_t row = 0;
    HistoryResult r = link.history.Add(call, &row);
    Report(app, link, r);
    if (!r.ok) return;
    link.rows[call.serial] = row;
    while (link.rows.size() > kRowsKept) link.rows.erase(link.rows.begin());
  });
  app.events.onLogCall.push_back(
      [&app, &link](const CallRecord& call) { Report(app, link, link.history.AddIfNew(call)); });
  app.events.onPage.push_back([&app, &link](const PageRecord& page) {
    auto it = link.rows.find(page.call);
    if (it == link.rows.end()) return;
    Report(app, link, link.history.SetAction(it->second, page.action));
    link.rows.erase(it);
  });
}

}  // namespace tolvane
