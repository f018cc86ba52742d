// Whether a call is paged, the digits the pager shows, and the report line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tolvane {

struct Settings;

constexpr std::size_t kDialTextCapacity = 120;
constexpr std::size_t kPageReportCapacity = 200;
constexpr const char* kIgnoredCallReport = "Ignored call (no page sent)";

struct PageOutcome {
  std::string report;    // for the status pane
  bool ignored = false;  // true: nothing was dialed
  bool dialed = false;   // the dial got through (what dial() returned)
};

// PagerNumber + PagerPrefix + pageNumber + pageTime (when SendTime) + PagerSuffix,
// of pageNumber and pageTime their digits only.
std::string ComposeDialText(const Settings& s, const std::string& pageNumber, const std::string& pageTime);

// The line for a page that was abandoned, from its report ("Page: ...") and
// the reason: "Page not sent: ... (reason)".
std::string PageNotSentReport(const std::string& report, const std::string& reason);

// Strips trailing spaces/CR/LF from pageNumber and pageTime, compares the
// number with the ignore numbers (an ignore number with other characters
// than digits by its digits), keeps only the digits of both in place (the
// dial sends those copies), words the report, and for a call that is not
// ignored dials with dial(), whose result (whether the dial got through) it
// keeps.
PageOutcome DecidePageAndDial(const Settings& s, std::string& pageNumber, std::string& pageTime,
                              const std::function<bool()>& dial);

}  // namespace tolvane
