// The main window: the "TOLVANE" layout with its status indicator, status
// pane, the line to the modem and the buttons, and the system menu offered as
// a context menu (right-click on the window, Alt+Space). It is the program's
// Screen: the core marks the indicator, appends to the pane, opens message
// boxes and posts commands through it. Nothing here fails; a broken layout in
// the resources aborts at start, as a build defect.
#pragma once

#include <QFont>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "callerid/caller_lists.h"
#include "platform/screen.h"
#include "platform/ui/dialog_template.h"

class QAction;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace tolvane {

struct App;
struct CallRecord;
class CallNotifier;
class CallTray;
class Sound;

constexpr int kSysCmdAbout = 100;  // the system menu's "&About..."
// The controls of the layout "tolvane". The buttons, whose ids are also
// their commands (OnCommand):
constexpr int kWindowIdSend = 100;
constexpr int kWindowIdClose = 101;
constexpr int kWindowIdResetModem = 102;
constexpr int kWindowIdSetup = 103;
constexpr int kWindowIdCallLog = 104;
constexpr int kWindowIdStatusPane = 200;
// The line to the modem; it takes any length, only kSendTextMax is sent.
constexpr int kWindowIdSendBox = 201;
// The indicator's radio buttons.
constexpr int kWindowIdWaiting = 300;
constexpr int kWindowIdRinging = 301;
constexpr int kWindowIdPaging = 302;
constexpr int kWindowIdSetupState = 303;
// The button of a command.
int CommandControlId(Command command);
// The radio button that shows state.
int IndicatorControlId(Indicator state);
// The pane's bound. Its text would otherwise be the whole history since
// start-up, and a day of line noise or years of calls would grow memory and
// slow the window without end. Past kStatusPaneMaxLines lines (or
// kStatusPaneMaxChars characters) the oldest lines go, kStatusPaneTrimLines
// (or a tenth of the characters) at a time, so that the cost of an append
// stays flat. 20,000 lines are months of calls; the characters are 20,000 of
// the longest lines the modem's text makes (200).
constexpr int kStatusPaneMaxLines = 20000;
constexpr int kStatusPaneTrimLines = 2000;
constexpr int kStatusPaneMaxChars = 4000000;
// One append keeps at most this many characters of its text: the program's
// lines are at most 200, and the pane lays out a wrapped line as a whole, so
// a runaway text must not become one paragraph of megabytes.
constexpr int kStatusAppendMaxChars = 4096;

struct CallLogHooks;
// What the Call Log dialog is given: the history of app's state directory
// to search, export and erase, and the menu of a call line.
CallLogHooks CallLogHooksFor(QWidget* parent, App& app);

class MainWindow final : public QWidget, public Screen {
  Q_OBJECT

 public:
  // When the layout's controls are made. Later: by BuildControls, or as the
  // window is first shown; until then the marks and the status lines it is
  // given wait, and go to the controls as they are made. The program opens
  // the Caller ID modem first: making the controls is most of its start.
  enum class Controls { Now, Later };
  explicit MainWindow(QWidget* parent = nullptr, Controls controls = Controls::Now);
  ~MainWindow() override;

  // The buttons act on app from now on; before, they do nothing. Once per
  // app, which must not outlive the window: the window listens to its calls.
  void Attach(App& app);
  // Each taken call's report goes to notifier too; the menu's "Notify on calls" shows and
  // switches whether it is enabled.
  void SetCallNotifier(CallNotifier* notifier);
  // Plays the About sound and, with "Sound on calls", the call sound.
  void SetSound(Sound* sound) { sound_ = sound; }
  // The tray icon, where the desktop has a tray (nullptr: none). The window
  // marks its state, and "Hide when minimized" hides into it.
  void SetTray(CallTray* tray);
  // Show/Hide of the tray: hides a shown window, shows and raises a hidden or
  // minimized one.
  void ShowOrHide();
  void ShowFromTray();
  // The Call History window, at the call given (nullptr: the newest), and
  // the Phone Book window, over whatever window is open.
  void ShowHistory(const CallRecord* at);
  void ShowPhoneBook();
  // A notification's Block: the caller's number (a withheld one by its
  // mark) goes on the block list, from the next call on.
  void BlockCaller(const CallRecord& call);
  // Choices made before the profile existed, saved once it does (shutdown).
  void SavePendingChoices();
  // Makes the layout's controls, once; later calls change nothing.
  void BuildControls();

  // Screen
  void ShowState(Indicator state) override;
  void AppendStatus(std::string_view text) override;
  // The line's menu is the call's (its record comes to the window as the
  // call's event, behind the line).
  void AppendCallStatus(std::string_view line, uint32_t call) override;
  BoxAnswer MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void PostCommand(Command command) override;

  // Gives the pane its fixed-pitch font, once; later calls change nothing.
  void SetStatusFont();
  // Forgets the pane's font at shutdown (the pane keeps drawing with it).
  void ReleaseStatusFont();
  bool HasStatusFont() const { return statusFont_.has_value(); }

  // A button's id (kWindowIdSend, ...) as a command; other ids do nothing.
  void OnCommand(int id);
  // A system-menu command: only kSysCmdAbout is ours.
  void OnSysCommand(int id);

  // The pane's text as the program sees it: lines end with CR LF.
  std::string StatusText() const;
  // The caret's offset in StatusText().
  int StatusCaret() const;

  QWidget* control(int id) const { return built_.control(id); }
  QPlainTextEdit* statusPane() const { return pane_; }
  QLineEdit* sendBox() const { return sendBox_; }
  QMenu* systemMenu() const { return sysMenu_; }
  QAction* notifyAction() const { return notifyAction_; }
  QAction* soundAction() const { return soundAction_; }
  QAction* hideWhenMinimizedAction() const { return hideAction_; }
  QAction* startAtLoginAction() const { return loginAction_; }
  // Opens the system menu at the given global position (or under the caption).
  void ShowSystemMenu(const QPoint& globalPos);

 signals:
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // Enter in the status pane: see the constructor.
  bool eventFilter(QObject* watched, QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void setVisible(bool visible) override;

 private:
  // The menu's choices as the profile has them.
  void LoadChoices();
  void OnNotifyToggled(bool on);
  void SaveChoice(const char* key, bool on);
  void OnStartAtLoginToggled(bool on);
  // The record of a call whose line was appended: the line's menu is made
  // from it.
  void NoteCallOfLine(const CallRecord& call);

  // Text and caption of every message box open now, innermost last.
  std::vector<std::pair<std::string, std::string>> openBoxes_;
  App* app_ = nullptr;
  BuiltDialog built_;
  bool controlsBuilt_ = false;
  // What came before the controls were made.
  struct EarlyLine {
    std::string text;
    uint32_t call = 0;  // the serial of the call it shows, if any
    std::optional<CallLineNumber> number{};
  };
  std::vector<EarlyLine> earlyStatus_;
  std::optional<Indicator> earlyState_;
  QPlainTextEdit* pane_ = nullptr;
  QLineEdit* sendBox_ = nullptr;
  QMenu* sysMenu_ = nullptr;
  std::optional<QFont> statusFont_;
  CallNotifier* notifier_ = nullptr;
  QAction* notifyAction_ = nullptr;
  QAction* soundAction_ = nullptr;
  QAction* hideAction_ = nullptr;
  QAction* loginAction_ = nullptr;
  Sound* sound_ = nullptr;
  CallTray* tray_ = nullptr;
  // [Desktop] keys whose save waits for the profile.
  std::vector<const char*> pendingChoices_;
  // Setup was asked for before the window was on the screen (first start).
  bool setupWhenShown_ = false;
};

}  // namespace tolvane
