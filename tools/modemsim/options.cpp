/*
 * Fills an Options from the command line and reads the file of timed commands. ParseOptions walks
 * the arguments once, fetches values through two local helpers, checks them with the parsers and
 * the lookups from forms.h, and stores each good one at once; the first bad one ends it with a
 * message. It only stores the script path: the simulator passes that to LoadScript when it starts.
 * LoadScript checks the times but not the commands, which are interpreted when they run.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace modemsim {

// The declaration in options.h gives this constant external linkage, which main needs to print it.
// Defaults, limits and form names are written out by hand here, so a change to Options, the ranges
// below or the form table has to be repeated in this text.
const char kUsage[] =
    "Usage: tolvane-modemsim [OPTION]...\n"
    "A Hayes modem with formatted Caller ID on a pseudo-terminal. Prints the device path on stdout.\n"
    "\n"
    "Options:\n"
    "  --link PATH      also make PATH a symlink to the device (replaced if it is a symlink)\n"
    "  --log FILE       append every chunk of bytes received as \"<ms> <escaped bytes>\"\n"
    "  --log-sent       also log what the modem queues for sending, as \"<ms> > <escaped bytes>\"\n"
    "  --every N        play a demo call every N seconds\n"
    "  --error CMD      commands starting with CMD (any case) answer ERROR; repeatable\n"
    "  --script FILE    run lines \"<seconds> <command>\" at those times from start\n"
    "  --clock MMDDHHMM fixed date and time for calls (default: the local clock)\n"
    "  --baud N         pace output at N baud, 10 bits a character (default 2400; 0: no pacing)\n"
    "  --rings N        rings played after the Caller ID data of each call (default 1)\n"
    "  --seed N         seed for noise and garbage (default: random)\n"
    "  --form FORM      layout of the Caller ID data: standard (default), compact, one-blank,\n"
    "                   one-line, ddn, name-first, no-date, numbers-only, marked-name, nbr,\n"
    "                   short-ddn, caller-number, empty-date, placeholder, hex, hex-single,\n"
    "                   hex-wrapped, hex-bad-checksum, hex-cut\n"
    "  --ring-order O   after (default: RING, then the data), before (the data, then the rings),\n"
    "                   none (no ring at all)\n"
    "  --pace MS        send the lines of a call's data MS milliseconds apart (default 0)\n"
    "  --line-end E     crlf (default) or cr: the line ends of calls, rings and send\n"
    "  --help           show this help\n"
    "\n"
    "Commands on standard input, one per line:\n"
    "  call NUMBER [NAME...]   a call; without NAME a made-up name\n"
    "  numbers-only NUMBER     a call without a NAME line\n"
    "  private                 NMBR = P, no NAME line\n"
    "  unavailable             NMBR = O, no NAME line\n"
    "  ring                    one RING line\n"
    "  send TEXT               TEXT and CR LF, as they are\n"
    "  noise N                 N random bytes of every value, with occasional line feeds\n"
    "  garbage N               N random bytes without any line feed\n"
    "  rings N                 rings after the data of later calls\n"
    "  form FORM               the layout of later calls (see --form)\n"
    "  ring-order O | pace MS | line-end E   the same as the options, for later calls\n"
    "  clock MMDDHHMM | clock now\n"
    "  unplug                  the device goes away (the program sees a hang-up)\n"
    "  plug                    a new device appears; its path is printed\n"
    "  quit\n"
    "\n"
    "Log escapes: \\r \\n \\t \\\\ and \\xNN for other bytes outside printable ASCII; a received chunk\n"
    "that starts with '>' starts with \\x3e, so it never reads as a sent line.\n";

// A repeated option overrides the earlier one, except --error, which accumulates. On a false
// return o may already hold the options before the bad one.
bool ParseOptions(int argc, char** argv, Options& o, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    // The first '=' splits, so "--error=AT#CID=1" gives "--error" and "AT#CID=1". The value has to
    // be copied out before arg is cut short.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      // Kept apart from value because "--link=" does supply a value, an empty one, and must not
      // swallow the next argument.
      hasValue = true;
    }
    // Takes the next argument when none came with '=', moving the loop's own i past it. A second
    // call for the same option would consume another argument, so each branch calls it once.
    auto needValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tolvane-modemsim: %s needs a value\n", arg.c_str());
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Writes out only after the value has passed, so a rejected number leaves the default in
    // place.
    auto number = [&](long lo, long hi, long& out) -> bool {
      if (!needValue()) return false;
      auto v = ParseLong(value, lo, hi);
      if (!v) {
        std::fprintf(stderr, "tolvane-modemsim: bad value for %s: %s\n", arg.c_str(), value.c_str());
        return false;
      }
      out = *v;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad option later on the line still makes the whole call
      // fail.
      help = true;
    } else if (arg == "--link") {
      if (!needValue()) return false;
      o.linkPath = value;
    } else if (arg == "--log") {
      if (!needValue()) return false;
      o.logPath = value;
    } else if (arg == "--log-sent") {
      o.logSent = true;
    } else if (arg == "--every") {
      // The minimum is 1 because 0 in everySeconds means no demo calls.
      if (!number(1, 86400, o.everySeconds)) return false;
    } else if (arg == "--error") {
      if (!needValue()) return false;
      // An empty prefix begins every line and would make each AT command answer ERROR. Prefixes
      // are compared with the line from its "AT" on, so they have to include it.
      if (value.empty()) {
        std::fprintf(stderr, "tolvane-modemsim: --error needs a command\n");
        return false;
      }
      o.errorPrefixes.push_back(value);
    } else if (arg == "--script") {
      if (!needValue()) return false;
      o.scriptPath = value;
    } else if (arg == "--clock") {
      if (!needValue()) return false;
      // Stored before the check, since the empty optional itself is the sign of failure.
      o.clock = ParseClock(value);
      if (!o.clock) {
        std::fprintf(stderr, "tolvane-modemsim: --clock wants MMDDHHMM, not %s\n", value.c_str());
        return false;
      }
    } else if (arg == "--form") {
      if (!needValue()) return false;
      auto form = FormNamed(value);
      if (!form) {
        std::fprintf(stderr, "tolvane-modemsim: unknown form %s\n", value.c_str());
        return false;
      }
      o.form = *form;
    } else if (arg == "--ring-order") {
      if (!needValue()) return false;
      auto order = RingOrderNamed(value);
      if (!order) {
        std::fprintf(stderr, "tolvane-modemsim: --ring-order wants after, before or none, not %s\n",
                     value.c_str());
        return false;
      }
      o.ringOrder = *order;
    } else if (arg == "--pace") {
      if (!number(0, 60000, o.pace)) return false;
    } else if (arg == "--line-end") {
      if (!needValue()) return false;
      auto end = LineEndNamed(value);
      if (!end) {
        std::fprintf(stderr, "tolvane-modemsim: --line-end wants crlf or cr, not %s\n", value.c_str());
        return false;
      }
      o.lineEnd = *end;
    } else if (arg == "--baud") {
      // 0 turns pacing off. A rate Plug has no constant for, such as 14400, still paces the output
      // while the terminal itself is set to 2400.
      if (!number(0, 4000000, o.baud)) return false;
    } else if (arg == "--rings") {
      if (!number(0, 100, o.rings)) return false;
    } else if (arg == "--seed") {
      // number() fills a long, so the seed passes through a local. A seed of 0 still counts as
      // given; only an unset seed makes the simulator pick a random one.
      long s = 0;
      if (!number(0, 2147483647L, s)) return false;
      o.seed = static_cast<unsigned long>(s);
    } else {
      // Prints argv[i] because arg may have lost its "=value" part; i still points at this option,
      // as no value was fetched.
      std::fprintf(stderr, "tolvane-modemsim: unknown option %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// Appends to out in file order, and lines before a bad one stay there. Times need not ascend: the
// simulator's event queue sorts them and runs equal times in file order.
bool LoadScript(const std::string& path, std::vector<ScriptLine>& out) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    std::fprintf(stderr, "tolvane-modemsim: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  char* line = nullptr;
  size_t cap = 0;
  int lineNo = 0;
  bool ok = true;
  while (getline(&line, &cap, f) >= 0) {
    // Blank and comment lines count too, so the number in a message matches the file.
    ++lineNo;
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    auto [when, command] = SplitWord(text);
    char* end = nullptr;
    // strtod needs a terminated string, and the view ends in the middle of the line.
    std::string whenText(when);
    double seconds = std::strtod(whenText.c_str(), &end);
    // An empty text needs its own test, since strtod then leaves end on the terminator. "5s" fails
    // on *end, the negated comparison also catches "nan", and the upper limit stops "inf" and
    // keeps the later conversion to nanoseconds within 64 bits.
    if (whenText.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e7 || command.empty()) {
      std::fprintf(stderr, "tolvane-modemsim: %s:%d: want \"<seconds> <command>\"\n", path.c_str(), lineNo);
      ok = false;
      // Leaves the loop rather than the function, so that the buffer and the file are still
      // released below.
      break;
    }
    // 2.5 becomes 2500; rounding keeps a product just under a whole millisecond from losing one.
    // The command is copied because its view points into the buffer that the next getline
    // overwrites.
    out.push_back({int64_t(std::llround(seconds * 1000)), std::string(command)});
  }
  std::free(line);
  std::fclose(f);
  return ok;
}

}  // namespace modemsim
