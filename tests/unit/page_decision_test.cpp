// Whether a call is paged, the report of it, and the dial text.
#include "paging/page_decision.h"

#include <gtest/gtest.h>

#include <string>

#include "callerid/number_digits.h"
#include "settings/settings.h"

namespace tolvane {
namespace {

// Decides whether a call is paged, words the report and composes the text to dial.
// DecidePageAndDial trims the number and time it is given, compares the number with the three
// ignore numbers, and runs the dial callback only for a call that is not ignored; the callback's
// result goes into the outcome. ComposeDialText can be called from inside that callback, where it
// sees the trimmed texts. Each DecisionCase holds the settings and texts of one call with the
// expected outcome, and the last test covers the digit comparison by itself.
struct DecisionCase {
  const char* what;
  std::string ignore1, ignore2, ignore3;
  bool sendTime;
  std::string pageNumber, pageTime;
  bool ignored;
  std::string report;
};

TEST(PageDecisionTest, Decisions) {
  // An empty ignore number matches only a call without a number, so many cases fill the unused
  // ones with x, which matches no call here. The 000-0000 in the reports is the pager number of
  // default Settings.
  const DecisionCase cases[] = {
      {"a plain call", "", "", "", true, "1234567890\r\n", "1405\r\n", false,
       "Page: \"12345678901405\" -> 000-0000"},
      {"without the time", "", "", "", false, "1234567890\r\n", "1405\r\n", false,
       "Page: \"1234567890\" -> 000-0000"},
      {"second ignore number", "", "1234567890", "", true, "1234567890\r\n", "1405\r\n", true,
       "Ignored call (no page sent)"},
      {"third ignore number", "5", "6", "1234567890", true, "1234567890", "1405", true,
       "Ignored call (no page sent)"},
      {"part of the number is no match", "4567890", "4567890", "4567890", true, "1234567890\r\n", "1405",
       false, "Page: \"12345678901405\" -> 000-0000"},
      {"letters in either case", "unknown", "x", "x", true, "UNKNOWN  \r\n", "", true,
       "Ignored call (no page sent)"},
      // An ignore number with anything but digits is compared by its digits,
      // so a blank typed behind it no longer hides the number.
      {"a trailing blank in the ignore number: compared by its digits", "1234567890 ", "x", "x", true,
       "1234567890 ", "1405", true, "Ignored call (no page sent)"},
      {"no number: an empty ignore number matches", "", "x", "x", true, "\r\n", "1405", true,
       "Ignored call (no page sent)"},
      {"no number and every ignore number set", "1", "2", "3", true, "", "1405\r\n", false,
       "Page: \"1405\" -> 000-0000"},
      {"private callers suppressed", "9999999999", "0000000000", "x", true, "9999999999", "0930\r\n", true,
       "Ignored call (no page sent)"},
      {"the page keeps the digits only", "1", "2", "3", true, " 12 34 \r\n\r\n", " 14 05 \r\n", false,
       "Page: \"12341405\" -> 000-0000"},
      {"an ignore number as the log prints it", "(123) 456-7890", "x", "x", true, "1234567890", "1405", true,
       "Ignored call (no page sent)"},
      {"with dashes", "x", "123-456-7890", "x", true, "1234567890\r\n", "1405", true,
       "Ignored call (no page sent)"},
      {"the country code in the ignore number", "1 (800) 555-1234", "x", "x", true, "8005551234", "1405",
       true, "Ignored call (no page sent)"},
      {"the country code in the call", "(800) 555-1234", "x", "x", true, "18005551234", "1405", true,
       "Ignored call (no page sent)"},
      {"all digits: the whole text as always, no country code", "1234567890", "x", "x", true, "11234567890",
       "1405", false, "Page: \"112345678901405\" -> 000-0000"},
      {"a private caller by the log's layout", "(999) 999-9999", "x", "x", true, "9999999999", "1405", true,
       "Ignored call (no page sent)"},
      {"a formatted ignore number is no part of a number", "(456) 789-0", "x", "x", true, "1234567890",
       "1405", false, "Page: \"12345678901405\" -> 000-0000"},
      {"commands in the caller's number and time are not sent", "", "x", "x", true, "555;DT19005550000;",
       "14;H", false, "Page: \"5551900555000014\" -> 000-0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.IgnoreNumber1 = c.ignore1;
    s.IgnoreNumber2 = c.ignore2;
    s.IgnoreNumber3 = c.ignore3;
    s.SendTime = c.sendTime;
    // These are copies because DecidePageAndDial changes the strings it is given, and the table is
    // const.
    std::string pageNumber = c.pageNumber, pageTime = c.pageTime;
    int dials = 0;
    PageOutcome out = DecidePageAndDial(s, pageNumber, pageTime, [&] {
      // Only the first dial reports success, so a second one would show both in the count and in
      // the outcome.
      ++dials;
      return dials == 1;
    });
    EXPECT_EQ(out.ignored, c.ignored);
    // An ignored call must never reach the dial, and a paged one reaches it exactly once.
    EXPECT_EQ(dials, c.ignored ? 0 : 1);
    EXPECT_EQ(out.dialed, !c.ignored);
    EXPECT_EQ(out.report, c.report);
  }
}

// Many modems run what follows a ';' in a dial command as commands of their
// own: the caller's text sends its digits only, the user's texts as they are.
TEST(PageDecisionTest, TheDialTextTakesOnlyDigitsFromTheLine) {
  Settings s;
  s.PagerNumber = "9,555-0100";
  s.PagerPrefix = ",,;";
  s.PagerSuffix = "#*";
  // The caller's number shrinks to 555190055500000 and the time adds 14. The semicolon still in
  // the result comes from the user's own prefix.
  EXPECT_EQ(ComposeDialText(s, "555;DT19005550000;H0", "14;H"), "9,555-0100,,;55519005550000014#*");
  EXPECT_EQ(ComposeDialText(s, "(123) 456-7890", "1405\r\n"), "9,555-0100,,;12345678901405#*");
  s.SendTime = false;
  // P holds no digits and the time is switched off, so nothing stands between prefix and suffix.
  EXPECT_EQ(ComposeDialText(s, "P", "14;05"), "9,555-0100,,;#*");
}

TEST(PageDecisionTest, CopiesLoseTheirLineEndsBeforeTheDial) {
  Settings s;
  s.IgnoreNumber1 = "x";
  std::string pageNumber = "1234567890 \r\n", pageTime = "1405\r\n";
  std::string dialed;
  DecidePageAndDial(s, pageNumber, pageTime, [&] {
    // Composed inside the callback, because the trimming must be done by the time the dial runs.
    // The lambda reads the same strings that were passed in, not copies.
    dialed = ComposeDialText(s, pageNumber, pageTime);
    return true;
  });
  EXPECT_EQ(pageNumber, "1234567890");
  EXPECT_EQ(pageTime, "1405");
  EXPECT_EQ(dialed, "000-0000,,,,12345678901405#");
}

// A dial that fails shows a modal box, and a call taken behind it replaces
// the page copies: the report is still of the page that was decided.
TEST(PageDecisionTest, TheReportIsOfThisPageWhateverHappensBehindTheDialsBox) {
  Settings s;
  std::string pageNumber = "1234567890\r\n", pageTime = "1405";
  PageOutcome out = DecidePageAndDial(s, pageNumber, pageTime, [&] {
    // These are the very strings that DecidePageAndDial was given, so a report worded from them
    // after the dial would show 5550001111.
    pageNumber = "5550001111";
    pageTime = "0930";
    return false;
  });
  EXPECT_EQ(out.report, "Page: \"12345678901405\" -> 000-0000");
  EXPECT_FALSE(out.ignored);
  EXPECT_FALSE(out.dialed);  // a failed dial is kept in the outcome
}

TEST(PageDecisionTest, DialText) {
  Settings s;
  // The order is pager number, prefix, caller's number, time, suffix. Four commas and a hash are
  // the default prefix and suffix.
  EXPECT_EQ(ComposeDialText(s, "1234567890", "1405"), "000-0000,,,,12345678901405#");
  s.SendTime = false;
  EXPECT_EQ(ComposeDialText(s, "1234567890", "1405"), "000-0000,,,,1234567890#");
  s.PagerNumber = "9,555-0100";
  s.PagerPrefix = "";
  s.PagerSuffix = "";
  // SendTime is still off from above, so with no caller's number and empty prefix and suffix only
  // the pager number is left.
  EXPECT_EQ(ComposeDialText(s, "", "1405"), "9,555-0100");
}

TEST(PageDecisionTest, LongTextsAreCutToTheirCapacities) {
  Settings s;
  s.PagerNumber = std::string(99, 'N');
  s.PagerPrefix = std::string(99, ',');
  std::string number(29, '1'), time(19, '2');
  const std::string dial = ComposeDialText(s, number, time);
  // One place of the capacity stays unused, so 119 characters fit. The 99 of the pager number
  // leave room for 20 commas of the prefix, and the number, time and suffix fall away.
  EXPECT_EQ(dial.size(), kDialTextCapacity - 1);
  EXPECT_EQ(dial, (std::string(99, 'N') + std::string(99, ',')).substr(0, 119));

  s.IgnoreNumber1 = "x";
  std::string longNumber(150, '3');
  std::string longTime(150, '4');
  PageOutcome out = DecidePageAndDial(s, longNumber, longTime, [] { return true; });
  EXPECT_EQ(out.report.size(), kPageReportCapacity - 1);
  // The opening text takes 7 characters and the number 150, so 42 digits of the time fill the
  // report up to 199. The closing quote and the pager number are cut off.
  EXPECT_EQ(out.report, ("Page: \"" + std::string(150, '3') + std::string(150, '4')).substr(0, 199));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {

// The digits must be equal as a whole, except that a country code 1 may stand on one side only: 1
// (123) 456-7890 gives 11234567890, which equals 1234567890 without its first digit. Part of a
// number is no match, and two texts without digits are not the same number.
TEST(NumberDigitsTest, NumbersCompareByTheirDigits) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"(123) 456-7890", "1234567890", true},
      {"123-456-7890", "1234567890", true},
      {"1 (123) 456-7890", "1234567890", true},
      {"11234567890", "(123) 456-7890", true},
      {"21234567890", "1234567890", false},  // only the country code 1 is dropped
      {"4567890", "1234567890", false},
      {"", "", false},  // no digits is no number
      {"abc", "", false},
  };
  for (const Case& c : cases) {
    // Asked both ways round, because the country code may stand in either argument.
    EXPECT_EQ(SameNumberDigits(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameNumberDigits(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
  // NumberDigits itself drops no country code; it keeps every digit in order, the 44 as well as
  // the 0 in brackets would be if it were there, and removes only the other characters.
  EXPECT_EQ(NumberDigits("+44 (20) 7946-0018"), "442079460018");
}

}  // namespace tolvane
