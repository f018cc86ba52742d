// What goes to the MQTT broker, as topics and JSON texts: pure functions, so
// that the messages can be checked without a broker.
//
// Under <Topic>:
//   call       each call, QoS 1, not retained (CallJson)
//   last_call  the same, retained: a subscriber that comes later sees it
//   ring       each ring, QoS 1, not retained (RingJson; count 0: stopped)
//   ringing    "ON" at a ring, "OFF" once ringing stops (and at each
//              connect), retained; published only when it changes on the
//              connection (MqttOutput), so a ringing's later rings send
//              their ring message alone
//   status     "online" while connected, "offline" when not (the will)
// With discovery, retained configs under <DiscoveryPrefix> make one Home
// Assistant device with a "Call" event, a "Last caller" sensor and a
// "Ringing" binary sensor (DiscoveryConfigs).
//
// Texts are the program's UTF-8 (a byte that does not belong to a character
// becomes '?', as it does wherever text is shown) and JSON-escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/call_events.h"

namespace tolvane {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// {"event_type":"call","time":"<ISO 8601>","modem_date":"MMDD","modem_time":"HHMM",
//  "number":..,"shown_number":..,
//  "name":..,"given_name":..,"caller":..,"number_mark":..,"name_mark":..,"port":..,
//  "line":"COM<n>","action":"shown"|"page_pending"|"blocked","report":..}
// caller is what a screen would show: the given name, else the name, else the
// shown number. The modem's date and time are as it sent them ("" when it
// sent none). Marks are "", "out_of_area" or "private". line is the call's
// LineLabel: "COM<n>", or the NCID server's LINE in client mode (port 0).
std::string CallJson(const CallRecord& call);
// {"port":..,"line":"COM<n>","count":..,"time":"<ISO 8601>"}
std::string RingJson(const RingRecord& ring);

// The call's two messages (call, last_call), a ring's two (ring, ringing ON),
// and ringing's end (ring with count 0, ringing OFF).
std::vector<MqttMessage> CallMessages(std::string_view topic, const CallRecord& call);
std::vector<MqttMessage> RingMessages(std::string_view topic, const RingRecord& ring);
// stopped names the line (its count is taken as 0) and the moment.
std::vector<MqttMessage> RingStoppedMessages(std::string_view topic, const RingRecord& stopped);

// The retained discovery configs, one per entity, for the device of topic,
// named "Tolvane <the topic's last level>".
std::vector<MqttMessage> DiscoveryConfigs(std::string_view prefix, std::string_view topic,
                                          std::string_view version);

// text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace tolvane
