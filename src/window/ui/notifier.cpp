#include "window/ui/notifier.h"

#include <sys/stat.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>

#include "platform/ini.h"
#include "settings/settings.h"

namespace tolvane {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The icon's name in the hicolor theme and the desktop entry's, both
// installed by the package.
constexpr const char* kIconName = "tolvane";

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool LoadNotifyOnCalls(const std::string& profileDir) {
  const std::string v = GetProfileString(ProfilePath(profileDir), kDesktopSection, kNotifyOnCallsKey, "TRUE");
  return v.empty() || (v[0] != 'F' && v[0] != 'f' && v[0] != '0');
}

std::string SaveNotifyOnCalls(const std::string& profileDir, bool on) {
  Result w = WriteProfileStrings(ProfilePath(profileDir), kDesktopSection,
                                 {{kNotifyOnCallsKey, on ? "TRUE" : "FALSE"}});
  if (w.ok) return {};
  return w.error.empty() ? std::string("unknown error") : w.error;
}

std::string CallNotifier::SaveChoice(const std::string& profileDir) {
  savePending_ = !FileExists(ProfilePath(profileDir));
  if (savePending_) return {};
  return SaveNotifyOnCalls(profileDir, enabled_);
}

std::optional<QDBusConnection> SessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) return bus;
    return std::nullopt;
  }
  // Without the variable, libdbus would try to start a bus through X11
  // (autolaunch); a session that has a bus has it at this socket.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  QDBusConnection bus =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=") + QString::fromLocal8Bit(socket.c_str()),
                                    QStringLiteral("tolvane-session"));
  if (bus.isConnected()) return bus;
  return std::nullopt;
}

CallNotifier::CallNotifier(std::optional<QDBusConnection> bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (bus_ && !bus_->isConnected()) bus_.reset();
  if (!bus_) return;
  QDBusMessage ask =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(ask), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    // No service (yet): keep the assumption; the next call may still be shown
    // by a service started on demand.
    if (!reply.isError()) {
      bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
      capabilitiesKnown_ = true;
    }
    w->deleteLater();
  });
}

QString CallNotifier::BodyText(std::string_view callLine, bool markup) {
  // The program's texts are single bytes, as the modem sends them.
  QString text = QString::fromLatin1(callLine.data(), static_cast<qsizetype>(callLine.size()));
  if (!markup) return text;
  QString escaped;
  escaped.reserve(text.size() + 16);
  for (QChar c : text) {
    if (c == u'&')
      escaped += QStringLiteral("&amp;");
    else if (c == u'<')
      escaped += QStringLiteral("&lt;");
    else if (c == u'>')
      escaped += QStringLiteral("&gt;");
    else
      escaped += c;
  }
  return escaped;
}

void CallNotifier::NotifyCall(std::string_view callLine) {
  if (!enabled_ || !bus_) return;
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                  QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kIconName));
  m << QStringLiteral("Tolvane")        // app_name
    << uint(0)                          // replaces_id: each call its own
    << QString::fromLatin1(kIconName)   // app_icon
    << QStringLiteral("Tolvane")        // summary
    << BodyText(callLine, bodyMarkup_)  // body
    << QStringList()                    // actions
    << hints << int(-1);                // expire_timeout: the service's own
  // Sent without waiting for the answer: a service that is slow or missing
  // must not hold up the call cycle, and its error answer is dropped.
  bus_->send(m);
}

}  // namespace tolvane
