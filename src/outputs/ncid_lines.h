// The lines of the NCID protocol that carry a call or a ring, and the address
// rules of the server: pure functions, so that what a client sees can be
// checked without a socket.
//
// A field never carries the protocol's '*' or a line end: such characters in
// what the modem sent become blanks, so a caller's name cannot forge a field.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/call_events.h"

namespace tolvane {

// "CID: *DATE*<mmddyyyy>*TIME*<hhmm>*LINE*COM<n>*NMBR*<number>*MESG*NONE*NAME*<name>*",
// without the line end; LINE is the call's LineLabel ("-" when it has none).
// The date is the modem's month and day with the year YearOfModemDate gives;
// a call without a modem date or time takes the moment's. Numbers and names
// marked O or P read "OUT-OF-AREA" and "PRIVATE"; the name given in the
// phonebook goes in place of the service's.
// The year of a modem's month and day for a call taken at the local time
// taken: the latest year in which that date is not more than one day ahead
// of taken (a 29 February: the latest leap year so). An impossible date
// takes taken's year.
int YearOfModemDate(int month, int day, const std::tm& taken);

std::string NcidCallLine(const CallRecord& call, std::string_view label = "CID");
// The label of a call's line: "HUP" for a call that was blocked (answered and
// hung up), "CID" for any other; in the call log sent at start-up "HUPLOG"
// and "CIDLOG".
std::string_view NcidCallLabel(const CallRecord& call, bool inLog);
// "CIDINFO: *LINE*COM<n>*RING*<count>*TIME*<hh:mm:ss>*"; count 0 says that
// ringing has stopped.
std::string NcidRingLine(const RingRecord& ring);
// A client's message as the other clients get it:
// "MSG: <text> ***DATE*<mmddyyyy>*TIME*<hhmm>*NAME*-*NMBR*-*LINE*-*MTYPE*IN*".
// text is what followed "MSG: " (field pairs the client put behind "###"
// are left off); it is made safe as a caller's name is and cut to
// kNcidMessageMax characters. Empty when nothing is left of it.
constexpr std::size_t kNcidMessageMax = 200;
std::string NcidMessageLine(std::string_view text, std::time_t at);
// text as one field: '*', line ends and other control characters become
// blanks.
std::string NcidField(std::string_view text);

// One entry of NcidAllow: an address and how many of its leading bits count.
struct NetworkRange {
  bool v6 = false;
  unsigned char bytes[16] = {};
  int prefix = 0;
};

struct AllowList {
  std::vector<NetworkRange> ranges;
  std::string error;  // the first entry that is not an address or network
};
// Entries separated by commas or blanks: "a.b.c.d", "a.b.c.d/n", IPv6 the same.
AllowList ParseAllowList(std::string_view text);

// Whether text is an IPv4 or IPv6 address (no names: the server binds to
// exactly what the profile says), and whether it is a loopback one.
bool IsAddress(const std::string& text);
bool IsLoopbackAddress(const std::string& text);

// Whether a peer may connect: with an empty list, only this machine (a
// loopback peer); otherwise only the listed addresses and networks. An IPv4
// peer seen through an IPv6 socket (::ffff:a.b.c.d) counts as IPv4.
bool PeerAllowed(const AllowList& allow, const NetworkRange& peer);
// The peer as a full-length range, from its textual form; nullopt-like: a
// range with prefix -1 when text is not an address.
NetworkRange AddressRange(const std::string& text);

}  // namespace tolvane
