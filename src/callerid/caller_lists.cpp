/*
 * Names callers, decides which are blocked or let through, and edits the lists behind those
 * decisions, which live in two INI files: the profile and the phone book. LoadCallers merges both
 * into one Callers value, and the lookups compare a number with it in normalised digits. The
 * editing functions reduce a number to a key, so that differently written lines for one number
 * count as the same entry, and change the files through EditProfile or WriteProfileStrings.
 * Nothing is cached here: a Callers already loaded doesn't see an edit until LoadCallers runs
 * again. The CSV functions carry the same entries out as text and back in, with imports going to
 * the phone book.
 */
#include "callerid/caller_lists.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "callerid/call_report.h"
#include "callerid/number_digits.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

// A name goes to the status pane, the notification and the history: it stays
// one line of text that may be shown, as a service's name does.
std::string AsShownName(std::string_view name) { return ShownText(FirstCharacters(name, kGivenNameMax)); }

// The lists of one file into c; the switches of [Block] only from the profile.
void ReadLists(const IniFile& ini, Callers& c, bool switches) {
  for (const auto& [key, value] : ini.Entries(kNamesSection)) {
    // Names are keyed by the same ComparableDigits form that GivenNameFor looks up, so the way a
    // number is punctuated in the file doesn't matter. A key that yields no digits could match no
    // number and is dropped.
    const std::string digits = ComparableDigits(key);
    if (digits.empty() || value.empty()) continue;
    // emplace keeps the first name for a number. As LoadCallers reads the profile before the phone
    // book, the profile's name wins when both have one.
    c.names.emplace(digits, AsShownName(value));
  }
  for (const char* section : {kBlockSection, kAllowSection}) {
    const bool block = section == kBlockSection;
    std::vector<std::string>& numbers = block ? c.blockNumbers : c.allowNumbers;
    std::vector<std::string>& prefixes = block ? c.blockPrefixes : c.allowPrefixes;
    for (const std::string& line : ini.Lines(section)) {
      std::string_view text = line;
      const std::size_t eq = text.find('=');
      // Without an '=', eq is npos and substr takes the whole line, so a bare "18005551234" is its
      // own key. Text after an '=' matters only for the switches; for a number or prefix it is
      // ignored.
      const std::string_view key = TrimBlanks(text.substr(0, eq));
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(eq + 1));
      // A switch needs its '=' as well as its name. EntryKey applies the same test, and the two
      // must stay in step, or a line could take effect here as one thing and be listed or removed
      // as another.
      const bool isSwitch = eq != std::string_view::npos &&
                            (EqualsIgnoreCase(key, "Private") || EqualsIgnoreCase(key, "Unavailable") ||
                             EqualsIgnoreCase(key, "BlockHoldMs"));
      if (isSwitch) {
        // A switch in [Allow] or in the phone book is passed over here, so that it doesn't fall
        // through to the branches that read numbers.
        if (!block || !switches) continue;
        if (EqualsIgnoreCase(key, "Private")) {
          c.blockPrivate = YesNoOr(value, false);
        } else if (EqualsIgnoreCase(key, "Unavailable")) {
          c.blockUnavailable = YesNoOr(value, false);
        } else {
          const int16_t ms = IntegerValueOfText(value);
          c.blockHoldMs = ms < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(ms), kBlockHoldMaxMs);
        }
      } else if (!key.empty() && key.back() == '*') {
        // A prefix: "1800*". An entry of no digits would block every call.
        const std::string digits = NumberDigits(key);
        // The '*' is dropped in storage; which vector the digits land in is what marks them as a
        // prefix.
        if (!digits.empty()) prefixes.push_back(digits);
      } else {
        const std::string digits = ComparableDigits(key);
        if (!digits.empty()) numbers.push_back(digits);
      }
    }
  }
}

IniRead ReadPhoneBook(const std::string& profileDir) {
  return ReadIniFile(PhoneBookPath(profileDir), kPhoneBookSizeLimit);
}

}  // namespace

std::string PhoneBookPath(const std::string& profileDir) { return FileIn(profileDir, kPhoneBookFileName); }

// The profile goes first because the first name read for a number is kept. Blocked and allowed
// entries simply accumulate from both files. With an empty dir, or a phone book that can't be
// read, the result holds the profile's lists alone.
Callers LoadCallers(const Profile& profile) {
  Callers c;
  if (profile.ini) ReadLists(*profile.ini, c, true);
  if (!profile.dir.empty()) {
    const IniRead book = ReadPhoneBook(profile.dir);
    if (book.status == IniReadStatus::Read) ReadLists(book.file, c, false);
  }
  return c;
}

Callers LoadCallers(const std::string& profileDir) { return LoadCallers(ReadProfile(profileDir)); }

// Returns an empty string when the number has no given name, which StatusLineOf takes as "leave
// the report's own name".
std::string GivenNameFor(const Callers& callers, std::string_view number) {
  if (callers.names.empty()) return {};
  auto it = callers.names.find(ComparableDigits(number));
  return it == callers.names.end() ? std::string() : it->second;
}

namespace {

// Whether number is one of numbers or starts with one of prefixes.
bool OnList(const std::vector<std::string>& numbers, const std::vector<std::string>& prefixes,
            std::string_view number) {
  const std::string comparable = ComparableDigits(number);
  // A call without usable digits is on neither list. IsAllowed therefore can't exempt it, and
  // whether it is blocked rests on the private and unavailable switches.
  if (comparable.empty()) return false;
  if (std::find(numbers.begin(), numbers.end(), comparable) != numbers.end()) return true;
  // A prefix is written with or without the country code, as a number is:
  // "1800*" and "800*" both stop 1-800 calls, sent with the 1 or without.
  const std::string digits = NumberDigits(number);
  // Supplies the leading 1 when the number came without it: 8005551234 becomes 18005551234, so the
  // prefix 1800 matches, while 800 matches the ten-digit form. Other lengths leave withOne empty,
  // and the loop skips it.
  const std::string withOne = comparable.size() == 10 ? "1" + comparable : std::string();
  for (const std::string& prefix : prefixes) {
    for (const std::string* form : {&digits, &comparable, &withOne}) {
      // A form shorter than the prefix can't match, since compare clamps to the digits there are.
      // An empty prefix would match every form, which is why ReadLists never stores one.
      if (!form->empty() && form->compare(0, prefix.size(), prefix) == 0) return true;
    }
  }
  return false;
}

}  // namespace

bool IsAllowed(const Callers& callers, std::string_view number) {
  return OnList(callers.allowNumbers, callers.allowPrefixes, number);
}

// The order of the tests is the rule: the allow list first, then the switches for marked calls,
// and the block list last, for unmarked calls only.
bool IsBlocked(const Callers& callers, std::string_view number, bool privateCall, bool unavailableCall) {
  // An exception outranks every way of stopping a number: an entry of the
  // block list, a prefix of its area, a mark the service put on it.
  if (IsAllowed(callers, number)) return false;
  if (privateCall && callers.blockPrivate) return true;
  if (unavailableCall && callers.blockUnavailable) return true;
  // A marked call whose switch is off is let through here, without its number being looked up in
  // the block list.
  if (privateCall || unavailableCall) return false;
  return OnList(callers.blockNumbers, callers.blockPrefixes, number);
}

// Puts the given name in place of the one the service sent. For example, "X  5551234  SMITH" with
// shownName "SMITH" and givenName "Bob" becomes "X  5551234  Bob" when deluxeCallerId is set. With
// no given name the report line is kept as it came.
std::string StatusLineOf(std::string_view reportLine, std::string_view shownName, std::string_view givenName,
                         bool deluxeCallerId, bool blocked) {
  std::string line(reportLine);
  if (!givenName.empty()) {
    // The name is cut off only if the line really ends with it. Otherwise the given name is
    // appended to the whole line, and no separator is added in either case.
    if (deluxeCallerId && !shownName.empty() && line.size() >= shownName.size() &&
        line.compare(line.size() - shownName.size(), shownName.size(), shownName) == 0) {
      line.resize(line.size() - shownName.size());
    }
    line += givenName;
    line = std::string(FirstCharacters(line, kCallLineCapacity - 1));
  }
  // Added after the cut above, so a long given name can't push the mark off the end. The space is
  // left out where the line is empty or already ends in one.
  if (blocked) line += line.empty() || line.back() == ' ' ? "(blocked)" : " (blocked)";
  return line;
}

// Splits at each pair of spaces, so single spaces inside a piece survive: "Call: A  B  555  J DOE"
// gives "Call: A", "B", "555" and "J DOE". A line without the "Call: " start gives no pieces. The
// pieces are views into line and are valid only as long as its text is.
std::vector<std::string_view> CallLinePieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  constexpr std::string_view kStart = "Call: ";
  if (line.substr(0, kStart.size()) != kStart) return pieces;
  std::string_view rest = line;
  while (!rest.empty()) {
    const std::size_t gap = rest.find("  ");
    // With no further gap, substr(0, npos) takes all that is left as the last piece. A gap at the
    // very end leaves rest empty, so no empty piece follows it.
    pieces.push_back(rest.substr(0, gap));
    if (gap == std::string_view::npos) break;
    rest.remove_prefix(gap + 2);
  }
  return pieces;
}

CallLineNumber NumberOfCallLine(std::string_view line) {
  CallLineNumber out;
  const std::vector<std::string_view> pieces = CallLinePieces(line);
  // The number is the third piece and the name the fourth. A line with fewer than three pieces has
  // no number to give, and out is returned as constructed; a missing name just leaves both marks
  // unset.
  if (pieces.size() < 3) return out;
  out.digits = NumberDigits(pieces[2]);
  const std::string_view name = pieces.size() > 3 ? pieces[3] : std::string_view();
  // A line of the log keeps no marks but the names the report gave them.
  out.privateCall = name.starts_with(kPrivateName);
  out.unavailableCall = name.starts_with(kUnavailableName);
  return out;
}

namespace {

const char* SectionOf(PhoneBookList list) {
  switch (list) {
    case PhoneBookList::Block:
      return kBlockSection;
    case PhoneBookList::Allow:
      return kAllowSection;
    case PhoneBookList::Names:
      break;
  }
  return kNamesSection;
}

// What an entry is known by: a prefix by its digits and the '*', a number
// by its comparable digits; "" for a line that is no entry (a switch).
std::string EntryKey(PhoneBookList list, std::string_view line) {
  const std::size_t eq = line.find('=');
  const std::string_view key = TrimBlanks(line.substr(0, eq));
  // A name needs its '='; a line without one isn't an entry and gets an empty key.
  if (list == PhoneBookList::Names)
    return eq == std::string_view::npos ? std::string() : ComparableDigits(key);
  if (eq != std::string_view::npos &&
      (EqualsIgnoreCase(key, "Private") || EqualsIgnoreCase(key, "Unavailable") ||
       EqualsIgnoreCase(key, "BlockHoldMs")))
    return {};
  if (!key.empty() && key.back() == '*') {
    const std::string digits = NumberDigits(key);
    // The '*' stays in the key so that the prefix "1800*" and the number "1800" are separate
    // entries, and removing one leaves the other.
    return digits.empty() ? std::string() : digits + "*";
  }
  return ComparableDigits(key);
}

// The number as an entry is written: its digits, and the '*' of a prefix.
std::string EntryNumber(PhoneBookList list, std::string_view number) {
  // " 1800* " becomes "1800*" in the block and allow lists, but "1800" in the names list, which
  // has no prefixes. An empty result tells the caller that there were no digits to store.
  const std::string_view t = TrimBlanks(number);
  const bool prefix = list != PhoneBookList::Names && !t.empty() && t.back() == '*';
  const std::string digits = NumberDigits(t);
  return digits.empty() ? std::string() : prefix ? digits + "*" : digits;
}

// A block or allow line is the number alone; name is dropped for those lists.
std::string EntryLine(PhoneBookList list, const std::string& number, std::string_view name) {
  return list == PhoneBookList::Names ? number + "=" + std::string(name) : number;
}

// The entries of one list of a file, as written, with their keys.
void ListEntries(const IniFile& ini, PhoneBookList list, bool inProfile, std::vector<PhoneBookEntry>& out) {
  if (list == PhoneBookList::Names) {
    for (const auto& [key, value] : ini.Entries(kNamesSection)) {
      PhoneBookEntry e;
      e.inProfile = inProfile;
      e.number = EntryNumber(list, key);
      e.name = AsShownName(value);
      // Names are listed only if both number and name are left after normalising, as ReadLists
      // would also pass over a line without them.
      if (!e.number.empty() && !e.name.empty()) out.push_back(std::move(e));
    }
    return;
  }
  for (const std::string& line : ini.Lines(SectionOf(list))) {
    // The empty key keeps switches and lines without digits out of the listing.
    if (EntryKey(list, line).empty()) continue;
    PhoneBookEntry e;
    e.list = list;
    e.inProfile = inProfile;
    // Cut at the '=' because EntryNumber looks for the prefix's '*' at the end of the text:
    // "1800*=x" must arrive as "1800*".
    e.number = EntryNumber(list, std::string_view(line).substr(0, line.find('=')));
    out.push_back(std::move(e));
  }
}

bool Lists(const IniFile& ini, PhoneBookList list, const std::string& key) {
  for (const std::string& line : ini.Lines(SectionOf(list))) {
    if (EntryKey(list, line) == key) return true;
  }
  return false;
}

std::size_t FileSize(const std::string& path) {
  struct stat st;
  // A file that can't be examined counts as size 0, so a profile that doesn't exist yet is seen as
  // having room in SetPhoneBookEntry.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Every line with the key goes, however it was written. The limit has to belong to the path:
// kIniSizeLimit for the profile, kPhoneBookSizeLimit for the phone book.
Result RemoveFrom(const std::string& path, std::size_t limit, PhoneBookList list, const std::string& key) {
  return EditProfile(
      path,
      [&](IniFile& file) {
        file.RemoveLines(SectionOf(list), [&](std::string_view line) { return EntryKey(list, line) == key; });
      },
      limit);
}

// Quotes only where a comma, quote or line end would break the row, and doubles inner quotes: a,
// "b" becomes "a, ""b""". CsvRows undoes exactly this.
std::string CsvQuoted(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The rows of a CSV text (RFC 4180: quoted fields, doubled quotes, CR LF or
// LF line ends).
std::vector<std::vector<std::string>> CsvRows(std::string_view csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  // Tells a blank line, which gives no row, from a row whose fields are empty: "," sets any and
  // gives two empty fields, although field never holds a character.
  bool any = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      // The doubled quote must be tested before the single one, or "a""b" would close at its
      // second quote. Commas and line ends inside quotes fall to the last branch and are kept as
      // text.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\r' || c == '\n') {
      // Takes CR LF as one line end; a CR on its own also ends the row.
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
      }
      row.clear();
      field.clear();
      any = false;
    } else {
      field += c;
    }
  }
  // The last row may come without a line end. An unclosed quote also finishes here, with the rest
  // of the text as its field.
  if (any || !field.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Result SetPhoneBookEntry(const std::string& profileDir, PhoneBookList list, std::string_view number,
                         std::string_view name) {
  const std::string entry = EntryNumber(list, number);
  const std::string profilePath = ProfilePath(profileDir);
  if (entry.empty()) return Failure("Cannot write", profilePath, "the number has no digits");
  // The key is taken from a line built as it would be stored, so it equals the key of that line
  // when read back. The "x" only fills the name's place, which plays no part in the key.
  const std::string key = EntryKey(list, EntryLine(list, entry, "x"));
  const std::string shown = AsShownName(TrimBlanks(name));
  // Saving an empty name means taking the given name away.
  if (list == PhoneBookList::Names && shown.empty()) return RemovePhoneBookEntry(profileDir, list, entry);
  const Profile profile = ReadProfile(profileDir);
  const IniRead book = ReadPhoneBook(profileDir);
  const bool inProfile = profile.ini && Lists(*profile.ini, list, key);
  const bool inBook = book.status == IniReadStatus::Read && Lists(book.file, list, key);
  // A block or an exception listed once is listed.
  if (list != PhoneBookList::Names && (inProfile || inBook)) return {};
  // An entry already listed is rewritten where it stands, the profile having precedence. A new one
  // goes to the profile while that file is below kProfileListsBudget, and to the phone book from
  // then on.
  const bool toProfile = inProfile || (!inBook && FileSize(profilePath) < kProfileListsBudget);
  const std::string path = toProfile ? profilePath : PhoneBookPath(profileDir);
  const std::size_t limit = toProfile ? kIniSizeLimit : kPhoneBookSizeLimit;
  Result r = EditProfile(
      path,
      [&](IniFile& file) {
        const char* section = SectionOf(list);
        // A later line of the same number (written another way) goes too,
        // so the new name is the one read.
        file.RemoveLines(section, [&](std::string_view line) { return EntryKey(list, line) == key; });
        file.AddLine(section, EntryLine(list, entry, shown));
      },
      limit);
  if (!r.ok) return r;
  // Listed in the other file too (written by hand): that one goes.
  if (toProfile && inBook) return RemoveFrom(PhoneBookPath(profileDir), kPhoneBookSizeLimit, list, key);
  return r;
}

// Clears the number from both files, since an entry left in either would still be loaded. If the
// profile can't be changed, the phone book isn't touched. A number listed in neither file causes
// no write.
Result RemovePhoneBookEntry(const std::string& profileDir, PhoneBookList list, std::string_view number) {
  const std::string entry = EntryNumber(list, number);
  const std::string profilePath = ProfilePath(profileDir);
  if (entry.empty()) return Failure("Cannot write", profilePath, "the number has no digits");
  const std::string key = EntryKey(list, EntryLine(list, entry, "x"));
  const Profile profile = ReadProfile(profileDir);
  if (profile.ini && Lists(*profile.ini, list, key)) {
    Result r = RemoveFrom(profilePath, kIniSizeLimit, list, key);
    if (!r.ok) return r;
  }
  const IniRead book = ReadPhoneBook(profileDir);
  if (book.status == IniReadStatus::Read && Lists(book.file, list, key))
    return RemoveFrom(PhoneBookPath(profileDir), kPhoneBookSizeLimit, list, key);
  return {};
}

std::vector<PhoneBookEntry> ListPhoneBook(const std::string& profileDir) {
  std::vector<PhoneBookEntry> out;
  const Profile profile = ReadProfile(profileDir);
  const IniRead book = ReadPhoneBook(profileDir);
  // Fixes the order of the listing: names, then blocks, then exceptions, the profile's entries
  // ahead of the phone book's in each. A number in both files appears twice, told apart by
  // inProfile.
  for (PhoneBookList list : {PhoneBookList::Names, PhoneBookList::Block, PhoneBookList::Allow}) {
    if (profile.ini) ListEntries(*profile.ini, list, true, out);
    if (book.status == IniReadStatus::Read) ListEntries(book.file, list, false, out);
  }
  return out;
}

// These words are the first column of the CSV, and ImportPhoneBookCsv tests for the same three, so
// a change here needs one there.
const char* PhoneBookListWord(PhoneBookList list) {
  switch (list) {
    case PhoneBookList::Block:
      return "block";
    case PhoneBookList::Allow:
      return "allow";
    case PhoneBookList::Names:
      break;
  }
  return "name";
}

std::string PhoneBookCsv(const std::vector<PhoneBookEntry>& entries) {
  // The header goes through the import unharmed: its first field "list" is none of the three
  // words, so the row is counted as skipped.
  std::string out = "list,number,name\r\n";
  for (const PhoneBookEntry& e : entries) {
    out += PhoneBookListWord(e.list);
    out += ',';
    out += CsvQuoted(e.number);
    out += ',';
    out += CsvQuoted(e.name);
    out += "\r\n";
  }
  return out;
}

// Merges the rows into the phone book and never writes to the profile. Three or more fields are
// read as list, number, name; two as number and name; a single field is skipped. All changes are
// made inside one EditProfile call, so the file is edited once for the whole import.
PhoneBookImport ImportPhoneBookCsv(const std::string& profileDir, std::string_view csv) {
  PhoneBookImport out;
  const Profile profile = ReadProfile(profileDir);
  std::vector<std::vector<std::string>> rows = CsvRows(csv);
  out.result = EditProfile(
      PhoneBookPath(profileDir),
      [&](IniFile& file) {
        // What each list holds already, by key: the profile's entries stay
        // where they are, the book's names may change.
        std::map<std::string, std::string> names;
        // Maps each key to whether the profile holds it. The index is the enum's value, so the
        // three lists of PhoneBookList must be numbered 0 to 2.
        std::map<std::string, bool> listed[3];
        for (PhoneBookList list : {PhoneBookList::Names, PhoneBookList::Block, PhoneBookList::Allow}) {
          auto& keys = listed[static_cast<int>(list)];
          if (profile.ini) {
            for (const std::string& line : profile.ini->Lines(SectionOf(list)))
              if (const std::string k = EntryKey(list, line); !k.empty()) keys[k] = true;
          }
          // emplace leaves a key set by the profile at true, so a number in both files counts as
          // the profile's.
          for (const std::string& line : file.Lines(SectionOf(list)))
            if (const std::string k = EntryKey(list, line); !k.empty()) keys.emplace(k, false);
        }
        // Like ReadLists, this keeps the first name of a number, so a row is compared with the
        // name now in effect.
        for (const auto& [key, value] : file.Entries(kNamesSection))
          names.emplace(ComparableDigits(key), AsShownName(value));
        std::vector<std::pair<PhoneBookList, std::string>> added;
        std::map<std::string, std::string> renamed;  // book names to change, by key
        for (const std::vector<std::string>& row : rows) {
          PhoneBookList list = PhoneBookList::Names;
          std::string number, name;
          if (row.size() >= 3) {
            const std::string_view word = TrimBlanks(row[0]);
            if (EqualsIgnoreCase(word, "block")) {
              list = PhoneBookList::Block;
            } else if (EqualsIgnoreCase(word, "allow")) {
              list = PhoneBookList::Allow;
            } else if (!EqualsIgnoreCase(word, "name")) {
              ++out.skipped;  // the header, or a row of another kind
              continue;
            }
            number = row[1];
            name = row[2];
          } else if (row.size() == 2) {
            number = row[0];
            name = row[1];
          } else {
            ++out.skipped;
            continue;
          }
          const std::string entry = EntryNumber(list, number);
          const std::string shown = AsShownName(TrimBlanks(name));
          if (entry.empty() || (list == PhoneBookList::Names && shown.empty())) {
            ++out.skipped;
            continue;
          }
          const std::string key = EntryKey(list, EntryLine(list, entry, "x"));
          auto& keys = listed[static_cast<int>(list)];
          const auto found = keys.find(key);
          if (found != keys.end()) {
            // Only a name that isn't the profile's can change, and only if it differs; a row
            // repeating the phone book's name is skipped. Blocks and exceptions carry no name, so
            // being listed is enough to skip them.
            if (list == PhoneBookList::Names && !found->second && names[key] != shown) {
              renamed[key] = entry + "=" + shown;
              ++out.added;
            } else {
              ++out.skipped;
            }
            continue;
          }
          // Recorded at once, so that a second block or allow row for the same number in this CSV
          // is skipped and not added twice.
          keys.emplace(key, false);
          added.emplace_back(list, EntryLine(list, entry, shown));
          ++out.added;
        }
        if (!renamed.empty()) {
          // All old lines of a renamed number must go before the new one is added: the first name
          // read wins, and an old line would come before it.
          file.RemoveLines(kNamesSection, [&](std::string_view line) {
            return renamed.count(EntryKey(PhoneBookList::Names, line)) != 0;
          });
          for (const auto& [key, line] : renamed) added.emplace_back(PhoneBookList::Names, line);
        }
        // The file made again as text, one section a list: a line added at a
        // time would look for its section's end 100,000 times.
        std::string text;
        for (PhoneBookList list : {PhoneBookList::Names, PhoneBookList::Block, PhoneBookList::Allow}) {
          std::string lines;
          // Lines already in the file keep their order and come before the added ones, which
          // follow in the order of the rows.
          for (const std::string& line : file.Lines(SectionOf(list))) lines += line + "\r\n";
          for (const auto& [l, line] : added)
            if (l == list) lines += line + "\r\n";
          if (lines.empty()) continue;
          if (!text.empty()) text += "\r\n";
          text += "[" + std::string(SectionOf(list)) + "]\r\n" + lines;
        }
        // Replaces the whole contents of file, so what isn't in text by now isn't carried over.
        file = IniFile::Parse(text);
      },
      kPhoneBookSizeLimit);
  return out;
}

Result SaveGivenName(const std::string& profileDir, std::string_view digits, std::string_view name) {
  return SetPhoneBookEntry(profileDir, PhoneBookList::Names, digits, name);
}

Result AddBlockedNumber(const std::string& profileDir, std::string_view digits) {
  return SetPhoneBookEntry(profileDir, PhoneBookList::Block, digits);
}

Result RemoveBlockedNumber(const std::string& profileDir, std::string_view digits) {
  return RemovePhoneBookEntry(profileDir, PhoneBookList::Block, digits);
}

Result AddAllowedNumber(const std::string& profileDir, std::string_view digits) {
  return SetPhoneBookEntry(profileDir, PhoneBookList::Allow, digits);
}

Result RemoveAllowedNumber(const std::string& profileDir, std::string_view digits) {
  return RemovePhoneBookEntry(profileDir, PhoneBookList::Allow, digits);
}

// Sets one switch and doesn't name the other. It goes to the profile because LoadCallers ignores
// switches in the phone book.
Result BlockMarkedCalls(const std::string& profileDir, bool privateCalls, bool on) {
  return (WriteProfileStrings(ProfilePath(profileDir), kBlockSection,
                              {{privateCalls ? "Private" : "Unavailable", on ? "TRUE" : "FALSE"}}));
}

// Hands over all three [Block] settings in one call, with the hold time capped at kBlockHoldMaxMs
// before it is written.
Result SaveBlockSwitches(const std::string& profileDir, bool privateCalls, bool unavailableCalls,
                         uint32_t holdMs) {
  const uint32_t hold = std::min(holdMs, kBlockHoldMaxMs);
  return WriteProfileStrings(ProfilePath(profileDir), kBlockSection,
                             {{"Private", privateCalls ? "TRUE" : "FALSE"},
                              {"Unavailable", unavailableCalls ? "TRUE" : "FALSE"},
                              {"BlockHoldMs", std::to_string(hold)}});
}

}  // namespace tolvane
