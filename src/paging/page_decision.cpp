// The page decision and the dial text.
#include "paging/page_decision.h"

#include <algorithm>

#include "callerid/number_digits.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

void StripTrailing(std::string& s) { s.resize(TrimLineEnd(s).size()); }

// Whole texts, letters in either case: "4567890" is not "1234567890", and an
// empty ignore number matches only an empty number.
bool SameText(const std::string& a, const std::string& b) { return EqualsIgnoreCase(a, b); }

bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An ignore number written as the log prints it ("(123) 456-7890",
// "123-456-7890", "1 (800) 555-1234") is compared by its digits, the country
// code 1 or not; one of digits only is compared as it always was, whole, so
// "0000000000" and "9999999999" still stand for the marked callers and an
// empty one for a call without a number.
bool IgnoreMatches(const std::string& ignore, const std::string& number) {
  if (SameText(number, ignore)) return true;
  return !AllDigits(ignore) && SameNumberDigits(ignore, number);
}

}  // namespace

std::string ComposeDialText(const Settings& s, const std::string& pageNumber, const std::string& pageTime) {
  // The caller's number and time come from the line: only their digits go
  // into the dial command, where a ';' would make many modems run what
  // follows as commands of their own. The user's own texts go as they are.
  std::string text = s.PagerNumber + s.PagerPrefix + NumberDigits(pageNumber);
  if (s.SendTime) text += NumberDigits(pageTime);
  text += s.PagerSuffix;
  if (text.size() > kDialTextCapacity - 1) text.resize(kDialTextCapacity - 1);
  return text;
}

std::string PageNotSentReport(const std::string& report, const std::string& reason) {
  const std::string sent = "Page: ";
  std::string line = "Page not sent: ";
  line += report.compare(0, sent.size(), sent) == 0 ? report.substr(sent.size()) : report;
  if (!reason.empty()) line += " (" + reason + ")";
  return line;
}

PageOutcome DecidePageAndDial(const Settings& s, std::string& pageNumber, std::string& pageTime,
                              const std::function<bool()>& dial) {
  // Only the call's copies lose their line ends and blanks; an ignore number
  // typed with a trailing blank is no number of digits only, and so is
  // compared by its digits.
  StripTrailing(pageNumber);
  const bool ignored = IgnoreMatches(s.IgnoreNumber1, pageNumber) ||
                       IgnoreMatches(s.IgnoreNumber2, pageNumber) ||
                       IgnoreMatches(s.IgnoreNumber3, pageNumber);
  StripTrailing(pageTime);
  // The page sends digits only (see ComposeDialText), and says what it sends.
  pageNumber = NumberDigits(pageNumber);
  pageTime = NumberDigits(pageTime);

  PageOutcome out;
  if (ignored) {
    out.ignored = true;
    out.report = kIgnoredCallReport;
    return out;
  }
  // Worded before the dial: a failed dial shows a modal box, and a call taken
  // behind it replaces the page copies; the report is of this page. It is
  // reported whether or not the dial got through.
  out.report = "Page: \"" + pageNumber + (s.SendTime ? pageTime : std::string()) + "\" -> " + s.PagerNumber;
  if (out.report.size() > kPageReportCapacity - 1) out.report.resize(kPageReportCapacity - 1);
  if (dial) out.dialed = dial();
  return out;
}

}  // namespace tolvane
