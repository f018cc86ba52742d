// Desktop notifications of calls: every call report the window shows also
// goes to the desktop's notification service (org.freedesktop.Notifications
// on the session bus), so that a call is seen while the window is minimized
// or covered. The user switches it off and on with "Notify on calls" in the
// window's menu; the choice is kept in section [Desktop] of TOLVANE.INI,
// apart from the sixteen settings of [Tolvane].
//
// Nothing here fails loudly: without a session bus, or without a service on
// it, a notification is simply not shown, and nothing is printed.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

constexpr const char* kDesktopSection = "Desktop";
constexpr const char* kNotifyOnCallsKey = "NotifyOnCalls";

// [Desktop] NotifyOnCalls of the profile in profileDir: on unless the value
// starts with 'F' or '0' (as the yes/no settings read), so a missing file or
// key means on.
bool LoadNotifyOnCalls(const std::string& profileDir);

// Writes NotifyOnCalls, TRUE or FALSE, keeping every other line of the file.
// Returns the error text of a failed write, empty on success.
std::string SaveNotifyOnCalls(const std::string& profileDir, bool on);

// The session bus as the environment names it, never started on demand:
// DBUS_SESSION_BUS_ADDRESS, else the user's bus socket $XDG_RUNTIME_DIR/bus.
// nullopt when there is neither (no desktop session).
std::optional<QDBusConnection> SessionBus();

class CallNotifier final : public QObject {
 public:
  // bus: where the notification service is looked for; nullopt sends nothing.
  explicit CallNotifier(std::optional<QDBusConnection> bus, QObject* parent = nullptr);

  void SetEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }

  // One notification with the call line as its text, when enabled and there
  // is a bus. Does not wait for the service.
  void NotifyCall(std::string_view callLine);

  // Keeps enabled() in the profile in profileDir. A profile that does not
  // exist yet is not made: its absence is what opens the Setup dialog on the
  // next start. The choice then waits (savePending) until the settings have
  // been saved once; the program calls this again at shutdown. Returns the
  // error text of a failed write, empty otherwise.
  std::string SaveChoice(const std::string& profileDir);
  bool savePending() const { return savePending_; }

  // The service has said whether it reads markup in a notification's text
  // (GetCapabilities, asked once at start).
  bool capabilitiesKnown() const { return capabilitiesKnown_; }

  // The text of a notification for a call line: the line itself, with the
  // markup characters escaped when the service reads markup.
  static QString BodyText(std::string_view callLine, bool markup);

 private:
  std::optional<QDBusConnection> bus_;
  bool enabled_ = true;
  bool savePending_ = false;
  bool capabilitiesKnown_ = false;
  // Until the service has answered, its text is taken as markup, as most
  // services read it: an unescaped "<Private Call>" would vanish as a tag.
  bool bodyMarkup_ = true;
};

}  // namespace tolvane
