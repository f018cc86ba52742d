// The page decision and the dial text.
#include "paging/page_decision.h"

#include "platform/text.h"
#include "settings/settings.h"

namespace tolvane {

namespace {

void StripTrailing(std::string& s) { s.resize(TrimLineEnd(s).size()); }

// Whole texts, letters in either case: "4567890" is not "1234567890", and an
// empty ignore number matches only an empty number.
bool SameNumber(const std::string& a, const std::string& b) { return EqualsIgnoreCase(a, b); }

}  // namespace

std::string ComposeDialText(const Settings& s, const std::string& pageNumber, const std::string& pageTime) {
  std::string text = s.PagerNumber + s.PagerPrefix + pageNumber;
  if (s.SendTime) text += pageTime;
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
  // Only the call's copies lose their line ends and blanks: an ignore number
  // typed with a trailing blank never matches.
  StripTrailing(pageNumber);
  const bool ignored = SameNumber(pageNumber, s.IgnoreNumber1) || SameNumber(pageNumber, s.IgnoreNumber2) ||
                       SameNumber(pageNumber, s.IgnoreNumber3);
  StripTrailing(pageTime);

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
