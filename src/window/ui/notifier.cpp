#include "window/ui/notifier.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "callerid/caller_lists.h"
#include "platform/bus_check.h"
#include "platform/ini.h"
#include "settings/desktop_choices.h"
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
  return LoadDesktopChoice(profileDir, kNotifyOnCallsKey, true);
}

std::string SaveNotifyOnCalls(const std::string& profileDir, bool on) {
  Result w = WriteProfileStrings(ProfilePath(profileDir), kDesktopSectionName,
                                 {{kNotifyOnCallsKey, on ? "TRUE" : "FALSE"}});
  if (w.ok) return {};
  return w.error.empty() ? std::string("unknown error") : w.error;
}

std::string CallNotifier::SaveChoice(const std::string& profileDir) {
  savePending_ = !FileExists(ProfilePath(profileDir));
  if (savePending_) return {};
  return SaveNotifyOnCalls(profileDir, enabled_);
}

std::optional<std::string> SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string(address);
  // Without the variable, libdbus would try to start a bus through X11
  // (autolaunch); a session that has a bus has it at this socket.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

bool SilenceAHungSessionBus() {
  const std::optional<std::string> address = SessionBusAddress();
  if (!address || SessionBusAnswers(*address, kBusQuickCheckMs)) return false;
  // A socket that refuses at once: every connect fails without waiting.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
  return true;
}

// The talk with the bus and the connection thread's way back. The thread
// may outlive the notifier (a bus that hangs it), so what it shares lives
// here, and the notifier leaves it when it goes.
struct BusCheckState {
  std::string address;
  int timeLimitMs = kBusTimeLimitMs;
  int fd = -1;
  std::unique_ptr<BusConversation> talk;
  std::string pending;  // still to be written
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> writable;
  std::unique_ptr<QTimer> limit;
  // The connection thread's answer comes back to whoever is still here.
  std::mutex mutex;
  CallNotifier* owner = nullptr;  // read and reset on the main thread only

  ~BusCheckState() {
    readable.reset();
    writable.reset();
    if (fd >= 0) ::close(fd);
  }
};

namespace {

std::atomic<int> hungConnects{0};

// Qt objects of the talk go when the loop is back: each may be the one whose
// signal is running.
template <class T>
void Drop(std::unique_ptr<T>& object) {
  if (!object) return;
  if constexpr (std::is_same_v<T, QSocketNotifier>) object->setEnabled(false);
  if constexpr (std::is_same_v<T, QTimer>) object->stop();
  object.release()->deleteLater();
}

}  // namespace

bool CallNotifier::ConnectStillHung() { return hungConnects.load() > 0; }

CallNotifier::CallNotifier(std::optional<QDBusConnection> bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (bus_ && !bus_->isConnected()) bus_.reset();
}

CallNotifier::~CallNotifier() {
  if (!check_) return;
  // The talk's Qt objects go here, on their own thread: a connection thread
  // still out may hold the last reference to the rest.
  check_->readable.reset();
  check_->writable.reset();
  check_->limit.reset();
  std::lock_guard<std::mutex> hold(check_->mutex);
  check_->owner = nullptr;
}

void CallNotifier::ConnectInBackground(const std::optional<std::string>& address, int timeLimitMs) {
  if (!address || connecting_ || bus_) return;
  // Only a socket we can talk to ourselves is tried: anything else could
  // hold a blocking connect for good.
  const std::optional<BusSocket> socket = BusSocketOf(*address);
  if (!socket) return;
  auto state = std::make_shared<BusCheckState>();
  state->address = *address;
  state->timeLimitMs = timeLimitMs;
  state->owner = this;
  state->fd = ConnectBusSocket(*socket);
  if (state->fd < 0) return;
  state->talk = std::make_unique<BusConversation>(static_cast<unsigned>(::geteuid()));
  state->pending = state->talk->TakeOutput();
  check_ = state;
  connecting_ = true;
  state->readable = std::make_unique<QSocketNotifier>(state->fd, QSocketNotifier::Read);
  state->writable = std::make_unique<QSocketNotifier>(state->fd, QSocketNotifier::Write);
  connect(state->readable.get(), &QSocketNotifier::activated, this, [this] { TalkToBus(); });
  connect(state->writable.get(), &QSocketNotifier::activated, this, [this] { TalkToBus(); });
  state->limit = std::make_unique<QTimer>();
  state->limit->setSingleShot(true);
  connect(state->limit.get(), &QTimer::timeout, this, [this] {
    // A bus that answered Hello but whose service is slow to say what it
    // reads is still used; one that said nothing is not.
    if (check_ && check_->talk && check_->talk->result().answered) {
      EndTalk();
    } else {
      GiveUp();
    }
  });
  state->limit->start(timeLimitMs);
}

void CallNotifier::TalkToBus() {
  BusCheckState& st = *check_;
  while (!st.pending.empty()) {
    const ssize_t n = ::send(st.fd, st.pending.data(), st.pending.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) break;
      return GiveUp();
    }
    st.pending.erase(0, static_cast<std::size_t>(n));
  }
  st.writable->setEnabled(!st.pending.empty());
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(st.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return st.talk->result().answered ? EndTalk() : GiveUp();
    }
    if (n == 0) return st.talk->result().answered ? EndTalk() : GiveUp();
    const bool goesOn = st.talk->Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!goesOn) return st.talk->result().answered ? EndTalk() : GiveUp();
    st.pending += st.talk->TakeOutput();
  }
  if (!st.pending.empty()) st.writable->setEnabled(true);
}

void CallNotifier::EndTalk() {
  BusCheckState& st = *check_;
  const BusCheckResult result = st.talk->result();
  capabilitiesKnown_ = result.capabilitiesKnown;
  if (result.capabilitiesKnown) bodyMarkup_ = result.bodyMarkup;
  actionsOffered_ = result.actions;
  Drop(st.readable);
  Drop(st.writable);
  Drop(st.limit);
  ::close(st.fd);
  st.fd = -1;
  ConnectOnThread(st.address, st.timeLimitMs);
}

void CallNotifier::ConnectOnThread(const std::string& address, int timeLimitMs) {
  std::shared_ptr<BusCheckState> state = check_;
  state->limit = std::make_unique<QTimer>();
  state->limit->setSingleShot(true);
  connect(state->limit.get(), &QTimer::timeout, this, [this] { GiveUp(); });
  state->limit->start(timeLimitMs);
  ++hungConnects;
  std::thread([state, address] {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("tolvane-session"));
    --hungConnects;
    std::lock_guard<std::mutex> hold(state->mutex);
    if (!state->owner || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, bus] {
          CallNotifier* owner = state->owner;
          if (!owner || owner->check_ != state || !owner->connecting_) return;
          owner->connecting_ = false;
          Drop(state->limit);
          if (bus.isConnected()) owner->bus_ = bus;
        },
        Qt::QueuedConnection);
  }).detach();
}

void CallNotifier::GiveUp() {
  connecting_ = false;
  if (!check_) return;
  Drop(check_->readable);
  Drop(check_->writable);
  Drop(check_->limit);
  if (check_->fd >= 0) ::close(check_->fd);
  check_->fd = -1;
  // A connection thread that comes back after this finds nobody.
  std::lock_guard<std::mutex> hold(check_->mutex);
  check_->owner = nullptr;
}

namespace {

// The text as a service that reads markup shows it as it is.
QString EscapedForMarkup(const QString& text, bool markup) {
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

}  // namespace

QString CallNotifier::BodyText(std::string_view callLine, bool markup) {
  // The program's text is UTF-8.
  return EscapedForMarkup(QString::fromUtf8(callLine.data(), static_cast<qsizetype>(callLine.size())),
                          markup);
}

namespace {

// The calls whose notification may still be acted on.
constexpr std::size_t kActionableCalls = 32;

// The program's text is UTF-8.
QString TextOf(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QString CallNotifier::CallSummary(const CallRecord& call) { return TextOf(CallerTitle(call)); }

QString CallNotifier::CallBody(const CallRecord& call) {
  // The date and time as the report line has them ("Call: 03/21", "02:05 pm").
  const std::vector<std::string_view> pieces = CallLinePieces(call.reportLine);
  std::string when;
  if (pieces.size() >= 2) {
    std::string_view date = pieces[0];
    date.remove_prefix(std::min<std::size_t>(date.size(), 6));  // "Call: "
    when = std::string(date) + " " + std::string(pieces[1]);
  } else {
    when = call.shownDate + " " + call.shownTime;
  }
  return TextOf(CallerNumberText(call) + ", " + when);
}

void CallNotifier::NotifyCall(std::string_view callLine) {
  Notify(QStringLiteral("Tolvane"), BodyText(callLine, bodyMarkup_), {}, nullptr);
}

void CallNotifier::NotifyCall(const CallRecord& call) {
  QStringList actions;
  if (actionsOffered_) {
    actions << QStringLiteral("block") << QStringLiteral("Block") << QStringLiteral("history")
            << QStringLiteral("History");
  }
  Notify(CallSummary(call), EscapedForMarkup(CallBody(call), bodyMarkup_), actions, &call);
}

void CallNotifier::Notify(const QString& summary, const QString& body, const QStringList& actions,
                          const CallRecord* call) {
  if (!enabled_ || !bus_) return;
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                  QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kIconName));
  m << QStringLiteral("Tolvane")       // app_name
    << uint(0)                         // replaces_id: each call its own
    << QString::fromLatin1(kIconName)  // app_icon
    << summary                         // summary
    << body                            // body
    << actions                         // actions
    << hints << int(-1);               // expire_timeout: the service's own
  if (actions.isEmpty() || !call) {
    // Sent without waiting for the answer: a service that is slow or missing
    // must not hold up the call cycle, and its error answer is dropped.
    bus_->send(m);
    return;
  }
  // Its id comes back later, and names the call an action is taken on.
  ListenForActions();
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(m), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, record = *call](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            if (reply.isError()) return;
            shown_.emplace_back(reply.value(), record);
            while (shown_.size() > kActionableCalls) shown_.pop_front();
          });
}

void CallNotifier::ListenForActions() {
  if (listening_ || !bus_) return;
  listening_ = bus_->connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                             QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                             SLOT(OnActionInvoked(uint, QString)));
}

void CallNotifier::OnActionInvoked(uint id, const QString& key) {
  for (const auto& [shownId, call] : shown_) {
    if (shownId != id) continue;
    if (key == QLatin1String("block") && actions_.block) actions_.block(call);
    if (key == QLatin1String("history") && actions_.history) actions_.history(call);
    return;
  }
}

}  // namespace tolvane
