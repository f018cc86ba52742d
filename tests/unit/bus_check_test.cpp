// The talk with a session bus that comes before any connection to it: the
// bus's address, the authentication, and the answers to Hello and to the
// notification service's GetCapabilities, read in bounded memory whatever
// the bus sends and however its bytes are cut into reads.
#include "platform/bus_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

void Pad(std::string& m, std::size_t to) { m.resize((m.size() + to - 1) / to * to, '\0'); }
void U32(std::string& m, std::uint32_t v) {
  Pad(m, 4);
  for (int i = 0; i < 4; ++i) m += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A reply as a bus sends it: type 2 (return) or 3 (error), the serial it
// answers, a signature and a body.
std::string Reply(char type, std::uint32_t replySerial, const std::string& signature,
                  const std::string& body) {
  std::string m = "l";
  m += type;
  m += '\1';  // no reply expected
  m += '\1';
  U32(m, static_cast<std::uint32_t>(body.size()));
  U32(m, 77);
  U32(m, 0);
  Pad(m, 8);
  m += '\5';
  m += std::string("\1u\0", 3);
  U32(m, replySerial);
  if (!signature.empty()) {
    Pad(m, 8);
    m += '\x08';
    m += std::string("\1g\0", 3);
    m += static_cast<char>(signature.size());
    m += signature;
    m += '\0';
  }
  const std::uint32_t fields = static_cast<std::uint32_t>(m.size() - 16);
  for (int i = 0; i < 4; ++i) m[12 + i] = static_cast<char>((fields >> (8 * i)) & 0xff);
  Pad(m, 8);
  return m + body;
}

std::string StringArray(const std::vector<std::string>& items) {
  std::string elements;
  for (const std::string& s : items) {
    Pad(elements, 4);
    std::string len;
    U32(len, static_cast<std::uint32_t>(s.size()));
    elements += len + s + '\0';
  }
  std::string body;
  U32(body, static_cast<std::uint32_t>(elements.size()));
  return body + elements;
}

std::string HelloReply() {
  std::string name = ":1.42";
  std::string body;
  U32(body, static_cast<std::uint32_t>(name.size()));
  return Reply(2, 1, "s", body + name + '\0');
}

TEST(BusCheckTest, TheSocketOfAnAddress) {
  struct Case {
    const char* address;
    std::optional<std::string> path;
    bool abstract;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000/bus", false},
      {"unix:path=/tmp/dbus-AbC,guid=0123456789abcdef", "/tmp/dbus-AbC", false},
      {"unix:abstract=/tmp/dbus-xyz,guid=1", "/tmp/dbus-xyz", true},
      {"tcp:host=localhost,port=1234;unix:path=/x/bus", "/x/bus", false},
      {"unix:path=/a%20b%2cc", "/a b,c", false},
      {"tcp:host=localhost,port=1234", std::nullopt, false},
      {"unix:tmpdir=/tmp", std::nullopt, false},
      {"unix:path=", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<BusSocket> s = BusSocketOf(c.address);
    ASSERT_EQ(s.has_value(), c.path.has_value());
    if (!s) continue;
    EXPECT_EQ(s->path, *c.path);
    EXPECT_EQ(s->abstract, c.abstract);
  }
}

// The whole talk, fed at once and a byte at a time: the same answer.
TEST(BusCheckTest, AnAnsweringBusAndItsServicesCapabilities) {
  struct Case {
    const char* what;
    std::string answer;
    bool known;
    bool markup;
  };
  const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
  const Case cases[] = {
      {"markup", Reply(2, 2, "as", StringArray({"body", "body-markup", "actions"})), true, true},
      {"no markup", Reply(2, 2, "as", StringArray({"body"})), true, false},
      {"no service: an error", Reply(3, 2, "s", std::string("\4\0\0\0oops\0", 9)), false, false},
  };
  for (const Case& c : cases) {
    for (const bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byteByByte ? ", a byte at a time" : ""));
      BusConversation talk(1000);
      EXPECT_EQ(talk.TakeOutput(), std::string("\0AUTH EXTERNAL 31303030\r\n", 25));
      // A signal between the answers (NameAcquired) is passed over.
      const std::string bus = ok + HelloReply() + Reply(4, 0, "", "") + c.answer;
      std::string sent;
      bool goesOn = true;
      if (byteByByte) {
        for (char b : bus) {
          goesOn = talk.Feed(std::string_view(&b, 1));
          sent += talk.TakeOutput();
          if (!goesOn) break;
        }
      } else {
        goesOn = talk.Feed(bus);
        sent += talk.TakeOutput();
      }
      EXPECT_FALSE(goesOn);
      EXPECT_TRUE(talk.over());
      EXPECT_EQ(sent.rfind("BEGIN\r\nl\1", 0), 0u);
      EXPECT_NE(sent.find("Hello"), std::string::npos);
      EXPECT_NE(sent.find("GetCapabilities"), std::string::npos);
      EXPECT_TRUE(talk.result().answered);
      EXPECT_EQ(talk.result().capabilitiesKnown, c.known);
      EXPECT_EQ(talk.result().bodyMarkup, c.markup);
    }
  }
}

// The quick look asks the bus for Hello only, and ends at its answer.
TEST(BusCheckTest, WithoutTheCapabilitiesTheTalkEndsAtHello) {
  BusConversation talk(1000, false);
  talk.TakeOutput();
  EXPECT_FALSE(talk.Feed("OK 1\r\n" + HelloReply()));
  EXPECT_EQ(talk.TakeOutput().find("GetCapabilities"), std::string::npos);
  EXPECT_TRUE(talk.result().answered);
  EXPECT_FALSE(talk.result().capabilitiesKnown);
}

TEST(BusCheckTest, WhatEndsTheTalkWithoutAnAnswer) {
  struct Case {
    const char* what;
    std::string bus;
  };
  const Case cases[] = {
      {"rejected", "REJECTED EXTERNAL\r\n"},
      {"an error", "ERROR\r\n"},
      {"a line without end", std::string(kBusLineMax + 2, 'x')},
      {"an OK longer than a line may be", "OK " + std::string(kBusLineMax, '0') + "\r\n"},
      {"no message", "OK 1\r\n" + std::string(16, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusConversation talk(0);
    talk.TakeOutput();
    EXPECT_FALSE(talk.Feed(c.bus));
    EXPECT_TRUE(talk.over());
    EXPECT_FALSE(talk.result().answered);
    EXPECT_FALSE(talk.Feed(HelloReply()));
    EXPECT_FALSE(talk.result().answered);
  }
}

// A message larger than the bound ends the talk from its header alone: its
// body is never waited for or kept, however large the bus says it is.
TEST(BusCheckTest, AHugeAnswerIsNotRead) {
  BusConversation talk(1000);
  talk.TakeOutput();
  ASSERT_TRUE(talk.Feed("OK 1\r\n" + HelloReply()));
  ASSERT_TRUE(talk.result().answered);
  std::vector<std::string> many(20000, "capability");
  many.push_back("body-markup");
  const std::string huge = Reply(2, 2, "as", StringArray(many));
  ASSERT_GT(huge.size(), kBusMessageMax);
  EXPECT_FALSE(talk.Feed(huge.substr(0, 16)));
  EXPECT_TRUE(talk.over());
  EXPECT_TRUE(talk.result().answered);
  EXPECT_FALSE(talk.result().capabilitiesKnown);
  EXPECT_FALSE(talk.result().bodyMarkup);
  // Within the bound, only the first capabilities are looked at.
  BusConversation later(1000);
  later.TakeOutput();
  std::vector<std::string> some(kBusCapabilitiesRead, "x");
  some.push_back("body-markup");
  EXPECT_FALSE(later.Feed("OK 1\r\n" + HelloReply() + Reply(2, 2, "as", StringArray(some))));
  EXPECT_TRUE(later.result().capabilitiesKnown);
  EXPECT_FALSE(later.result().bodyMarkup);
}

}  // namespace
}  // namespace tolvane
