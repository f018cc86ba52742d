// The Call Log dialog: shows the call log file and lets the user erase it.
// The file is read when the dialog opens: all of it, or for a log of years
// its newest kCallLogShownBytes with a first line saying where the older
// calls are, so a log of any size opens at once in bounded memory. Calls
// logged while it is open come into the box behind the others. A file that
// cannot be read leaves the box empty.
//
// The filter field shows the newest calls of the call history that match
// it instead, and Export... writes the history to a file the user picks;
// both go through the hooks the dialog is given, as does the right-click
// menu of a call line. Without hooks the filter finds nothing and Export
// says so. Nothing here fails otherwise.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tolvane {

// The most of the log's end the box shows: some 25,000 calls, more than
// anyone reads through in a box, and a few megabytes of memory.
constexpr std::size_t kCallLogShownBytes = 2u << 20;
// The box fills a piece at a time from the event loop, so the window
// repaints and OK works while it loads: this many bytes of the file per
// piece. The first piece goes in before the dialog is shown.
constexpr int kCallLogChunkBytes = 256 * 1024;
// A line of the file longer than this (a log that is not a log: bytes
// without line ends) is shown in lines of this many characters. The box
// wraps long lines anyway, and laying out one wrapped line of megabytes
// would freeze the window; the calls' own lines are under 100.
constexpr int kCallLogShownLineChars = 1024;

// Its controls, as the layout "log" numbers them.
constexpr int kCallLogIdOk = 100;
constexpr int kCallLogIdErase = 101;
constexpr int kCallLogIdExport = 102;
constexpr int kCallLogIdHistory = 103;
constexpr int kCallLogIdLogBox = 200;
constexpr int kCallLogIdFilter = 201;

// The most calls a filter shows: the newest that match. A filter of one
// digit matches most of a history of years; the box stays quick and small.
constexpr std::size_t kCallLogFilterMaxCalls = 2000;
// How often the box looks for calls logged since it opened.
constexpr int kCallLogFollowMs = 1000;

// What the dialog asks of the program around it; every hook may be unset.
struct CallLogHooks {
  struct Found {
    std::vector<std::string> lines;  // oldest first
    bool more = false;               // older matches were left out
    std::string error;               // why nothing could be read; "" when fine
  };
  // The newest (at most limit) calls that match filter.
  std::function<Found(const std::string& filter, std::size_t limit)> find;
  // Writes the history to file as CSV; "" or why it failed.
  std::function<std::string(const std::string& file)> exportCsv;
  // Erases the history; "" or why it failed. Unset: the erase does not ask.
  std::function<std::string()> eraseHistory;
  // The file to export to; "" when the user cancelled. Unset: a file dialog.
  std::function<std::string()> chooseExportFile;
  // Right-click on a line of the log in the box: its text, and where to open
  // a menu.
  std::function<void(const QPoint& globalPos, const std::string& line)> lineMenu;
  // "History...": the call history's table, with the filter as typed here.
  // Unset: the dialog has no such button.
  std::function<void(const std::string& filter)> openHistory;
  // Right-click on a call the filter found: its place in the last find's
  // lines, and where to open a menu.
  std::function<void(const QPoint& globalPos, std::size_t found)> foundMenu;
};

class CallLogDialog final : public QDialog {
  Q_OBJECT

 public:
  // Built and filled (its first piece), not shown; placed at 0,0 of parent's
  // client area.
  CallLogDialog(QWidget* parent, std::string stateDir, CallLogHooks hooks = {});

  // Looks for calls logged since the last look (kCallLogFollowMs does it).
  void FollowLog();
  // Shows what the filter field asks for: the log, or the matching calls.
  void ApplyFilter();

  // True while pieces of the file have still to reach the box. Closing the
  // dialog stops the loading.
  bool loading() const { return loader_.isActive(); }
  // The bytes of the file before the part the box shows; 0 when it shows all.
  std::uint64_t olderBytes() const { return olderBytes_; }
  // The bytes of the file that the box shows (or will once loaded).
  std::size_t shownBytes() const { return shownBytes_; }

 private:
  void LoadLog();
  void AppendPiece();
  void StopLoading();
  void Erase();
  void Export();
  void MoveToEnd(bool end);
  void LineMenu(const QPoint& pos);
  std::uint64_t LogSize() const;

  std::string stateDir_;
  CallLogHooks hooks_;
  QPlainTextEdit* box_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QTimer loader_;
  QTimer follower_;
  // The filter shows calls of the history; the log's size when it last looked.
  bool filtering_ = false;
  // The calls of the last find, from line foundFirst_ of the box on.
  std::size_t foundLines_ = 0;
  int foundFirst_ = 0;
  std::uint64_t filteredAtSize_ = 0;
  // The part of the file to show, and how much of it is in the box.
  std::string file_;
  std::size_t done_ = 0;
  int lineChars_ = 0;  // characters shown since the last line end
  std::uint64_t olderBytes_ = 0;
  std::size_t shownBytes_ = 0;
  // Ctrl+End was pressed while pieces were still coming: stay at the end.
  bool followEnd_ = false;
};

// The file the call history is to be exported to, asked in a file dialog
// (calls.csv in the home directory offered); "" when the user cancelled.
std::string AskHistoryExportFile(QWidget* parent);

// Modal: builds the dialog, runs it, deletes it.
void RunCallLogDialog(QWidget* parent, const std::string& stateDir, CallLogHooks hooks = {});

}  // namespace tolvane
