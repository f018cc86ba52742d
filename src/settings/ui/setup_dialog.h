// The Setup dialog: the sixteen settings edited one at a time. Edits take
// effect at once; OK saves them and restarts the Caller ID modem, Cancel
// reloads the saved values.
#pragma once

class QWidget;

namespace tolvane {

struct App;

// Modal. Returns 1 for OK, 0 for Cancel.
int RunSetupDialog(QWidget* parent, App& app);

}  // namespace tolvane
