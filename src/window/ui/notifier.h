// Desktop notifications of calls: every call the window shows also goes to
// the desktop's notification service (org.freedesktop.Notifications on the
// session bus), so that a call is seen while the window is minimized or
// covered. It reads as a phone's: the caller as its title (the user's name
// for the number, else the service's name, else the number), the number and
// the time as its text, a withheld number in words; where the service shows
// actions, "Block" and "History". The user switches it off and on with "Notify on calls" in the
// window's menu; the choice is kept in section [Desktop] of TOLVANE.INI,
// apart from the sixteen settings of [Tolvane].
//
// Nothing here fails loudly: without a session bus, or without a service on
// it, a notification is simply not shown, and nothing is printed.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/call_events.h"

namespace tolvane {

// [Desktop] NotifyOnCalls (kNotifyOnCallsKey, src/settings/desktop_choices.h)
// of the profile in profileDir, read as every yes/no choice is: on unless it
// says no, so a missing file or key means on.
bool LoadNotifyOnCalls(const std::string& profileDir);

// Writes NotifyOnCalls, TRUE or FALSE, keeping every other line of the file.
// Returns the error text of a failed write, empty on success.
std::string SaveNotifyOnCalls(const std::string& profileDir, bool on);

// How long the session bus has to answer: a bus that does not costs the
// notifications and nothing else.
constexpr int kBusTimeLimitMs = 5000;

// The session bus's address as the environment names it, never started on
// demand: DBUS_SESSION_BUS_ADDRESS, else the user's bus socket
// $XDG_RUNTIME_DIR/bus. nullopt when there is neither (no desktop session).
std::optional<std::string> SessionBusAddress();

// How long the program waits, before its tray is looked for, for a session
// bus to answer at all: Qt looks for the tray over the bus and would wait on
// a bus that never answers for good.
constexpr int kBusQuickCheckMs = 2000;

// When the session bus does not answer within kBusQuickCheckMs, points the
// environment at no bus, so that nothing in this process (Qt's tray and
// accessibility included) ever waits on it; returns whether it did. A
// process without a session bus is left as it is.
bool SilenceAHungSessionBus();

struct BusCheckState;

class CallNotifier final : public QObject {
  Q_OBJECT

 public:
  // What a notification's actions do with its call.
  struct CallActions {
    std::function<void(const CallRecord&)> block;
    std::function<void(const CallRecord&)> history;
  };

  // bus: a connection already made, where the notification service is looked
  // for; nullopt sends nothing until ConnectInBackground has found one.
  explicit CallNotifier(std::optional<QDBusConnection> bus = std::nullopt, QObject* parent = nullptr);
  ~CallNotifier() override;

  // Finds the bus at address without ever waiting on it: first a short talk
  // of our own with it (authentication, Hello and the service's
  // GetCapabilities, bounded in time by timeLimitMs and in memory), and only
  // for a bus that answered, the connection the notifications go through,
  // made on a thread of its own under the same time limit. Until then, and
  // for good when the bus does not answer in time, nothing is sent.
  void ConnectInBackground(const std::optional<std::string>& address, int timeLimitMs = kBusTimeLimitMs);
  bool connecting() const { return connecting_; }
  bool connected() const { return bus_.has_value(); }
  // A connection thread that never came back (a bus that answered our talk
  // and then hung): the process must not wait for it at its exit.
  static bool ConnectStillHung();

  void SetEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }

  // One notification with the call line as its text, when enabled and there
  // is a bus. Does not wait for the service.
  void NotifyCall(std::string_view callLine);
  // One notification of a call: CallSummary as its title, CallBody as its
  // text, and the actions "Block" and "History" where the service shows
  // actions. Does not wait for the service.
  void NotifyCall(const CallRecord& call);
  void SetCallActions(CallActions actions) { actions_ = std::move(actions); }
  // The service has said that it shows actions.
  bool actionsOffered() const { return actionsOffered_; }

  // The title of a call's notification: who called (CallerTitle).
  static QString CallSummary(const CallRecord& call);
  // Its text: the number (a withheld one in words) and the date and time
  // the report shows, "(123) 456-7890, 03/21 02:05 pm".
  static QString CallBody(const CallRecord& call);

  // Keeps enabled() in the profile in profileDir. A profile that does not
  // exist yet is not made: its absence is what opens the Setup dialog on the
  // next start. The choice then waits (savePending) until the settings have
  // been saved once; the program calls this again at shutdown. Returns the
  // error text of a failed write, empty otherwise.
  std::string SaveChoice(const std::string& profileDir);
  bool savePending() const { return savePending_; }

  // The service has said whether it reads markup in a notification's text
  // (GetCapabilities, asked once by ConnectInBackground).
  bool capabilitiesKnown() const { return capabilitiesKnown_; }

  // The text of a notification for a call line: the line itself, with the
  // markup characters escaped when the service reads markup.
  static QString BodyText(std::string_view callLine, bool markup);

 private:
  void Notify(const QString& summary, const QString& body, const QStringList& actions,
              const CallRecord* call);
  void ListenForActions();
  Q_SLOT void OnActionInvoked(uint id, const QString& key);
  void TalkToBus();
  void EndTalk();
  void ConnectOnThread(const std::string& address, int timeLimitMs);
  void GiveUp();

  std::optional<QDBusConnection> bus_;
  bool connecting_ = false;
  std::shared_ptr<BusCheckState> check_;
  bool enabled_ = true;
  bool savePending_ = false;
  bool capabilitiesKnown_ = false;
  bool actionsOffered_ = false;
  bool listening_ = false;
  CallActions actions_;
  // The calls of the notifications that offer actions, by the service's id:
  // the newest few, for an action taken while they are still on the screen.
  std::deque<std::pair<uint, CallRecord>> shown_;
  // Until the service has answered, its text is taken as markup, as most
  // services read it: an unescaped "<Private Call>" would vanish as a tag.
  bool bodyMarkup_ = true;
};

}  // namespace tolvane
