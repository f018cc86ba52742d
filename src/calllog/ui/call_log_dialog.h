// The Call Log dialog: shows the call log file and lets the user erase it.
// The file is read once when the dialog opens: all of it, or for a log of
// years its newest kCallLogShownBytes with a first line saying where the
// older calls are, so a log of any size opens at once in bounded memory.
// A file that cannot be read leaves the box empty. Nothing here fails
// otherwise.
#pragma once

#include <QDialog>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <string>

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
constexpr int kCallLogIdLogBox = 200;

class CallLogDialog final : public QDialog {
  Q_OBJECT

 public:
  // Built and filled (its first piece), not shown; placed at 0,0 of parent's
  // client area.
  CallLogDialog(QWidget* parent, std::string stateDir);

  // True while pieces of the file have still to reach the box. Closing the
  // dialog stops the loading.
  bool loading() const { return loader_.isActive(); }
  // The bytes of the file before the part the box shows; 0 when it shows all.
  std::uint64_t olderBytes() const { return olderBytes_; }
  // The bytes of the file that the box shows (or will once loaded).
  std::size_t shownBytes() const { return shownBytes_; }

 private:
  void AppendPiece();
  void StopLoading();
  void Erase();
  void MoveToEnd(bool end);

  std::string stateDir_;
  QPlainTextEdit* box_ = nullptr;
  QTimer loader_;
  // The part of the file to show, and how much of it is in the box.
  std::string file_;
  std::size_t done_ = 0;
  int lineChars_ = 0;  // characters shown since the last line end
  std::uint64_t olderBytes_ = 0;
  std::size_t shownBytes_ = 0;
  // Ctrl+End was pressed while pieces were still coming: stay at the end.
  bool followEnd_ = false;
};

// Modal: builds the dialog, runs it, deletes it.
void RunCallLogDialog(QWidget* parent, const std::string& stateDir);

}  // namespace tolvane
