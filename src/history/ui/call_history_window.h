// The Call History window: the history of calls.sqlite as a table (date with
// the year, time, number, name, the user's name, what became of the call,
// the port), newest first, sorted by any column at a click on its header,
// filtered as the Call Log's filter finds calls, with a count of the calls
// shown ("No calls match" when none does) and Export... to CSV, which says
// where it wrote.
//
// It takes the state directory and reads the history itself, to read only;
// a history that cannot be read is said in the count's place. Nothing else
// fails.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace tolvane {

// The controls by their object names.
constexpr const char* kHistoryIdFilter = "filter";
constexpr const char* kHistoryIdTable = "calls";
constexpr const char* kHistoryIdCount = "count";
constexpr const char* kHistoryIdExport = "export";
constexpr const char* kHistoryIdClose = "close";

enum HistoryColumn {
  kHistoryColumnDate,
  kHistoryColumnTime,
  kHistoryColumnNumber,
  kHistoryColumnName,
  kHistoryColumnGivenName,
  kHistoryColumnAction,
  kHistoryColumnPort,
  kHistoryColumns
};

// The most calls the table holds: the newest that match. Years of calls
// stay quick to sort and small.
constexpr std::size_t kHistoryWindowMaxCalls = 20000;

struct CallHistoryChoices {
  std::string stateDir;
  std::string filter;  // the filter it opens with
  // The call to show and select, by when it was taken and its number as
  // received; 0: none.
  std::time_t atTakenAt = 0;
  std::string atNumber;
  // The file to export to; "" when cancelled. Unset: a file dialog.
  std::function<std::string()> chooseExportFile;
};

// Built and filled, not shown. Owned by parent, or by the caller without one.
QDialog* CreateCallHistoryDialog(QWidget* parent, CallHistoryChoices choices);
// Modal.
void RunCallHistoryDialog(QWidget* parent, CallHistoryChoices choices);

}  // namespace tolvane
