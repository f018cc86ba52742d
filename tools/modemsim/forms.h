// The layouts in which modems and services print a call's Caller ID data. Real modems differ (blanks
// around '=', one line or several, DDN_NMBR, a name before the number, no names at all), and each form
// plays one of them. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modemsim {

// How the modem lays out a call's Caller ID data; real modems and services differ.
enum class Form {
  Standard,
  Compact,
  OneBlank,
  OneLine,
  Ddn,
  NameFirst,
  NoDate,
  NumbersOnly,
  MarkedName,
  Nbr,           // "NBR = " for the number
  ShortDdn,      // "DDN = " for the number
  CallerNumber,  // "TIME: MM-DD hh:mm", "CALLER NUMBER:", "CALLER NAME:", "REASON FOR NO CALLER NUMBER:"
  EmptyDate,     // "DATE=" and "TIME=" with nothing behind them
  Placeholder,   // a withheld number first as "NMBR = ##########", then "NMBR = O" or "P"
  Hex,           // unformatted: a multiple data message in hex digits on one line
  HexSingle,     // unformatted: a single data message (no name)
  HexWrapped,    // unformatted, wrapped over lines of 32 digits
  HexBadChecksum,
  HexCut,  // unformatted, the message cut short in the name
};

// Which line ends the modem prints.
enum class LineEnd { CrLf, Cr };
std::optional<LineEnd> LineEndNamed(std::string_view name);  // "crlf", "cr"

// Where a call's rings go: after the data's start (the first ring, then the data), before it
// (the data, then the rings), or nowhere (call waiting Caller ID).
enum class RingOrder { After, Before, None };
std::optional<RingOrder> RingOrderNamed(std::string_view name);  // "after", "before", "none"

// The form of a --form or form command argument; nullopt for an unknown name.
std::optional<Form> FormNamed(std::string_view name);

// The lines (without their line ends) of the Caller ID data of one call in form, from the date "MMDD"
// and time "HHMM" it is stamped with: a blank line, the data, a blank line.
std::vector<std::string> CallLines(Form form, const std::string& date, const std::string& hm,
                                   const std::string& number, std::optional<std::string> name);

// The same as text, each line ended by lineEnd.
std::string CallData(Form form, const std::string& date, const std::string& hm, const std::string& number,
                     std::optional<std::string> name, LineEnd lineEnd = LineEnd::CrLf);

// The text of a line end.
const char* LineEndText(LineEnd lineEnd);

// A Caller ID message of type (0x80 multiple data, 0x04 single data) around body, with its length and
// checksum, in upper-case hex digits.
std::string HexMessage(unsigned type, const std::vector<unsigned char>& body);

// A name for a call given without one, always the same for the same number.
std::string MadeUpName(std::string_view number);

}  // namespace modemsim
