// The Call Log dialog: shows the call log file and lets the user erase it.
// The file is read once, whole, when the dialog opens; a file that cannot be
// read leaves the box empty. Nothing here fails otherwise.
#pragma once

#include <string>

class QDialog;
class QWidget;

namespace tolvane {

// A log of years fills the box a piece at a time from the event loop, so the
// window repaints and OK works while it loads: this many bytes of the file
// per piece. The first piece goes in before the dialog is shown.
constexpr int kCallLogChunkBytes = 256 * 1024;
// A line of the file longer than this (a log that is not a log: bytes
// without line ends) is shown in lines of this many characters. The box
// wraps long lines anyway, and laying out one wrapped line of megabytes
// would freeze the window; the calls' own lines are under 100.
constexpr int kCallLogShownLineChars = 1024;

// Modal; placed at 0,0 of parent's client area.
void RunCallLogDialog(QWidget* parent, const std::string& profileDir);

// The same dialog built and filled but not shown; RunCallLogDialog execs it.
// Owned by parent, or by the caller without one.
QDialog* CreateCallLogDialog(QWidget* parent, const std::string& profileDir);

// True while pieces of the file have still to reach the box of a dialog made
// by CreateCallLogDialog. Closing the dialog stops the loading.
bool CallLogLoading(const QDialog* dialog);

}  // namespace tolvane
