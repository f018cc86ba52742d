/*
 * Turns call and ring records into MQTT messages (topic, payload, retain flag) by plain string
 * building, with no shared state and no required order of calls. CallMessages, RingMessages and
 * RingStoppedMessages place their payloads under the given topic, with JSON texts from CallJson
 * and RingJson. DiscoveryConfigs describes those same topics and payload keys to Home Assistant,
 * so a topic or key renamed on one side has to change on the other too.
 */
#include "outputs/mqtt_messages.h"

#include <cstdio>

#include "platform/utf8.h"

namespace tolvane {

namespace {

const char* MarkName(CallMark mark) {
  switch (mark) {
    case CallMark::OutOfArea:
      return "out_of_area";
    case CallMark::Private:
      return "private";
    case CallMark::None:
      break;
  }
  return "";
}

// A topic level as an id: letters, digits and '_' only.
std::string IdOf(std::string_view topic) {
  std::string id;
  for (const char c : topic) {
    // Works byte by byte, so the length stays the same: "tolvane/box" gives "tolvane_box", and a
    // two-byte character gives "__".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    id += keep ? c : '_';
  }
  return id;
}

// "box" of "tolvane/box": what tells one line's device from another's.
std::string LastLevel(std::string_view topic) {
  const std::size_t slash = topic.rfind('/');
  return std::string(slash == std::string_view::npos ? topic : topic.substr(slash + 1));
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  // The loop header does not advance i: each branch moves past what it consumed, one byte or a
  // whole character.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      // Text inside is UTF-8; a stray byte is what no text may show.
      out += '?';
      ++i;
      continue;
    }
    // JSON takes UTF-8 unescaped, so a longer character is copied whole.
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string CallJson(const CallRecord& call) {
  const std::string& caller = !call.givenName.empty()
                                  ? call.givenName
                                  : (!call.shownName.empty() ? call.shownName : call.shownNumber);
  std::string j = "{\"event_type\":\"call\"";
  j += ",\"time\":" + JsonString(IsoLocalTime(call.takenAt));
  j += ",\"modem_date\":" + JsonString(call.date);
  j += ",\"modem_time\":" + JsonString(call.time);
  j += ",\"number\":" + JsonString(call.number);
  // A withheld number has none to show (the report's stand-in digits are
  // no number); number_mark says why.
  j +=
      ",\"shown_number\":" + JsonString(call.numberMark == CallMark::None ? call.shownNumber : std::string());
  j += ",\"name\":" + JsonString(call.name);
  j += ",\"given_name\":" + JsonString(call.givenName);
  j += ",\"caller\":" + JsonString(caller);
  j += ",\"number_mark\":" + JsonString(MarkName(call.numberMark));
  j += ",\"name_mark\":" + JsonString(MarkName(call.nameMark));
  j += ",\"port\":" + std::to_string(call.port);
  j += ",\"line\":" + JsonString(LineLabel(call));
  // An action that is neither PagePending nor Blocked is reported as "shown".
  j += ",\"action\":" + JsonString(call.action == CallAction::PagePending ? "page_pending"
                                   : call.action == CallAction::Blocked   ? "blocked"
                                                                          : "shown");
  j += ",\"report\":" + JsonString(call.reportLine);
  j += "}";
  return j;
}

std::string RingJson(const RingRecord& ring) {
  return "{\"port\":" + std::to_string(ring.port) + ",\"line\":" + JsonString(LineLabel(ring)) +
         ",\"count\":" + std::to_string(ring.count) + ",\"time\":" + JsonString(IsoLocalTime(ring.at)) + "}";
}

std::vector<MqttMessage> CallMessages(std::string_view topic, const CallRecord& call) {
  const std::string t(topic);
  // Built once, so the live message and the retained one carry the same text.
  const std::string json = CallJson(call);
  return {{t + "/call", json, false}, {t + "/last_call", json, true}};
}

std::vector<MqttMessage> RingMessages(std::string_view topic, const RingRecord& ring) {
  const std::string t(topic);
  // The state is a bare word, not JSON, and must equal payload_on in DiscoveryConfigs. MqttOutput
  // compares it with the last state it published to leave out repeats.
  return {{t + "/ring", RingJson(ring), false}, {t + "/ringing", "ON", true}};
}

std::vector<MqttMessage> RingStoppedMessages(std::string_view topic, const RingRecord& stopped) {
  const std::string t(topic);
  // A copy, since the count must read 0 whatever the record carries.
  RingRecord ring = stopped;
  ring.count = 0;
  return {{t + "/ring", RingJson(ring), false}, {t + "/ringing", "OFF", true}};
}

std::vector<MqttMessage> DiscoveryConfigs(std::string_view prefix, std::string_view topic,
                                          std::string_view version) {
  const std::string t(topic);
  const std::string p(prefix);
  // The id fills one level of each config topic, so it can hold no slash. MqttOutput deletes
  // retained configs by sending empty payloads to these topics; a change to the id would leave the
  // old ones at the broker.
  const std::string id = IdOf(topic);
  // A fragment without outer braces, put into each config; the shared identifier joins the
  // entities into one device.
  const std::string device =
      "\"device\":{\"identifiers\":[" + JsonString(id) +
      "],\"name\":" + JsonString("Tolvane " + LastLevel(topic)) +
      ",\"manufacturer\":\"Tolvane\",\"model\":\"Caller ID monitor\",\"sw_version\":" + JsonString(version) +
      "}";
  // These words must match what MqttOutput publishes to the status topic and sets as its will.
  const std::string availability = "\"availability_topic\":" + JsonString(t + "/status") +
                                   ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
  std::vector<MqttMessage> out;
  // With prefix "homeassistant" and topic "tolvane/box" this is
  // "homeassistant/event/tolvane_box/call/config". It follows the topic that is not retained, so a
  // late subscriber does not take an old call for a new one.
  out.push_back({p + "/event/" + id + "/call/config",
                 "{\"name\":\"Call\",\"unique_id\":" + JsonString(id + "_call") +
                     ",\"state_topic\":" + JsonString(t + "/call") +
                     ",\"event_types\":[\"call\"],\"icon\":\"mdi:phone-incoming\"," + availability + "," +
                     device + "}",
                 true});
  // Reads the retained copy, so the last caller is there again after a restart of Home Assistant;
  // the template picks CallJson's caller key.
  out.push_back({p + "/sensor/" + id + "/last_caller/config",
                 "{\"name\":\"Last caller\",\"unique_id\":" + JsonString(id + "_last_caller") +
                     ",\"state_topic\":" + JsonString(t + "/last_call") +
                     ",\"value_template\":\"{{ value_json.caller }}\",\"json_attributes_topic\":" +
                     JsonString(t + "/last_call") + ",\"icon\":\"mdi:phone\"," + availability + "," + device +
                     "}",
                 true});
  out.push_back({p + "/binary_sensor/" + id + "/ringing/config",
                 "{\"name\":\"Ringing\",\"unique_id\":" + JsonString(id + "_ringing") +
                     ",\"state_topic\":" + JsonString(t + "/ringing") +
                     ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"icon\":\"mdi:phone-ring\"," +
                     availability + "," + device + "}",
                 true});
  return out;
}

}  // namespace tolvane
