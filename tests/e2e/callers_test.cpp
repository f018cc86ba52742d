// Names, blocks and the call history through the built program, headless,
// against the simulated modems: a named number goes into the history with
// its name while the log keeps the service's; a blocked number is answered
// ('ATA') and hung up ('ATH0') on the Caller ID modem, logged once and never
// paged; during a page on the same modem it is only logged; the Private and
// Unavailable switches; and `tolvane --export-csv` without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/harness.h"

// The tests run the built program as a separate process and judge it by what it leaves behind: the
// text call log, the SQLite history and the bytes the simulated modems received. StartWith must
// come first in a test that takes calls: it starts the simulators, writes the profile that points
// at them, launches the program and returns once it should be listening. A test then injects calls
// with Command and polls for their effects. Positions returned by one WaitReceived are passed to
// the next, so a match also proves the order of the commands. The export test skips StartWith and
// spawns the binary itself.
extern char** environ;

namespace tolvane::e2e {
namespace {

constexpr int kStartTimeoutMs = 20000;

// Rows of a query on the program's history, columns joined by '|'.
std::vector<std::string> HistoryRows(const std::string& home, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  const std::string path = StateDirIn(home) + "/calls.sqlite";
  // Read-only, so polling before the program has made its history does not create an empty file.
  // The caller then gets no rows, the same as for an empty table.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) row += '|';
        // SQL NULL comes back as a null pointer and becomes an empty column, so NULL and '' look
        // alike in a row: 'a', NULL, 2 gives "a||2".
        const unsigned char* t = sqlite3_column_text(s, i);
        row += t ? reinterpret_cast<const char*>(t) : "";
      }
      rows.push_back(row);
    }
  }
  // The statement has to go before the connection, since sqlite3_close refuses while one is open.
  // A statement that failed to prepare is null here, which finalize accepts.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// The search resumes one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class CallersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = MakeTempDir("tolvane-callers");
    ASSERT_FALSE(home.empty());
  }
  void TearDown() override {
    // The program ends before the simulators do, so its ports do not vanish under it while it
    // runs.
    program.Kill();
    callerId.Stop();
    paging.Stop();
    if (HasFailure()) {
      std::cerr << "--- program output:\n"
                << program.Output() << "\n--- Caller ID modem received:\n"
                << callerId.Received() << "\n--- paging modem received:\n"
                << paging.Received() << "\n";
    }
    RemoveTree(home);
  }

  // The profile's text after its [Tolvane] and [Ports] sections.
  void StartWith(const KeyValues& settings, const std::string& sections, bool withPagingModem = false) {
    simStartMs = NowMs();
    // The simulator's clock is fixed at 03/21 14:05, which is why the expected log lines read
    // "03/21  02:05 pm" on whatever day the tests run.
    ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"}));
    KeyValues ports = {{"COM2", callerId.slave()}};
    if (withPagingModem) {
      ASSERT_TRUE(paging.Start(home));
      ports.emplace_back("COM3", paging.slave());
    }
    ASSERT_TRUE(WriteProfile(home, settings, ports));
    const std::string ini = ProfileDirIn(home) + "/TOLVANE.INI";
    // WriteProfile produces only the settings and ports, so the extra sections are appended to its
    // file. This must be done before the program starts.
    ASSERT_TRUE(WriteFile(ini, ReadFile(ini).value_or("") + sections));
    ASSERT_TRUE(program.Start(home));
    auto atz = callerId.WaitReceived("ATZ\r", kStartTimeoutMs);
    ASSERT_TRUE(atz) << "no reset reached the modem";
    auto setup = callerId.WaitReceived("AT#CID=1\r", 15000, *atz);
    ASSERT_TRUE(setup) << "no set-up command reached the modem";
    // The program listens 2 s after the set-up command (simulator's clock).
    const long long listening = simStartMs + *callerId.TimeOf("AT#CID=1\r", *atz) + 2000 + 1500;
    // For a set-up command at 4000 ms on the simulator's clock, the wait ends 7500 ms after
    // simStartMs: 2000 for the program and 1500 of slack.
    WaitFor([&] { return NowMs() >= listening; }, 10000);
    // Later searches start here, so nothing sent during set-up can pass for a reaction to a call.
    afterSetUp = callerId.Log().size();
  }
  // Looks for the text anywhere in the log, so a line that is already there satisfies it at once.
  // Tests with two calls therefore wait for different text each time.
  bool Logged(const std::string& line, int timeoutMs = 10000) {
    return WaitFor([&] { return ReadCallLogIn(home).find(line) != std::string::npos; }, timeoutMs);
  }

  std::string home;
  ModemSim callerId;
  ModemSim paging;
  Program program;
  // Read just before the simulator starts; added to a TimeOf value, it turns that into NowMs time.
  long long simStartMs = 0;
  size_t afterSetUp = 0;
};

TEST_F(CallersTest, ANamedNumberKeepsItsNameInTheHistoryAndTheServicesNameInTheLog) {
  StartWith({{"Paging", "0"}}, "\r\n[Names]\r\n(123) 456-7890=Uncle John\r\n");
  ASSERT_TRUE(callerId.Command("call 11234567890 JOHN DOE"));
  ASSERT_TRUE(Logged("Call: 03/21  02:05 pm  1 (123) 456-7890  JOHN DOE\r\n"));
  std::vector<std::string> rows;
  // The history is polled separately because the row may arrive after the log line.
  ASSERT_TRUE(WaitFor(
      [&] {
        rows = HistoryRows(home, "SELECT number, name, given_name, action, port FROM calls");
        return !rows.empty();
      },
      5000));
  // The [Names] entry has ten digits and punctuation, yet it matches the eleven-digit number with
  // its leading 1. The history keeps both names side by side.
  EXPECT_EQ(rows, std::vector<std::string>{"11234567890|JOHN DOE|Uncle John|shown|2"});
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

TEST_F(CallersTest, ABlockedNumberIsAnsweredAndHungUpLoggedOnceAndNeverPaged) {
  StartWith({{"Paging", "1"}, {"PagePort", "3"}, {"PageWait", "1"}, {"PageCharWait", "50"}},
            "\r\n[Block]\r\n1234567890\r\n", true);
  ASSERT_TRUE(callerId.Command("call 1234567890 ROBO CALLER"));
  const std::string line = "Call: 03/21  02:05 pm  (123) 456-7890  ROBO CALLER\r\n";
  ASSERT_TRUE(Logged(line));
  auto ata = callerId.WaitReceived("ATA\r", 5000, afterSetUp);
  ASSERT_TRUE(ata) << "the blocked call was not answered";
  auto ath = callerId.WaitReceived("ATH0\r", 8000, *ata);
  ASSERT_TRUE(ath) << "the blocked call was not hung up";
  // Both times come from the simulator's clock, so delays in this test's own polling do not
  // distort the measured hold.
  const long long held = *callerId.TimeOf("ATH0\r", *ata) - *callerId.TimeOf("ATA\r", afterSetUp);
  EXPECT_GE(held, 1200) << "BlockHoldMs is 1500 by default";
  EXPECT_LE(held, 4500);
  // The Caller ID set-up again, without a reset.
  EXPECT_TRUE(callerId.WaitReceived("AT#CID=1\r", 8000, *ath));
  // A page would have gone out a second after the call.
  WaitFor([] { return false; }, 3000);
  EXPECT_EQ(paging.Received().find("ATDT"), std::string::npos);
  EXPECT_EQ(Count(ReadCallLogIn(home), "Call: "), 1);
  // The search for a reset starts at the answer, because the ATZ from start-up is legitimately
  // earlier in the stream.
  EXPECT_EQ(callerId.Received().find("ATZ\r", callerId.Received().find("ATA\r")), std::string::npos);
  EXPECT_EQ(HistoryRows(home, "SELECT action FROM calls"), std::vector<std::string>{"blocked"});
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

TEST_F(CallersTest, ABlockedCallDuringAPageOnTheSameModemIsOnlyLogged) {
  // One modem for both: the dial is paced for (characters + 1) x 400 ms,
  // some 12 s, and the blocked call comes in the middle of it.
  StartWith(
      {{"Paging", "1"}, {"PagePort", "0"}, {"PageWait", "1"}, {"PageCharWait", "400"}, {"SendTime", "0"}},
      "\r\n[Block]\r\n1234567890\r\n");
  ASSERT_TRUE(callerId.Command("call 5550001111 FRIEND"));
  ASSERT_TRUE(Logged("(555) 000-1111  FRIEND\r\n"));
  // Waiting for the dial to begin ensures the second call lands inside the page, not before it.
  auto dial = callerId.WaitReceived("ATDT", 8000, afterSetUp);
  ASSERT_TRUE(dial) << "the page was not dialed";
  ASSERT_TRUE(callerId.Command("call 1234567890 ROBO CALLER"));
  ASSERT_TRUE(Logged("(123) 456-7890  ROBO CALLER\r\n"));
  // Until the page's own hang-up nothing but the dial reached the modem.
  ASSERT_TRUE(callerId.WaitReceived("ATH0\r\n", 20000, *dial));
  const std::string received = callerId.Received();
  EXPECT_EQ(received.find("ATA\r"), std::string::npos) << "the block broke into the page";
  EXPECT_EQ(Count(ReadCallLogIn(home), "Call: "), 2);
  // Ordered by id, the rows show that the blocked call was recorded second and did not alter the
  // first call's action.
  EXPECT_EQ(HistoryRows(home, "SELECT action FROM calls ORDER BY id"),
            (std::vector<std::string>{"paged", "blocked"}));
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

TEST_F(CallersTest, ThePrivateSwitchBlocksPrivateCallsAndUnavailableOnesRingThrough) {
  StartWith({{"Paging", "0"}, {"DeluxeCallerID", "0"}},
            "\r\n[Block]\r\nPrivate=TRUE\r\nUnavailable=FALSE\r\n");
  // The unavailable call has to come first: both checks search from afterSetUp, so an ATA sent for
  // the private call would spoil the check that none was sent.
  ASSERT_TRUE(callerId.Command("unavailable"));
  ASSERT_TRUE(Logged("(000) 000-0000"));
  WaitFor([] { return false; }, 1500);
  // 10 ms is enough, as the pause above gave the program its time and the search covers everything
  // received since set-up.
  EXPECT_FALSE(callerId.WaitReceived("ATA\r", 10, afterSetUp)) << "an unavailable caller was blocked";
  ASSERT_TRUE(callerId.Command("private"));
  ASSERT_TRUE(Logged("(999) 999-9999"));
  auto ata = callerId.WaitReceived("ATA\r", 5000, afterSetUp);
  ASSERT_TRUE(ata) << "the private caller was not blocked";
  EXPECT_TRUE(callerId.WaitReceived("ATH0\r", 8000, *ata));
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
}

// tolvane --export-csv FILE, with no display at all.
TEST_F(CallersTest, ExportCsvWritesTheHistoryWithoutADisplay) {
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string key = entry.substr(0, entry.find('='));
      if (key != "DISPLAY" && key != "WAYLAND_DISPLAY" && key != "QT_QPA_PLATFORM" && key != "XDG_STATE_HOME")
        env.push_back(entry);
    }
    env.push_back("XDG_STATE_HOME=" + home + "/state");
    std::vector<std::string> argvText = {std::string(TOLVANE_BINARY_DIR) + "/tolvane"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (home + "/export.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, (home + "/export.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // In home, where an export to "-" would make a file of that name.
    posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // No history yet: status 1 and why.
  EXPECT_EQ(run({"--export-csv", home + "/out.csv"}), 1);
  EXPECT_NE(ReadFile(home + "/export.err").value_or("").find("calls.sqlite"), std::string::npos);
  EXPECT_EQ(run({"--export-csv"}), 2);

  ::mkdir((home + "/state").c_str(), 0700);
  ::mkdir(StateDirIn(home).c_str(), 0700);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((StateDirIn(home) + "/calls.sqlite").c_str(), &db), SQLITE_OK);
  // A history as the program leaves it (the export only reads; the upgrade
  // of an older file is the running program's).
  ASSERT_EQ(
      sqlite3_exec(db,
                   "CREATE TABLE calls (id INTEGER PRIMARY KEY, received_at TEXT, date TEXT, time TEXT,"
                   " number TEXT, shown_number TEXT, name TEXT, shown_name TEXT, number_mark TEXT,"
                   " name_mark TEXT, port INTEGER, action TEXT, line TEXT, given_name TEXT,"
                   " imported INTEGER, digits TEXT);"
                   "INSERT INTO calls VALUES (1, '2026-03-21T14:05:00+00:00', '0321', '1405', '1234567890',"
                   " '1234567890', 'DOE, JOHN', 'DOE, JOHN', '', '', 2, 'paged', 'Call: x', '', 0,"
                   " '1234567890');"
                   "PRAGMA user_version=2;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(run({"--export-csv", home + "/out.csv"}), 0) << ReadFile(home + "/export.err").value_or("");
  EXPECT_EQ(
      ReadFile(home + "/out.csv").value_or(""),
      "id,received_at,date,time,number,shown_number,name,shown_name,number_mark,name_mark,given_name,port,"
      "action,imported,line,line_label\r\n"
      "1,2026-03-21T14:05:00+00:00,0321,1405,1234567890,1234567890,\"DOE, JOHN\",\"DOE, JOHN\",,,,2,paged,0,"
      "Call: x,\r\n");
  // "-" is standard output.
  EXPECT_EQ(run({"--export-csv", "-"}), 0) << ReadFile(home + "/export.err").value_or("");
  EXPECT_EQ(ReadFile(home + "/export.out").value_or(""), ReadFile(home + "/out.csv").value_or("?"));
  EXPECT_FALSE(ReadFile(home + "/-").has_value()) << "a file named - was written";
}

}  // namespace
}  // namespace tolvane::e2e
