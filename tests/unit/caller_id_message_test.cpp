// Unformatted Caller ID: the hex decoder, and its messages through the parser
// as modems print them (whole, wrapped, with a bad checksum, cut short).
#include "callerid/caller_id_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callerid/call_report.h"
#include "callerid/caller_id.h"
#include "settings/settings.h"

namespace tolvane {
namespace {

// The two checked samples: a single and a multiple data message.
constexpr const char* kSingle = "041230353131313835323430373535353030303059";
// The second byte, 20 in hex, says that 32 bytes of parameters follow. With the type, the length
// itself and the checksum that makes 35 bytes, or 70 hex digits, which the wrapped cases below cut
// into pieces.
constexpr const char* kMultiple = "802001083035313131383532020A3430373535353030303007084A4F484E20444F4584";

// A digit left without its partner stays in the local pending string and is dropped, so the input
// should hold whole bytes.
std::vector<uint8_t> Bytes(std::string_view hex) {
  std::vector<uint8_t> bytes;
  std::string pending;
  AppendHexBytes(hex, bytes, pending);
  return bytes;
}

struct DecodeCase {
  const char* what;
  std::string hex;
  // True when all bytes, the checksum included, add up to a multiple of 256. The bytes of kSingle
  // add up to 1024; with 58 as its last byte the sum is 1023 and the check fails.
  bool checksumOk;
  // Set when the message ends before the size its length byte announces. A complete message with a
  // wrong checksum is not cut, so the two flags are checked separately.
  bool cut;
  // What could be read is kept even from a damaged message: a cut in the date leaves "051", a cut
  // in the name "JOH".
  std::string date, time, number, name;
};

TEST(CallerIdMessageTest, Decodes) {
  const DecodeCase cases[] = {
      {"single data message", kSingle, true, false, "0511", "1852", "4075550000", ""},
      {"multiple data message", kMultiple, true, false, "0511", "1852", "4075550000", "JOHN DOE"},
      {"private number and name", "80100108303332313134303504015008015029", true, false, "0321", "1405", "P",
       "P"},
      {"out of area, in lower case", "80100108303332313134303504016F08016FEB", true, false, "0321", "1405",
       "O", "O"},
      {"the dialled number when no calling number came",
       "801C01083033323131343035030A38303035353531323132070441434D45A0", true, false, "0321", "1405",
       "8005551212", "ACME"},
      {"the calling number over the dialled one",
       "802801083033323131343035030A38303035353531323132020A35353531323334353637070441434D457D", true, false,
       "0321", "1405", "5551234567", "ACME"},
      {"an unknown parameter is skipped by its length",
       "802101083033323131343035110358595A020A35353531323334353637070441434D456F", true, false, "0321",
       "1405", "5551234567", "ACME"},
      {"single data message, out of area", "040930333231313430354F14", true, false, "0321", "1405", "O", ""},
      {"lower-case hex digits", "041230353131313835323430373535353030303059", true, false, "0511", "1852",
       "4075550000", ""},
      {"a bad checksum", "041230353131313835323430373535353030303058", false, false, "0511", "1852",
       "4075550000", ""},
      {"cut in the name", "802001083035313131383532020A3430373535353030303007084A4F48", false, true, "0511",
       "1852", "4075550000", "JOH"},
      {"cut in the date", "80200108303531", false, true, "051", "", "", ""},
      {"a parameter longer than the message", "800601FF3033323131", false, false, "0321", "", "", ""},
      {"the type alone", "80", false, true, "", "", "", ""},
      {"control bytes in the name", "800A07084A4F1B5B324A4F453E", false, false, "", "", "", "JO?[2JOE"},
      // Latin-1 bytes become UTF-8: the date and the time keep four whole
      // characters each.
      {"a letter in the date and in the time", "800A0108303332C931C93035B0", true, false, "032\u00C9",
       "1\u00C905", "", ""},
      {"cut behind a letter in the date", "80200108303332C9", false, true, "032\u00C9", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CallerIdMessage m = DecodeCallerIdMessage(Bytes(c.hex));
    EXPECT_FALSE(m.messageWaitingKind);
    EXPECT_EQ(m.checksumOk, c.checksumOk);
    EXPECT_EQ(m.cut, c.cut);
    EXPECT_EQ(m.date, c.date);
    EXPECT_EQ(m.time, c.time);
    EXPECT_EQ(m.number, c.number);
    EXPECT_EQ(m.name, c.name);
  }
}

// The kind flag tells such a message from a call, and messageWaiting tells whether the indicator
// is on or off. The third row carries a date and time as well and is still no call.
TEST(CallerIdMessageTest, MessageWaitingIsNoCall) {
  const std::pair<const char*, bool> cases[] = {
      {"060342424231", true},
      {"06036F6F6FAA", false},
      {"820D010830333231313430350B01FFCD", true},
      {"82030B01006F", false},
  };
  for (const auto& [hex, waiting] : cases) {
    const CallerIdMessage m = DecodeCallerIdMessage(Bytes(hex));
    EXPECT_TRUE(m.messageWaitingKind) << hex;
    EXPECT_EQ(m.messageWaiting, waiting) << hex;
    EXPECT_TRUE(m.checksumOk) << hex;
    EXPECT_TRUE(m.number.empty() && m.name.empty()) << hex;
  }
}

TEST(CallerIdMessageTest, SizesAndLines) {
  // The length byte has not come yet, so the size is unknown and given as 0.
  EXPECT_EQ(CallerIdMessageSize(Bytes("80")), 0u);
  // 0x20 is 32 parameter bytes, plus type, length and checksum.
  EXPECT_EQ(CallerIdMessageSize(Bytes("8020")), 35u);
  EXPECT_TRUE(IsHexLine("  0412ab\r\n"));
  EXPECT_FALSE(IsHexLine("\r\n"));
  EXPECT_FALSE(IsHexLine("0412 NMBR\r\n"));
  EXPECT_FALSE(IsHexLine("OK\r\n"));
  std::vector<uint8_t> bytes;
  std::string pending;
  // An odd digit waits in pending until the next piece brings its partner, here 1 and then 2 for
  // the byte 0x12. The parser needs this for lines wrapped inside a byte.
  AppendHexBytes("041", bytes, pending);
  AppendHexBytes("2\r\n", bytes, pending);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x04, 0x12}));
  EXPECT_EQ(pending, "");
}

Settings WithDeluxe(bool deluxe) {
  Settings s;
  s.DeluxeCallerID = deluxe;
  return s;
}

// The reports of every call the parser completed, and its notices.
struct Parsed {
  std::vector<std::string> reports;
  std::vector<std::string> notices;
};

// One CallFields lives through all blocks, as a message may begin in one and end in a later one.
// Calls are taken after each block, before the next can add to them.
Parsed Parse(const std::vector<std::string>& blocks, bool settle, bool deluxe = true) {
  Parsed out;
  CallFields f;
  const Settings s = WithDeluxe(deluxe);
  auto take = [&] {
    // Loops because one block can complete several calls, as with two messages on one line.
    while (std::optional<CallFields> call = TakeReadyCall(f)) {
      // Has to come before the formatting, which would leave a missing date blank. Calls without a
      // date or time of their own therefore report 07/04 03:30 pm.
      FillMissingDateTime(*call, "07041530");
      std::string pn, pt;
      out.reports.push_back(MarkCallAndFormatReport(*call, s, pn, pt));
    }
  };
  for (const auto& b : blocks) {
    ParseModemText(f, s, b);
    take();
  }
  // Stands for the quiet after the last line, which completes a call that nothing else has ended.
  // Rows with settle false prove that the message itself, or the next ring, was enough.
  if (settle) SettleCall(f);
  take();
  out.notices = f.notices;
  return out;
}

struct ParseCase {
  const char* what;
  // Each entry goes to the parser in a call of its own.
  std::vector<std::string> blocks;
  bool settle;
  std::vector<std::string> reports;
  std::vector<std::string> notices;
};

// The call of a message is reported as a formatted one would be.
TEST(CallerIdMessageTest, MessagesThroughTheParser) {
  // A std::string, so that the rows can cut it and join it. The pieces are 25, 20 and 25 digits
  // long; the odd first one also splits a byte between two lines.
  const std::string multiple = kMultiple;
  const ParseCase cases[] = {
      {"the single data message",
       {"RING\r\n", std::string(kSingle) + "\r\n"},
       false,
       {"Call: 05/11  06:52 pm  (407) 555-0000  "},
       {}},
      {"the multiple data message",
       {"RING\r\n", multiple + "\r\n"},
       false,
       {"Call: 05/11  06:52 pm  (407) 555-0000  JOHN DOE"},
       {}},
      {"wrapped over three lines",
       {"RING\r\n", multiple.substr(0, 25) + "\r\n", multiple.substr(25, 20) + "\r\n",
        multiple.substr(45) + "\r\n"},
       false,
       {"Call: 05/11  06:52 pm  (407) 555-0000  JOHN DOE"},
       {}},
      {"wrapped in the middle of a byte, with blanks",
       {"RING\r\n", "80 20 01 08 30 35 31 31 3\r\n",
        "1 38 35 32 020A3430373535353030303007084A4F484E20444F4584\r\n"},
       false,
       {"Call: 05/11  06:52 pm  (407) 555-0000  JOHN DOE"},
       {}},
      {"a bad checksum is still a call",
       {"RING\r\n", "802001083035313131383532020A3430373535353030303007084A4F484E20444F4585\r\n"},
       false,
       {"Call: 05/11  06:52 pm  (407) 555-0000  JOHN DOE"},
       {"Caller ID message: checksum failed"}},
      {"cut short by the next ring",
       {"RING\r\n", "802001083035313131383532020A3430373535353030303007084A4F\r\n", "RING\r\n"},
       false,
       {"Call: 05/11  06:52 pm  (407) 555-0000  JO"},
       {"Caller ID message: cut short"}},
      {"cut short by the quiet",
       {"RING\r\n", "802001083035313131383532020A34303735353530\r\n"},
       true,
       {"Call: 05/11  06:52 pm  4075550  "},
       {"Caller ID message: cut short"}},
      {"private",
       {"RING\r\n", "80100108303332313134303504015008015029\r\n"},
       false,
       {"Call: 03/21  02:05 pm  (999) 999-9999  <Private Call>"},
       {}},
      {"out of area, lower case",
       {"RING\r\n", "80100108303332313134303504016F08016FEB\r\n"},
       false,
       {"Call: 03/21  02:05 pm  (000) 000-0000  <Unavailable>"},
       {}},
      {"two messages on one line",
       {multiple + kSingle + "\r\n"},
       false,
       {"Call: 05/11  06:52 pm  (407) 555-0000  JOHN DOE", "Call: 05/11  06:52 pm  (407) 555-0000  "},
       {}},
      {"message waiting",
       {"060342424231\r\n", "82030B01006F\r\n"},
       true,
       {},
       {"Message waiting", "No message waiting"}},
      {"a line of digits that starts no message", {"RING\r\n", "5551234567\r\n", "0\r\n"}, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed p = Parse(c.blocks, c.settle);
    EXPECT_EQ(p.reports, c.reports);
    // An empty list is checked too: a good message must raise no notice.
    EXPECT_EQ(p.notices, c.notices);
  }
}

// Formatted lines may carry parameters in a MESG line: they fill what no
// labelled line brought.
TEST(CallerIdMessageTest, MesgParametersFillWhatDidNotCome) {
  // A MESG line holds bare parameters, without message type, total length or checksum: 03 is the
  // parameter, 0A its length of ten, and the digits 4075550000 follow. A labelled number wins
  // whether it comes before the MESG line or after it. Each row settles at the end, so a call
  // still waiting for a name is reported as well.
  const ParseCase cases[] = {
      {"the dialled number in parameter 03",
       {"RING\r\n", "DATE = 0321\r\nTIME = 1405\r\n", "MESG = 030A34303735353530303030\r\n",
        "NAME = JOHN DOE\r\n"},
       true,
       {"Call: 03/21  02:05 pm  (407) 555-0000  JOHN DOE"},
       {}},
      {"the labelled number wins, either order",
       {"RING\r\n", "NMBR = 5551234567\r\n", "MESG = 030A34303735353530303030\r\n", "NAME = JOHN DOE\r\n"},
       true,
       {"Call: 07/04  03:30 pm  (555) 123-4567  JOHN DOE"},
       {}},
      {"a DDN_NMBR over a MESG number",
       {"RING\r\n", "MESG = 030A34303735353530303030\r\n", "DDN_NMBR = 5551234567\r\n", "NAME = X\r\n"},
       true,
       {"Call: 07/04  03:30 pm  (555) 123-4567  X"},
       {}},
      {"a name absent, private",
       {"RING\r\n", "NMBR = 5551234567\r\n", "MESG = 080150\r\n"},
       true,
       {"Call: 07/04  03:30 pm  (555) 123-4567  <Private Call>"},
       {}},
      {"not hex: nothing",
       {"RING\r\n", "NMBR = 5551234567\r\n", "MESG = NAME\r\n"},
       true,
       {"Call: 07/04  03:30 pm  (555) 123-4567  "},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed p = Parse(c.blocks, c.settle);
    EXPECT_EQ(p.reports, c.reports);
  }
}

}  // namespace
}  // namespace tolvane
