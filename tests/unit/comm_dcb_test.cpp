// Mode texts into device control blocks.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/comm.h"

namespace tolvane {
namespace {

struct GoodMode {
  const char* text;
  int port;
  uint32_t baud;
  Parity parity;
  int byteSize;
  int stopBits;
};

TEST(BuildCommDcb, FillsTheBlockFromAGoodText) {
  const GoodMode cases[] = {
      {"COM2:2400,n,8,1", 2, 2400, Parity::None, 8, 1}, {"COM1:1200,n,8,1", 1, 1200, Parity::None, 8, 1},
      {"com4:9600,E,7,2", 4, 9600, Parity::Even, 7, 2}, {"COM12:115200,o,8,1", 12, 115200, Parity::Odd, 8, 1},
      {"2400,m,6,1", 0, 2400, Parity::Mark, 6, 1},      {"COM3: 300, s, 7, 1", 3, 300, Parity::Space, 7, 1},
      {"COM1:110,n,5,1.5", 1, 110, Parity::None, 5, 2},
  };
  for (const GoodMode& c : cases) {
    SCOPED_TRACE(c.text);
    Dcb dcb;
    dcb.fChEvt = true;  // left over from an earlier use: a built block starts afresh
    ASSERT_EQ(BuildCommDCB(c.text, dcb), 0);
    EXPECT_EQ(dcb.port, c.port);
    EXPECT_EQ(dcb.baudRate, c.baud);
    EXPECT_EQ(dcb.parity, c.parity);
    EXPECT_EQ(dcb.byteSize, c.byteSize);
    EXPECT_EQ(dcb.stopBits, c.stopBits);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fChEvt);
  }
}

TEST(BuildCommDcb, RefusesAMalformedTextAndLeavesTheBlock) {
  const char* cases[] = {
      "",
      "COM2:",
      "COM2",
      "COM:2400,n,8,1",
      "COM0:2400,n,8,1",
      "COM256:2400,n,8,1",
      "COMX:2400,n,8,1",
      "LPT1:2400,n,8,1",
      "COM2:2400,n,8",
      "COM2:2400,n,8,1,x",
      "COM2:2400,,8,1",
      "COM2:2401,n,8,1",  // no such line speed
      "COM2:-2400,n,8,1",
      "COM2:24OO,n,8,1",
      "COM2:2400,x,8,1",
      "COM2:2400,no,8,1",
      "COM2:2400,n,9,1",
      "COM2:2400,n,4,1",
      "COM2:2400,n,8,3",
      "COM2:2400,n,8,1.5",  // one and a half stop bits only with 5 data bits
      "COM2:2400,n,8,0",
      "COM2:99999999999,n,8,1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Dcb dcb;
    dcb.port = 7;
    dcb.baudRate = 1234;
    EXPECT_LT(BuildCommDCB(text, dcb), 0);
    EXPECT_EQ(dcb.port, 7);
    EXPECT_EQ(dcb.baudRate, 1234u);
  }
}

// The line both modems use, without its text: the same block as the text
// gives, and the text's refusals for the numbers.
TEST(BuildLineDcb, GivesTheBlockOfItsModeText) {
  struct Case {
    int comNumber;
    uint32_t baud;
    const char* text;  // nullptr: refused
  };
  const Case cases[] = {
      {2, 2400, "COM2:2400,n,8,1"}, {3, 1200, "COM3:1200,n,8,1"}, {255, 2400, "COM255:2400,n,8,1"},
      {0, 2400, nullptr},           {256, 1200, nullptr},         {-1, 2400, nullptr},
      {2, 2401, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.comNumber) + " " + std::to_string(c.baud));
    Dcb dcb;
    dcb.port = 7;
    if (c.text == nullptr) {
      EXPECT_LT(BuildLineDcb(c.comNumber, c.baud, dcb), 0);
      EXPECT_EQ(dcb.port, 7);
      continue;
    }
    Dcb fromText;
    ASSERT_EQ(BuildCommDCB(c.text, fromText), 0);
    ASSERT_EQ(BuildLineDcb(c.comNumber, c.baud, dcb), 0);
    EXPECT_EQ(dcb.port, fromText.port);
    EXPECT_EQ(dcb.baudRate, fromText.baudRate);
    EXPECT_EQ(dcb.parity, fromText.parity);
    EXPECT_EQ(dcb.byteSize, fromText.byteSize);
    EXPECT_EQ(dcb.stopBits, fromText.stopBits);
    EXPECT_EQ(dcb.fBinary, fromText.fBinary);
    EXPECT_EQ(dcb.fChEvt, fromText.fChEvt);
  }
}

// COM<n> names a port in any case, n from 1 to 255 without a leading zero;
// the profile's [Ports] keys and the mode texts both read it so.
TEST(ComNumberOf, ReadsComNamesOnly) {
  const std::pair<const char*, int> cases[] = {
      {"COM2", 2},  {"com2", 2},  {"Com12", 12}, {"COM255", 255}, {"COM1", 1}, {"COM", 0},
      {"COM0", 0},  {"COM02", 0}, {"COM256", 0}, {"COM1000", 0},  {"COMX", 0}, {" COM2", 0},
      {"COM2 ", 0}, {"COM2:", 0}, {"LPT1", 0},   {"", 0},
  };
  for (const auto& [name, n] : cases) EXPECT_EQ(ComNumberOf(name), n) << name;
}

TEST(BuiltInSerialDevice, IsTtySOneBelowTheComNumber) {
  EXPECT_EQ(BuiltInSerialDevice(1), "/dev/ttyS0");
  EXPECT_EQ(BuiltInSerialDevice(10), "/dev/ttyS9");
  EXPECT_EQ(BuiltInSerialDevice(0), "");
  EXPECT_EQ(BuiltInSerialDevice(-3), "");
}

}  // namespace
}  // namespace tolvane
