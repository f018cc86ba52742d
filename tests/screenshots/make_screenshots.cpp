// Makes the pictures of the README (docs/screenshots/): the main window with
// a morning of ordinary calls, the Setup, More Settings, Call Log and About
// dialogs, the phone book and the call history.
// Every line shown is made by the program's own report code, so the pictures
// show the real format. Run it through scripts/screenshots, which gives it a
// virtual display with real fonts.
//
//   tolvane-screenshots OUTDIR
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTabWidget>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "callerid/call_report.h"
#include "callerid/caller_lists.h"
#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "cycle/more_settings.h"
#include "history/call_history.h"
#include "history/ui/call_history_window.h"
#include "platform/ui/sound.h"
#include "settings/ui/setup_dialog.h"
#include "support/fakes.h"
#include "support/files.h"
#include "window/ui/about_dialog.h"
#include "window/ui/main_window.h"
#include "window/ui/more_settings_dialog.h"
#include "window/ui/phone_book_window.h"

namespace {

using namespace tolvane;

// Stands in for the sound output: both calls report success and play nothing, so a dialog that
// needs a Sound can be shown with none to hear.
class Silence final : public Sound {
 public:
  bool PlayNoStop(const QString&) override { return true; }
  bool PlayThemeSound(const char*) override { return true; }
};

// One call in the modem's own spelling: date as MMDD and time as HHMM, so "0312" and "0814" are 12
// March, 08:14. The fields carry no line ends; Report adds them.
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

// Gives each field the CR LF ending of a modem line, then has the program's own code mark the call
// and format it. The page number and time also come back, but no picture needs them, so they are
// dropped.
std::string Report(const Call& c, const Settings& settings) {
  CallFields f;
  f.date = std::string(c.date) + "\r\n";
  f.time = std::string(c.time) + "\r\n";
  f.number = std::string(c.number) + "\r\n";
  f.name = std::string(c.name) + "\r\n";
  std::string pageNumber, pageTime;
  return MarkCallAndFormatReport(f, settings, pageNumber, pageTime);
}

// A widget has to be shown and its events handled before it is grabbed. Several rounds are run
// because handling one event can post others, such as a layout that asks for a repaint. A failed
// save is printed to stderr and returned, so the caller can go on with the next picture.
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
  // Checked after QApplication is built, because its constructor takes the Qt options it knows,
  // such as -platform, out of argc and argv. What is left must be the folder alone.
  if (argc != 2) {
    std::fputs("usage: tolvane-screenshots OUTDIR\n", stderr);
    return 2;
  }
  // The folder must exist already: saving a picture creates none.
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Profile, call log, phone book and history all go here, so the user's own are not touched.
  // Declared before the window and the app, it is destroyed after them.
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
  // Each line goes both to the window and to the call log in the temporary folder, which the Call
  // Log dialog reads further down.
  for (const Call& c : kCalls) {
    const std::string line = Report(c, app.settings);
    window.AppendStatus(line);
    AppendCallLog(home.path(), line);
  }
  window.AppendStatus("Page: \"5557442390\" -> 5551234");
  window.ShowState(Indicator::Waiting);
  ok &= Save(&window, out, "main-window.png");

  // A copy, so the dialog works on its own settings and not on those the later reports are
  // formatted with.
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
  // The list is found by its object name, built from the control's id. Without a match the picture
  // is taken with no row selected.
  if (auto* keys = setup->findChild<QListWidget*>(QStringLiteral("ctl%1").arg(kSetupIdKeyList)))
    keys->setCurrentRow(0);
  ok &= Save(setup, out, "setup-dialog.png");
  delete setup;

  CallLogDialog log(nullptr, home.path());
  ok &= Save(&log, out, "call-log-dialog.png");

  // More Settings on its MQTT page, as a user with a broker fills it.
  MoreSettings more = LoadMoreSettings(home.path());
  more.outputs.mqtt.host = "homeassistant.lan";
  more.outputs.mqtt.user = "tolvane";
  more.outputs.mqtt.passwordFile = "/home/pat/.config/tolvane/mqtt-password";
  more.outputs.mqtt.topic = "tolvane/kitchen";
  more.outputs.mqtt.discovery = true;
  QDialog* moreDialog = CreateMoreSettingsDialog(nullptr, more, ports);
  if (auto* tabs = moreDialog->findChild<QTabWidget*>()) tabs->setCurrentIndex(1);
  ok &= Save(moreDialog, out, "more-settings.png");
  delete moreDialog;

  // The phone book: the callers of the morning named, a block and an
  // exception.
  SaveGivenName(home.path(), "5552014471", "Ella (work)");
  SaveGivenName(home.path(), "5553880102", "Pat O'Neil");
  SaveGivenName(home.path(), "5557442390", "Joe Kowalski");
  AddBlockedNumber(home.path(), "1900*");
  AddAllowedNumber(home.path(), "18005550199");
  PhoneBookChoices book;
  book.profileDir = home.path();
  QDialog* bookDialog = CreatePhoneBookDialog(nullptr, book);
  ok &= Save(bookDialog, out, "phone-book.png");
  delete bookDialog;

  // The history of the morning's calls.
  {
    CallHistory history;
    if (history.Open(home.path()).ok) {
      std::time_t at = 1773303240;  // 2026-03-12 08:14 UTC
      // Seconds from one call to the next, one entry for each of kCalls in the same order: 08:14
      // plus 5880 s (98 minutes) is 09:52, and the last 16500 s lead from 12:30 to 17:05. A call
      // added there needs a step here, and its time must agree.
      const std::time_t steps[] = {0, 5880, 4500, 4980, 16500};
      int i = 0;
      for (const Call& c : kCalls) {
        at += steps[i++];
        CallRecord r;
        r.date = r.shownDate = c.date;
        r.time = r.shownTime = c.time;
        r.number = c.number;
        r.name = c.name;
        r.takenAt = at;
        r.port = 2;
        r.reportLine = Report(c, app.settings);
        const CallMarks marks = MarksOf(c.number, c.name);
        r.numberMark = marks.number;
        r.nameMark = marks.name;
        r.callMark = marks.call;
        // A private call shows a fixed number and name, while number and name above keep what the
        // modem sent.
        r.shownNumber = r.numberMark == CallMark::Private ? "9999999999" : c.number;
        r.shownName = r.numberMark == CallMark::Private ? std::string(kPrivateName) : std::string(c.name);
        r.givenName = GivenNameFor(LoadCallers(home.path()), c.number);
        // i has already moved on, so 5 means the fifth and last call, 5557442390, the one the main
        // window's "Page:" line names.
        r.action = i == 5 ? CallAction::Paged : CallAction::Shown;
        history.Add(r);
      }
    }
  }
  CallHistoryChoices historyChoices;
  historyChoices.stateDir = home.path();
  QDialog* historyDialog = CreateCallHistoryDialog(nullptr, historyChoices);
  ok &= Save(historyDialog, out, "call-history.png");
  delete historyDialog;

  Silence quiet;
  QDialog* about = CreateAboutDialog(nullptr, quiet);
  ok &= Save(about, out, "about-dialog.png");
  delete about;
  // 0 when every picture was saved, 1 when at least one was not; 2 is kept for wrong usage.
  return ok ? 0 : 1;
}
