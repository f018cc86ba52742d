// The tray icon (a status-notifier item of our own where the desktop runs a
// status-notifier watcher, else QSystemTrayIcon): the program's icon, marked
// while a ring (a round mark) or a page (a square mark) is in hand, and asking
// for attention while the line rings; the last call as its tooltip; and a menu with Show/Hide,
// the last five calls (picking one opens the call history at it), Call
// Log..., Call History..., Phone Book..., Notify on calls and Close. Made only where the desktop has a tray;
// without one the program runs as it always did. Nothing here fails.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <string>

#include "app/call_events.h"
#include "platform/screen.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tolvane {

class StatusNotifierItem;

constexpr int kTrayRecentCalls = 5;

class CallTray final : public QObject {
 public:
  struct Commands {
    std::function<void()> showOrHide;  // Show/Hide, and a click on the icon
    std::function<void()> show;        // a recent call picked, without a history
    // A recent call picked: the call history opened at it.
    std::function<void(const CallRecord& call)> history;
    std::function<void()> callLog;     // Call Log...
    std::function<void()> phoneBook;   // Phone Book...
    std::function<void()> close;       // Close
    QAction* notifyOnCalls = nullptr;  // the window's own "Notify on calls"
  };

  explicit CallTray(Commands commands, QObject* parent = nullptr);
  ~CallTray() override;

  // Whether the desktop has a tray to show an icon in.
  static bool Available();
  // The icon for a state: the program's, marked for Ringing and Paging.
  static QIcon StateIcon(Indicator state);

  // Takes every call's report line from now on.
  void Listen(CallEvents& events);
  void Show();
  bool visible() const;
  void SetState(Indicator state);
  // The window was shown or hidden: Show/Hide says what it will do.
  void SetWindowShown(bool shown);
  void AddCall(const std::string& reportLine);
  // The same for a taken call, which picking it in the menu shows in the
  // history.
  void AddCall(const CallRecord& call);

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  QAction* showHideAction() const { return showHide_; }
  const std::deque<std::string>& recentCalls() const { return recent_; }
  Indicator state() const { return state_; }

 private:
  void RebuildRecent();
  // StateIcon's icon, made once a state: a ring marked it anew from the
  // program's image file at each RING, and again at its end.
  const QIcon& ShownIcon(Indicator state);

  Commands commands_;
  QSystemTrayIcon* icon_ = nullptr;     // the tray where no status-notifier watcher runs
  StatusNotifierItem* item_ = nullptr;  // the item where one does
  QMenu* menu_ = nullptr;
  QAction* showHide_ = nullptr;
  QAction* recentEnd_ = nullptr;  // the separator after the recent calls
  std::vector<QAction*> recentActions_;
  std::deque<std::string> recent_;              // newest first
  std::deque<CallRecord> recentCalls_;          // the same calls' records
  QIcon plainIcon_, ringingIcon_, pagingIcon_;  // ShownIcon's, null until first shown
  Indicator state_ = Indicator::Setup;
};

}  // namespace tolvane
