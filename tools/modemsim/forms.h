// The layouts in which modems and services print a call's Caller ID data. Real modems differ (blanks
// around '=', one line or several, DDN_NMBR, a name before the number, no names at all), and each form
// plays one of them. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace modemsim {

// How the modem lays out a call's Caller ID data; real modems and services differ.
enum class Form { Standard, Compact, OneBlank, OneLine, Ddn, NameFirst, NoDate, NumbersOnly, MarkedName };

// The form of a --form or form command argument; nullopt for an unknown name.
std::optional<Form> FormNamed(std::string_view name);

// The Caller ID data of one call in form, from the date "MMDD" and time "HHMM" it is stamped with.
std::string CallData(Form form, const std::string& date, const std::string& hm, const std::string& number,
                     std::optional<std::string> name);

// A name for a call given without one, always the same for the same number.
std::string MadeUpName(std::string_view number);

}  // namespace modemsim
