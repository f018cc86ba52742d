// The Caller ID text parser, block by block.
#include "callerid/caller_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace tolvane {
namespace {

// Feeds blocks of modem text to ParseModemText and checks the date, time, number, name and
// readiness they leave in a CallFields. That CallFields carries the state from one block to the
// next, so the order of the blocks matters. A ring line makes ParseModemText return true and
// empties the fields; a call not yet taken moves to the waiting ones. With DeluxeCallerID set, a
// plain number is not ready until its name comes or SettleCall ends the wait; without it the
// number is enough. TakeReadyCall then hands the calls out, oldest first.
Settings WithDeluxe(bool deluxe) {
  Settings s;
  s.DeluxeCallerID = deluxe;
  return s;
}

// The values stand for date, time, number, name and callReady, in that order; members not listed,
// such as waiting, keep their defaults. The old values are there so that a test can tell a field
// that was emptied or replaced from one left alone.
CallFields Filled() { return CallFields{"0101\r\n", "0101\r\n", "5550000\r\n", "OLD\r\n", 1}; }

TEST(CallerIdTest, RingEmptiesTheFields) {
  CallFields f = Filled();
  EXPECT_TRUE(ParseModemText(f, WithDeluxe(true), "RING\r\n"));
  EXPECT_EQ(f.date, "");
  EXPECT_EQ(f.time, "");
  EXPECT_EQ(f.number, "");
  EXPECT_EQ(f.name, "");
  EXPECT_EQ(f.callReady, 0);
}

// One read from the modem and the callReady expected straight after it, before the next block is
// parsed. A call that gets ready too early therefore fails at its own step, not just at the end.
struct Step {
  const char* block;
  int16_t readyAfter;
};

struct SequenceCase {
  const char* what;
  bool deluxe;
  // Run in order on one CallFields, so each expectation depends on the steps before it.
  std::vector<Step> steps;
};

TEST(CallerIdTest, WhenACallBecomesReady) {
  // With names expected, NMBR = 1234567890 leaves callReady at 0 and the NAME line raises it to 1;
  // in the other order the number raises it. The marks O and P stand in for the number and
  // complete a call without a name. The negative cases guard against false calls: echoed dial
  // commands, lower-case labels or marks, and a label cut in two, since the parser does not join
  // "NM" and "BR" across blocks.
  const SequenceCase cases[] = {
      {"names: ready on the name line",
       true,
       {{"RING\r\n", 0},
        {"DATE = 0321\r\n", 0},
        {"TIME = 1405\r\n", 0},
        {"NMBR = 1234567890\r\n", 0},
        {"NAME = JOHN DOE\r\n", 1}}},
      {"numbers only: ready on the number line",
       false,
       {{"RING\r\n", 0}, {"DATE = 0321\r\n", 0}, {"TIME = 1405\r\n", 0}, {"NMBR = 1234567890\r\n", 1}}},
      {"names expected but never sent: not ready before the wait (SettleCall)",
       true,
       {{"RING\r\n", 0},
        {"DATE = 0321\r\n", 0},
        {"TIME = 1405\r\n", 0},
        {"NMBR = 1234567890\r\n", 0},
        {"\r\n", 0}}},
      {"name before number: ready on the number",
       true,
       {{"RING\r\n", 0}, {"DATE = 0321\r\n", 0}, {"NAME = JOHN DOE\r\n", 0}, {"NMBR = 1234567890\r\n", 1}}},
      {"number and name on one line", true, {{"RING\r\n", 0}, {"NMBR = 1234567890  NAME = JOHN DOE\r\n", 1}}},
      {"a dialable number instead of NMBR",
       true,
       {{"RING\r\n", 0}, {"DDN_NMBR = 4075550000\r\n", 0}, {"NAME = JOHN DOE\r\n", 1}}},
      {"a message line is no part of a call", true, {{"RING\r\n", 0}, {"MESG = 030132\r\n", 0}}},
      {"the echo of a dial command is no call",
       false,
       {{"RING\r\n", 0}, {"ATDT 000-0000,,,,NMBR = NAME =5;\r\n", 0}, {"ATDT 5;NAME = X\r\n", 0}}},
      {"out of area, names", true, {{"RING\r\n", 0}, {"NMBR = O\r\n", 1}}},
      {"private, names", true, {{"RING\r\n", 0}, {"NMBR = P\r\n", 1}}},
      {"private, numbers only", false, {{"RING\r\n", 0}, {"NMBR = P\r\n", 1}}},
      {"lower-case mark is no mark", true, {{"RING\r\n", 0}, {"NMBR = p\r\n", 0}}},
      {"a ring starts the next call (the ready one waits for the poll)",
       false,
       {{"NMBR = 1234567890\r\n", 1}, {"RING\r\n", 0}}},
      {"labels are case-sensitive", false, {{"RING\r\n", 0}, {"nmbr = 1234567890\r\n", 0}}},
      {"a label split over two reads is not seen",
       false,
       {{"RING\r\n", 0}, {"NM", 0}, {"BR = 1234567890\r\n", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallFields f;
    const Settings s = WithDeluxe(c.deluxe);
    for (const auto& step : c.steps) {
      // The return value only tells of a ring, so it is left unused here; readiness is read from
      // the fields.
      ParseModemText(f, s, step.block);
      EXPECT_EQ(f.callReady, step.readyAfter) << "after '" << step.block << "'";
    }
  }
}

// A ring never loses a call the poll has not taken: a complete one waits, and
// one that has a number or a name is complete as it stands.
TEST(CallerIdTest, ARingKeepsTheCallBeforeIt) {
  const Settings s = WithDeluxe(true);
  CallFields f;
  // Date, number and name in one block make a complete call, which nobody takes before the next
  // ring.
  ParseModemText(f, s, "DATE = 0321\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
  // The ring puts the first call into waiting before the new number is stored. With names
  // expected, this second call is not ready yet.
  ParseModemText(f, s, "RING\r\nNMBR = 5551234567\r\n");
  // The second call has a number but no name. This ring ends it as it stands, so it joins the
  // waiting calls instead of being lost.
  ParseModemText(f, s, "RING\r\n");
  ParseModemText(f, s, "RING\r\n");  // nothing came in between: no call
  ASSERT_EQ(f.waiting.size(), 2u);
  EXPECT_FALSE(f.callReady);
  // Calls come out in the order they arrived, so the first one taken is 1234567890.
  std::optional<CallFields> first = TakeReadyCall(f);
  std::optional<CallFields> second = TakeReadyCall(f);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->number, "1234567890\r\n");
  EXPECT_EQ(first->name, "JOHN DOE\r\n");
  EXPECT_EQ(second->number, "5551234567\r\n");
  EXPECT_EQ(second->name, "");
  // An empty date shows that 0321 from the first call did not leak into the second.
  EXPECT_EQ(second->date, "");
  EXPECT_FALSE(TakeReadyCall(f));
  EXPECT_FALSE(CallWaiting(f));
}

TEST(CallerIdTest, TheCallsWaitingAreBoundedTheOldestKept) {
  const Settings s = WithDeluxe(true);
  CallFields f;
  for (std::size_t i = 0; i < kWaitingCallsMax + 3; ++i) {
    ParseModemText(f, s, "NMBR = 555000" + std::to_string(1000 + i) + "\r\nNAME = CALLER\r\nRING\r\n");
  }
  ASSERT_EQ(f.waiting.size(), kWaitingCallsMax);
  EXPECT_EQ(f.waiting.front().number, "5550001000\r\n");
  EXPECT_EQ(f.waiting.back().number, "555000" + std::to_string(1000 + kWaitingCallsMax - 1) + "\r\n");
  EXPECT_EQ(f.notices, std::vector<std::string>(3, kWaitingCallsFullText));
}

// However a stream of lines is cut into blocks, the calls are the same.
TEST(CallerIdTest, TheSameLinesGiveTheSameCallsWhateverTheBlocks) {
  // Holds three calls: one with a repeated DATE line, one cut short by the next ring before any
  // name, and one with the mark O for its number.
  const std::string stream =
      "RING\r\nDATE = 0321\r\nDATE = 0322\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n"
      "RING\r\nDATE = 0323\r\nNMBR = 5551234567\r\nRING\r\nNMBR = O\r\nNAME = O\r\n";
  // Parses the stream in blocks of at least cut bytes, made of whole lines, and returns date,
  // number and name of each call joined together. With cut 1 each line is its own block; with cut
  // 7, "RING\r\n" has only 6 bytes, so the DATE line joins it in the first block.
  auto calls = [&](std::size_t cut) {
    CallFields f;
    const Settings s = WithDeluxe(true);
    std::vector<std::string> out;
    // Blocks end at line ends, as the modem control hands them over.
    std::string_view rest(stream);
    std::string block;
    while (!rest.empty()) {
      // The length of the first line with its line end. It has to be above 0 while text is left,
      // or the loop would never finish.
      const std::size_t end = LineEndOf(rest);
      block.append(rest.substr(0, end));
      rest.remove_prefix(end);
      // The second condition hands over the last lines even when they are shorter than cut.
      if (block.size() >= cut || rest.empty()) {
        ParseModemText(f, s, block);
        // Without this the lines already parsed would be parsed again with the next block.
        block.clear();
      }
    }
    // Ends any wait for a name after the last line, so that a call still open at the end of the
    // stream would be counted too.
    SettleCall(f);
    while (std::optional<CallFields> c = TakeReadyCall(f)) out.push_back(c->date + c->number + c->name);
    return out;
  };
  // The reference result: cut equals the stream's length, so everything arrives in a single block.
  const std::vector<std::string> whole = calls(stream.size());
  ASSERT_EQ(whole.size(), 3u);
  // The later DATE line wins within a call, so 0322 replaces 0321.
  EXPECT_EQ(whole[0], "0322\r\n1234567890\r\nJOHN DOE\r\n");
  EXPECT_EQ(whole[1], "0323\r\n5551234567\r\n");
  // The mark completes the call; its name line is the rest of it.
  EXPECT_EQ(whole[2], "O\r\n");
  for (std::size_t cut = 1; cut < stream.size(); ++cut) EXPECT_EQ(calls(cut), whole) << cut;
}

// A value runs up to and including CR LF, so code that compares or prints these fields must allow
// for the two extra characters.
TEST(CallerIdTest, ValuesKeepTheirLineEnd) {
  CallFields f;
  const Settings s = WithDeluxe(true);
  for (const char* b :
       {"RING\r\n", "DATE = 0321\r\n", "TIME = 1405\r\n", "NMBR = 1234567890\r\n", "NAME = JOHN DOE\r\n"}) {
    ParseModemText(f, s, b);
  }
  EXPECT_EQ(f.date, "0321\r\n");
  EXPECT_EQ(f.time, "1405\r\n");
  EXPECT_EQ(f.number, "1234567890\r\n");
  EXPECT_EQ(f.name, "JOHN DOE\r\n");
}

// The ring is the modem's ring line, not four letters inside a value.
TEST(CallerIdTest, ANameWithTheRingWordIsNoRing) {
  for (const char* block : {"NAME = BRINGS\r\n", "NAME = SPRINGFIELD MA\r\n", "NAME = BRINGHURST J\r\n",
                            "NAME = RING\r\n", "DATE = 0321  NAME = RINGO\r\n"}) {
    SCOPED_TRACE(block);
    CallFields f;
    const Settings s = WithDeluxe(true);
    ParseModemText(f, s, "RING\r\n");
    // The number comes first so that the name line completes the call. Had the name been taken for
    // a ring, the number would be gone and callReady would be 0.
    ParseModemText(f, s, "NMBR = 1234567890\r\n");
    EXPECT_FALSE(ParseModemText(f, s, block));
    EXPECT_EQ(f.number, "1234567890\r\n");
    EXPECT_EQ(f.callReady, 1);
  }
}

TEST(CallerIdTest, ARingIsALineOfItsOwn) {
  // Blanks or a stray CR may stand before RING and more text may follow it, and the line end may
  // be absent. A letter directly before it, a label, a dial command or lower case rules it out.
  const std::pair<const char*, bool> cases[] = {
      {"RING\r\n", true},
      {"  RING\r\n", true},
      {"\rRING\r\n", true},
      {"RING 2\r\n", true},
      {"RING", true},
      {"xRING\r\n", false},
      {"BRING\r\n", false},
      {"ring\r\n", false},
      {"NMBR = RING\r\n", false},
      {"OK\r\nRING\r\n", true},
      {"ATDT RING;\r\n", false},
  };
  for (const auto& [block, ring] : cases) {
    // Filled afresh for each case, so a ring in one case leaves nothing behind for the next.
    CallFields f = Filled();
    EXPECT_EQ(ParseModemText(f, WithDeluxe(true), block), ring) << block;
  }
}

struct ValueCase {
  const char* what;
  // A std::string with an explicit length, because two of the blocks contain a NUL that would end
  // a plain C string early.
  std::string block;
  std::string number;
};

TEST(CallerIdTest, ValueRules) {
  // The value starts behind '=' and one optional blank, and holds at most 49 characters: 48 sevens
  // leave room for the CR but not the LF, and 60 sevens lose their line end altogether. The
  // literal with the NUL is written in two pieces because "\034" in one piece would be a single
  // octal escape.
  const ValueCase cases[] = {
      {"no blank behind '='", "NMBR =1234567\r\n", "1234567\r\n"},
      {"block ends inside the offset", "NMBR =", ""},
      {"block ends at the offset", "NMBR = ", ""},
      {"no line end", "NMBR = 555", "555"},
      {"cut to 49", "NMBR = " + std::string(60, '7') + "\r\n", std::string(49, '7')},
      {"49 exactly, line end cut off", "NMBR = " + std::string(48, '7') + "\r\n",
       std::string(48, '7') + "\r"},
      {"label in the middle of a line", "xxNMBR = 42\r\n", "42\r\n"},
      {"the later line wins", "NMBR = 1\r\nNMBR = 2\r\n", "2\r\n"},
      {"a NUL ends the block",
       std::string("NMBR = 12\0"
                   "34\r\n",
                   14),
       "12"},
      {"text behind a NUL is not looked at", std::string("\0NMBR = 1\r\n", 11), "keep"},
  };
  for (const auto& c : cases) {
    CallFields f;
    // Tells an untouched number from an emptied one: "NMBR =" clears it, while a label behind a
    // NUL leaves "keep" in place.
    f.number = "keep";
    ParseModemText(f, WithDeluxe(true), c.block);
    EXPECT_EQ(f.number, c.number) << c.what;
  }
}

TEST(CallerIdTest, SeveralLinesInOneReadGiveEachLabelItsOwnLine) {
  CallFields f;
  // The ring sits behind a blank line and still counts. Its emptying has to come before the later
  // lines are stored, or it would wipe the fields of its own call.
  EXPECT_TRUE(ParseModemText(
      f, WithDeluxe(true),
      "\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n"));
  EXPECT_EQ(f.date, "0321\r\n");
  EXPECT_EQ(f.time, "1405\r\n");
  EXPECT_EQ(f.number, "1234567890\r\n");
  EXPECT_EQ(f.name, "JOHN DOE\r\n");
  EXPECT_EQ(f.callReady, 1);
}

TEST(CallerIdTest, AbsentLabelsKeepTheLastCallsValues) {
  CallFields f = Filled();
  // With callReady at 0 and no ring or SettleCall before it, the number line joins the fields
  // already there instead of starting a fresh call.
  f.callReady = 0;
  EXPECT_FALSE(ParseModemText(f, WithDeluxe(true), "NMBR = 1234567890\r\n"));
  EXPECT_EQ(f.name, "OLD\r\n");
  EXPECT_EQ(f.date, "0101\r\n");
  EXPECT_EQ(f.number, "1234567890\r\n");
}

// What real modems print besides the textbook layout.
struct DialectCase {
  const char* what;
  std::vector<std::string> blocks;
  // Its callReady is not compared.
  CallFields want;  // date, time, number, name
};

TEST(CallerIdTest, ModemDialects) {
  // A value followed by another label on its line loses the blanks between them and has no line
  // end: "DATE = 0224  TIME = 1405" gives "0224". "TIME: 12-03 14:05" fills two fields, 1203 and
  // 1405, also without line ends. A number labelled NMBR or NBR beats one labelled DDN_NMBR or
  // DDN.
  const DialectCase cases[] = {
      {"no blanks around '='",
       {"DATE=1203\r\n", "TIME=0915\r\n", "NMBR=0712345678\r\n", "NAME=JOHN DOE\r\n"},
       {"1203\r\n", "0915\r\n", "0712345678\r\n", "JOHN DOE\r\n"}},
      {"a blank behind '=' only",
       {"DATE= 1203\r\n", "NMBR= 5551234567\r\n", "NAME= JOHN DOE\r\n"},
       {"1203\r\n", "", "5551234567\r\n", "JOHN DOE\r\n"}},
      {"a blank in front of '=' only", {"NMBR =5551234567\r\n"}, {"", "", "5551234567\r\n", ""}},
      {"several fields on one line",
       {"DATE = 0224  TIME = 1405  NMBR = 5551234567  NAME = ARCHER L\r\n"},
       {"0224", "1405", "5551234567", "ARCHER L\r\n"}},
      {"several fields, one blank apart",
       {"DATE=0224 TIME=1405 NMBR=5551234567\r\n"},
       {"0224", "1405", "5551234567\r\n", ""}},
      {"DDN_NMBR is the number when no NMBR comes",
       {"DDN_NMBR = 4075550000\r\n"},
       {"", "", "4075550000\r\n", ""}},
      {"NMBR wins over DDN_NMBR, either order",
       {"NMBR = 5551234567\r\n", "DDN_NMBR = 4075550000\r\n"},
       {"", "", "5551234567\r\n", ""}},
      {"NMBR replaces a DDN_NMBR before it",
       {"DDN_NMBR = 4075550000\r\n", "NMBR = 5551234567\r\n"},
       {"", "", "5551234567\r\n", ""}},
      {"a MESG parameter fills what no labelled line brought",
       {"MESG = 030132\r\n", "MESG=NMBR\r\n"},
       {"", "", "2", ""}},
      {"a name holding a label-like word", {"NAME = JOHN NMBR\r\n"}, {"", "", "", "JOHN NMBR\r\n"}},
      {"noise running into a label", {"zzzzNMBR = 1234567890\r\n"}, {"", "", "1234567890\r\n", ""}},
      {"NBR and DDN, as some modems label the number",
       {"NBR = 5551234567\r\n", "DDN = 4075550000\r\n"},
       {"", "", "5551234567\r\n", ""}},
      {"DDN when no NBR comes", {"DDN = 4075550000\r\n"}, {"", "", "4075550000\r\n", ""}},
      {"CALLER NUMBER, CALLER NAME and TIME: MM-DD hh:mm",
       {"TIME: 12-03 14:05\r\n", "CALLER NUMBER: 5551234567\r\n", "CALLER NAME: JOHN DOE\r\n"},
       {"1203", "1405", "5551234567\r\n", "JOHN DOE\r\n"}},
      {"the reason for no number", {"REASON FOR NO CALLER NUMBER: P\r\n"}, {"", "", "P\r\n", ""}},
      {"the reasons for no name and no number, out of area, lower case",
       {"REASON FOR NO CALLER NAME: o\r\n", "REASON FOR NO CALLER NUMBER: o\r\n"},
       {"", "", "O\r\n", "O\r\n"}},
      {"empty DATE= and TIME= are no date or time",
       {"DATE = 0321\r\n", "DATE=\r\n", "TIME= \r\n", "NMBR = 5551234567\r\n"},
       {"0321\r\n", "", "5551234567\r\n", ""}},
      {"placeholder digits, then the mark", {"NMBR = ##########\r\n", "NMBR = O\r\n"}, {"", "", "O\r\n", ""}},
      {"the later of two DATE lines", {"DATE = 0321\r\n", "DATE = 0322\r\n"}, {"0322\r\n", "", "", ""}},
      {"echoed commands are never parsed",
       {"ATDT 555;NMBR = 1\r\n", "  at NAME = X\r\n", "AT#CID=1 DATE=0101\r\n"},
       {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallFields f;
    const Settings s = WithDeluxe(true);
    ParseModemText(f, s, "RING\r\n");
    // The blocks share one CallFields, which is what lets a later line replace or give way to an
    // earlier one.
    for (const auto& b : c.blocks) ParseModemText(f, s, b);
    EXPECT_EQ(f.date, c.want.date);
    EXPECT_EQ(f.time, c.want.time);
    EXPECT_EQ(f.number, c.want.number);
    EXPECT_EQ(f.name, c.want.name);
  }
}

// Control characters and escapes from the line never reach the screen or the log.
TEST(CallerIdTest, ValuesKeepOnlyPrintableText) {
  const std::pair<std::string, std::string> cases[] = {
      {"NAME = X\rCall: 01/01  09:00 am  (555) 555-5555  FAKE\r\n", "X\r"},
      {"NAME = \x1b]0;owned\x07\x1b[2J\r\n", "?]0;owned??[2J\r\n"},
      {"NAME = A\tB\x7f\xe9\r\n", "A?B??\r\n"},
      {"NAME = JOHN DOE\r\r\n", "JOHN DOE\r"},
  };
  for (const auto& [block, name] : cases) {
    CallFields f;
    ParseModemText(f, WithDeluxe(true), block);
    EXPECT_EQ(f.name, name) << block;
  }
}

// Follows unsettled, which is set once a line has arrived for a call that may still get more, and
// cleared when SettleCall reports the call. SettleCall returns true only if there is a number or a
// name to report.
TEST(CallerIdTest, TheWaitReportsACallWithoutItsName) {
  const Settings s = WithDeluxe(true);
  CallFields f;
  ParseModemText(f, s, "RING\r\n");
  EXPECT_FALSE(f.unsettled);
  EXPECT_FALSE(SettleCall(f));  // nothing to report yet
  ParseModemText(f, s, "DATE = 0321\r\n");
  EXPECT_TRUE(f.unsettled);
  EXPECT_FALSE(SettleCall(f));  // a date alone is no call
  ParseModemText(f, s, "NMBR = 1234567890\r\n");
  // The number alone is enough to report but not ready, because the name may still come;
  // SettleCall makes the difference.
  EXPECT_TRUE(f.unsettled);
  EXPECT_EQ(f.callReady, 0);
  EXPECT_TRUE(SettleCall(f));
  EXPECT_EQ(f.callReady, 1);
  EXPECT_FALSE(f.unsettled);
  // Taken after the quiet, its fields are no part of the next call: a line
  // behind it starts a fresh one, which waits in its turn.
  f.callReady = 0;
  // The settled call's number and date are cleared by this line even though no ring came, so an
  // old number cannot be reported with a new time.
  ParseModemText(f, s, "TIME = 1405\r\n");
  EXPECT_TRUE(f.unsettled);
  EXPECT_EQ(f.number, "");
  EXPECT_EQ(f.date, "");
  EXPECT_FALSE(SettleCall(f));  // a time alone is no call
  ParseModemText(f, s, "RING\r\n");
  ParseModemText(f, s, "NAME = JOHN DOE\r\n");
  EXPECT_TRUE(SettleCall(f));  // a name alone is a call too
  // Without names expected nothing waits.
  CallFields g;
  ParseModemText(g, WithDeluxe(false), "DATE = 0321\r\n");
  EXPECT_FALSE(g.unsettled);
}

TEST(CallerIdTest, NoiseAndEchoesChangeNothing) {
  for (const char* block :
       {"AT#CID=1\r\n", "OK\r\n", "\r\n", "CONNECT 2400\r\n", "NO CARRIER\r\n", "\x7f\xff\x01"}) {
    // Starts from a ready call, so noise that emptied the number or withdrew the call would show.
    CallFields f = Filled();
    EXPECT_FALSE(ParseModemText(f, WithDeluxe(true), block)) << block;
    EXPECT_EQ(f.number, "5550000\r\n") << block;
    EXPECT_EQ(f.callReady, 1) << block;
  }
}

}  // namespace
}  // namespace tolvane
