// The Caller ID text parser, block by block.
#include "callerid/caller_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"

namespace tolvane {
namespace {

Settings WithDeluxe(bool deluxe) {
  Settings s;
  s.DeluxeCallerID = deluxe;
  return s;
}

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

struct Step {
  const char* block;
  int16_t readyAfter;
};

struct SequenceCase {
  const char* what;
  bool deluxe;
  std::vector<Step> steps;
};

TEST(CallerIdTest, WhenACallBecomesReady) {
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
      {"names expected but never sent: never ready",
       true,
       {{"RING\r\n", 0},
        {"DATE = 0321\r\n", 0},
        {"TIME = 1405\r\n", 0},
        {"NMBR = 1234567890\r\n", 0},
        {"\r\n", 0}}},
      {"out of area, names", true, {{"RING\r\n", 0}, {"NMBR = O\r\n", 1}}},
      {"private, names", true, {{"RING\r\n", 0}, {"NMBR = P\r\n", 1}}},
      {"private, numbers only", false, {{"RING\r\n", 0}, {"NMBR = P\r\n", 1}}},
      {"lower-case mark is no mark", true, {{"RING\r\n", 0}, {"NMBR = p\r\n", 0}}},
      {"a ring drops a ready call", false, {{"NMBR = 1234567890\r\n", 1}, {"RING\r\n", 0}}},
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
      ParseModemText(f, s, step.block);
      EXPECT_EQ(f.callReady, step.readyAfter) << "after '" << step.block << "'";
    }
  }
}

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

TEST(CallerIdTest, ANameWithTheRingWordStillCounts) {
  CallFields f = Filled();
  f.callReady = 0;
  EXPECT_TRUE(ParseModemText(f, WithDeluxe(true), "NAME = BRINGS\r\n"));
  EXPECT_EQ(f.name, "BRINGS\r\n");
  EXPECT_EQ(f.number, "");
  EXPECT_EQ(f.date, "");
  EXPECT_EQ(f.callReady, 1);
}

struct ValueCase {
  const char* what;
  std::string block;
  std::string number;
};

TEST(CallerIdTest, ValueRules) {
  const ValueCase cases[] = {
      {"seven characters on, whatever they are", "NMBR =1234567\r\n", "234567\r\n"},
      {"block ends inside the offset", "NMBR =", ""},
      {"block ends at the offset", "NMBR = ", ""},
      {"no line end", "NMBR = 555", "555"},
      {"cut to 49", "NMBR = " + std::string(60, '7') + "\r\n", std::string(49, '7')},
      {"49 exactly, line end cut off", "NMBR = " + std::string(48, '7') + "\r\n",
       std::string(48, '7') + "\r"},
      {"label in the middle of a line", "xxNMBR = 42\r\n", "42\r\n"},
      {"first occurrence", "NMBR = 1\r\nNMBR = 2\r\n", "1\r\n"},
      {"a NUL ends the block",
       std::string("NMBR = 12\0"
                   "34\r\n",
                   14),
       "12"},
      {"text behind a NUL is not looked at", std::string("\0NMBR = 1\r\n", 11), "keep"},
  };
  for (const auto& c : cases) {
    CallFields f;
    f.number = "keep";
    ParseModemText(f, WithDeluxe(true), c.block);
    EXPECT_EQ(f.number, c.number) << c.what;
  }
}

TEST(CallerIdTest, SeveralLinesInOneReadGiveEachLabelItsOwnLine) {
  CallFields f;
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
  f.callReady = 0;
  EXPECT_FALSE(ParseModemText(f, WithDeluxe(true), "NMBR = 1234567890\r\n"));
  EXPECT_EQ(f.name, "OLD\r\n");
  EXPECT_EQ(f.date, "0101\r\n");
  EXPECT_EQ(f.number, "1234567890\r\n");
}

TEST(CallerIdTest, NoiseAndEchoesChangeNothing) {
  for (const char* block :
       {"AT#CID=1\r\n", "OK\r\n", "\r\n", "CONNECT 2400\r\n", "NO CARRIER\r\n", "\x7f\xff\x01"}) {
    CallFields f = Filled();
    EXPECT_FALSE(ParseModemText(f, WithDeluxe(true), block)) << block;
    EXPECT_EQ(f.number, "5550000\r\n") << block;
    EXPECT_EQ(f.callReady, 1) << block;
  }
}

}  // namespace
}  // namespace tolvane
