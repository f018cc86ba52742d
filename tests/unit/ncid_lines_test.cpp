// The NCID server's lines and address rules, without a socket.
#include "outputs/ncid_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tolvane {
namespace {

// Lines in UTC, whatever the machine's zone.
class NcidLinesTest : public ::testing::Test {
 protected:
  // Forces the zone to UTC before each test so that the expected dates and times in the lines hold
  // on any machine. tzset makes the C library take up the changed variable; without it, later
  // local time conversions could still use the old zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid once the variable changes. The comma joins both assignments under the one
    // if.
    if (tz) savedTz_ = tz, hadTz_ = true;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  // Puts the process back as SetUp found it, since later tests share the same environment. A TZ
  // that was unset must be removed again, not set to empty: the C library reads an empty TZ as
  // UTC, while an unset one means the system's zone.
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", savedTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Takes the calendar values as people write them, in UTC, and shifts them to what std::tm holds:
  // At(2026, 3, 21, ...) gives tm_year 126 and tm_mon 2. timegm reads the fields as UTC whatever
  // TZ says, so the result does not depend on SetUp.
  static std::time_t At(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
  }

 private:
  std::string savedTz_;
  // Tells a TZ that was unset from one that was set but empty; savedTz_ is empty in both cases.
  bool hadTz_ = false;
};

// A complete call for the tests to vary one field at a time. The date is month and day without a
// year, so tests that check the date in a line also set takenAt, from which the year is worked
// out.
CallRecord Call() {
  CallRecord c;
  c.date = "0321";
  c.time = "1405";
  c.shownDate = "0321";
  c.shownTime = "1405";
  c.number = "5551234567";
  c.name = "SMITH JOHN";
  c.shownNumber = "5551234567";
  c.shownName = "SMITH JOHN";
  c.port = 2;
  return c;
}

TEST_F(NcidLinesTest, CallLineCarriesTheFieldsWithTheYear) {
  CallRecord c = Call();
  // The modem's "0321" becomes 03212026 with the year of this moment. The 30 seconds do not show,
  // since TIME carries just hours and minutes.
  c.takenAt = At(2026, 3, 21, 14, 5, 30);
  EXPECT_EQ(NcidCallLine(c),
            "CID: *DATE*03212026*TIME*1405*LINE*COM2*NMBR*5551234567*MESG*NONE*NAME*SMITH JOHN*");
  // The second argument replaces the label before the colon and nothing else; the fields stay the
  // same as under the default CID.
  EXPECT_EQ(NcidCallLine(c, "CIDLOG"),
            "CIDLOG: *DATE*03212026*TIME*1405*LINE*COM2*NMBR*5551234567*MESG*NONE*NAME*SMITH JOHN*");
}

// Covers how the number and name fields are chosen: a given name comes before both the modem's
// name and its mark, a mark is written as its word, and an empty field gets a placeholder. Stars
// separate the fields, so a star inside a value becomes a space, as do CR and LF, which would
// otherwise end the line early.
TEST_F(NcidLinesTest, MarksGivenNamesAndMissingFields) {
  struct Case {
    const char* what;
    std::string number, name, givenName;
    CallMark numberMark, nameMark;
    const char* nmbr;
    const char* nameField;
  } cases[] = {
      {"plain", "5551234567", "SMITH JOHN", "", CallMark::None, CallMark::None, "5551234567", "SMITH JOHN"},
      {"private", "P", "P", "", CallMark::Private, CallMark::Private, "PRIVATE", "PRIVATE"},
      {"out of area", "O", "O", "", CallMark::OutOfArea, CallMark::OutOfArea, "OUT-OF-AREA", "OUT-OF-AREA"},
      {"given name wins", "5551234567", "WIRELESS CALLER", "Mum", CallMark::None, CallMark::None,
       "5551234567", "Mum"},
      {"given name over a mark", "5551234567", "P", "Mum", CallMark::None, CallMark::Private, "5551234567",
       "Mum"},
      {"no number, no name", "", "", "", CallMark::None, CallMark::None, "-", "NO NAME"},
      {"a star cannot forge a field", "555*1", "A*NAME*X", "", CallMark::None, CallMark::None, "555 1",
       "A NAME X"},
      {"no line ends", "5551234567", "EVIL\r\nCID: x", "", CallMark::None, CallMark::None, "5551234567",
       "EVIL  CID: x"},
  };
  for (const Case& k : cases) {
    CallRecord c = Call();
    c.takenAt = At(2026, 3, 21, 14, 5);
    c.number = k.number;
    c.name = k.name;
    c.givenName = k.givenName;
    c.numberMark = k.numberMark;
    c.nameMark = k.nameMark;
    // Just the number and name differ between cases, so a change that disturbs another field fails
    // them all.
    const std::string expected = std::string("CID: *DATE*03212026*TIME*1405*LINE*COM2*NMBR*") + k.nmbr +
                                 "*MESG*NONE*NAME*" + k.nameField + "*";
    EXPECT_EQ(NcidCallLine(c), expected) << k.what;
  }
}

TEST_F(NcidLinesTest, DateAndTimeWhereTheModemSentNone) {
  CallRecord c = Call();
  c.date.clear();
  c.time.clear();
  c.shownDate = "0101";
  c.shownTime = "0002";
  c.takenAt = At(2027, 1, 1, 0, 2);
  // 31 characters reach exactly to the first letter of LINE: 5 for the label, 14 for DATE and its
  // value, 10 for TIME and its value, 2 for "*L". The rest of the line is of no interest here.
  EXPECT_EQ(NcidCallLine(c).substr(0, 31), "CID: *DATE*01012027*TIME*0002*L");
  // Nothing usable at all: the moment it was taken.
  c.shownDate = "??";
  c.shownTime = "";
  EXPECT_EQ(NcidCallLine(c).substr(0, 31), "CID: *DATE*01012027*TIME*0002*L");
}

TEST_F(NcidLinesTest, AModemDateOfDecemberTakenInJanuaryIsLastYears) {
  CallRecord c = Call();
  c.date = "1231";
  c.time = "2359";
  // Twenty seconds into 2027, the modem's 31 December read as 2027 would lie almost a year ahead,
  // so the line must say 2026.
  c.takenAt = At(2027, 1, 1, 0, 0, 20);
  EXPECT_EQ(NcidCallLine(c).substr(0, 31), "CID: *DATE*12312026*TIME*2359*L");
}

// The rule under test: take the latest year in which the date exists and lies no more than one day
// after the call. For 23 March against a call on 21 March 2027 that is 2026, but 22 March stays in
// 2027. The one day of leeway also lets 1 January, seen on 31 December 2027, become 2028. 29
// February asked in March 2027 goes back to 2024, and an impossible date gets the year of the
// call.
TEST_F(NcidLinesTest, TheYearOfAModemDateIsTheLatestNotAheadOfTheCall) {
  struct Case {
    const char* what;
    int month, day;       // the modem's date
    int year, mon, mday;  // when the call was taken
    int hour, minute, second;
    int expected;
  } cases[] = {
      {"earlier this year", 3, 21, 2027, 6, 15, 12, 0, 0, 2027},
      {"today", 3, 21, 2027, 3, 21, 14, 5, 0, 2027},
      {"a month still to come", 3, 21, 2027, 1, 4, 9, 0, 0, 2026},
      {"two days ahead", 3, 23, 2027, 3, 21, 14, 5, 0, 2026},
      {"one day ahead: the modem's clock leads ours", 3, 22, 2027, 3, 21, 23, 59, 50, 2027},
      {"New Year's Eve taken just after midnight", 12, 31, 2027, 1, 1, 0, 0, 5, 2026},
      {"New Year's Day taken just before midnight", 1, 1, 2027, 12, 31, 23, 59, 50, 2028},
      {"29 February of a leap year", 2, 29, 2028, 2, 29, 23, 59, 30, 2028},
      {"29 February seen after it", 2, 29, 2028, 3, 1, 0, 0, 5, 2028},
      {"29 February in a year without one", 2, 29, 2027, 3, 1, 12, 0, 0, 2024},
      {"1 March just before it", 3, 1, 2028, 2, 29, 23, 59, 30, 2028},
      {"no such date", 13, 40, 2027, 1, 4, 9, 0, 0, 2027},
  };
  for (const Case& k : cases) {
    const std::time_t at = At(k.year, k.mon, k.mday, k.hour, k.minute, k.second);
    // YearOfModemDate takes the call's time already broken down. gmtime_r gives back the very
    // fields that went into At, with no zone in between.
    std::tm local{};
    ::gmtime_r(&at, &local);
    EXPECT_EQ(YearOfModemDate(k.month, k.day, local), k.expected) << k.what;
  }
}

// A ring as a modem or a server reports it. The line label matters where port is 0; the other
// tests leave it empty and get the COM name from the port.
RingRecord Ring(int port, unsigned count, std::time_t at, const std::string& line = "") {
  RingRecord r;
  r.port = port;
  r.count = count;
  r.at = at;
  r.line = line;
  return r;
}

TEST_F(NcidLinesTest, RingLines) {
  EXPECT_EQ(NcidRingLine(Ring(2, 3, At(2026, 3, 21, 14, 5, 7))), "CIDINFO: *LINE*COM2*RING*3*TIME*14:05:07*");
  EXPECT_EQ(NcidRingLine(Ring(4, 0, At(2026, 3, 21, 9, 0, 0))), "CIDINFO: *LINE*COM4*RING*0*TIME*09:00:00*");
  // Port 0 has no COM name, so the label is used, with its star turned into a space as in the call
  // fields.
  EXPECT_EQ(NcidRingLine(Ring(0, 1, At(2026, 3, 21, 9, 0, 0), "HO*ME")),
            "CIDINFO: *LINE*HO ME*RING*1*TIME*09:00:00*");
}

// Of the actions tried here, just Blocked changes the label to HUP; a pending or replaced page is
// still an ordinary CID. Being in the log adds LOG to either one.
TEST_F(NcidLinesTest, BlockedCallsAreHungUpLines) {
  struct Case {
    CallAction action;
    bool inLog;
    const char* label;
  } cases[] = {{CallAction::Shown, false, "CID"},
               {CallAction::PagePending, true, "CIDLOG"},
               {CallAction::Blocked, false, "HUP"},
               {CallAction::Blocked, true, "HUPLOG"},
               {CallAction::PageReplaced, false, "CID"}};
  for (const Case& k : cases) {
    CallRecord c = Call();
    c.action = k.action;
    EXPECT_EQ(NcidCallLabel(c, k.inLog), k.label);
  }
}

TEST_F(NcidLinesTest, AServerLineLabelNamesTheLine) {
  CallRecord c = Call();
  c.port = 0;
  c.line = "OFFICE";
  EXPECT_NE(NcidCallLine(c).find("*LINE*OFFICE*NMBR*"), std::string::npos);
  // With neither a port nor a label the field holds "-" and does not vanish, so the line keeps the
  // same fields in the same order.
  c.line.clear();
  EXPECT_NE(NcidCallLine(c).find("*LINE*-*NMBR*"), std::string::npos);
}

// Message text goes through several steps: stars become spaces, control characters and bytes that
// are not valid UTF-8 become "?", blanks at the ends are trimmed, and the length is limited. Text
// from "###DATE*" on is dropped, so a message that already carries a tail does not end up with
// two. If nothing remains, as with "   ***", the result is empty and there is no line to send.
TEST_F(NcidLinesTest, MessagesAreMadeSafe) {
  const std::time_t at = At(2026, 3, 21, 14, 5);
  // The server's own fields that follow each message that is not empty. Date and time come from
  // the moment passed in, and "-" stands for the fields a plain message has no value for.
  const std::string tail = " ***DATE*03212026*TIME*1405*NAME*-*NMBR*-*LINE*-*MTYPE*IN*";
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {"Dinner is ready", "MSG: Dinner is ready" + tail},
      {"  padded  ", "MSG: padded" + tail},
      {"a*b\r\nCID: *NMBR*666*", "MSG: a b??CID:  NMBR 666" + tail},
      {"caf\xc3\xa9 \xff", "MSG: caf\xc3\xa9 ?" + tail},
      {"theirs###DATE*01012020*TIME*0000*", "MSG: theirs" + tail},
      {"", ""},
      {"   ***", ""},
      {std::string(300, 'x'), "MSG: " + std::string(kNcidMessageMax, 'x') + tail},
  };
  for (const Case& k : cases) EXPECT_EQ(NcidMessageLine(k.text, at), k.out) << k.text;
  // A cut never splits a character.
  const std::string cut = NcidMessageLine(std::string(kNcidMessageMax - 1, 'x') + "\xc3\xa9", at);
  // The two bytes of the last character would end one byte past the limit, so both go and the
  // result is one byte shorter than the maximum. Keeping the first byte alone would leave invalid
  // UTF-8.
  EXPECT_EQ(cut, "MSG: " + std::string(kNcidMessageMax - 1, 'x') + tail);
}

TEST(NcidAddressTest, LoopbackAndAddresses) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  // The addresses that mean every interface are not loopback: a server bound to them can be
  // reached from other machines.
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("::"));
  EXPECT_FALSE(IsLoopbackAddress("192.168.1.2"));
  EXPECT_FALSE(IsLoopbackAddress("localhost"));  // names are not addresses
  EXPECT_FALSE(IsAddress("localhost"));
  EXPECT_TRUE(IsAddress("fe80::1"));
}

TEST(NcidAddressTest, AllowList) {
  const AllowList allow = ParseAllowList("192.168.1.0/24, 10.0.0.7 fd00::/8,172.16.0.0/12");
  ASSERT_TRUE(allow.error.empty()) << allow.error;
  ASSERT_EQ(allow.ranges.size(), 4u);
  struct Case {
    const char* peer;
    bool allowed;
  } cases[] = {
      {"192.168.1.1", true},
      {"192.168.1.254", true},
      {"192.168.2.1", false},
      {"10.0.0.7", true},
      {"10.0.0.8", false},
      {"172.31.255.1", true},
      {"172.32.0.1", false},
      {"fd12::5", true},
      {"fe80::1", false},
      {"::ffff:192.168.1.9", true},
      {"127.0.0.1", false},  // a list names everyone
                             // who may connect
      {"not an address", false},
  };
  // The peer is parsed the same way as a list entry. An IPv4 address in its ::ffff: form matches
  // the IPv4 ranges, and text that is no address matches nothing.
  for (const Case& k : cases) EXPECT_EQ(PeerAllowed(allow, AddressRange(k.peer)), k.allowed) << k.peer;
}

TEST(NcidAddressTest, AnEmptyListAllowsThisMachineOnly) {
  const AllowList none = ParseAllowList("");
  EXPECT_TRUE(none.error.empty());
  EXPECT_TRUE(PeerAllowed(none, AddressRange("127.0.0.1")));
  EXPECT_TRUE(PeerAllowed(none, AddressRange("127.0.0.9")));
  EXPECT_TRUE(PeerAllowed(none, AddressRange("::1")));
  EXPECT_TRUE(PeerAllowed(none, AddressRange("::ffff:127.0.0.1")));
  EXPECT_FALSE(PeerAllowed(none, AddressRange("192.168.1.1")));
}

TEST(NcidAddressTest, BadEntriesAreNamed) {
  // Prefix lengths just past the limits of 32 and 128, an empty one, one that is no number, a host
  // name, and an address with too few parts.
  for (const char* bad : {"192.168.1.0/33", "example.net", "10.0.0.0/", "10.0.0.0/x", "::/129", "1.2.3"}) {
    const AllowList list = ParseAllowList(std::string("10.0.0.1, ") + bad);
    // The error is the faulty entry itself, without the good one before it, so a user can find it
    // in the profile.
    EXPECT_EQ(list.error, bad);
  }
}

}  // namespace
}  // namespace tolvane
