// The call report line and the page copies it leaves behind.
#include "callerid/call_report.h"

#include <gtest/gtest.h>

#include <string>

#include "callerid/caller_id.h"
#include "settings/settings.h"

namespace tolvane {
namespace {

// Runs hand-built calls through MarkCallAndFormatReport and compares the returned line, and the
// two page strings it fills, with fixed text. Where a date or time is missing or impossible,
// FillMissingDateTime has to run first, because the formatter does not consult the clock itself.
// The formatter also rewrites the call it is given, so table rows are copied or built afresh for
// each run, and two tests format the same call twice to show that the line stays the same.
struct ReportCase {
  const char* what;
  // Filled in the order date, time, number, name and a final 0. The texts may still carry the line
  // ends they arrived with.
  CallFields fields;
  bool deluxe;
  std::string line;
  // The number as received, line end included, not the punctuated form in the line. A private or
  // out-of-area mark is the exception: the copy then holds ten nines or ten zeros and no line end.
  std::string pageNumber;
  // The raw 24-hour text: a call at 1405 leaves 1405 and its line end here, although its line
  // reads 02:05 pm.
  std::string pageTime;
};

// FillMissingDateTime is not called here, so the rows show the formatter alone: an empty date
// leaves only blanks, and "03" prints as "03/". With deluxe off the name is left out, but the two
// blanks after the number stay.
TEST(CallReportTest, Lines) {
  const ReportCase cases[] = {
      {"the example",
       {"0321\r\n", "1405\r\n", "1234567890\r\n", "JOHN DOE\r\n", 0},
       true,
       "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE",
       "1234567890\r\n",
       "1405\r\n"},
      {"numbers only",
       {"0321\r\n", "1405\r\n", "1234567890\r\n", "JOHN DOE\r\n", 0},
       false,
       "Call: 03/21  02:05 pm  (123) 456-7890  ",
       "1234567890\r\n",
       "1405\r\n"},
      {"private",
       {"0321\r\n", "0930\r\n", "P\r\n", "", 0},
       true,
       "Call: 03/21  09:30 am  (999) 999-9999  <Private Call>",
       "9999999999",
       "0930\r\n"},
      {"private, numbers only",
       {"0321\r\n", "0930\r\n", "P\r\n", "", 0},
       false,
       "Call: 03/21  09:30 am  (999) 999-9999  ",
       "9999999999",
       "0930\r\n"},
      {"out of area",
       {"0321\r\n", "0930\r\n", "O\r\n", "", 0},
       true,
       "Call: 03/21  09:30 am  (000) 000-0000  <Unavailable>",
       "0000000000",
       "0930\r\n"},
      {"seven digits: as received, one line",
       {"0321\r\n", "0930\r\n", "1234567\r\n", "JANE\r\n", 0},
       true,
       "Call: 03/21  09:30 am  1234567  JANE",
       "1234567\r\n",
       "0930\r\n"},
      {"eleven digits with the country code",
       {"0321\r\n", "0930\r\n", "18005551234\r\n", "ACME\r\n", 0},
       true,
       "Call: 03/21  09:30 am  1 (800) 555-1234  ACME",
       "18005551234\r\n",
       "0930\r\n"},
      {"eleven digits without it",
       {"0321\r\n", "0930\r\n", "02079460123\r\n", "", 0},
       false,
       "Call: 03/21  09:30 am  02079460123  ",
       "02079460123\r\n",
       "0930\r\n"},
      {"trailing blanks go, inner text stays",
       {"0321", "0930", "555-1234  \r\n", "", 0},
       false,
       "Call: 03/21  09:30 am  555-1234  ",
       "555-1234  \r\n",
       "0930"},
      {"ten digits with trailing blanks",
       {"0321", "0930", "1234567890 \r\n", "", 0},
       false,
       "Call: 03/21  09:30 am  (123) 456-7890  ",
       "1234567890 \r\n",
       "0930"},
      {"name marked unavailable",
       {"0321", "0930", "5551234567\r\n", "O\r\n", 0},
       true,
       "Call: 03/21  09:30 am  (555) 123-4567  <Unavailable>",
       "5551234567\r\n",
       "0930"},
      {"name marked private",
       {"0321", "0930", "5551234567\r\n", "P\r\n", 0},
       true,
       "Call: 03/21  09:30 am  (555) 123-4567  <Private Call>",
       "5551234567\r\n",
       "0930"},
      {"a name that only starts with a mark",
       {"0321", "0930", "5551234567", "PAT", 0},
       true,
       "Call: 03/21  09:30 am  (555) 123-4567  PAT",
       "5551234567",
       "0930"},
      // No stray '(' for a number that did not come; the name follows.
      {"empty number", {"0321", "0930", "", "", 0}, false, "Call: 03/21  09:30 am  ", "", "0930"},
      {"empty number with a name",
       {"0321", "1405", "\r\n", "JANE ROE\r\n", 0},
       true,
       "Call: 03/21  02:05 pm  JANE ROE",
       "\r\n",
       "1405"},
      {"a name padded to fifteen characters",
       {"0321", "1405", "1234567890", "JOHN DOE       \r\n", 0},
       true,
       "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE",
       "1234567890",
       "1405"},
      {"empty date",
       {"", "0930", "1234567890", "", 0},
       false,
       "Call:   09:30 am  (123) 456-7890  ",
       "1234567890",
       "0930"},
      {"short date",
       {"03", "0930", "1234567890", "", 0},
       false,
       "Call: 03/  09:30 am  (123) 456-7890  ",
       "1234567890",
       "0930"},
      {"name keeps inner text, loses the line end and trailing blanks",
       {"0321", "0930", "1234567890", "A  B \r\n\r\n", 0},
       true,
       "Call: 03/21  09:30 am  (123) 456-7890  A  B",
       "1234567890",
       "0930"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The formatter changes the fields of a marked call, and the table is const, so it works on a
    // copy.
    CallFields f = c.fields;
    Settings s;
    s.DeluxeCallerID = c.deluxe;
    // Seeded with text to prove that both strings are replaced, not appended to, even when the
    // number is empty and the expected copy is "".
    std::string pageNumber = "stale", pageTime = "stale";
    EXPECT_EQ(MarkCallAndFormatReport(f, s, pageNumber, pageTime), c.line);
    EXPECT_EQ(pageNumber, c.pageNumber);
    EXPECT_EQ(pageTime, c.pageTime);
  }
}

TEST(CallReportTest, TwelveHourClock) {
  // The first two characters are the hour and the rest the minutes, each read as an integer: " 9
  // 5" gives 9 and 5, while "ab" counts as hour 0 and so prints as 12 am. Missing minutes print as
  // 00. Each expected piece begins with the two blanks that follow the date.
  const std::pair<const char*, const char*> cases[] = {
      {"0000", "  12:00 am"},
      {"0005", "  12:05 am"},
      {"1200", "  12:00 pm"},
      {"1230", "  12:30 pm"},
      {"1159", "  11:59 am"},
      {"0100", "  01:00 am"},
      {"1300", "  01:00 pm"},
      {"2359", "  11:59 pm"},
      {"", "  12:00 am"},
      {"0", "  12:00 am"},
      {"7", "  07:00 am"},
      {"12", "  12:00 pm"},
      {"14-30000", "  02:-30000 pm"},  // minutes are the integer value of the rest, sign and all
      {"1299999", "  12:-31073 pm"},   // 99999 keeps its low 16 bits
      {"-5", "  -5:00 am"},
      {" 9 5", "  09:05 am"},
      {"ab12", "  12:12 am"},
  };
  for (const auto& [time, piece] : cases) {
    CallFields f{"0321", time, "1234567890", "", 0};
    Settings s;
    s.DeluxeCallerID = false;
    std::string pn, pt;
    const std::string line = MarkCallAndFormatReport(f, s, pn, pt);
    EXPECT_EQ(line, std::string("Call: 03/21") + piece + "  (123) 456-7890  ") << "time '" << time << "'";
  }
}

TEST(CallReportTest, AMissingDateOrTimeComesFromTheClock) {
  const struct {
    CallFields fields;
    std::string line;
  } cases[] = {
      {{"", "", "1234567890\r\n", "", 0}, "Call: 07/04  03:30 pm  (123) 456-7890  "},
      {{"\r\n", "0930\r\n", "1234567890\r\n", "", 0}, "Call: 07/04  09:30 am  (123) 456-7890  "},
      {{"1225\r\n", "", "1234567890\r\n", "", 0}, "Call: 12/25  03:30 pm  (123) 456-7890  "},
  };
  for (const auto& c : cases) {
    CallFields f = c.fields;
    Settings s;
    s.DeluxeCallerID = false;
    FillMissingDateTime(f, "07041530");
    std::string pn, pt;
    EXPECT_EQ(MarkCallAndFormatReport(f, s, pn, pt), c.line);
  }
  // The real clock's text changes from run to run, so only its length is checked: the same eight
  // characters as the fixed text above.
  EXPECT_EQ(LocalClockText().size(), 8u);
}

// A date or time that is no reading of a clock would print as an impossible
// one ("78:05 pm", "32/1"): the local clock stands in, as for a missing one.
TEST(CallReportTest, AnImpossibleDateOrTimeComesFromTheClock) {
  // The time must be four digits from 0000 to 2359, and the date needs a real month and day;
  // trailing blanks and line ends do not count against them. The last two rows are the limits that
  // are still kept. This check belongs to FillMissingDateTime: the formatter alone would print "7"
  // as 07:00 am.
  const struct {
    const char* date;
    const char* time;
    std::string line;
  } cases[] = {
      {"0321", "905", "Call: 03/21  03:30 pm  "},           {"0321", "2560", "Call: 03/21  03:30 pm  "},
      {"0321", "2400", "Call: 03/21  03:30 pm  "},          {"0321", "14;H", "Call: 03/21  03:30 pm  "},
      {"0321", "14051", "Call: 03/21  03:30 pm  "},         {"321", "1405", "Call: 07/04  02:05 pm  "},
      {"1301", "1405", "Call: 07/04  02:05 pm  "},          {"0032", "1405", "Call: 07/04  02:05 pm  "},
      {"0300", "1405", "Call: 07/04  02:05 pm  "},          {"03/21", "1405", "Call: 07/04  02:05 pm  "},
      {"1231\r\n", "2359 \r\n", "Call: 12/31  11:59 pm  "}, {"0101", "0000", "Call: 01/01  12:00 am  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    // With an empty number and name, the line stops at the two blanks after the time.
    CallFields f{c.date, c.time, "", "", 0};
    Settings s;
    s.DeluxeCallerID = false;
    FillMissingDateTime(f, "07041530");
    std::string pn, pt;
    EXPECT_EQ(MarkCallAndFormatReport(f, s, pn, pt), c.line);
  }
}

TEST(CallReportTest, MarkedNumbersRewriteTheFields) {
  // Left at its defaults; the name expected in the line below depends on DeluxeCallerID being on
  // in them.
  Settings s;
  CallFields f{"0321\r\n", "1405\r\n", "O\r\n", "WHATEVER\r\n", 0};
  std::string pn, pt;
  MarkCallAndFormatReport(f, s, pn, pt);
  // The mark decides both fields: the name that came with the call is overwritten too.
  EXPECT_EQ(f.number, "0000000000");
  EXPECT_EQ(f.name, "<Unavailable>");
  // The date and time stay as received, so a second report of the same call looks the same.
  EXPECT_EQ(f.date, "0321\r\n");
  EXPECT_EQ(f.time, "1405\r\n");
  // This time the number is already ten zeros and no longer a mark, yet it is punctuated the same
  // way and the replaced name is kept.
  EXPECT_EQ(MarkCallAndFormatReport(f, s, pn, pt), "Call: 03/21  02:05 pm  (000) 000-0000  <Unavailable>");
  EXPECT_EQ(pt, "1405\r\n");
}

TEST(CallReportTest, ReportingTwiceGivesTheSameLine) {
  Settings s;
  CallFields f{"0321\r\n", "1405\r\n", "1234567890\r\n", "JOHN DOE\r\n", 0};
  std::string pn, pt;
  const std::string first = MarkCallAndFormatReport(f, s, pn, pt);
  EXPECT_EQ(MarkCallAndFormatReport(f, s, pn, pt), first);
  EXPECT_EQ(pt, "1405\r\n");
}

TEST(CallReportTest, CopiesAreCutToTheirCapacities) {
  Settings s;
  // Longer than either page copy may be, so both have to be cut.
  const std::string longText(49, '8');
  CallFields f{longText, longText, longText, longText, 0};
  std::string pn, pt;
  const std::string line = MarkCallAndFormatReport(f, s, pn, pt);
  EXPECT_EQ(pn, std::string(29, '8'));
  EXPECT_EQ(pt, std::string(19, '8'));
  EXPECT_LT(line.size(), kCallLineCapacity);
  // The longest line there is: six-character minutes and a 49-character name.
  CallFields worst{"0321", "23-30000", "1234567890", std::string(49, 'N'), 0};
  const std::string longest = MarkCallAndFormatReport(worst, s, pn, pt);
  // 13 characters up to the blanks after the date, 12 for the time, 2 blanks, 14 for the number, 2
  // blanks and 49 for the name make 92.
  EXPECT_EQ(longest.size(), 92u);
  EXPECT_EQ(longest, "Call: 03/21  11:-30000 pm  (123) 456-7890  " + std::string(49, 'N'));
}

}  // namespace
}  // namespace tolvane
