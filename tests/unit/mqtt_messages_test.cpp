// The MQTT messages and Home Assistant configs, without a broker.
#include "outputs/mqtt_messages.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tolvane {
namespace {

// Builds one known call and checks the text the message builders make of it, by looking for
// fragments in the returned JSON rather than parsing it. Call() gives the starting record; a test
// takes its own copy, changes the fields it is about and passes it to CallJson or CallMessages.
// Ring and discovery messages are built from inputs of their own. What comes back is topic,
// payload and retain flag, so the tests share no state and can run in any order.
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
  c.givenName = "John";
  c.port = 2;
  c.takenAt = 0;
  c.reportLine = "03/21 14:05 555-123-4567 SMITH JOHN";
  c.action = CallAction::PagePending;
  return c;
}

TEST(MqttMessagesTest, CallJsonHasEveryField) {
  const std::string j = CallJson(Call());
  // Each part is searched for on its own, so the order of the fields is free, but quoting and
  // spacing inside a part are not. Call() sets no line, and port 2 then comes out as "COM2". The
  // last part checks only that "time" is there as a string, not its value.
  for (const char* part :
       {"\"event_type\":\"call\"", "\"modem_date\":\"0321\"", "\"modem_time\":\"1405\"",
        "\"number\":\"5551234567\"", "\"shown_number\":\"5551234567\"", "\"name\":\"SMITH JOHN\"",
        "\"given_name\":\"John\"", "\"caller\":\"John\"", "\"number_mark\":\"\"", "\"port\":2",
        "\"line\":\"COM2\"", "\"action\":\"page_pending\"",
        "\"report\":\"03/21 14:05 555-123-4567 SMITH JOHN\"", "\"time\":\""}) {
    EXPECT_NE(j.find(part), std::string::npos) << part << " in " << j;
  }
  EXPECT_EQ(j.front(), '{');
  EXPECT_EQ(j.back(), '}');
}

TEST(MqttMessagesTest, TheActionAndLineSayWhatBecameOfTheCall) {
  struct Case {
    CallAction action;
    const char* word;
  } cases[] = {{CallAction::Shown, "shown"},
               {CallAction::PagePending, "page_pending"},
               {CallAction::Blocked, "blocked"}};
  for (const Case& c : cases) {
    CallRecord call = Call();
    call.action = c.action;
    EXPECT_NE(CallJson(call).find(std::string("\"action\":\"") + c.word + "\""), std::string::npos) << c.word;
  }
  // A call from an NCID server names that server's line.
  CallRecord fromServer = Call();
  // With a line name set, that name is used instead of one made from the port. The single fragment
  // also holds "line" to the place right after "port".
  fromServer.port = 0;
  fromServer.line = "HOME";
  EXPECT_NE(CallJson(fromServer).find("\"port\":0,\"line\":\"HOME\""), std::string::npos);
}

TEST(MqttMessagesTest, CallerFallsBackToTheNameThenTheNumber) {
  CallRecord c = Call();
  // The changes build up on one record, so their order matters: "John" goes first, then the shown
  // name. c.name still holds "SMITH JOHN" when the number is expected, which shows that the
  // fallback reads shownName and not name.
  c.givenName.clear();
  EXPECT_NE(CallJson(c).find("\"caller\":\"SMITH JOHN\""), std::string::npos);
  c.shownName.clear();
  EXPECT_NE(CallJson(c).find("\"caller\":\"5551234567\""), std::string::npos);
  c.numberMark = CallMark::Private;
  c.nameMark = CallMark::OutOfArea;
  const std::string j = CallJson(c);
  EXPECT_NE(j.find("\"number_mark\":\"private\""), std::string::npos);
  EXPECT_NE(j.find("\"name_mark\":\"out_of_area\""), std::string::npos);
}

// A withheld number has no number to show: the report's stand-in digits
// never go out as one, and the mark says why.
TEST(MqttMessagesTest, AWithheldNumberIsShownAsNone) {
  for (const auto& [mark, standIn, word] : {std::tuple{CallMark::Private, "9999999999", "private"},
                                            std::tuple{CallMark::OutOfArea, "0000000000", "out_of_area"}}) {
    CallRecord c = Call();
    // The raw number is here a single character, the value of the mark itself, while shownNumber
    // holds ten digits.
    c.number = std::string(1, static_cast<char>(mark));
    c.shownNumber = standIn;
    c.numberMark = mark;
    const std::string j = CallJson(c);
    EXPECT_NE(j.find("\"shown_number\":\"\""), std::string::npos) << j;
    // The search covers the whole object, so the digits may not turn up under another key either.
    EXPECT_EQ(j.find(standIn), std::string::npos) << j;
    EXPECT_NE(j.find(std::string("\"number_mark\":\"") + word + "\""), std::string::npos) << j;
  }
}

TEST(MqttMessagesTest, JsonStringEscapesAndRepairs) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a \"quote\" and \\", "\"a \\\"quote\\\" and \\\\\""},
      {"tab\tcr\r", "\"tab\\u0009cr\\u000d\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad \xff byte", "\"bad ? byte\""},
      {"cut \xc3", "\"cut ?\""},
      {"overlong \xc0\xaf", "\"overlong ??\""},
  };
  for (const Case& k : cases) EXPECT_EQ(JsonString(k.in), k.out) << k.in;
}

TEST(MqttMessagesTest, TopicsAndRetainFlags) {
  // The call event is not retained, or a subscriber connecting later would take an old call for a
  // new one. The last_call copy is retained so that the same subscriber learns the latest caller
  // at once.
  const auto call = CallMessages("tolvane/box", Call());
  ASSERT_EQ(call.size(), 2u);
  EXPECT_EQ(call[0].topic, "tolvane/box/call");
  EXPECT_FALSE(call[0].retain);
  EXPECT_EQ(call[1].topic, "tolvane/box/last_call");
  EXPECT_TRUE(call[1].retain);
  EXPECT_EQ(call[0].payload, call[1].payload);

  RingRecord ring;
  ring.port = 2;
  ring.count = 3;
  const auto rings = RingMessages("tolvane/box", ring);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0].topic, "tolvane/box/ring");
  EXPECT_NE(rings[0].payload.find("\"count\":3"), std::string::npos);
  EXPECT_EQ(rings[1].topic, "tolvane/box/ringing");
  EXPECT_EQ(rings[1].payload, "ON");
  EXPECT_TRUE(rings[1].retain);
  // The record still says count 3; the stopped message writes 0 regardless of it.
  const auto stopped = RingStoppedMessages("tolvane/box", ring);
  EXPECT_NE(stopped[0].payload.find("\"count\":0"), std::string::npos);
  EXPECT_EQ(stopped[1].payload, "OFF");
}

TEST(MqttMessagesTest, DiscoveryMakesOneDeviceOfThreeEntities) {
  // The base topic has a slash and a hyphen to show both turned into underscores in the device id:
  // "tolvane/my-box" gives "tolvane_my_box". A slash left in would add a level to the config
  // topic. The state and availability topics keep the base as given.
  const auto configs = DiscoveryConfigs("homeassistant", "tolvane/my-box", "1.0.0");
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[0].topic, "homeassistant/event/tolvane_my_box/call/config");
  EXPECT_EQ(configs[1].topic, "homeassistant/sensor/tolvane_my_box/last_caller/config");
  EXPECT_EQ(configs[2].topic, "homeassistant/binary_sensor/tolvane_my_box/ringing/config");
  // Home Assistant groups entities by these identifiers, so all three configs must carry the same
  // one to appear as a single device.
  const std::string device = "\"device\":{\"identifiers\":[\"tolvane_my_box\"]";
  for (const auto& c : configs) {
    EXPECT_TRUE(c.retain) << c.topic;
    EXPECT_NE(c.payload.find(device), std::string::npos) << c.payload;
    EXPECT_NE(c.payload.find("\"availability_topic\":\"tolvane/my-box/status\""), std::string::npos);
  }
  EXPECT_NE(configs[0].payload.find("\"name\":\"Tolvane my-box\""), std::string::npos) << configs[0].payload;
  // Home Assistant accepts only event types declared here, so this must match the "event_type"
  // that CallJson writes.
  EXPECT_NE(configs[0].payload.find("\"event_types\":[\"call\"]"), std::string::npos);
  EXPECT_NE(configs[0].payload.find("\"state_topic\":\"tolvane/my-box/call\""), std::string::npos);
  EXPECT_NE(configs[1].payload.find("\"name\":\"Last caller\""), std::string::npos);
  EXPECT_NE(configs[1].payload.find("\"state_topic\":\"tolvane/my-box/last_call\""), std::string::npos);
  EXPECT_NE(configs[2].payload.find("\"name\":\"Ringing\""), std::string::npos);
  EXPECT_NE(configs[2].payload.find("\"state_topic\":\"tolvane/my-box/ringing\""), std::string::npos);
}

}  // namespace
}  // namespace tolvane
