#include "window/ui/setup_command.h"

#include <QDialog>
#include <utility>

#include "app/app.h"
#include "cycle/setup_ok.h"
#include "platform/serial_devices.h"
#include "settings/ports.h"
#include "settings/ui/setup_dialog.h"

namespace tolvane {

QDialog* CreateSetupCommandDialog(QWidget* parent, App& app, std::vector<std::string> serialDevices) {
  SetupChoices choices;
  choices.profileDir = app.profileDir;
  choices.serialDevices = std::move(serialDevices);
  choices.save = [&app](const Settings&, const PortMap& ports) { return SaveSetup(app, ports); };
  QDialog* dialog = CreateSetupDialog(parent, app.settings, app.ports, std::move(choices));
  // Saved, closed, then the port reopened: accepted() comes once the
  // dialog is down.
  QObject::connect(dialog, &QDialog::accepted, dialog, [&app] { AfterSetupOk(app); });
  return dialog;
}

bool RunSetupCommand(QWidget* parent, App& app) {
  QDialog* dialog = CreateSetupCommandDialog(parent, app, ListSerialDevices());
  const bool ok = dialog->exec() == QDialog::Accepted;
  delete dialog;
  return ok;
}

}  // namespace tolvane
