#include "window/ui/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/app.h"
#include "callerid/caller_lists.h"
#include "calllog/ui/call_log_dialog.h"
#include "history/call_history.h"
#include "history/ui/call_history_window.h"
#include "modem/modem_control.h"
#include "platform/autostart.h"
#include "platform/ui/paint_filters.h"
#include "platform/ui/palette.h"
#include "platform/ui/sound.h"
#include "platform/utf8.h"
#include "settings/desktop_choices.h"
#include "settings/settings.h"
#include "window/ui/about_dialog.h"
#include "window/ui/call_line_menu.h"
#include "window/ui/notifier.h"
#include "window/ui/phone_book_window.h"
#include "window/ui/setup_command.h"
#include "window/ui/tray.h"

namespace tolvane {
namespace {

const int kButtonIds[] = {kWindowIdSend, kWindowIdClose, kWindowIdResetModem, kWindowIdSetup,
                          kWindowIdCallLog};

// The program's text is UTF-8.
QString FromText(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Drops the oldest whole lines once the pane is past its bound, down to a
// tenth below it, so that the next thousands of appends drop nothing. The
// last line, the empty one after the newest CR LF, always stays. Returns the
// number of characters dropped.
int TrimOldestLines(QTextDocument* doc) {
  const int lines = doc->blockCount();
  const int chars = doc->characterCount();
  if (lines <= kStatusPaneMaxLines && chars <= kStatusPaneMaxChars) return 0;
  const int keepLines = kStatusPaneMaxLines - kStatusPaneTrimLines;
  const int keepChars = kStatusPaneMaxChars - kStatusPaneMaxChars / 10;
  QTextBlock first = doc->begin();
  int dropped = 0;
  while (first.next().isValid() && (lines - dropped > keepLines || chars - first.position() > keepChars)) {
    first = first.next();
    ++dropped;
  }
  const int cut = first.position();
  QTextCursor c(doc);
  c.setPosition(cut, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  return cut;
}

// The main window is a plain widget with a frame; a screen reader would
// otherwise take it for a filler inside some other window.
QAccessibleInterface* MainWindowAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("tolvane::MainWindow") && object && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  return nullptr;
}

// The call a line of the pane shows: its serial from the append, its number
// and mark once the call's record has come.
class CallLineData final : public QTextBlockUserData {
 public:
  explicit CallLineData(uint32_t call) : call(call) {}
  const uint32_t call;
  std::optional<CallLineNumber> number;
};

CallLineData* CallLineOf(const QTextBlock& block) { return dynamic_cast<CallLineData*>(block.userData()); }

// A few lines may follow a call's before its record comes (why the log
// could not be written, a history's failure); no more are looked through.
constexpr int kCallRecordLookBack = 32;

}  // namespace

CallLogHooks CallLogHooksFor(QWidget* parent, App& app) {
  // One reading connection for the dialog's life, opened at the first
  // search: a history made meanwhile (the first call) is found then.
  auto history = std::make_shared<CallHistory>();
  const std::string stateDir = app.stateDir;
  // The records of the calls the last find showed, for their menus.
  auto shown = std::make_shared<std::vector<CallRecord>>();
  CallLogHooks hooks;
  hooks.find = [history, stateDir, shown](const std::string& filter, std::size_t limit) {
    shown->clear();
    CallLogHooks::Found out;
    if (!history->IsOpen()) {
      const HistoryResult opened = history->OpenToRead(stateDir);
      if (!opened.ok) {
        out.error = opened.error;
        return out;
      }
    }
    CallHistory::Found found = history->Find(filter, limit);
    *shown = std::move(found.calls);
    out.lines = std::move(found.lines);
    out.more = found.more;
    out.error = found.result.error;
    return out;
  };
  hooks.exportCsv = [stateDir](const std::string& file) { return ExportHistoryCsv(stateDir, file).error; };
  hooks.eraseHistory = [history, stateDir] {
    history->Close();
    return EraseHistory(stateDir).error;
  };
  hooks.lineMenu = [parent, &app](const QPoint& at, const std::string& line) {
    RunCallLineMenu(parent, app, line, at);
  };
  hooks.openHistory = [parent, stateDir](const std::string& filter) {
    CallHistoryChoices choices;
    choices.stateDir = stateDir;
    choices.filter = filter;
    RunCallHistoryDialog(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : parent,
                         std::move(choices));
  };
  hooks.foundMenu = [parent, &app, shown](const QPoint& at, std::size_t found) {
    if (found < shown->size()) RunCallLineMenu(parent, app, NumberOfCall((*shown)[found]), at);
  };
  return hooks;
}

namespace {

// An icon read from its file only when it is first drawn or asked about (the
// window shows, after the modem has been reset): reading an image has Qt load
// every image format plugin and their libraries, which the start needs not wait
// for.
class LazyIconEngine final : public QIconEngine {
 public:
  explicit LazyIconEngine(QString path) : path_(std::move(path)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  // Asked as the icon is set: the file is the program's own resource.
  bool isNull() override { return loaded_ && icon_.isNull(); }
  QIconEngine* clone() const override { return new LazyIconEngine(path_); }
  QString key() const override { return QStringLiteral("tolvane-lazy"); }

 private:
  const QIcon& Icon() {
    if (!loaded_) {
      icon_ = QIcon(path_);
      loaded_ = true;
    }
    return icon_;
  }
  QString path_;
  QIcon icon_;
  bool loaded_ = false;
};

}  // namespace

MainWindow::MainWindow(QWidget* parent, Controls controls)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(MainWindowAccessible);
    return true;
  }();
  (void)accessibleInstalled;
  setWindowIcon(QIcon(new LazyIconEngine(QStringLiteral(":/images/tolvane-icon.png"))));
  if (controls == Controls::Now) BuildControls();

  sysMenu_ = new QMenu(this);
  sysMenu_->addAction(tr("Mi&nimize"), this, [this] { showMinimized(); });
  sysMenu_->addAction(tr("&Close"), this, [this] { close(); });
  sysMenu_->addSeparator();
  notifyAction_ = sysMenu_->addAction(QStringLiteral("Notify on calls"));
  notifyAction_->setCheckable(true);
  notifyAction_->setChecked(true);
  connect(notifyAction_, &QAction::toggled, this, [this](bool on) { OnNotifyToggled(on); });
  soundAction_ = sysMenu_->addAction(QStringLiteral("Sound on calls"));
  soundAction_->setCheckable(true);
  connect(soundAction_, &QAction::toggled, this, [this](bool on) { SaveChoice(kSoundOnCallsKey, on); });
  hideAction_ = sysMenu_->addAction(QStringLiteral("Hide when minimized"));
  hideAction_->setCheckable(true);
  // Without a tray a hidden window could not be found again.
  hideAction_->setEnabled(false);
  connect(hideAction_, &QAction::toggled, this, [this](bool on) { SaveChoice(kHideWhenMinimizedKey, on); });
  loginAction_ = sysMenu_->addAction(QStringLiteral("Start at login"));
  loginAction_->setCheckable(true);
  loginAction_->setChecked(AutostartEnabled());
  connect(loginAction_, &QAction::toggled, this, [this](bool on) { OnStartAtLoginToggled(on); });
  sysMenu_->addSeparator();
  sysMenu_->addAction(QStringLiteral("&About..."), this, [this] { OnSysCommand(kSysCmdAbout); });

  auto* alt = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  alt->setContext(Qt::WindowShortcut);
  connect(alt, &QShortcut::activated, this, [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
  // Window managers keep Alt+Space for their own menu, so About has a key of
  // its own.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, [this] { OnSysCommand(kSysCmdAbout); });
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  if (controlsBuilt_) return;
  controlsBuilt_ = true;
  const DialogTemplate layout = LoadDialogTemplate(QStringLiteral("TOLVANE"));
  built_ = BuildDialog(this, layout);
  // Where the layout puts it (the top left corner of the screen).
  move(DialogUnitsToPixels(QFontMetrics(font()), layout.units).topLeft());

  // The window, its static texts and its buttons on the stock light grey;
  // the edit boxes keep their own (Base) colours.
  ApplyGreyPalette(this, Grey::kTextsAndButtons);
  setAutoFillBackground(true);
  // The marks are drawn in the palette's Base with a dot in its Text colour;
  // a dark desktop theme would give hollow-looking marked buttons and filled
  // unmarked ones. The marks themselves keep the light look; their captions
  // follow the window (black on the grey, the theme's text on a dark theme).
  const bool dark = DesktopIsDark();
  for (int id : {kWindowIdSetupState, kWindowIdWaiting, kWindowIdRinging, kWindowIdPaging}) {
    QWidget* mark = control(id);
    if (!mark) continue;
    QPalette p = mark->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    if (!dark) {
      p.setColor(QPalette::Window, Qt::lightGray);
      p.setColor(QPalette::WindowText, Qt::black);
      p.setColor(QPalette::Button, Qt::lightGray);
      p.setColor(QPalette::ButtonText, Qt::black);
    }
    mark->setPalette(p);
  }
  // The marks exclude each other as one group of their own: as siblings
  // that exclude each other, each change had Qt look for the others through
  // every control of the window and all their parts.
  auto* marks = new QButtonGroup(this);
  for (int id : {kWindowIdSetupState, kWindowIdWaiting, kWindowIdRinging, kWindowIdPaging}) {
    if (auto* mark = qobject_cast<QAbstractButton*>(control(id))) marks->addButton(mark);
  }

  pane_ = qobject_cast<QPlainTextEdit*>(control(kWindowIdStatusPane));
  sendBox_ = qobject_cast<QLineEdit*>(control(kWindowIdSendBox));
  Q_ASSERT(pane_ && sendBox_);
  // Repainted at every append: its fills stay on the GUI thread.
  PaintInBands(pane_->verticalScrollBar());
  // Each append is a new edit; a pane that runs for months must not keep an
  // undo record of all of them.
  pane_->document()->setUndoRedoEnabled(false);
  // Enter is the window's OK command, which it ignores, and a multi-line edit
  // that does not ask for Return leaves Enter to the window: it must not
  // break the line the user is typing in. Ctrl+Enter is how such an edit
  // takes a line break, so that one is inserted here (Qt's own edit has no
  // binding for it).
  pane_->installEventFilter(this);
  // A call line's own menu (name, block, copy its number); any other line
  // the edit's usual one.
  pane_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pane_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const CallLineData* call = CallLineOf(pane_->cursorForPosition(pos).block());
    std::unique_ptr<QMenu> menu;
    if (app_ && call && call->number) menu = MakeCallLineMenu(this, *app_, *call->number);
    if (!menu) {
      menu.reset(pane_->createStandardContextMenu());
      if (app_) {
        menu->addSeparator();
        AddPhoneBookAction(menu.get(), this, *app_, {});
      }
    }
    menu->exec(pane_->mapToGlobal(pos));
  });

  for (int id : kButtonIds) {
    if (auto* b = qobject_cast<QPushButton*>(control(id)))
      connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
  }
  // The radio buttons can be clicked (the mark stays until the next poll
  // tick); their commands are ignored, so nothing is connected.

  if (earlyState_) ShowState(*earlyState_);
  earlyState_.reset();
  std::vector<EarlyLine> early = std::move(earlyStatus_);
  earlyStatus_.clear();
  for (const EarlyLine& line : early) {
    if (line.call == 0) {
      AppendStatus(line.text);
      continue;
    }
    AppendCallStatus(line.text, line.call);
    if (CallLineData* data = CallLineOf(pane_->document()->lastBlock().previous()))
      data->number = line.number;
  }
}

void MainWindow::setVisible(bool visible) {
  if (visible) BuildControls();
  QWidget::setVisible(visible);
}

void MainWindow::LoadChoices() {
  if (!app_) return;
  const QSignalBlocker quietSound(soundAction_);
  const QSignalBlocker quietHide(hideAction_);
  const QSignalBlocker quietLogin(loginAction_);
  // The file as it is now, once for both: a window attached again (a later
  // start) finds the choices it saved.
  const Profile profile = ReadProfile(app_->profileDir);
  soundAction_->setChecked(LoadDesktopChoice(profile, kSoundOnCallsKey, false));
  hideAction_->setChecked(LoadDesktopChoice(profile, kHideWhenMinimizedKey, false));
  loginAction_->setChecked(AutostartEnabled());
}

void MainWindow::Attach(App& app) {
  app_ = &app;
  LoadChoices();
  // Setup's More Settings may have changed them.
  app.afterSetupOk.push_back([this] {
    LoadChoices();
    if (!notifier_) return;
    notifier_->SetEnabled(LoadNotifyOnCalls(app_->profileDir));
    SetCallNotifier(notifier_);
  });
  // Each taken call, once, as a desktop notification of who called (the
  // user's name for the number first), and with "Sound on calls" as the
  // sound theme's ringing telephone. A blocked call is hung up on, not
  // announced.
  app.events.onCall.push_back([this](const CallRecord& call) {
    NoteCallOfLine(call);
    if (call.action == CallAction::Blocked) return;
    if (notifier_) notifier_->NotifyCall(call);
    if (sound_ && soundAction_->isChecked()) sound_->PlayThemeSound(kIncomingCallSound);
  });
}

void MainWindow::SetTray(CallTray* tray) {
  tray_ = tray;
  hideAction_->setEnabled(tray_ != nullptr);
  if (tray_) tray_->SetWindowShown(isVisible() && !isMinimized());
}

void MainWindow::ShowOrHide() {
  if (isVisible() && !isMinimized()) {
    hide();
  } else {
    ShowFromTray();
  }
}

void MainWindow::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::SaveChoice(const char* key, bool on) {
  if (!app_) return;
  const DesktopSave saved = SaveDesktopChoice(app_->profileDir, key, on);
  if (saved.pending &&
      std::find(pendingChoices_.begin(), pendingChoices_.end(), key) == pendingChoices_.end())
    pendingChoices_.push_back(key);
  if (!saved.error.empty()) AppendStatus(std::string("Could not save ") + key + ": " + saved.error);
}

void MainWindow::SavePendingChoices() {
  if (!app_) return;
  for (const char* key : pendingChoices_) {
    const bool on =
        std::string_view(key) == kSoundOnCallsKey ? soundAction_->isChecked() : hideAction_->isChecked();
    SaveDesktopChoice(app_->profileDir, key, on);
  }
  pendingChoices_.clear();
}

void MainWindow::OnStartAtLoginToggled(bool on) {
  const std::string error = on ? WriteAutostartEntry(RunningProgramPath()) : RemoveAutostartEntry();
  if (error.empty()) return;
  AppendStatus("Could not change Start at login: " + error);
  const QSignalBlocker quiet(loginAction_);
  loginAction_->setChecked(AutostartEnabled());
}

void MainWindow::BlockCaller(const CallRecord& call) {
  if (!app_) return;
  // A withheld number is blocked by its mark: every private (or
  // unavailable) call.
  const CallLineNumber number = NumberOfCall(call);
  const std::string words = WithheldNumberWords(call);
  const Result r = number.privateCall || number.unavailableCall
                       ? BlockMarkedCalls(app_->profileDir, number.privateCall)
                       : AddBlockedNumber(app_->profileDir, number.digits);
  if (!r.ok) {
    AppendStatus("Could not block the caller: " + r.error);
    return;
  }
  app_->callers = LoadCallers(app_->profileDir);
  AppendStatus("Blocked from the next call on: " + (words.empty() ? CallerNumberText(call) : words) + ".");
}

void MainWindow::SetCallNotifier(CallNotifier* notifier) {
  notifier_ = notifier;
  if (notifier_) {
    CallNotifier::CallActions actions;
    actions.block = [this](const CallRecord& call) { BlockCaller(call); };
    actions.history = [this](const CallRecord& call) { ShowHistory(&call); };
    notifier_->SetCallActions(std::move(actions));
  }
  const QSignalBlocker quiet(notifyAction_);
  notifyAction_->setChecked(!notifier_ || notifier_->enabled());
}

void MainWindow::OnNotifyToggled(bool on) {
  if (!notifier_) return;
  notifier_->SetEnabled(on);
  if (!app_) return;
  const std::string error = notifier_->SaveChoice(app_->profileDir);
  if (!error.empty()) AppendStatus("Could not save Notify on calls: " + error);
}

int IndicatorControlId(Indicator state) {
  switch (state) {
    case Indicator::Waiting:
      return kWindowIdWaiting;
    case Indicator::Ringing:
      return kWindowIdRinging;
    case Indicator::Paging:
      return kWindowIdPaging;
    case Indicator::Setup:
      break;
  }
  return kWindowIdSetupState;
}

void MainWindow::ShowState(Indicator state) {
  if (tray_) tray_->SetState(state);
  if (!controlsBuilt_) {
    earlyState_ = state;
    return;
  }
  auto* r = qobject_cast<QRadioButton*>(control(IndicatorControlId(state)));
  if (!r) return;
  // Auto-exclusive siblings: marking one clears the other three.
  r->setChecked(true);
}

void MainWindow::AppendStatus(std::string_view text) {
  if (!controlsBuilt_) {
    if (earlyStatus_.size() >= static_cast<std::size_t>(kStatusPaneMaxLines)) {
      earlyStatus_.erase(earlyStatus_.begin(), earlyStatus_.begin() + kStatusPaneTrimLines);
    }
    earlyStatus_.push_back({std::string(FirstCharacters(text, kStatusAppendMaxChars))});
    return;
  }
  // Straight after whatever is in the pane, typed text included, without
  // touching what is there: the append costs the same on a pane of a year.
  QTextDocument* doc = pane_->document();
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  int start = end.position();
  end.beginEditBlock();
  end.insertText(FromText(FirstCharacters(text, kStatusAppendMaxChars)));
  end.insertBlock();  // the CR LF
  end.endEditBlock();
  start -= TrimOldestLines(doc);
  // The caret at the start of the new line, which is scrolled into view.
  QTextCursor caret(doc);
  caret.setPosition(std::max(start, 0));
  pane_->setTextCursor(caret);
  pane_->ensureCursorVisible();
}

void MainWindow::AppendCallStatus(std::string_view line, uint32_t call) {
  AppendStatus(line);
  if (!controlsBuilt_) {
    earlyStatus_.back().call = call;
    return;
  }
  // The line just appended: the one before the empty last line.
  pane_->document()->lastBlock().previous().setUserData(new CallLineData(call));
}

void MainWindow::NoteCallOfLine(const CallRecord& call) {
  const CallLineNumber number = NumberOfCall(call);
  if (!controlsBuilt_) {
    for (auto it = earlyStatus_.rbegin(); it != earlyStatus_.rend(); ++it) {
      if (it->call == call.serial) {
        it->number = number;
        return;
      }
    }
    return;
  }
  QTextBlock block = pane_->document()->lastBlock();
  for (int n = 0; n < kCallRecordLookBack && block.isValid(); ++n, block = block.previous()) {
    CallLineData* data = CallLineOf(block);
    if (!data) continue;
    if (data->call == call.serial) data->number = number;
    return;
  }
}

BoxAnswer MainWindow::MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                                 BoxIcon icon) {
  // Nothing answers a box on an unattended machine: the same failure, once
  // per call, would open box over box without end. While a box of the same
  // text is open, a repeat goes to the status pane as one line instead.
  const std::pair<std::string, std::string> key{std::string(text), std::string(caption)};
  if (buttons == BoxButtons::Ok && std::find(openBoxes_.begin(), openBoxes_.end(), key) != openBoxes_.end()) {
    std::string line;
    for (char c : text) {
      if (c == '\n' || c == '\r') {
        if (!line.empty() && line.back() != ' ') line += ' ';
      } else {
        line += c;
      }
    }
    AppendStatus(line);
    return BoxAnswer::Ok;
  }
  openBoxes_.push_back(key);
  struct Closed {
    std::vector<std::pair<std::string, std::string>>& boxes;
    ~Closed() { boxes.pop_back(); }
  } closed{openBoxes_};

  QMessageBox box(isVisible() ? this : nullptr);
  box.setText(FromText(text));
  box.setWindowTitle(FromText(caption));
  box.setIcon(icon == BoxIcon::Stop          ? QMessageBox::Critical
              : icon == BoxIcon::Exclamation ? QMessageBox::Warning
                                             : QMessageBox::NoIcon);
  if (buttons == BoxButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.setWindowModality(Qt::ApplicationModal);
  // exec() runs its own loop: timers and port notifications keep coming.
  const int r = box.exec();
  if (buttons == BoxButtons::YesNo) return r == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
  return BoxAnswer::Ok;
}

int CommandControlId(Command command) {
  switch (command) {
    case Command::Send:
      return kWindowIdSend;
    case Command::Close:
      return kWindowIdClose;
    case Command::ResetModem:
      return kWindowIdResetModem;
    case Command::Setup:
      break;
    case Command::CallLog:
      return kWindowIdCallLog;
  }
  return kWindowIdSetup;
}

void MainWindow::PostCommand(Command command) {
  const int id = CommandControlId(command);
  QMetaObject::invokeMethod(
      this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

void MainWindow::SetStatusFont() {
  if (statusFont_ || !pane_) return;
  // The pane's own font with the face and pitch changed, so the size stays.
  QFont f = FixedPitchFont(pane_->font());
  statusFont_ = f;
  pane_->setFont(f);
}

void MainWindow::ReleaseStatusFont() { statusFont_.reset(); }

void MainWindow::OnCommand(int id) {
  switch (id) {
    case kWindowIdSend: {
      if (!sendBox_) break;
      const QByteArray line = sendBox_->text().left(kSendTextMax).toUtf8();
      if (app_) SendToModem(*app_, std::string_view(line.constData(), static_cast<size_t>(line.size())));
      sendBox_->clear();
      break;
    }
    case kWindowIdClose:
      close();
      break;
    case kWindowIdResetModem:
      if (app_) ResetModem(*app_);
      break;
    case kWindowIdSetup:
      if (!app_) break;
      // On the first start the command comes before the window manager has
      // placed the window, and the dialog would land where the window was
      // asked to be, over its title bar: it waits for the first paint.
      if (isVisible() && windowHandle() && !windowHandle()->isExposed()) {
        setupWhenShown_ = true;
        break;
      }
      RunSetupCommand(this, *app_);
      break;
    case kWindowIdCallLog:
      if (app_) RunCallLogDialog(this, app_->stateDir, CallLogHooksFor(this, *app_));
      break;
    default:
      break;
  }
}

void MainWindow::ShowHistory(const CallRecord* at) {
  if (!app_) return;
  CallHistoryChoices choices;
  choices.stateDir = app_->stateDir;
  if (at) {
    choices.atTakenAt = at->takenAt;
    choices.atNumber = at->number;
  }
  QWidget* parent = QApplication::activeModalWidget();
  RunCallHistoryDialog(parent ? parent : this, std::move(choices));
}

void MainWindow::ShowPhoneBook() {
  if (!app_) return;
  QWidget* parent = QApplication::activeModalWidget();
  RunPhoneBookCommand(parent ? parent : this, *app_);
}

void MainWindow::OnSysCommand(int id) {
  if (id == kSysCmdAbout) RunAboutDialog(this, sound_ ? *sound_ : SystemSound());
}

std::string MainWindow::StatusText() const {
  std::string out;
  if (!pane_) {
    for (const EarlyLine& line : earlyStatus_) out += line.text + "\r\n";
    return out;
  }
  for (QTextBlock b = pane_->document()->begin(); b.isValid(); b = b.next()) {
    if (b != pane_->document()->begin()) out += "\r\n";
    out += b.text().toUtf8().toStdString();
  }
  return out;
}

int MainWindow::StatusCaret() const {
  if (!pane_) return static_cast<int>(StatusText().size());
  const QTextCursor c = pane_->textCursor();
  // Every paragraph break before the caret is two characters here, one in Qt.
  return c.position() + c.blockNumber();
}

void MainWindow::ShowSystemMenu(const QPoint& globalPos) { sysMenu_->popup(globalPos); }

void MainWindow::keyPressEvent(QKeyEvent* e) {
  // The dialog keys OK (Enter) and Cancel (Esc) are ignored: Enter in the
  // Send box does not send, Esc does not close.
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == pane_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      if ((k->modifiers() & Qt::ControlModifier) && !pane_->isReadOnly()) {
        QTextCursor c = pane_->textCursor();
        c.insertBlock();  // the CR LF
        pane_->setTextCursor(c);
        pane_->ensureCursorVisible();
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
  ShowSystemMenu(e->globalPos());
  e->accept();
}

void MainWindow::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  if (setupWhenShown_) {
    setupWhenShown_ = false;
    PostCommand(Command::Setup);
  }
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange || !tray_) return;
  tray_->SetWindowShown(isVisible() && !isMinimized());
  if (!isMinimized() || !tray_->visible() || !hideAction_->isChecked()) return;
  // Not inside the state change itself: the window manager is still at it.
  QTimer::singleShot(0, this, [this] {
    if (isMinimized()) hide();
  });
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A window manager that maps the window again just as it is hidden into
  // the tray sends a show of its own: the tray follows what the window is.
  if (tray_) tray_->SetWindowShown(isVisible() && !isMinimized());
}

void MainWindow::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (tray_) tray_->SetWindowShown(false);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  e->accept();
  emit closed();
}

}  // namespace tolvane
