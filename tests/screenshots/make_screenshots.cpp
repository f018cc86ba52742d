// Makes the pictures of the README (docs/screenshots/): the main window with
// a morning of ordinary calls, and the Setup, Call Log and About dialogs.
// Every line shown is made by the program's own report code, so the pictures
// show the real format. Run it through scripts/screenshots, which gives it a
// virtual display with real fonts.
//
//   tolvane-screenshots OUTDIR
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "callerid/call_report.h"
#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "platform/ui/sound.h"
#include "settings/ui/setup_dialog.h"
#include "support/fakes.h"
#include "support/files.h"
#include "window/ui/about_dialog.h"
#include "window/ui/main_window.h"

namespace {

using namespace tolvane;

class Silence final : public Sound {
 public:
  bool PlayNoStop(const QString&) override { return true; }
  bool PlayThemeSound(const char*) override { return true; }
};

struct Call {
  const char* date;
  const char* time;
  const char* number;
  const char* name;
};

// A morning's calls as a modem delivers them.
const Call kCalls[] = {
    {"0312", "0814", "5552014471", "MARTIN ELLA"},
    {"0312", "0952", "5553880102", "O'NEIL PAT"},
    {"0312", "1107", "P", ""},
    {"0312", "1230", "18005550199", "ACME PHARMACY"},
    {"0312", "1705", "5557442390", "KOWALSKI J"},
};

std::string Report(const Call& c, const Settings& settings) {
  CallFields f;
  f.date = std::string(c.date) + "\r\n";
  f.time = std::string(c.time) + "\r\n";
  f.number = std::string(c.number) + "\r\n";
  f.name = std::string(c.name) + "\r\n";
  std::string pageNumber, pageTime;
  return MarkCallAndFormatReport(f, settings, pageNumber, pageTime);
}

bool Save(QWidget* w, const QString& dir, const char* name) {
  w->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const bool ok = w->grab().save(dir + "/" + name);
  std::fprintf(ok ? stdout : stderr, "%s %s/%s\n", ok ? "wrote" : "could not write", qPrintable(dir), name);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  if (argc != 2) {
    std::fputs("usage: tolvane-screenshots OUTDIR\n", stderr);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  test::TempDir home("tolvane-shots");
  bool ok = true;

  test::FakeRig rig;
  MainWindow window;
  App app(rig.comm, rig.timers, window, rig.programs);
  app.profileDir = home.path();
  app.stateDir = home.path();
  window.Attach(app);
  window.SetStatusFont();
  window.AppendStatus("Setting Up Modem...");
  window.AppendStatus("Modem Ready");
  for (const Call& c : kCalls) {
    const std::string line = Report(c, app.settings);
    window.AppendStatus(line);
    AppendCallLog(home.path(), line);
  }
  window.AppendStatus("Page: \"5557442390\" -> 5551234");
  window.ShowState(Indicator::Waiting);
  ok &= Save(&window, out, "main-window.png");

  Settings settings = app.settings;
  PortMap ports;
  ports.devices[2] = "/dev/ttyACM0";
  SetupChoices choices;
  choices.profileDir = home.path();
  choices.serialDevices = {"/dev/ttyACM0", "/dev/ttyS0"};
  // With the buttons the program gives it.
  choices.moreSettings = [](QWidget*, PortMap&) {};
  choices.phoneBook = [](QWidget*) {};
  QDialog* setup = CreateSetupDialog(nullptr, settings, ports, choices);
  setup->show();
  QCoreApplication::processEvents();
  if (auto* keys = setup->findChild<QListWidget*>(QStringLiteral("ctl%1").arg(kSetupIdKeyList)))
    keys->setCurrentRow(0);
  ok &= Save(setup, out, "setup-dialog.png");
  delete setup;

  CallLogDialog log(nullptr, home.path());
  ok &= Save(&log, out, "call-log-dialog.png");

  Silence quiet;
  QDialog* about = CreateAboutDialog(nullptr, quiet);
  ok &= Save(about, out, "about-dialog.png");
  delete about;
  return ok ? 0 : 1;
}
