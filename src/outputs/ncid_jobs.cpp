/*
 * Turns one job line of an NCID client into the lines of its answer, reading or editing the caller
 * lists of the App on the way. AnswerNcidJob splits off the command and hands the rest to Info,
 * Alias, List or Reload. Alias and List check their arguments, have the profile changed by a save
 * function and pass its Result to Written, which loads app.callers anew. The answer lines come
 * back without line ends; sending them is left to the caller.
 */
#include "outputs/ncid_jobs.h"

#include "app/app.h"
#include "callerid/caller_lists.h"
#include "callerid/number_digits.h"
#include "platform/text.h"

namespace tolvane {

namespace {

// RefusalText in ncid_server.cpp writes out the same 402 and 411 texts itself, so a change here
// has to be made there too.
constexpr const char* kListStart = "402 Start of data showing status of handled request";
constexpr const char* kListEnd = "411 End of response";

// What the client sent, quoted back in an answer: one line, not too long.
std::string NcidSafe(std::string_view text) {
  std::string out;
  // A control character becomes a blank, so that quoted text cannot break an answer into two
  // lines. The cut at 64 counts bytes.
  for (const char ch : text.substr(0, 64)) {
    const auto u = static_cast<unsigned char>(ch);
    out += (u < ' ' || u == 0x7f) ? ' ' : ch;
  }
  return out;
}

// The two quoted arguments of a list job: "<first>" "<second>". The first
// ends at the last '" "' of the line, so that a quote inside a name (which
// the clients send as it is) stays in the name.
struct Quoted {
  bool ok = false;
  std::string first;
  std::string second;
};

// The result stays ok = false unless the trimmed text begins and ends with a quote. For "12" "x"
// the gap is at 3: first takes the 2 characters from index 1, second the 8 - 3 - 4 = 1 character
// from index 6.
Quoted QuotedArguments(std::string_view text) {
  Quoted q;
  text = TrimBlanks(text);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return q;
  const std::size_t gap = text.rfind("\" \"");
  if (gap == std::string_view::npos || gap == 0) {
    // One argument only.
    q.first = std::string(text.substr(1, text.size() - 2));
    q.ok = true;
    return q;
  }
  q.first = std::string(text.substr(1, gap - 1));
  q.second = std::string(text.substr(gap + 3, text.size() - gap - 4));
  q.ok = true;
  return q;
}

// "a&&b&&c" in its parts.
std::vector<std::string> Parts(std::string_view text) {
  // There is at least one part, an empty one for empty text, so callers may read element 0
  // unchecked.
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = text.find("&&");
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 2);
  }
}

// The service's marks as the protocol writes them.
enum class Marked { No, Private, Unavailable };
Marked MarkOfEntry(std::string_view entry) {
  const std::string_view e = TrimBlanks(entry);
  if (EqualsIgnoreCase(e, "PRIVATE") || EqualsIgnoreCase(e, "ANONYMOUS")) return Marked::Private;
  if (EqualsIgnoreCase(e, "OUT-OF-AREA")) return Marked::Unavailable;
  return Marked::No;
}

// A list entry that is a number: digits and the usual punctuation only.
bool IsNumberEntry(std::string_view entry) {
  const std::string_view e = TrimBlanks(entry);
  // The loop below would let punctuation alone through, so an entry that yields no digits is
  // turned away first.
  if (NumberDigits(e).empty()) return false;
  for (const char c : e) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == ' ' || c == '(' || c == ')' || c == '+' || c == '.'))
      return false;
  }
  return true;
}

std::vector<std::string> ListAnswer(std::vector<std::string> resp) {
  std::vector<std::string> out = {kListStart};
  for (std::string& line : resp) out.push_back("RESP: " + std::move(line));
  out.push_back(kListEnd);
  return out;
}

// A change written: read back into the program, said as done; or not, and
// why.
std::vector<std::string> Written(App& app, const Result& r, const std::string& section,
                                 const std::string& what) {
  // A failed save returns before the reload, so app.callers stays as it was, in step with the
  // denial the client gets.
  if (!r.ok) return ListAnswer({"denied: " + SaveFailureText(r, app.profileDir)});
  app.callers = LoadCallers(app.profileDir);
  return ListAnswer({"Modified: [" + section + "]", what, "Done."});
}

// parts[0] is the number; the name in parts[1] is not consulted, and a third part only adds a
// second NOALIAS. So "5551234&&BOB&&COM1", for a number without a name and on no list, gives
// "INFO: alias NOALIAS NOALIAS" and "INFO: neither".
std::vector<std::string> Info(const App& app, std::string_view args) {
  const std::vector<std::string> parts = Parts(args);
  const std::string& number = parts[0];
  const Marked mark = MarkOfEntry(number);
  const bool named = mark == Marked::No && !GivenNameFor(app.callers, number).empty();
  std::string alias = named ? "INFO: alias NAMEDEP" : "INFO: alias NOALIAS";
  // Lines have no names of their own here.
  if (parts.size() > 2) alias += " NOALIAS";
  const std::string digits = NumberDigits(number);
  std::string list = "INFO: neither";
  // The allow list is asked first, so a number on both lists is reported as white. A marked entry
  // skips it and reaches IsBlocked with an empty number and its flag, so that the word PRIVATE is
  // not looked up as a number.
  if (mark == Marked::No && IsAllowed(app.callers, number)) {
    list = "INFO: white number";
  } else if (IsBlocked(app.callers, mark == Marked::No ? number : std::string(), mark == Marked::Private,
                       mark == Marked::Unavailable)) {
    list = "INFO: black number";
  }
  return {"403 Start of data defining permitted requests", alias, list, kListEnd};
}

// Every refusal comes before anything is saved. The type is not checked for a remove, which needs
// only the number.
std::vector<std::string> Alias(App& app, std::string_view action, std::string_view args) {
  const Quoted q = QuotedArguments(args);
  if (!q.ok)
    return ListAnswer({"denied: the job's arguments are not \"<number>&&<alias>\" \"<type>&&<name>\""});
  const std::vector<std::string> entry = Parts(q.first);
  const std::vector<std::string> kind = Parts(q.second);
  const std::string& number = entry[0];
  const std::string alias = entry.size() > 1 ? std::string(TrimBlanks(entry[1])) : std::string();
  const std::string type = kind[0];
  if (MarkOfEntry(number) != Marked::No || NumberDigits(number).empty()) {
    return ListAnswer({"denied: only numbers are given names here, not " + NcidSafe(number)});
  }
  if (action != "remove" && !type.empty() && type != "NAMEDEP" && type != "NOALIAS") {
    return ListAnswer({"denied: this server keeps names for numbers only (NAMEDEP), not " + NcidSafe(type)});
  }
  // An empty alias is a removal too: add with "5551234&&" reaches SaveGivenName with an empty
  // name, just as remove does.
  const bool removing = action == "remove" || alias.empty();
  if (!removing && action != "add" && action != "modify") {
    return ListAnswer({"denied: no alias job " + NcidSafe(action)});
  }
  const std::string digits = NumberDigits(number);
  const std::string what =
      removing ? " removed: " + digits : "    added: " + digits + " = " + NcidSafe(alias);
  return Written(app, SaveGivenName(app.profileDir, digits, removing ? std::string() : alias), kNamesSection,
                 what);
}

// The flag black picks the section and the save functions. Only the first quoted argument is used;
// a comment in the second is not kept.
std::vector<std::string> List(App& app, bool black, std::string_view action, std::string_view args) {
  const Quoted q = QuotedArguments(args);
  if (!q.ok) return ListAnswer({"denied: the job's argument is not \"<number>\""});
  const bool adding = action == "add";
  if (!adding && action != "remove") return ListAnswer({"denied: no list job " + NcidSafe(action)});
  const std::string& item = q.first;
  const Marked mark = MarkOfEntry(item);
  const std::string section = black ? kBlockSection : kAllowSection;
  // A mark is a switch of the block section, not an entry in it: black add with PRIVATE is
  // answered "    added: Private=TRUE", and remove sets it to FALSE.
  if (mark != Marked::No) {
    if (!black) {
      return ListAnswer({"denied: a withheld number is let through by leaving it off the block list"});
    }
    const bool privateCalls = mark == Marked::Private;
    const std::string what = std::string(adding ? "    added: " : "  removed: ") +
                             (privateCalls ? "Private=" : "Unavailable=") + (adding ? "TRUE" : "FALSE");
    return Written(app, BlockMarkedCalls(app.profileDir, privateCalls, adding), section, what);
  }
  if (!IsNumberEntry(item)) {
    return ListAnswer({"denied: only numbers are listed here, not " + NcidSafe(item)});
  }
  const std::string digits = NumberDigits(item);
  Result r;
  if (black) {
    r = adding ? AddBlockedNumber(app.profileDir, digits) : RemoveBlockedNumber(app.profileDir, digits);
  } else {
    r = adding ? AddAllowedNumber(app.profileDir, digits) : RemoveAllowedNumber(app.profileDir, digits);
  }
  return Written(app, r, section, std::string(adding ? "    added: " : "  removed: ") + digits);
}

std::vector<std::string> Reload(App& app) {
  // Loaded before counting, so the sizes in the answer are those of the profile as it is now.
  app.callers = LoadCallers(app.profileDir);
  const Callers& c = app.callers;
  return {"400 Start of data requiring OK",
          "INFO: Reloaded [Names], [Block] and [Allow] from " + std::string(kProfileFileName),
          "INFO: Names: " + std::to_string(c.names.size()),
          "INFO: Blocked numbers: " + std::to_string(c.blockNumbers.size()) + ", prefixes: " +
              std::to_string(c.blockPrefixes.size()) + ", private calls: " + (c.blockPrivate ? "yes" : "no") +
              ", unavailable calls: " + (c.blockUnavailable ? "yes" : "no"),
          "INFO: Allowed numbers: " + std::to_string(c.allowNumbers.size()) +
              ", prefixes: " + std::to_string(c.allowPrefixes.size()),
          "410 End of data"};
}

}  // namespace

// Splits at the first blank and, for list jobs, at the next: black add "5551234" "" gives command
// black, action add and the two quoted arguments. Commands are compared with case. Without a blank
// the rest is empty, which Alias and List refuse for want of quotes. No rights are checked here;
// that has to happen before the call.
std::vector<std::string> AnswerNcidJob(App& app, std::string_view request) {
  const std::size_t blank = request.find(' ');
  const std::string_view command = request.substr(0, blank);
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : request.substr(blank + 1);
  if (command == "INFO") return Info(app, rest);
  if (command == "RELOAD") return Reload(app);
  if (command == "alias" || command == "black" || command == "white") {
    const std::size_t gap = rest.find(' ');
    const std::string_view action = rest.substr(0, gap);
    const std::string_view args = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
    if (command == "alias") return Alias(app, action, args);
    return List(app, command == "black", action, args);
  }
  if (command == "UPDATE" || command == "UPDATES") {
    // Names are given to calls as they come; the calls already on record
    // keep the name they came with.
    return {"400 Start of data requiring OK",
            "INFO: There were no changes to the call log: names apply to calls from now on",
            "410 End of data"};
  }
  return {"400 Start of data requiring OK", "INFO: denied: this server has no job " + NcidSafe(command),
          "410 End of data"};
}

}  // namespace tolvane
