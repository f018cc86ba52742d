// The call history against real SQLite files: the schema and its version,
// one row per call, the upgrade of an older file, a full disk and a damaged
// file (the call cycle goes on, the file is moved aside), the import of an
// existing call log, the filter and the CSV export.
#include "history/call_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calllog/call_log.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::ReadFileOrEmpty;
using test::TempDir;
using test::WriteFile;

// 21 March 2026, 14:05 local time.
std::time_t At(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2. Seconds stay
  // 0 from the initializer.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // -1 lets mktime find out from the zone whether summer time holds on that day. A fixed 0 would
  // move summer dates by an hour, and the texts compared below would no longer match.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// The call most tests start from: they copy it and change what they are about. Date and time are
// digits only, month before day and a 24-hour clock (0321, 1405), and takenAt must stay the same
// moment, since the tests compare both. givenName and the marks are left unset.
CallRecord John() {
  CallRecord c;
  c.date = c.shownDate = "0321";
  c.time = c.shownTime = "1405";
  c.takenAt = At(2026, 3, 21, 14, 5);
  c.number = c.shownNumber = "1234567890";
  c.name = c.shownName = "JOHN DOE";
  c.port = 2;
  c.reportLine = c.statusLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  c.action = CallAction::PagePending;
  c.serial = 1;
  return c;
}

// Rows of a query, each as its columns' texts joined by '|'.
std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // After a failed prepare s is null: the loop is skipped, finalizing null does nothing, and the
  // caller gets no rows besides the failed expectation.
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      if (i) row += '|';
      const unsigned char* t = sqlite3_column_text(s, i);
      // An SQL NULL becomes empty text, so the expected rows cannot tell NULL from ''.
      row += t ? reinterpret_cast<const char*>(t) : "";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  return rows;
}

// Names of the damaged files put aside in dir. A -wal or -shm file moved along with its database
// is left out, so the size of the result is the number of databases moved, not of files.
std::vector<std::string> Aside(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("calls.sqlite.damaged-", 0) == 0 && n.find("-wal") == std::string::npos &&
        n.find("-shm") == std::string::npos)
      names.push_back(n);
  }
  return names;
}

TEST(CallHistoryTest, ANewHistoryHasTheSchemaItsVersionAWriteAheadJournalAndMode0600) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  EXPECT_EQ(Rows(h.handle(), "PRAGMA user_version"), std::vector<std::string>{"3"});
  EXPECT_EQ(Rows(h.handle(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  std::vector<std::string> columns;
  for (const std::string& row : Rows(h.handle(), "SELECT name FROM pragma_table_info('calls')"))
    columns.push_back(row);
  // The order counts, as table_info gives the columns in table order. The ones after "line" are
  // those the version 1 table in the upgrade test below does not have, so a new file and an
  // upgraded one can end up with the same layout.
  EXPECT_EQ(columns,
            (std::vector<std::string>{"id", "received_at", "date", "time", "number", "shown_number", "name",
                                      "shown_name", "number_mark", "name_mark", "port", "action", "line",
                                      "given_name", "imported", "digits", "names", "line_label"}));
  struct stat st;
  ASSERT_EQ(::stat((dir / "calls.sqlite").c_str(), &st), 0);
  // The mask leaves only the permission bits; st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The journal, once there, is as private as the file.
  ASSERT_TRUE(h.Add(John()).ok);
  ASSERT_EQ(::stat((dir / "calls.sqlite-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CallHistoryTest, OneRowPerCallWithEveryFieldAndThePageResultLater) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  int64_t first = 0, second = 0;
  CallRecord john = John();
  john.givenName = "Uncle John";
  ASSERT_TRUE(h.Add(john, &first).ok);
  // A withheld number: "P" is what was received, the row of nines is what the report shows. Both
  // must reach the row as they are.
  CallRecord priv = John();
  priv.number = "P";
  priv.shownNumber = "9999999999";
  priv.name = "";
  priv.shownName = "<Private Call>";
  priv.numberMark = CallMark::Private;
  priv.givenName = "";
  priv.action = CallAction::Blocked;
  priv.reportLine = "Call: 03/21  02:05 pm  (999) 999-9999  <Private Call>";
  ASSERT_TRUE(h.Add(priv, &second).ok);
  EXPECT_NE(first, second);
  // The page result comes after the row was written, so it is set by the id that Add gave. The row
  // for first goes from page pending to paged; the blocked one must stay as it is.
  ASSERT_TRUE(h.SetAction(first, CallAction::Paged).ok);
  EXPECT_EQ(h.Count(), 2);
  const std::string iso = IsoLocalTime(john.takenAt);
  // The first 19 characters are the local date and time without the zone's offset, so this holds
  // in whatever zone the test runs. The row check below uses the whole text.
  EXPECT_EQ(iso.substr(0, 19), "2026-03-21T14:05:00");
  // digits is what a search by number uses: 1234567890 for the first call, and empty for the
  // second, because "P" has no digits in it.
  EXPECT_EQ(
      Rows(h.handle(),
           "SELECT received_at, date, time, number, shown_number, name, shown_name, number_mark, name_mark,"
           " given_name, port, action, imported, digits FROM calls ORDER BY id"),
      (std::vector<std::string>{
          iso + "|0321|1405|1234567890|1234567890|JOHN DOE|JOHN DOE|||Uncle John|2|paged|0|1234567890",
          iso + "|0321|1405|P|9999999999||<Private Call>|P|||2|blocked|0|"}));
  // Read back for outputs that replay the newest calls: newest last.
  const std::vector<CallRecord> recent = RecentCalls(dir.path(), 5);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].givenName, "Uncle John");
  EXPECT_EQ(recent[0].action, CallAction::Paged);
  EXPECT_EQ(recent[0].takenAt, john.takenAt);
  // The status line is put together again on reading: the given name takes the place of JOHN DOE,
  // which is what the stored report line has. A blocked call gets " (blocked)" at its end, as the
  // second one shows.
  EXPECT_EQ(recent[0].statusLine, "Call: 03/21  02:05 pm  (123) 456-7890  Uncle John");
  EXPECT_EQ(recent[1].numberMark, CallMark::Private);
  EXPECT_EQ(recent[1].statusLine, "Call: 03/21  02:05 pm  (999) 999-9999  <Private Call> (blocked)");
  // With two rows and room for one, the limit must hold.
  EXPECT_EQ(RecentCalls(dir.path(), 1).size(), 1u);
}

TEST(CallHistoryTest, AnOlderVersionIsUpgradedInPlaceAndKeepsItsRows) {
  TempDir dir;
  {
    // The old file is made with plain SQLite calls, not with CallHistory, which would write the
    // current schema. It is closed again before the history opens it, so no second connection is
    // in the way of the upgrade.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "calls.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE calls (id INTEGER PRIMARY KEY, received_at TEXT NOT NULL, date TEXT NOT "
                     "NULL, time TEXT NOT NULL, number TEXT NOT NULL, shown_number TEXT NOT NULL, name TEXT "
                     "NOT NULL, shown_name TEXT NOT NULL, number_mark TEXT NOT NULL, name_mark TEXT NOT "
                     "NULL, port INTEGER NOT NULL, action TEXT NOT NULL, line TEXT NOT NULL);"
                     "INSERT INTO calls VALUES (7, '2025-01-02T03:04:00+00:00', '0102', '0304', "
                     "'15551234567', '15551234567', 'OLD ONE', 'OLD ONE', '', '', 2, 'paged', 'Call: 01/02  "
                     "03:04 am  1 (555) 123-4567  OLD ONE');"
                     "PRAGMA user_version=1;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  EXPECT_EQ(Rows(h.handle(), "PRAGMA user_version"), std::vector<std::string>{"3"});
  // The row keeps its id 7. Of the new columns, given_name is empty and imported is 0, but digits
  // is filled in from the number: an upgrade that only added the column would leave old calls out
  // of searches by number.
  EXPECT_EQ(Rows(h.handle(), "SELECT id, name, given_name, imported, digits FROM calls"),
            std::vector<std::string>{"7|OLD ONE||0|15551234567"});
  // The old row is found by its digits, with or without the 1.
  EXPECT_EQ(h.Find("555-1234", 10).lines.size(), 1u);
  ASSERT_TRUE(h.Add(John()).ok);
  EXPECT_EQ(h.Count(), 2);
  // An old version is not damage: nothing may have been moved aside on the way.
  EXPECT_TRUE(Aside(dir.path()).empty());
}

TEST(CallHistoryTest, AFileThatIsNoDatabaseIsMovedAsideAndANewOneStarted) {
  TempDir dir;
  // A file without SQLite's header, which SQLite refuses as no database. Open must still succeed,
  // with an empty history in its place.
  const std::string garbage(4096, 'x');
  ASSERT_TRUE(WriteFile(dir / "calls.sqlite", garbage));
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  // The result is a whole path, as it can be read directly, unlike the bare names from Aside.
  const std::string aside = h.TakeMovedAside();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(ReadFileOrEmpty(aside), garbage) << "the damaged file is kept as it was";
  EXPECT_EQ(Aside(dir.path()).size(), 1u);
  ASSERT_TRUE(h.Add(John()).ok);
  EXPECT_EQ(h.Count(), 1);
}

// Damage found while the program runs: the row still goes into a new file,
// and in the running program the call was shown and logged first.
TEST(CallHistoryTest, DamageFoundAtAWriteMovesTheFileAsideAndTheRowGoesIntoANewOne) {
  TempDir dir;
  test::FakeRig rig;
  rig.app.stateDir = dir.path();
  HistoryLink link;
  AttachCallHistory(rig.app, link);
  ASSERT_TRUE(link.history.IsOpen());
  ASSERT_TRUE(link.history.Add(John()).ok);
  // Closed first, so that the next call has to open the file again and meets what is now on the
  // disk, not pages this connection still holds.
  link.history.Close();
  // Overwritten under the program's feet (a disk error, another program).
  ASSERT_TRUE(WriteFile(dir / "calls.sqlite", std::string(8192, '\x5a')));
  ::unlink((dir / "calls.sqlite-wal").c_str());
  ::unlink((dir / "calls.sqlite-shm").c_str());
  CallRecord second = John();
  second.serial = 2;
  rig.app.events.Call(second);
  // One call is enough to find the damage, move the file and tell the user, all within Call.
  EXPECT_EQ(Aside(dir.path()).size(), 1u);
  ASSERT_EQ(rig.screen.lines.size(), 1u);
  EXPECT_NE(rig.screen.lines[0].find("was damaged; it is kept as " + dir.path() + "/calls.sqlite.damaged-"),
            std::string::npos)
      << rig.screen.lines[0];
  // Only the second call is in the new file. John's row went aside with the old one and is not
  // carried over.
  EXPECT_EQ(link.history.Count(), 1);
}

// A full disk, made real by SQLite's own size limit on the file: every call
// is still handed on to the other listeners, the failure is said once, and
// the history takes calls again once there is room.
TEST(CallHistoryTest, AFullDiskIsSaidOnceAndTheCallsGoOnAndRecover) {
  TempDir dir;
  test::FakeRig rig;
  rig.app.stateDir = dir.path();
  HistoryLink link;
  AttachCallHistory(rig.app, link);
  int heard = 0;
  // A listener of its own, added after the history is attached. It would miss calls if a failed
  // write kept them from being handed on.
  rig.app.events.onCall.push_back([&heard](const CallRecord&) { ++heard; });
  ASSERT_TRUE(link.history.IsOpen());
  const std::string pages = Rows(link.history.handle(), "PRAGMA page_count").at(0);
  // The limit is set to the size the file has now, so rows fit only into pages already there and
  // the file cannot grow. SQLite keeps this limit per connection and not in the file, so it has to
  // be set on the history's own handle.
  Rows(link.history.handle(), "PRAGMA max_page_count=" + pages);
  CallRecord call = John();
  // Forty more characters in each row use up the remaining room sooner.
  call.reportLine = "Call: 03/21  02:05 pm  (123) 456-7890  " + std::string(40, 'N');
  for (uint32_t i = 1; i <= 200; ++i) {
    call.serial = i;
    rig.app.events.Call(call);
  }
  EXPECT_EQ(heard, 200);
  int said = 0;
  for (const std::string& line : rig.screen.lines) {
    if (line.find("The call history is not being kept: Cannot write " + dir.path() + "/calls.sqlite") == 0)
      ++said;
  }
  // Many writes fail, but one line is said for the whole run of failures.
  EXPECT_EQ(said, 1);
  const int64_t kept = link.history.Count();
  // Shows that the limit was really met; if all 200 rows had fitted, the checks above would prove
  // nothing.
  EXPECT_LT(kept, 200);
  // Room again, on the same handle. Had the history been closed and opened anew after a failure,
  // the limit would have been lost and the rows would have fitted earlier.
  Rows(link.history.handle(), "PRAGMA max_page_count=1000000");
  call.serial = 201;
  rig.app.events.Call(call);
  // Exactly one more: the calls refused while the disk was full are not kept back and written
  // later.
  EXPECT_EQ(link.history.Count(), kept + 1);
}

TEST(CallHistoryTest, AHistoryThatCannotBeMadeIsSaidOnceAndOpenedLaterWhenItCan) {
  TempDir dir;
  test::FakeRig rig;
  // A file where the directory should be.
  ASSERT_TRUE(WriteFile(dir / "state", "x"));
  // The state directory is a path inside the temporary one, so that the test can clear the way
  // later by removing a single file.
  rig.app.stateDir = dir / "state";
  HistoryLink link;
  AttachCallHistory(rig.app, link);
  EXPECT_FALSE(link.history.IsOpen());
  for (uint32_t i = 1; i <= 3; ++i) {
    CallRecord c = John();
    c.serial = i;
    rig.app.events.Call(c);
  }
  // Attaching fails once and then each of the three calls fails, yet there is one line on the
  // screen.
  ASSERT_EQ(rig.screen.lines.size(), 1u);
  EXPECT_EQ(rig.screen.lines[0].find("The call history is not being kept: Cannot write " + dir.path() +
                                     "/state/calls.sqlite"),
            0u)
      << rig.screen.lines[0];
  ::unlink((dir / "state").c_str());
  // The obstacle is gone, and no one opens the history by hand: the next call does it. The count
  // of 1 below means that the first three calls are not made up for.
  CallRecord c = John();
  c.serial = 4;
  rig.app.events.Call(c);
  EXPECT_EQ(link.history.Count(), 1);
}

TEST(CallHistoryTest, NoStateDirectoryIsNoPlaceAtAll) {
  CallHistory h;
  EXPECT_FALSE(h.Open("").ok);
  // Add after a failed Open gives a failure as its result, so callers need not ask IsOpen first.
  EXPECT_FALSE(h.Add(John()).ok);
  EXPECT_FALSE(h.OpenToRead("").ok);
  // RecentCalls has no way to return an error here: no history reads as no calls.
  EXPECT_TRUE(RecentCalls("", 5).empty());
}

TEST(CallHistoryTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  TempDir dir;
  // The target is no database. If the link were followed, this text would be taken for a damaged
  // history; instead Open must fail, name the link as the reason and leave the target alone.
  ASSERT_TRUE(WriteFile(dir / "elsewhere", "keep me"));
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "calls.sqlite").c_str()), 0);
  CallHistory h;
  const HistoryResult r = h.Open(dir.path());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("symbolic link"), std::string::npos) << r.error;
  EXPECT_EQ(ReadFileOrEmpty(dir / "elsewhere"), "keep me");
}

TEST(CallHistoryTest, ALockedFileFailsTheWriteWithoutWaitingLong) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "calls.sqlite").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, without writing anything. SQLite allows one writer at
  // a time, also with a write-ahead log, so Add cannot get in until the ROLLBACK.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const HistoryResult r = h.Add(John());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("locked"), std::string::npos) << r.error;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // A lock is a passing failure: the same object writes again as soon as the other connection lets
  // go, without being opened anew.
  EXPECT_TRUE(h.Add(John()).ok);
}

TEST(CallHistoryTest, TheCallLogIsImportedOnceWithTheMostRecentYearNotInTheFuture) {
  TempDir dir;
  // Six lines, of which one is no call, so five are imported. The log gives no year, so each line
  // needs one worked out from the present time.
  const std::string log =
      "Call: 12/31  11:59 pm  (123) 456-7890  NEW YEAR\r\n"
      "Call: 03/21  12:05 am  (999) 999-9999  <Private Call>\r\n"
      "Call: 03/21  12:30 pm  (000) 000-0000  <Unavailable>\r\n"
      "Call: 03/22  02:05 pm  5551234  \r\n"
      "not a call line\r\n"
      "Call: 02/29  09:00 am  1 (800) 555-1234  LEAP\r\n";
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  std::size_t imported = 0;
  // Now: 22 March 2026, 10:00: 22 March at 2:05 pm has not come yet this year.
  const std::time_t now = At(2026, 3, 22, 10, 0);
  EXPECT_FALSE(h.LogImported());
  ASSERT_TRUE(h.ImportCallLogOnce(log, now, &imported).ok);
  EXPECT_EQ(imported, 5u);
  // A start reads the log only while this is false.
  EXPECT_TRUE(h.LogImported());
  // Each call gets the latest year that makes it a real date not after now. 12/31 and 03/22 at
  // 2:05 pm are still to come in 2026, so they are of 2025; 02/29 exists in neither 2026 nor 2025,
  // so it is of 2024. 12:05 am becomes 0005 and 12:30 pm stays 1230. The marks P and O come from
  // the shown names. The ids follow the order of the log, not of time.
  EXPECT_EQ(Rows(h.handle(),
                 "SELECT substr(received_at, 1, 19), date, time, number, shown_name, number_mark, imported"
                 " FROM calls ORDER BY id"),
            (std::vector<std::string>{"2025-12-31T23:59:00|1231|2359|1234567890|NEW YEAR||1",
                                      "2026-03-21T00:05:00|0321|0005|9999999999|<Private Call>|P|1",
                                      "2026-03-21T12:30:00|0321|1230|0000000000|<Unavailable>|O|1",
                                      "2025-03-22T14:05:00|0322|1405|5551234|||1",
                                      "2024-02-29T09:00:00|0229|0900|18005551234|LEAP||1"}));
  // Once: a second start (or an erased history) takes nothing in again.
  ASSERT_TRUE(h.ImportCallLogOnce(log, now, &imported).ok);
  // Nothing to do is a success with a count of 0, not an error.
  EXPECT_EQ(imported, 0u);
  // Erasing removes the calls but not the note that the log was taken in. Without that note the
  // next start would bring the erased calls back from the log.
  ASSERT_TRUE(h.Erase().ok);
  EXPECT_TRUE(h.LogImported());
  ASSERT_TRUE(h.ImportCallLogOnce(log, now, &imported).ok);
  EXPECT_EQ(imported, 0u);
  EXPECT_EQ(h.Count(), 0);
}

TEST(CallHistoryTest, AHistoryThatAlreadyHasCallsImportsNothing) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  ASSERT_TRUE(h.Add(John()).ok);
  // Starts at 9, so that the 0 below must have been written by the import and is not left over.
  std::size_t imported = 9;
  // The log holds the very call that is already a row; importing it would list the call twice.
  ASSERT_TRUE(h.ImportCallLogOnce("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE\r\n", std::time(nullptr),
                                  &imported)
                  .ok);
  EXPECT_EQ(imported, 0u);
  EXPECT_EQ(h.Count(), 1);
}

TEST(CallHistoryTest, TheFilterMatchesNamesAndDigitsNewestLast) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  const struct {
    const char* number;
    const char* name;
    const char* given;
  } calls[] = {{"1234567890", "JOHN DOE", ""},
               {"5551234567", "MARY ROE", "Aunt Mary"},
               {"18005550000", "100% SALES", ""},
               {"1234567890", "JOHN DOE", "Uncle"}};
  // shownNumber stays John's 1234567890 in all the rows, so "234-5678" finds two calls only
  // because the search goes by number; by the shown number it would find four.
  for (const auto& c : calls) {
    CallRecord r = John();
    r.number = c.number;
    r.name = r.shownName = c.name;
    r.givenName = c.given;
    r.reportLine = std::string("Call: 03/21  02:05 pm  ") + c.number + "  " + c.name;
    ASSERT_TRUE(h.Add(r).ok);
  }
  const struct {
    const char* filter;
    std::size_t found;
  } cases[] = {{"john", 2},    {"aunt", 1}, {"234-5678", 2}, {"(800) 555", 1}, {"555", 2}, {"100%", 1},
               {"% SALES", 1}, {"J_HN", 0}, {"", 4},         {"nobody", 0},    {"M4", 0}};
  // Case does not matter, and a number is compared by its digits: "(800) 555" is looked for as
  // 800555, inside 18005550000. % and _ stand for themselves, not for SQL's wildcards, so "J_HN"
  // finds no JOHN. "M4" finds nothing although three of the numbers have a 4: its letter keeps it
  // from being searched as digits.
  for (const auto& c : cases) EXPECT_EQ(h.Find(c.filter, 100).lines.size(), c.found) << c.filter;
  // Two calls match but one is asked for. The newer one is returned, with its given name in the
  // line, and more says that an older match was left out.
  const CallHistory::Found two = h.Find("john", 1);
  ASSERT_EQ(two.lines.size(), 1u);
  EXPECT_TRUE(two.more);
  EXPECT_EQ(two.lines[0], "Call: 03/21  02:05 pm  1234567890  Uncle");
}

TEST(CallHistoryTest, TheExportIsCsvWithQuotesCommasAndUtf8) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  CallRecord r = John();
  // A comma and quotes in one name: the cell must be put in quotes and each quote inside it
  // doubled.
  r.name = r.shownName = "DOE, JOHN \"JD\"";
  r.givenName = "Jos\xc3\xa9";  // UTF-8 from the profile stays as it is
  r.reportLine = "Call: 03/21  02:05 pm  (123) 456-7890  DOE, JOHN \"JD\"";
  ASSERT_TRUE(h.Add(r).ok);
  CallRecord latin = John();
  latin.name = latin.shownName = "M\xfcLLER";  // a single byte from the modem is Latin-1
  latin.reportLine = "x";
  ASSERT_TRUE(h.Add(latin).ok);
  // The export gets the directory, not h, and reads the file while h still has it open.
  ASSERT_TRUE(ExportHistoryCsv(dir.path(), dir / "out.csv").ok);
  const std::string csv = ReadFileOrEmpty(dir / "out.csv");
  const std::string iso = IsoLocalTime(r.takenAt);
  // The columns digits and names are not exported. Lines end in CR LF, and as line_label is empty
  // here, each row ends in a comma. Latin-1 \xfc comes out as the two bytes \xc3\xbc, while the
  // \xc3\xa9 that was already UTF-8 is not encoded twice.
  EXPECT_EQ(
      csv,
      "id,received_at,date,time,number,shown_number,name,shown_name,number_mark,name_mark,given_name,port,"
      "action,imported,line,line_label\r\n"
      "1," +
          iso +
          ",0321,1405,1234567890,1234567890,\"DOE, JOHN \"\"JD\"\"\",\"DOE, JOHN "
          "\"\"JD\"\"\",,,Jos\xc3\xa9,2,"
          "page pending,0,\"Call: 03/21  02:05 pm  (123) 456-7890  DOE, JOHN \"\"JD\"\"\",\r\n"
          "2," +
          iso + ",0321,1405,1234567890,1234567890,M\xc3\xbcLLER,M\xc3\xbcLLER,,,,2,page pending,0,x,\r\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No history: a failure, and no file.
  TempDir empty;
  EXPECT_FALSE(ExportHistoryCsv(empty.path(), empty / "out.csv").ok);
  // ReadFile tells a missing file from an empty one, which ReadFileOrEmpty cannot.
  EXPECT_FALSE(test::ReadFile(empty / "out.csv").has_value());
}

// Names a spreadsheet would run as formulas go out as text: a ' before
// them, the cell quoted (OWASP's rule); anything else as it was.
TEST(CallHistoryTest, TheExportWritesFormulaCellsAsText) {
  // Only the first character decides: "A=B" and "JOHN-DOE" have such a character further on and
  // stay bare.
  const struct {
    const char* name;
    const char* cell;
  } cases[] = {{"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
               {"+1 555", "\"'+1 555\""},
               {"-2+3", "\"'-2+3\""},
               {"@SUM(A1)", "\"'@SUM(A1)\""},
               {"\tTAB", "\"'\tTAB\""},
               {"\rCR", "\"'\rCR\""},
               {"A=B", "A=B"},
               {"JOHN-DOE", "JOHN-DOE"}};
  for (const auto& c : cases) {
    // A new directory for each case, so the export holds a single row and an earlier name cannot
    // match.
    TempDir dir;
    CallHistory h;
    ASSERT_TRUE(h.Open(dir.path()).ok);
    CallRecord r = John();
    r.name = r.shownName = c.name;
    r.reportLine = "x";
    ASSERT_TRUE(h.Add(r).ok);
    ASSERT_TRUE(ExportHistoryCsv(dir.path(), dir / "out.csv").ok);
    const std::string cell = std::string(",") + c.cell + ",";
    // name and shown_name are neighbours in the export and the next three cells are empty, so the
    // cell is looked for twice in a row with the commas behind it. This checks both columns at
    // once.
    EXPECT_NE(ReadFileOrEmpty(dir / "out.csv").find(cell + c.cell + ",,,"), std::string::npos)
        << c.name << "\n"
        << ReadFileOrEmpty(dir / "out.csv");
  }
}

// The export writes only a file it made itself: another user's planted
// OUT.part (or a link from it to a file of yours) is never written to or
// renamed into place, and the result is private.
TEST(CallHistoryTest, TheExportNeverWritesIntoAFileItDidNotMake) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  ASSERT_TRUE(h.Add(John()).ok);
  ASSERT_TRUE(WriteFile(dir / "mine.txt", "mine\n"));
  // A hard link makes out.csv.part a second name of mine.txt: opening it to write, or just cutting
  // it to length 0, would change mine.txt.
  ASSERT_EQ(::link((dir / "mine.txt").c_str(), (dir / "out.csv.part").c_str()), 0);
  ASSERT_TRUE(WriteFile(dir / "planted", "planted\n"));
  ::chmod((dir / "planted").c_str(), 0666);
  // The second target has a symbolic link in the way, to a file that anyone may write.
  ASSERT_EQ(::symlink("planted", (dir / "out2.csv.part").c_str()), 0);
  struct stat mine;
  ASSERT_EQ(::stat((dir / "mine.txt").c_str(), &mine), 0);
  for (const char* target : {"out.csv", "out2.csv"}) {
    ASSERT_TRUE(ExportHistoryCsv(dir.path(), dir / target).ok) << target;
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and take it for the regular file
    // behind it.
    ASSERT_EQ(::lstat((dir / target).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Another inode than mine.txt, and below a link count of 1: the export is a file of its own,
    // with no other name through which it could be changed.
    EXPECT_NE(st.st_ino, mine.st_ino) << target;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << target;
    EXPECT_EQ(st.st_nlink, 1u) << target;
    EXPECT_EQ(ReadFileOrEmpty(dir / target).rfind("id,received_at,", 0), 0u) << target;
  }
  EXPECT_EQ(ReadFileOrEmpty(dir / "mine.txt"), "mine\n");
  EXPECT_EQ(ReadFileOrEmpty(dir / "planted"), "planted\n");
}

// A target that is there and no regular file (a FIFO, a link, a folder) is
// refused and left as it was; nothing of the export stays behind.
TEST(CallHistoryTest, TheExportRefusesATargetThatIsNoRegularFile) {
  TempDir dir;
  CallHistory h;
  ASSERT_TRUE(h.Open(dir.path()).ok);
  ASSERT_TRUE(h.Add(John()).ok);
  // The targets get a directory apart from the history's, so that its entries can be counted at
  // the end.
  TempDir out;
  ASSERT_TRUE(WriteFile(out / "file", "kept\n"));
  // Opening a FIFO to write normally waits for a reader, and this one has none, so the export must
  // look at the target before it opens it.
  ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("file", (out / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((out / "folder").c_str(), 0700), 0);
  for (const char* target : {"fifo", "link", "folder"}) {
    struct stat before;
    ASSERT_EQ(::lstat((out / target).c_str(), &before), 0);
    const HistoryResult r = ExportHistoryCsv(dir.path(), out / target);
    EXPECT_FALSE(r.ok) << target;
    EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
    struct stat after;
    ASSERT_EQ(::lstat((out / target).c_str(), &after), 0);
    // The same type, mode and inode as before. Renaming a finished export over the link or the
    // FIFO would have put another inode there.
    EXPECT_EQ(after.st_mode, before.st_mode) << target;
    EXPECT_EQ(after.st_ino, before.st_ino) << target;
  }
  EXPECT_EQ(ReadFileOrEmpty(out / "file"), "kept\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out.path())) ++entries;
  // The four are file, fifo, link and folder; directory_iterator leaves out "." and "..".
  EXPECT_EQ(entries, 4u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace tolvane
