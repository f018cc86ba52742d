// Who a call is from, as the notification and the history table put it:
// the user's name, else the service's name, else the number, and a
// withheld number in words, never the report's stand-in digits.
#include "app/call_events.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

TEST(CallEventsTest, CallerTitleAndNumberInWords) {
  struct Case {
    const char* number;
    const char* shownNumber;
    const char* shownName;
    const char* givenName;
    CallMark numberMark;
    CallMark nameMark;
    const char* title;
    const char* numberText;
  } cases[] = {
      {"5551234567", "5551234567", "SMITH JOHN", "Uncle John", CallMark::None, CallMark::None, "Uncle John",
       "(555) 123-4567"},
      {"5551234567", "5551234567", "SMITH JOHN", "", CallMark::None, CallMark::None, "SMITH JOHN",
       "(555) 123-4567"},
      {"15551234567", "15551234567", "", "", CallMark::None, CallMark::None, "1 (555) 123-4567",
       "1 (555) 123-4567"},
      {"5551234567", "5551234567", "<Private Call>", "", CallMark::None, CallMark::Private, "(555) 123-4567",
       "(555) 123-4567"},
      {"P", "9999999999", "<Private Call>", "", CallMark::Private, CallMark::None, "Private number",
       "Private number"},
      {"O", "0000000000", "<Unavailable>", "", CallMark::OutOfArea, CallMark::None, "Number unavailable",
       "Number unavailable"},
      // A record made without its marks: the number as received tells.
      {"P", "9999999999", "<Private Call>", "", CallMark::None, CallMark::None, "Private number",
       "Private number"},
  };
  for (const Case& k : cases) {
    CallRecord c;
    c.number = k.number;
    c.shownNumber = k.shownNumber;
    c.shownName = k.shownName;
    c.givenName = k.givenName;
    c.numberMark = k.numberMark;
    c.nameMark = k.nameMark;
    EXPECT_EQ(CallerTitle(c), k.title) << k.number << " " << k.shownName;
    EXPECT_EQ(CallerNumberText(c), k.numberText) << k.number << " " << k.shownName;
  }
}

}  // namespace
}  // namespace tolvane
