// The Call Log dialog: shows the call log file and lets the user erase it.
#pragma once

#include <string>

class QDialog;
class QWidget;

namespace tolvane {

// Modal; placed at 0,0 of parent's client area.
void RunCallLogDialog(QWidget* parent, const std::string& profileDir);

// The same dialog built and filled but not shown; RunCallLogDialog execs it.
// Owned by parent, or by the caller without one.
QDialog* CreateCallLogDialog(QWidget* parent, const std::string& profileDir);

}  // namespace tolvane
