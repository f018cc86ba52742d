/*
 * Turns one call's date, time, number and optional name into the text a modem prints for it.
 * CallLines drives the work: it hands the hex forms to HexLines, which packs the values into a
 * binary message with AddParameter and HexMessage, and builds the other forms as label and value
 * pairs that it joins into lines. CallData puts a line end behind each of those lines. The name
 * lookups turn option and command words into enum values. Nothing is remembered between calls, so
 * the functions can be used in any order.
 */
#include "forms.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace modemsim {

namespace {

// FormNamed matches these words exactly and case-sensitively, and a form without an entry here
// cannot be chosen by name.
constexpr std::pair<const char*, Form> kForms[] = {
    {"standard", Form::Standard},
    {"compact", Form::Compact},
    {"one-blank", Form::OneBlank},
    {"one-line", Form::OneLine},
    {"ddn", Form::Ddn},
    {"name-first", Form::NameFirst},
    {"no-date", Form::NoDate},
    {"numbers-only", Form::NumbersOnly},
    {"marked-name", Form::MarkedName},
    {"nbr", Form::Nbr},
    {"short-ddn", Form::ShortDdn},
    {"caller-number", Form::CallerNumber},
    {"empty-date", Form::EmptyDate},
    {"placeholder", Form::Placeholder},
    {"hex", Form::Hex},
    {"hex-single", Form::HexSingle},
    {"hex-wrapped", Form::HexWrapped},
    {"hex-bad-checksum", Form::HexBadChecksum},
    {"hex-cut", Form::HexCut},
};

// The whole string has to match, so "P1" counts as an ordinary number. HexLines puts names through
// the same test.
bool IsMark(const std::string& number) { return number == "P" || number == "O"; }

// Appends type, length and text: type 0x07 with "PAT" adds 07 03 50 41 54. The length has one
// byte, so it can state at most 255.
void AddParameter(std::vector<unsigned char>& body, unsigned type, const std::string& value) {
  body.push_back(static_cast<unsigned char>(type));
  body.push_back(static_cast<unsigned char>(value.size()));
  body.insert(body.end(), value.begin(), value.end());
}

// The unformatted forms: the whole message in hex digits.
std::vector<std::string> HexLines(Form form, const std::string& date, const std::string& hm,
                                  const std::string& number, const std::optional<std::string>& name) {
  std::string hex;
  if (form == Form::HexSingle) {
    // This message has no types or lengths inside, so a reader finds the number by position, after
    // the eight digits of date and time. The name is left out.
    std::string text = date + hm + number;
    hex = HexMessage(0x04, std::vector<unsigned char>(text.begin(), text.end()));
  } else {
    std::vector<unsigned char> body;
    AddParameter(body, 0x01, date + hm);
    // A mark goes under its own parameter type, so that "P" is not read as a number. This 0x04 is
    // a parameter type, unrelated to the message type 0x04 above.
    AddParameter(body, IsMark(number) ? 0x04 : 0x02, number);
    if (name) {
      AddParameter(body, IsMark(*name) ? 0x08 : 0x07, *name);
    } else if (IsMark(number)) {
      // A withheld number without a name gives its mark as the reason for the missing name too. An
      // ordinary number without a name gets no name parameter at all.
      AddParameter(body, 0x08, number);
    }
    hex = HexMessage(0x80, body);
  }
  if (form == Form::HexBadChecksum) {
    // One more than the sum wants.
    static const char kDigits[] = "0123456789ABCDEF";
    // HexMessage puts the checksum last, so it is the final two digits. The mask wraps FF to 00,
    // which keeps both digit indexes below 16.
    const unsigned last = (std::stoul(hex.substr(hex.size() - 2), nullptr, 16) + 1) & 0xff;
    hex.replace(hex.size() - 2, 2, std::string{kDigits[last >> 4], kDigits[last & 15]});
  }
  // The last three bytes of the name and the checksum never come.
  if (form == Form::HexCut) hex.resize(hex.size() - 8);
  std::vector<std::string> lines = {""};
  // HexMessage returns at least six digits, so the width is not 0 and the loop advances. Wrapping
  // 70 digits gives lines of 32, 32 and 6.
  const std::size_t width = form == Form::HexWrapped ? 32 : hex.size();
  for (std::size_t i = 0; i < hex.size(); i += width) lines.push_back(hex.substr(i, width));
  lines.push_back("");
  return lines;
}

}  // namespace

std::optional<Form> FormNamed(std::string_view name) {
  for (const auto& [text, form] : kForms) {
    if (name == text) return form;
  }
  return std::nullopt;
}

std::optional<LineEnd> LineEndNamed(std::string_view name) {
  if (name == "crlf") return LineEnd::CrLf;
  if (name == "cr") return LineEnd::Cr;
  return std::nullopt;
}

std::optional<RingOrder> RingOrderNamed(std::string_view name) {
  if (name == "after") return RingOrder::After;
  if (name == "before") return RingOrder::Before;
  if (name == "none") return RingOrder::None;
  return std::nullopt;
}

std::vector<std::string> CallLines(Form form, const std::string& date, const std::string& hm,
                                   const std::string& number, std::optional<std::string> name) {
  if (form == Form::NumbersOnly) name.reset();
  // The mark replaces even a name the caller passed, so "P" prints as both number and name. This
  // must come before the fields are built from name.
  if (form == Form::MarkedName && IsMark(number)) name = number;
  switch (form) {
    case Form::Hex:
    case Form::HexSingle:
    case Form::HexWrapped:
    case Form::HexBadChecksum:
    case Form::HexCut:
      return HexLines(form, date, hm, number, name);
    default:
      break;
  }

  std::vector<std::pair<std::string, std::string>> fields;
  if (form == Form::CallerNumber) {
    // "0131" and "1205" become "01-31 12:05"; the slicing relies on both being four digits.
    fields.emplace_back("TIME: ", date.substr(0, 2) + "-" + date.substr(2, 2) + " " + hm.substr(0, 2) + ":" +
                                      hm.substr(2, 2));
    if (IsMark(number)) {
      fields.emplace_back("REASON FOR NO CALLER NUMBER: ", number);
    } else {
      fields.emplace_back("CALLER NUMBER: ", number);
    }
    if (name) fields.emplace_back("CALLER NAME: ", *name);
  } else {
    const char* equals = form == Form::Compact ? "=" : form == Form::OneBlank ? "= " : " = ";
    auto label = [&](const char* text) { return std::string(text) + equals; };
    if (form == Form::EmptyDate) {
      // These two labels are fixed text without blanks, while the number and name in this form
      // still use " = ".
      fields.emplace_back("DATE=", "");
      fields.emplace_back("TIME=", "");
    } else if (form != Form::NoDate) {
      fields.emplace_back(label("DATE"), date);
      fields.emplace_back(label("TIME"), hm);
    }
    if (form == Form::NameFirst && name) fields.emplace_back(label("NAME"), *name);
    const char* numberLabel = form == Form::Ddn        ? "DDN_NMBR"
                              : form == Form::Nbr      ? "NBR"
                              : form == Form::ShortDdn ? "DDN"
                                                       : "NMBR";
    if (form == Form::Placeholder && IsMark(number)) fields.emplace_back(label("NMBR"), "##########");
    fields.emplace_back(label(numberLabel), number);
    if (form != Form::NameFirst && name) fields.emplace_back(label("NAME"), *name);
  }

  // PlayCall counts on this leading blank line: when pacing, it holds the first line back and
  // sends it together with the second.
  std::vector<std::string> lines = {""};
  if (form == Form::Ddn) lines.push_back("MESG = 030132");
  std::string one;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string field = fields[i].first + fields[i].second;
    if (form == Form::OneLine) {
      // Two blanks separate the fields, with none in front of the first: "DATE = 0131  TIME = 1205
      // NMBR = 5551234".
      one += (i == 0 ? "" : "  ") + field;
    } else {
      lines.push_back(field);
    }
  }
  if (form == Form::OneLine) lines.push_back(one);
  lines.push_back("");
  return lines;
}

const char* LineEndText(LineEnd lineEnd) { return lineEnd == LineEnd::Cr ? "\r" : "\r\n"; }

std::string CallData(Form form, const std::string& date, const std::string& hm, const std::string& number,
                     std::optional<std::string> name, LineEnd lineEnd) {
  std::string data;
  for (const std::string& line : CallLines(form, date, hm, number, std::move(name))) {
    data += line + LineEndText(lineEnd);
  }
  return data;
}

std::string HexMessage(unsigned type, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> bytes = {static_cast<unsigned char>(type),
                                      static_cast<unsigned char>(body.size())};
  bytes.insert(bytes.end(), body.begin(), body.end());
  unsigned sum = 0;
  for (unsigned char b : bytes) sum += b;
  // The checksum brings the sum of all bytes, itself included, to 0 modulo 256. For type 0x80 and
  // body 02 01 35 the bytes 80 03 02 01 35 add up to 187, so 69 (0x45) follows. The outer mask
  // turns 256 into 0 when the sum is already a multiple of 256.
  bytes.push_back(static_cast<unsigned char>((256 - (sum & 0xff)) & 0xff));
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string MadeUpName(std::string_view number) {
  static const char* const kNames[] = {"JOHN DOE",     "MARY SMITH", "PAT JONES",   "SAM TAYLOR",
                                       "ALEX MORGAN",  "CHRIS LEE",  "DANA BROWN",  "ROBIN KING",
                                       "JAMIE WILSON", "LEE CARTER", "TERRY WHITE", "KIM NGUYEN"};
  // Equal numbers hash alike within a run, and different numbers may share a name. Adding a name
  // to the table moves numbers to other names.
  std::size_t h = std::hash<std::string_view>{}(number);
  return kNames[h % (sizeof kNames / sizeof kNames[0])];
}

}  // namespace modemsim
