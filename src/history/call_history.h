// The call history: every taken call as one row of calls.sqlite in the state
// directory, beside VARAZOD.TXT and never instead of it. SQLite (libsqlite3)
// with a write-ahead journal; one transaction per call; the schema's version
// is its user_version and an older file is upgraded in place.
//
// The history is never the only copy of a call: every failure comes back as
// a value (the file cannot be made, the disk is full, the file is locked),
// the call cycle goes on, and the status pane says once what failed. A file
// that is not a database, or a damaged one, is moved aside under a name with
// the time in it (never deleted) and a new history is started.
//
// The file is made 0600 (it holds who called) and is never opened through a
// symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/call_events.h"
#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane {

struct App;

constexpr const char* kHistoryFileName = "calls.sqlite";
constexpr int kHistorySchemaVersion = 3;
// A write that finds the file locked by another program waits at most this
// long: the call cycle must not stand still behind it.
constexpr int kHistoryBusyWaitMs = 50;
// The call log imported at the first start is at most its newest this many
// bytes (some 800,000 calls): the import reads it into memory at once.
constexpr std::size_t kHistoryImportMaxBytes = 64u << 20;

// What failed, with the file's name.
using HistoryResult = Result;

std::string HistoryPath(const std::string& stateDir);

class CallHistory {
 public:
  CallHistory() = default;
  ~CallHistory();
  CallHistory(const CallHistory&) = delete;
  CallHistory& operator=(const CallHistory&) = delete;

  // Opens calls.sqlite in stateDir for writing, making it (and the
  // directory) when missing, and brings its schema to kHistorySchemaVersion.
  // A damaged file is moved aside first (movedAside() says where).
  HistoryResult Open(const std::string& stateDir);
  // Opens an existing history to read only: no file is made or moved.
  HistoryResult OpenToRead(const std::string& stateDir);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }
  // Where the last Open or Add moved a damaged file; empty when none. Taken
  // once: reading it clears it.
  std::string TakeMovedAside();

  // One row for call, in one transaction; its id in rowId. A file found
  // damaged is moved aside, a new one started and the row written there.
  HistoryResult Add(const CallRecord& call, int64_t* rowId = nullptr);
  // What became of the call of row rowId.
  HistoryResult SetAction(int64_t rowId, CallAction action);
  // Adds call unless the history has it already (a call of an NCID server's
  // log that this program took live, or had from an earlier connection):
  // the same date, time, number, name, port and line, in the same year.
  HistoryResult AddIfNew(const CallRecord& call, bool* added = nullptr);
  // The rows, or -1 when the history cannot be read.
  int64_t Count();

  // Imports the lines of a call log (its whole text) when the history has
  // never imported one: each call line becomes a row marked imported, its
  // year the most recent one in which its date and time are not after now.
  // Returns the rows imported.
  HistoryResult ImportCallLogOnce(std::string_view logText, std::time_t now, std::size_t* imported = nullptr);
  // A call log has been imported (or the history was erased since): the log
  // need not be read for ImportCallLogOnce. False when it cannot be told.
  bool LogImported();

  // The newest calls that match filter (text is found in the service's or
  // the user's name, letter case ignored; a filter without letters also
  // finds the number's digits among its digits), at most limit of them, oldest
  // first, as the status pane shows them. more: older matches were left out.
  struct Found {
    std::vector<CallRecord> calls;
    std::vector<std::string> lines;  // the calls' status lines
    bool more = false;
    HistoryResult result;
  };
  Found Find(std::string_view filter, std::size_t limit);

  // The newest n calls, oldest first.
  std::vector<CallRecord> Recent(std::size_t n);

  // Every row as CSV (RFC 4180: a header line, CR LF line ends, fields with
  // a comma, a quote or a line end in quotes, quotes doubled), UTF-8, into
  // file (made 0600, replaced when there).
  HistoryResult ExportCsv(const std::string& file);

  // Every row deleted and the file compacted, so the calls are gone from the
  // disk too; a log already imported is not imported again.
  HistoryResult Erase();

  sqlite3* handle() const { return db_; }

 private:
  HistoryResult OpenFile(bool allowMoveAside);
  HistoryResult Fail(const char* what);
  HistoryResult Insert(const CallRecord& call, bool imported, int64_t* rowId);
  HistoryResult MoveAsideAndStartAgain();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::string stateDir_;
  std::string path_;
  std::string movedAside_;
};

// The newest n calls of the history in stateDir, newest last; empty when it
// cannot be read. For outputs that replay recent calls (an NCID-style
// server's log on connect).
std::vector<CallRecord> RecentCalls(const std::string& stateDir, std::size_t n);

// Writes the history in stateDir to file as CSV; for `tolvane --export-csv`.
HistoryResult ExportHistoryCsv(const std::string& stateDir, const std::string& file);

// Erases every call of the history in stateDir (a missing history is no
// failure); the Call Log's Erase.
HistoryResult EraseHistory(const std::string& stateDir);

// The history as the running program keeps it: opened at start, written by
// the call events, reporting to the status pane.
struct HistoryLink {
  CallHistory history;
  // Rows of the calls whose page may still come, by CallRecord::serial.
  std::map<uint32_t, int64_t> rows;
  // A failure has been said in the status pane, and not since mended.
  bool failureShown = false;
};

// Opens the history of app.stateDir, imports the call log once, and hangs
// the history on app.events (calls, page results, and the calls of NCID
// servers' logs that it has not got yet). Failures go to the
// status pane, once until the history works again; nothing is ever asked
// of the user. link must outlive app's events.
void AttachCallHistory(App& app, HistoryLink& link);

}  // namespace tolvane
