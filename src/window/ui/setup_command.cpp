#include "window/ui/setup_command.h"

#include <sys/stat.h>

#include <QDialog>
#include <memory>
#include <optional>
#include <utility>

#include "app/app.h"
#include "cycle/more_settings.h"
#include "cycle/setup_ok.h"
#include "modem/modem_control.h"
#include "platform/autostart.h"
#include "platform/screen.h"
#include "platform/serial_devices.h"
#include "settings/ports.h"
#include "settings/settings.h"
#include "settings/ui/setup_dialog.h"
#include "window/ui/more_settings_dialog.h"
#include "window/ui/phone_book_window.h"

namespace tolvane {

int SetupCommandFirstItem(const App& app, const std::vector<std::string>& serialDevices) {
  // Before the first save the defaults page through COM3, which a one-modem
  // machine lacks: the first call would open an error box. The first-start
  // dialog shows PagePort then, and its description says what to change.
  struct stat st;
  const bool firstStart = ::stat((app.profileDir + "/" + kProfileFileName).c_str(), &st) != 0;
  return firstStart ? FirstSetupItem(app.settings, app.ports, serialDevices) : 1;
}

QDialog* CreateSetupCommandDialog(QWidget* parent, App& app, std::vector<std::string> serialDevices,
                                  int firstItem) {
  SetupChoices choices;
  choices.profileDir = app.profileDir;
  choices.serialDevices = std::move(serialDevices);
  choices.firstItem = firstItem;
  // The sections beyond the sixteen, read when More Settings first opens;
  // written with the rest on OK only when they were edited there.
  struct More {
    std::optional<MoreSettings> loaded;
    std::optional<MoreSettings> edited;
  };
  auto more = std::make_shared<More>();
  choices.moreSettings = [&app, more](QWidget* dialog, PortMap& ports) {
    if (!more->loaded) more->loaded = LoadMoreSettings(app.profileDir);
    MoreSettings edited = more->edited ? *more->edited : *more->loaded;
    if (RunMoreSettingsDialog(dialog, edited, ports)) more->edited = edited;
  };
  choices.phoneBook = [&app](QWidget* dialog) { RunPhoneBookCommand(dialog, app); };
  choices.save = [&app, more](const Settings&, const PortMap& ports) {
    if (!SaveSetup(app, ports)) return false;
    if (!more->edited) return true;
    const Result saved = SaveMoreSettings(*more->edited, *more->loaded, app.profileDir, RunningProgramPath());
    if (saved.ok) return true;
    app.screen.MessageBox(SaveFailureText(saved, app.profileDir), "Error!", BoxButtons::Ok,
                          BoxIcon::Exclamation);
    return false;
  };
  QDialog* dialog = CreateSetupDialog(parent, app.settings, app.ports, std::move(choices));
  // Saved, closed, then the port reopened: accepted() comes once the
  // dialog is down.
  QObject::connect(dialog, &QDialog::accepted, dialog, [&app] { AfterSetupOk(app); });
  return dialog;
}

bool RunSetupCommand(QWidget* parent, App& app) {
  std::vector<std::string> devices = SerialDevicesToOffer(app);
  const int first = SetupCommandFirstItem(app, devices);
  QDialog* dialog = CreateSetupCommandDialog(parent, app, std::move(devices), first);
  const bool ok = dialog->exec() == QDialog::Accepted;
  delete dialog;
  // Cancel at the first start, or after a failed open: say what is missing.
  if (!ok && app.modem.callerIdPort == kNoPort && !app.modem.callerIdLost && !app.servers.on)
    app.screen.AppendStatus(kNotListeningNotice);
  return ok;
}

}  // namespace tolvane
