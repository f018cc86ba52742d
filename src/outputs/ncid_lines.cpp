/*
 * Builds the protocol's lines for calls, rings and messages, and decides which addresses may
 * connect. The line builders choose a source for each field, clean text through NcidField and
 * leave the line end to the sender. On the address side AddressRange turns text into bytes and a
 * prefix length, ParseAllowList narrows that by a "/n", and PeerAllowed compares a peer with the
 * outcome. A prefix of -1 means "no address" throughout.
 */
#include "outputs/ncid_lines.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "platform/utf8.h"

namespace tolvane {

std::string NcidField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Compared as unsigned: where char is signed, the bytes of a UTF-8 character are negative and
    // would all pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    out += (c == '*' || u < ' ' || u == 0x7f) ? ' ' : c;
  }
  return out;
}

namespace {

std::string Field(std::string_view text) { return NcidField(text); }

bool FourDigits(const std::string& s) {
  if (s.size() != 4) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long DaysOf(int year, int month, int day) {
  // The year is counted from March, so that a leap day comes last and needs no special case. For
  // 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  const long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool ValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day != 29 || leap;
}

}  // namespace

// Taken on 31 December 2024, a modem date of 0101 is given 2025, being one day ahead. Taken on 1
// January 2025, 1231 is given 2024, since that of 2025 is 364 days off. A 29 February seen in
// January 2104 goes back the full eight years to 2096, as 2100 is no leap year.
int YearOfModemDate(int month, int day, const std::tm& taken) {
  const int year = taken.tm_year + 1900;
  const long today = DaysOf(year, taken.tm_mon + 1, taken.tm_mday);
  // The newest year in which the date is no more than a day ahead of the
  // computer's: the modem's clock (set by the telephone company) may be a
  // little ahead of ours around midnight. A 29 February goes back to the
  // last leap year; eight years always reach one.
  for (int y = year + 1; y >= year - 8; --y) {
    if (ValidDate(y, month, day) && DaysOf(y, month, day) <= today + 1) return y;
  }
  return year;
}

namespace {

std::string MarkText(CallMark mark) { return mark == CallMark::Private ? "PRIVATE" : "OUT-OF-AREA"; }

}  // namespace

std::string NcidCallLine(const CallRecord& call, std::string_view label) {
  std::tm local{};
  const std::time_t at = call.takenAt;
  localtime_r(&at, &local);

  char date[16];
  // The sources in order: the call's own date, the shown one, then the local time of takenAt. Date
  // and time are chosen separately, so one may come from the modem and the other from the clock.
  const std::string& md = FourDigits(call.date) ? call.date : call.shownDate;
  if (FourDigits(md)) {
    const int month = (md[0] - '0') * 10 + (md[1] - '0');
    const int day = (md[2] - '0') * 10 + (md[3] - '0');
    std::snprintf(date, sizeof date, "%.4s%04d", md.c_str(), YearOfModemDate(month, day, local));
  } else {
    std::strftime(date, sizeof date, "%m%d%Y", &local);
  }
  char hhmm[8];
  const std::string& t = FourDigits(call.time) ? call.time : call.shownTime;
  if (FourDigits(t)) {
    std::snprintf(hhmm, sizeof hhmm, "%.4s", t.c_str());
  } else {
    std::strftime(hhmm, sizeof hhmm, "%H%M", &local);
  }

  std::string number;
  if (call.numberMark != CallMark::None) {
    number = MarkText(call.numberMark);
  } else {
    number = call.number.empty() ? "-" : Field(call.number);
  }
  std::string name;
  // The given name goes before the mark, so a call whose name was withheld still shows what the
  // phone book calls it.
  if (!call.givenName.empty()) {
    name = Field(call.givenName);
  } else if (call.nameMark != CallMark::None) {
    name = MarkText(call.nameMark);
  } else {
    name = call.name.empty() ? "NO NAME" : Field(call.name);
  }

  std::string line(label);
  line += ": *DATE*";
  line += date;
  line += "*TIME*";
  line += hhmm;
  const std::string lineLabel = LineLabel(call);
  line += "*LINE*" + (lineLabel.empty() ? std::string("-") : Field(lineLabel));
  line += "*NMBR*" + number;
  line += "*MESG*NONE*NAME*" + name + "*";
  return line;
}

std::string_view NcidCallLabel(const CallRecord& call, bool inLog) {
  if (call.action == CallAction::Blocked) return inLog ? "HUPLOG" : "HUP";
  return inLog ? "CIDLOG" : "CID";
}

std::string NcidRingLine(const RingRecord& ring) {
  std::tm local{};
  const std::time_t at = ring.at;
  localtime_r(&at, &local);
  char hms[16];
  std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
  const std::string lineLabel = LineLabel(ring);
  return "CIDINFO: *LINE*" + (lineLabel.empty() ? std::string("-") : Field(lineLabel)) + "*RING*" +
         std::to_string(ring.count) + "*TIME*" + hms + "*";
}

std::string NcidMessageLine(std::string_view text, std::time_t at) {
  const std::size_t pairs = text.find("###");
  if (pairs != std::string_view::npos) text = text.substr(0, pairs);
  // As a caller's name is: what may be shown, and no field's '*'.
  std::string safe = Field(ShownText(TrimBlanks(text)));
  // Cut on a character's first byte, so that the cut leaves no half of one.
  if (safe.size() > kNcidMessageMax) {
    // The cut is in bytes. If byte 200 is the second byte of a character begun at 199, the loop
    // steps back to 199 and the whole character goes.
    std::size_t cut = kNcidMessageMax;
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  // Trimmed again, since the cut may end on a blank and Field turns a text of "***" into blanks
  // only, which then counts as empty.
  safe = std::string(TrimBlanks(safe));
  if (safe.empty()) return {};
  std::tm local{};
  localtime_r(&at, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "*DATE*%m%d%Y*TIME*%H%M*", &local);
  return "MSG: " + safe + " **" + stamp + "NAME*-*NMBR*-*LINE*-*MTYPE*IN*";
}

NetworkRange AddressRange(const std::string& text) {
  NetworkRange r;
  r.prefix = -1;
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    std::memcpy(r.bytes, &a4, 4);
    r.prefix = 32;
  } else if (::inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 address in its IPv6 form is stored as plain IPv4 with 32 bits, so that both
    // spellings compare equal.
    if (std::memcmp(&a6, kMapped, sizeof kMapped) == 0) {
      std::memcpy(r.bytes, reinterpret_cast<const unsigned char*>(&a6) + 12, 4);
      r.prefix = 32;
    } else {
      r.v6 = true;
      std::memcpy(r.bytes, &a6, 16);
      r.prefix = 128;
    }
  }
  return r;
}

bool IsAddress(const std::string& text) { return AddressRange(text).prefix >= 0; }

bool IsLoopbackAddress(const std::string& text) {
  const NetworkRange r = AddressRange(text);
  if (r.prefix < 0) return false;
  if (!r.v6) return r.bytes[0] == 127;
  static const unsigned char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(r.bytes, kLoop6, 16) == 0;
}

AllowList ParseAllowList(std::string_view text) {
  AllowList list;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || IsBlank(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ',' && !IsBlank(text[j])) ++j;
    if (j == i) break;
    const std::string entry(text.substr(i, j - i));
    i = j;
    const std::size_t slash = entry.find('/');
    NetworkRange r = AddressRange(entry.substr(0, slash));
    if (r.prefix >= 0 && slash != std::string::npos) {
      const std::string bits = entry.substr(slash + 1);
      int n = -1;
      // At most three digits, so std::stoi can neither throw nor overflow. A "/" with nothing
      // behind it leaves n at -1, and the entry is refused.
      if (!bits.empty() && bits.size() <= 3 && bits.find_first_not_of("0123456789") == std::string::npos) {
        n = std::stoi(bits);
      }
      r.prefix = (n >= 0 && n <= r.prefix) ? n : -1;
    }
    if (r.prefix < 0) {
      // Only the first bad entry is kept for the message; the good ones around it are still
      // collected.
      if (list.error.empty()) list.error = entry;
      continue;
    }
    list.ranges.push_back(r);
  }
  return list;
}

bool PeerAllowed(const AllowList& allow, const NetworkRange& peer) {
  if (peer.prefix < 0) return false;
  if (allow.ranges.empty()) {
    if (!peer.v6) return peer.bytes[0] == 127;
    static const unsigned char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(peer.bytes, kLoop6, 16) == 0;
  }
  for (const NetworkRange& r : allow.ranges) {
    if (r.v6 != peer.v6) continue;
    const int whole = r.prefix / 8;
    const int rest = r.prefix % 8;
    if (std::memcmp(r.bytes, peer.bytes, static_cast<std::size_t>(whole)) != 0) continue;
    // For a /12 one whole byte is compared and then 4 bits under the mask 0xf0. A /128 has 16
    // whole bytes and no rest, and this test keeps it from reading bytes[16], past the end. A /0
    // matches every peer of its family.
    if (rest != 0) {
      const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
      if ((r.bytes[whole] & mask) != (peer.bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace tolvane
