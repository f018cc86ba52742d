// The Setup dialog: the sixteen settings edited one at a time. Edits take
// effect at once; OK saves them and restarts the Caller ID modem, Cancel
// reloads the saved values.
#pragma once

class QDialog;
class QWidget;

namespace tolvane {

struct App;

// Modal. Returns 1 for OK, 0 for Cancel.
int RunSetupDialog(QWidget* parent, App& app);

// The same dialog built and wired but not shown, with its first item not yet
// shown (that waits for the event loop). RunSetupDialog execs it; tests show
// it and drive it directly. Owned by parent, or by the caller without one.
QDialog* CreateSetupDialog(QWidget* parent, App& app);

}  // namespace tolvane
