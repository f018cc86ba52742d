// Names for numbers and the block list: reading [Names] and [Block], the
// name shown in place of the service's, and a blocked call answered and hung
// up on the Caller ID modem on the virtual clock: 'ATA', 'ATH0' after the
// hold, the set-up again, never a page, and a reset when the modem does not
// answer.
#include "modem/call_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/poll_sleep.h"
#include "callerid/caller_lists.h"
#include "cycle/call_cycle.h"
#include "modem/modem_control.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::FakeRig;
using test::TempDir;
using test::WriteFile;

// Builds the lists from text in memory. exists is set by hand because no file is read here.
Callers FromText(const std::string& text) {
  Profile p;
  p.exists = true;
  p.ini = IniFile::Parse(text);
  return LoadCallers(p);
}

// Lookups ignore punctuation and a leading country code 1 on either side: the entry (123) 456-7890
// answers to 11234567890, and the entry 15551234567 answers to 5551234567. When two entries have
// the same digits, the first one wins.
TEST(CallerListsTest, NamesAndBlocksAreReadByTheirDigits) {
  const Callers c = FromText(
      "[Tolvane]\r\nPaging=TRUE\r\n"
      "[Names]\r\n(123) 456-7890=Uncle John\r\n1234567890=Second Wins Not\r\n15551234567=Aunt Mary\r\n"
      "5550000000=\r\n"
      "[Block]\r\n1800*\r\n 800-555-1212 \r\n; a comment\r\nPrivate=TRUE\r\nunavailable=false\r\n"
      "BlockHoldMs=900\r\n*\r\n");
  EXPECT_EQ(GivenNameFor(c, "1234567890"), "Uncle John");
  EXPECT_EQ(GivenNameFor(c, "11234567890"), "Uncle John");
  EXPECT_EQ(GivenNameFor(c, "5551234567"), "Aunt Mary");
  EXPECT_EQ(GivenNameFor(c, "5550000000"), "") << "an empty name is no name";
  EXPECT_EQ(GivenNameFor(c, "P"), "");
  EXPECT_TRUE(c.blockPrivate);
  EXPECT_FALSE(c.blockUnavailable);
  EXPECT_EQ(c.blockHoldMs, 900u);
  const struct {
    const char* number;
    bool privateCall, unavailableCall;
    bool blocked;
  } cases[] = {
      {"18005551234", false, false, true},                            // the prefix as written
      {"8005551234", false, false, true},                             // the prefix without the 1 sent
      {"8005551212", false, false, true},                             // a listed number
      {"18005551212", false, false, true},                            // ... with the country code
      {"2125551212", false, false, false}, {"P", true, false, true},  // Private=TRUE
      {"O", false, true, false},                                      // Unavailable=FALSE
      {"", false, false, false},                                      // "*" alone blocks nothing
  };
  for (const auto& k : cases) {
    EXPECT_EQ(IsBlocked(c, k.number, k.privateCall, k.unavailableCall), k.blocked) << k.number;
  }
  // Nothing is blocked until the user lists something.
  const Callers none = FromText("[Tolvane]\r\n");
  EXPECT_FALSE(IsBlocked(none, "1234567890", false, false));
  EXPECT_FALSE(IsBlocked(none, "P", true, false));
  EXPECT_EQ(none.blockHoldMs, kBlockHoldDefaultMs);
  // A hold the 5 s answer wait could not cover is cut to fit.
  EXPECT_EQ(FromText("[Block]\r\nBlockHoldMs=30000\r\n").blockHoldMs, kBlockHoldMaxMs);
}

TEST(CallerListsTest, ANameIsOneLineOfAtMost49Characters) {
  // The 60 letters are cut to 49, so the escape sequence after them falls away with the rest. The
  // second name is short enough to keep its sequence, and there only the escape byte turns into
  // "?" while the printable "[2J" stays.
  const Callers c = FromText("[Names]\r\n1234567890=" + std::string(60, 'A') + "\x1b[2J\r\n");
  EXPECT_EQ(GivenNameFor(c, "1234567890"), std::string(49, 'A'));
  const Callers esc = FromText("[Names]\r\n1234567890=A\x1b[2JB\r\n");
  EXPECT_EQ(GivenNameFor(esc, "1234567890"), "A?[2JB");
}

TEST(CallerListsTest, StatusLinesAndTheNumberOfACallLine) {
  const std::string john = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  EXPECT_EQ(StatusLineOf(john, "JOHN DOE", "Uncle John", true, false),
            "Call: 03/21  02:05 pm  (123) 456-7890  Uncle John");
  EXPECT_EQ(StatusLineOf(john, "JOHN DOE", "", true, true), john + " (blocked)");
  // This line ends without the service's name, which goes with false as the fourth argument: the
  // given name is appended instead of taking the place of JOHN DOE.
  EXPECT_EQ(StatusLineOf("Call: 03/21  02:05 pm  (123) 456-7890  ", "JOHN DOE", "Uncle", false, false),
            "Call: 03/21  02:05 pm  (123) 456-7890  Uncle");
  // The text before the name is 39 characters, so 80 more make 119, which is cut to 99. The 10
  // characters of " (blocked)" come on top, so a long name can't push the mark off the line.
  EXPECT_EQ(StatusLineOf(john, "JOHN DOE", std::string(80, 'x'), true, true).size(), 99u + 10u);

  const struct {
    const char* line;
    const char* digits;
    bool privateCall, unavailableCall;
  } cases[] = {
      {"Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE", "1234567890", false, false},
      {"Call: 03/21  02:05 pm  1 (800) 555-1234  ", "18005551234", false, false},
      {"Call: 03/21  02:09 pm  (999) 999-9999  <Private Call> (blocked)", "9999999999", true, false},
      {"Call: 03/21  02:15 pm  (000) 000-0000  <Unavailable>", "0000000000", false, true},
      {"Modem Ready", "", false, false},
      {"Page: \"12345678901405\" -> 000-0000", "", false, false},
  };
  // The digits come from the number field alone, not from the date or time, and keep a leading 1.
  // The private and unavailable flags follow the bracketed name, even when a number such as
  // 9999999999 is present. A page line yields nothing, although it is full of digits.
  for (const auto& k : cases) {
    const CallLineNumber n = NumberOfCallLine(k.line);
    EXPECT_EQ(n.digits, k.digits) << k.line;
    EXPECT_EQ(n.privateCall, k.privateCall) << k.line;
    EXPECT_EQ(n.unavailableCall, k.unavailableCall) << k.line;
  }
}

// An exception of [Allow] is never blocked, by number or by prefix, however
// the block list reads; a withheld call is blocked by its switch alone.
TEST(CallerListsTest, ExceptionsOutrankTheBlockList) {
  const Callers c = FromText(
      "[Block]\r\n1800*\r\n5551234567\r\nPrivate=TRUE\r\n"
      "[Allow]\r\n18005550100\r\n1800444*\r\n(555) 123-4567\r\nPrivate=FALSE\r\n");
  struct Case {
    const char* number;
    bool privateCall;
    bool blocked;
  } cases[] = {
      {"18005559999", false, true},  {"8005559999", false, true},
      {"18005550100", false, false}, {"8005550100", false, false},
      {"18004441234", false, false}, {"5551234567", false, false},
      {"15551234567", false, false}, {"", true, true},
  };
  for (const Case& k : cases) EXPECT_EQ(IsBlocked(c, k.number, k.privateCall, false), k.blocked) << k.number;
  EXPECT_TRUE(c.blockPrivate) << "[Allow] has no switches";
}

// The phone book beside the profile: read with it, the profile's name first;
// new entries go to the profile while it is small and to the phone book
// once it is large, so a large phone book never makes the profile refused;
// changes and removals reach the file the entry is in.
TEST(CallerListsTest, APhoneBookLivesBesideTheProfile) {
  TempDir dir;
  ASSERT_TRUE(
      WriteFile(dir / "TOLVANE.INI", "[Tolvane]\r\nPaging=0\r\n[Names]\r\n5551234567=In Profile\r\n"));
  ASSERT_TRUE(WriteFile(dir / "PHONEBOOK.INI",
                        "[Names]\r\n5551234567=In Book\r\n5550000001=Book Only\r\n[Block]\r\n1900*\r\n"
                        "[Allow]\r\n19005550100\r\n"));
  Callers c = LoadCallers(dir.path());
  EXPECT_EQ(GivenNameFor(c, "5551234567"), "In Profile");
  EXPECT_EQ(GivenNameFor(c, "5550000001"), "Book Only");
  EXPECT_TRUE(IsBlocked(c, "19005559999", false, false));
  EXPECT_FALSE(IsBlocked(c, "19005550100", false, false));

  // Changed where it stands, and written another way it is the same number.
  ASSERT_TRUE(SaveGivenName(dir.path(), "1 (555) 000-0001", "Renamed").ok);
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "PHONEBOOK.INI").find("Book Only"), std::string::npos);
  EXPECT_EQ(GivenNameFor(LoadCallers(dir.path()), "5550000001"), "Renamed");
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "TOLVANE.INI").find("Renamed"), std::string::npos);

  // A large profile: the next new entry goes to the phone book.
  const std::string before = test::ReadFileOrEmpty(dir / "TOLVANE.INI") + "[Other]\r\n" +
                             std::string(kProfileListsBudget, 'x') + "\r\n";
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", before));
  ASSERT_TRUE(AddBlockedNumber(dir.path(), "5557654321").ok);
  ASSERT_TRUE(AddAllowedNumber(dir.path(), "1900555*").ok);
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "TOLVANE.INI"), before);
  c = LoadCallers(dir.path());
  EXPECT_TRUE(IsBlocked(c, "5557654321", false, false));
  EXPECT_FALSE(IsBlocked(c, "19005559999", false, false));

  // Removed from both files.
  ASSERT_TRUE(WriteFile(dir / "PHONEBOOK.INI",
                        test::ReadFileOrEmpty(dir / "PHONEBOOK.INI") + "[Names]\r\n5551234567=Second\r\n"));
  ASSERT_TRUE(RemovePhoneBookEntry(dir.path(), PhoneBookList::Names, "5551234567").ok);
  ASSERT_TRUE(RemoveBlockedNumber(dir.path(), "5557654321").ok);
  ASSERT_TRUE(RemoveAllowedNumber(dir.path(), "1900555*").ok);
  c = LoadCallers(dir.path());
  EXPECT_EQ(GivenNameFor(c, "5551234567"), "");
  EXPECT_FALSE(IsBlocked(c, "5557654321", false, false));
  EXPECT_TRUE(IsBlocked(c, "19005559999", false, false));
  const std::vector<PhoneBookEntry> listed = ListPhoneBook(dir.path());
  const std::vector<PhoneBookEntry> expected = {
      {PhoneBookList::Names, "15550000001", "Renamed", false},
      {PhoneBookList::Block, "1900*", "", false},
      {PhoneBookList::Allow, "19005550100", "", false},
  };
  EXPECT_EQ(listed, expected);
}

// 100,000 names go in by one import, into the phone book and not the
// profile; the export reads back as the same entries, and a second import
// of it adds nothing.
TEST(CallerListsTest, ImportAndExportAPhoneBookOfAHundredThousandNames) {
  TempDir dir;
  const std::string profile = "[Tolvane]\r\nPaging=0\r\n";
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", profile));
  std::string csv = "list,number,name\r\n";
  for (int i = 0; i < 100000; ++i)
    csv += "name,555" + std::to_string(1000000 + i) + ",\"Caller, No. " + std::to_string(i) + "\"\r\n";
  csv += "block,1900*,\r\nallow,19005550100,\r\n5550000000,Two Fields\r\nnonsense\r\n";
  const PhoneBookImport in = ImportPhoneBookCsv(dir.path(), csv);
  ASSERT_TRUE(in.result.ok) << in.result.error;
  EXPECT_EQ(in.added, 100003u);
  EXPECT_EQ(in.skipped, 2u) << "the header and the row of one field";
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "TOLVANE.INI"), profile);
  const Callers c = LoadCallers(dir.path());
  EXPECT_EQ(c.names.size(), 100001u);
  EXPECT_EQ(GivenNameFor(c, "5551099999"), "Caller, No. 99999");
  EXPECT_TRUE(IsBlocked(c, "19005551234", false, false));
  EXPECT_FALSE(IsBlocked(c, "19005550100", false, false));

  const std::vector<PhoneBookEntry> all = ListPhoneBook(dir.path());
  ASSERT_EQ(all.size(), 100003u);
  const std::string exported = PhoneBookCsv(all);
  EXPECT_EQ(exported.rfind("list,number,name\r\nname,5551000000,\"Caller, No. 0\"\r\n", 0), 0u);
  const PhoneBookImport again = ImportPhoneBookCsv(dir.path(), exported);
  ASSERT_TRUE(again.result.ok);
  EXPECT_EQ(again.added, 0u);
  EXPECT_TRUE(ListPhoneBook(dir.path()) == all);
}

// Setup's switches of [Block], the hold kept within what the modem allows.
TEST(CallerListsTest, SetupWritesTheBlockSwitches) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "TOLVANE.INI", "[Block]\r\n1800*\r\nPrivate=TRUE\r\n"));
  ASSERT_TRUE(SaveBlockSwitches(dir.path(), false, true, 90000).ok);
  const Callers c = LoadCallers(dir.path());
  EXPECT_FALSE(c.blockPrivate);
  EXPECT_TRUE(c.blockUnavailable);
  EXPECT_EQ(c.blockHoldMs, kBlockHoldMaxMs);
  EXPECT_EQ(c.blockPrefixes, std::vector<std::string>{"1800"});
}

TEST(CallerListsTest, NamingAndBlockingWriteTheProfileAndKeepTheSettings) {
  TempDir dir;
  ASSERT_TRUE(
      WriteFile(dir / "TOLVANE.INI", "[Tolvane]\r\nPagerNumber=555-0100\r\n\r\n[Ports]\r\nCOM2=/dev/x\r\n"));
  ASSERT_TRUE(SaveGivenName(dir.path(), "(123) 456-7890", "Uncle John").ok);
  ASSERT_TRUE(AddBlockedNumber(dir.path(), "18005551234").ok);
  // Success here means the number is blocked, not that a line was added: 18005551234 already
  // covers it, so the file below holds just that one entry.
  ASSERT_TRUE(AddBlockedNumber(dir.path(), "8005551234").ok) << "the same number is not listed twice";
  ASSERT_TRUE(BlockMarkedCalls(dir.path(), true).ok);
  // Compares the whole file, so the order of the sections, the blank lines between them and the
  // CRLF ends are checked too. The name is stored under bare digits, although it was given with
  // punctuation.
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "TOLVANE.INI"),
            "[Tolvane]\r\nPagerNumber=555-0100\r\n\r\n[Ports]\r\nCOM2=/dev/x\r\n\r\n[Names]\r\n"
            "1234567890=Uncle John\r\n\r\n[Block]\r\n18005551234\r\nPrivate=TRUE\r\n");
  const Callers c = LoadCallers(dir.path());
  EXPECT_EQ(GivenNameFor(c, "1234567890"), "Uncle John");
  EXPECT_TRUE(IsBlocked(c, "8005551234", false, false));
  EXPECT_TRUE(c.blockPrivate);
}

TEST(CallerListsTest, AnAllowedNumberIsNeverBlocked) {
  const Callers c = FromText(
      "[Block]\r\n407*\r\n5551234567\r\nPrivate=TRUE\r\n"
      "[Allow]\r\n(407) 555-1212\r\n555123*\r\nPrivate=FALSE\r\n");
  ASSERT_EQ(c.allowNumbers, std::vector<std::string>{"4075551212"});
  ASSERT_EQ(c.allowPrefixes, std::vector<std::string>{"555123"});
  const struct {
    const char* number;
    bool privateCall;
    bool blocked;
  } cases[] = {
      {"4075551212", false, false},   // allowed though its area is blocked
      {"14075551212", false, false},  // ... with the country code
      {"4075550000", false, true},    // the rest of the area stays blocked
      {"5551234567", false, false},   // listed in [Block], under an allowed prefix
      {"4075551212", true, false},    // allowed even where a mark would block it
      {"P", true, true},              // Private=TRUE still blocks numberless private calls
  };
  for (const auto& k : cases) EXPECT_EQ(IsBlocked(c, k.number, k.privateCall, false), k.blocked) << k.number;
}

TEST(CallerListsTest, NumbersComeOffTheListsAgain) {
  TempDir dir;
  ASSERT_TRUE(
      WriteFile(dir / "TOLVANE.INI", "[Block]\r\n1800*\r\n8005551234\r\n18005551234\r\nPrivate=TRUE\r\n"));
  ASSERT_TRUE(RemoveBlockedNumber(dir.path(), "(800) 555-1234").ok);
  ASSERT_TRUE(AddAllowedNumber(dir.path(), "18005550000").ok);
  ASSERT_TRUE(AddAllowedNumber(dir.path(), "8005550000").ok) << "the same number is not listed twice";
  ASSERT_TRUE(AddAllowedNumber(dir.path(), "2125551212").ok);
  ASSERT_TRUE(BlockMarkedCalls(dir.path(), true, false).ok);
  EXPECT_EQ(test::ReadFileOrEmpty(dir / "TOLVANE.INI"),
            "[Block]\r\n1800*\r\nPrivate=FALSE\r\n\r\n[Allow]\r\n18005550000\r\n2125551212\r\n");
  ASSERT_TRUE(RemoveAllowedNumber(dir.path(), "2125551212").ok);
  ASSERT_TRUE(RemoveBlockedNumber(dir.path(), "5559999999").ok) << "a number not on the list is fine";
  const Callers c = LoadCallers(dir.path());
  EXPECT_EQ(c.allowNumbers, std::vector<std::string>{"8005550000"});
  EXPECT_TRUE(IsBlocked(c, "18005551234", false, false)) << "the prefix stays";
  EXPECT_FALSE(IsBlocked(c, "18005550000", false, false));
  EXPECT_FALSE(c.blockPrivate);
  EXPECT_FALSE(AddAllowedNumber(dir.path(), "no digits").ok);
}

// The Caller ID modem open and listening at t = 5000, the poll running.
class CallBlockTest : public ::testing::Test {
 protected:
  // The ports are set before the open because OpenCallerIdPort takes its settings from the app.
  // The page modem is a different one here, COM3, and tests that need one modem for both set
  // PagePort to 0. The lists are put straight into the app, so these tests don't depend on reading
  // a profile.
  void SetUp() override {
    rig.app.profileDir = dir.path();
    rig.app.stateDir = dir / "state";
    rig.app.settings.CallerIDPort = 2;
    rig.app.settings.PagePort = 3;
    rig.app.settings.PageWait = 5;
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    ASSERT_GE(rig.app.modem.callerIdPort, 0);
    rig.timers.Advance(5000);
    rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    rig.app.callers.blockNumbers = {"1234567890"};
    rig.app.callers.names = {{"5551234567", "Aunt Mary"}};
    rig.app.events.onCall.push_back([this](const CallRecord& r) { calls.push_back(r); });
    rig.app.events.onPage.push_back([this](const PageRecord& r) { pages.push_back(r); });
  }

  // Leaves a complete call in the app, each field with its line end, as if the modem had sent it.
  // Nothing is handled yet: the poll picks the call up once the clock moves, which is why the
  // tests advance 500 ms after this. The fixed date and time appear as 03/21 02:05 pm in the lines
  // and as 1405 in a page.
  void Ready(const std::string& number, const std::string& name = "JOHN DOE") {
    rig.app.call.date = "0321\r\n";
    rig.app.call.time = "1405\r\n";
    rig.app.call.number = number + "\r\n";
    rig.app.call.name = name + "\r\n";
    rig.app.call.callReady = true;
    StirPoll(rig.app);  // as the notification that brought it does
  }
  int Cid() const { return rig.app.modem.callerIdPort; }
  // What reached the Caller ID modem since t.
  std::vector<std::string> WrittenSince(uint64_t t) {
    std::vector<std::string> out;
    for (const auto& w : rig.comm.WritesSince(Cid(), t)) out.push_back(w.data);
    return out;
  }
  std::string Log() { return test::ReadFileOrEmpty(rig.app.stateDir + "/VARAZOD.TXT"); }

  TempDir dir;
  FakeRig rig;
  std::vector<CallRecord> calls;
  std::vector<PageRecord> pages;
};

TEST_F(CallBlockTest, ABlockedCallIsAnsweredHungUpSetUpAgainLoggedAndNeverPaged) {
  const uint64_t t0 = rig.timers.Now();
  Ready("11234567890");
  rig.timers.Advance(500);
  // The hold is measured from this moment, when the poll has taken the call and sent ATA. One
  // write after 1499 ms and two after 1 ms more place the hang-up at exactly 1500 ms.
  const uint64_t taken = rig.timers.Now();
  EXPECT_EQ(WrittenSince(t0), std::vector<std::string>{"ATA\r"});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, CallAction::Blocked);
  // The log line has no "(blocked)" mark. Only the status line on the screen carries it.
  EXPECT_EQ(Log(), "Call: 03/21  02:05 pm  1 (123) 456-7890  JOHN DOE\r\n");
  EXPECT_EQ(rig.screen.lines.back(), "Call: 03/21  02:05 pm  1 (123) 456-7890  JOHN DOE (blocked)");
  EXPECT_FALSE(rig.timers.Running(TimerId::PageDelay));
  // The fake modem's OK to the ATA comes at once; the hold goes on.
  rig.comm.DeliverAll(rig.app);
  rig.timers.Advance(1499);
  EXPECT_EQ(WrittenSince(t0).size(), 1u);
  rig.timers.Advance(1);
  EXPECT_EQ(WrittenSince(t0), (std::vector<std::string>{"ATA\r", "ATH0\r"}));
  EXPECT_EQ(rig.comm.WritesSince(Cid(), t0).back().time, taken + kBlockHoldDefaultMs);
  // Its OK ends the block: the set-up again, without a reset.
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(WrittenSince(t0), (std::vector<std::string>{"ATA\r", "ATH0\r", "AT#CID=1\r"}));
  EXPECT_FALSE(rig.timers.Running(TimerId::BlockAnswer));
  EXPECT_EQ(rig.app.block.stage, CallBlock::Stage::Idle);
  // Much longer than the 5 s page delay and the 5 s answer wait, so a page or reset still pending
  // would show up as a fourth write or a second open.
  rig.timers.Advance(20000);
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(WrittenSince(t0).size(), 3u) << "no dial, no reset";
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(rig.comm.Opens().size(), 1u);
}

// The block's commands go through the one writer to the Caller ID modem, so
// their echo is known wherever on a line it comes back, and the
// notification's lines reach the block's watch one at a time.
TEST_F(CallBlockTest, TheBlocksCommandsGoThroughTheOneWriter) {
  rig.comm.DeviceNamed("COM2").answersCommands = false;
  rig.comm.Receive(Cid(), "RING\r\n");  // a ring forgets what was written before it
  rig.comm.DeliverAll(rig.app);
  Ready("1234567890");
  rig.timers.Advance(500);
  rig.timers.Advance(kBlockHoldDefaultMs);
  EXPECT_EQ(rig.app.modem.ownWrites, (std::vector<std::string>{"ATA", "ATH0"}));
  // The hang-up's echo behind line noise, then its result code, in one read.
  rig.comm.Receive(Cid(),
                   "\x15"
                   "ATH0\r\r\nNO CARRIER\r\n");
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(rig.app.block.stage, CallBlock::Stage::Idle);
  EXPECT_EQ(rig.app.modem.ownWrites, (std::vector<std::string>{"ATA", "ATH0", "AT#CID=1"}));
}

TEST_F(CallBlockTest, AModemThatAnswersNothingIsHungUpAndResetAfterFiveSeconds) {
  // The fake modem now stays silent, so only the time limit can end the block.
  rig.comm.DeviceNamed("COM2").answersCommands = false;
  const uint64_t t0 = rig.timers.Now();
  // Kept because the reset gives the app a new handle, while the hang-up commands were written to
  // this one.
  const int first = Cid();
  Ready("1234567890");
  rig.timers.Advance(500);
  rig.timers.Advance(kBlockAnswerWaitMs - 1);
  EXPECT_EQ(rig.screen.CountLines("Modem Reset Started"), 0);
  rig.timers.Advance(1);
  std::vector<std::string> written;
  for (const auto& w : rig.comm.WritesSince(first, t0)) written.push_back(w.data);
  // ATH0 goes out when the hold ends and once more before the old handle is closed, so the line is
  // hung up even though no command was answered.
  EXPECT_EQ(written, (std::vector<std::string>{"ATA\r", "ATH0\r", "ATH0\r"}));
  EXPECT_EQ(rig.screen.CountLines("Modem Reset Started"), 1);
  EXPECT_FALSE(rig.comm.IsOpen(first));
  ASSERT_NE(Cid(), first);
  EXPECT_EQ(rig.comm.Written(Cid()), "ATZ\r");
  EXPECT_EQ(rig.app.block.stage, CallBlock::Stage::Idle);
}

// PagePort 0 pages through the Caller ID modem. While its dial is in progress the blocked call is
// still recorded and logged, but gets no ATA, and the earlier call's page still ends as Paged.
TEST_F(CallBlockTest, DuringAPageOnTheSameModemABlockedCallIsOnlyLogged) {
  rig.app.settings.PagePort = 0;
  rig.app.settings.PageWait = 1;
  Ready("5550001111", "FRIEND");
  rig.timers.Advance(500);
  rig.timers.Advance(1000);  // the page delay ends: the dial goes out
  ASSERT_TRUE(rig.app.page.dialInProgress);
  const uint64_t t0 = rig.timers.Now();
  Ready("1234567890");
  rig.timers.Advance(500);
  // Counting from t0 + 1 leaves out what was written up to t0, such as the dial itself.
  EXPECT_TRUE(WrittenSince(t0 + 1).empty()) << "no ATA into the page";
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].action, CallAction::Blocked);
  EXPECT_NE(Log().find("(123) 456-7890  JOHN DOE\r\n"), std::string::npos);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].call, calls[0].serial);
  EXPECT_EQ(pages[0].action, CallAction::Paged);
}

// A blocked call during the delay of an earlier call's page: the earlier
// call is paged as it would have been, with its own number.
TEST_F(CallBlockTest, ABlockedCallLeavesAPendingPageAlone) {
  // The first call is taken by 500 ms, so its 5 s delay ends by 5500. The blocked call is taken by
  // 3000 and the clock stops at 5600: the page is out by then only if the block did not restart
  // the delay, which would have moved it to about 8000.
  Ready("5550001111", "FRIEND");
  rig.timers.Advance(500);
  rig.timers.Advance(2000);
  Ready("1234567890");
  rig.timers.Advance(500);
  EXPECT_EQ(rig.app.page.pageNumber.rfind("5550001111", 0), 0u) << rig.app.page.pageNumber;
  rig.timers.Advance(2600);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].call, calls[0].serial);
  EXPECT_EQ(pages[0].action, CallAction::Paged);
  const int pagePort = rig.comm.Opens().back().first;
  // The 32 characters are the dial command and pager number, four pauses, the first caller's ten
  // digits, the time 1405 and the closing #. The blocked caller's digits must not be among them.
  EXPECT_EQ(rig.comm.Written(pagePort).substr(0, 32), "ATDT 000-0000,,,,55500011111405#");
}

// One modem for both: a page whose delay ends while a blocked call holds the
// line waits for the hang-up, so the dial never goes into the answered call.
TEST_F(CallBlockTest, APageThroughTheSameModemWaitsForTheBlocksHangUp) {
  rig.app.settings.PagePort = 0;
  rig.app.settings.PageWait = 1;
  // Without answers, the block stays open after ATH0 until the test sends a reply itself. That
  // makes the wait for the hang-up visible.
  rig.comm.DeviceNamed("COM2").answersCommands = false;
  const uint64_t t0 = rig.timers.Now();
  Ready("5550001111", "FRIEND");
  rig.timers.Advance(500);
  Ready("1234567890");
  // The first call's 1 s delay ends around 1500 ms, inside the hold that began by 1000 and lasts
  // until about 2500. At 3000 ATH0 has gone out but is unanswered, so the page still waits. The 5
  // s answer wait has not run out either, so no reset interferes.
  rig.timers.Advance(500);  // the blocked call is answered; the delay's end comes meanwhile
  rig.timers.Advance(2000);
  std::vector<std::string> written = WrittenSince(t0);
  ASSERT_EQ(written, (std::vector<std::string>{"ATA\r", "ATH0\r"})) << "no dial while the line is held";
  // NO CARRIER ends the block just as OK does: the set-up is written first, and the waiting page
  // dials after it.
  rig.comm.Receive(Cid(), "\r\nNO CARRIER\r\n");
  rig.comm.DeliverAll(rig.app);
  rig.timers.Advance(1000);
  written = WrittenSince(t0);
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[2], "AT#CID=1\r");
  EXPECT_EQ(written[3].rfind("ATDT 000-0000,,,,5550001111", 0), 0u) << written[3];
}

// Reset Modem while a blocked call is held: the close hangs up, and nothing
// of the block reaches the reopened modem.
TEST_F(CallBlockTest, AResetDuringTheHoldDropsTheBlock) {
  Ready("1234567890");
  rig.timers.Advance(500);
  ASSERT_EQ(rig.app.block.stage, CallBlock::Stage::Holding);
  ResetModem(rig.app);
  const int reopened = Cid();
  EXPECT_EQ(rig.app.block.stage, CallBlock::Stage::Idle);
  EXPECT_FALSE(rig.timers.Running(TimerId::BlockHold));
  EXPECT_FALSE(rig.timers.Running(TimerId::BlockAnswer));
  // Outlasts both the hold and the answer wait, so a timer left over from the block would write
  // ATH0 to the reopened modem and fail the checks below.
  rig.timers.Advance(10000);
  rig.comm.DeliverAll(rig.app);
  EXPECT_EQ(rig.comm.Written(reopened).find("ATH0"), std::string::npos);
  EXPECT_EQ(rig.comm.Written(reopened).find("ATA"), std::string::npos);
}

TEST_F(CallBlockTest, TheSwitchesBlockPrivateAndUnavailableCalls) {
  // Each switch acts on its own kind of call only. A name of P makes a call private when the
  // number is empty, but not when a number came with it.
  const struct {
    bool blockPrivate, blockUnavailable;
    const char* number;
    const char* name;
    bool blocked;
  } cases[] = {
      {true, false, "P", "", true},
      {true, false, "O", "", false},
      {false, true, "O", "", true},
      {false, true, "P", "", false},
      {false, false, "P", "", false},
      {true, false, "", "P", true},
      {true, false, "5550001111", "P", false},  // a withheld name with a number is no private call
  };
  for (const auto& k : cases) {
    calls.clear();
    rig.app.callers.blockPrivate = k.blockPrivate;
    rig.app.callers.blockUnavailable = k.blockUnavailable;
    const uint64_t t0 = rig.timers.Now();
    Ready(k.number, k.name);
    rig.timers.Advance(500);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action == CallAction::Blocked, k.blocked) << k.number << " " << k.name;
    // The emptiness test must come first, since indexing an empty list is undefined. Starting at
    // t0 + 1 keeps writes of the previous row out.
    EXPECT_EQ(!WrittenSince(t0 + 1).empty() && WrittenSince(t0 + 1)[0] == "ATA\r", k.blocked) << k.number;
    // All rows share one modem and clock. These waits outlast the hold, the answer wait and the
    // page delay, so a row's block or page is over before the next row takes its t0.
    rig.timers.Advance(6000);
    rig.comm.DeliverAll(rig.app);
    rig.timers.Advance(20000);
  }
}

// The given name replaces the service's name only in what is shown. The record carries both, and
// the log line is written with M ROE.
TEST_F(CallBlockTest, ANamedNumberShowsItsNameAndTheLogKeepsTheServicesName) {
  Ready("5551234567", "M ROE");
  rig.timers.Advance(500);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].givenName, "Aunt Mary");
  EXPECT_EQ(calls[0].name, "M ROE");
  EXPECT_EQ(calls[0].statusLine, "Call: 03/21  02:05 pm  (555) 123-4567  Aunt Mary");
  EXPECT_EQ(rig.screen.lines.back(), calls[0].statusLine);
  EXPECT_EQ(Log(), "Call: 03/21  02:05 pm  (555) 123-4567  M ROE\r\n");
}

TEST_F(CallBlockTest, EveryPageEndsInAResultForItsCall) {
  // An ignored call still replaces a page that is waiting, unlike a blocked one. The second call
  // comes within the first one's 5 s delay, so the first page ends as PageReplaced at once and the
  // second as Ignored when its own delay is over.
  rig.app.settings.IgnoreNumber1 = "5550002222";
  Ready("5550001111", "FIRST");
  rig.timers.Advance(500);
  Ready("5550002222", "SECOND");
  rig.timers.Advance(500);
  rig.timers.Advance(6000);
  // COM3 is the page modem here, so the third page fails when its port can't be opened. It must
  // still report a result, or its call would be left without one.
  rig.comm.DeviceNamed("COM3").openResults.push_back(IE_OPEN);
  Ready("5550003333", "THIRD");
  rig.timers.Advance(6000);
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].call, calls[0].serial);
  EXPECT_EQ(pages[0].action, CallAction::PageReplaced);
  EXPECT_EQ(pages[1].call, calls[1].serial);
  EXPECT_EQ(pages[1].action, CallAction::Ignored);
  EXPECT_EQ(pages[2].call, calls[2].serial);
  EXPECT_EQ(pages[2].action, CallAction::PageFailed);
}

}  // namespace
}  // namespace tolvane
