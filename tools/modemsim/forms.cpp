#include "forms.h"

#include <functional>
#include <utility>
#include <vector>

namespace modemsim {

namespace {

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
};

}  // namespace

std::optional<Form> FormNamed(std::string_view name) {
  for (const auto& [text, form] : kForms) {
    if (name == text) return form;
  }
  return std::nullopt;
}

std::string CallData(Form form, const std::string& date, const std::string& hm, const std::string& number,
                     std::optional<std::string> name) {
  if (form == Form::NumbersOnly) name.reset();
  if (form == Form::MarkedName && (number == "P" || number == "O")) name = number;
  std::vector<std::pair<std::string, std::string>> fields;
  if (form != Form::NoDate) {
    fields.emplace_back("DATE", date);
    fields.emplace_back("TIME", hm);
  }
  if (form == Form::NameFirst && name) fields.emplace_back("NAME", *name);
  fields.emplace_back(form == Form::Ddn ? "DDN_NMBR" : "NMBR", number);
  if (form != Form::NameFirst && name) fields.emplace_back("NAME", *name);

  const char* equals = form == Form::Compact ? "=" : form == Form::OneBlank ? "= " : " = ";
  std::string data = "\r\n";
  if (form == Form::Ddn) data += "MESG = 030132\r\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    data += fields[i].first + equals + fields[i].second;
    data += (form == Form::OneLine && i + 1 < fields.size()) ? "  " : "\r\n";
  }
  data += "\r\n";
  return data;
}

std::string MadeUpName(std::string_view number) {
  static const char* const kNames[] = {"JOHN DOE",     "MARY SMITH", "PAT JONES",   "SAM TAYLOR",
                                       "ALEX MORGAN",  "CHRIS LEE",  "DANA BROWN",  "ROBIN KING",
                                       "JAMIE WILSON", "LEE CARTER", "TERRY WHITE", "KIM NGUYEN"};
  std::size_t h = std::hash<std::string_view>{}(number);
  return kNames[h % (sizeof kNames / sizeof kNames[0])];
}

}  // namespace modemsim
