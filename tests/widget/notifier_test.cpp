// Desktop notifications against a real session bus: a dbus-daemon of the
// test's own, with a notification service of the test's own on it that
// records every Notify it is sent. One notification per call, with the call
// line as its text; nothing for the window's other lines; "Notify on calls"
// in the window's menu switches it off and keeps the choice in [Desktop];
// without a bus or a service nothing happens and nothing is printed.
#include "window/ui/notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QMenu>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "callerid/caller_id.h"
#include "callerid/caller_lists.h"
#include "cycle/call_cycle.h"
#include "support/fakes.h"
#include "support/harness.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

constexpr const char* kJohnLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
constexpr const char* kPrivateLine = "Call: 03/21  02:09 pm  (999) 999-9999  <Private Call>";
// What the notifications of those two calls say: who, then the number and
// the time; a withheld number in words.
constexpr const char* kJohnBody = "(123) 456-7890, 03/21 02:05 pm";
constexpr const char* kPrivateBody = "Private number, 03/21 02:09 pm";

// The freedesktop notification service, as far as a client sees it.
class RecordingService final : public QDBusVirtualObject {
 public:
  struct Note {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire = 0;
  };
  QStringList capabilities = {QStringLiteral("body")};
  std::vector<Note> notes;
  int capabilityQuestions = 0;

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"Notify\"><arg type=\"s\"/><arg type=\"u\"/><arg type=\"s\"/><arg type=\"s\"/>"
        "<arg type=\"s\"/><arg type=\"as\"/><arg type=\"a{sv}\"/><arg type=\"i\"/>"
        "<arg type=\"u\" direction=\"out\"/></method></interface>");
  }

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.interface() != QLatin1String("org.freedesktop.Notifications")) return false;
    if (m.member() == QLatin1String("GetCapabilities")) {
      ++capabilityQuestions;
      c.send(m.createReply(QVariant(capabilities)));
      return true;
    }
    if (m.member() == QLatin1String("Notify") && m.signature() == QLatin1String("susssasa{sv}i")) {
      const QList<QVariant> a = m.arguments();
      Note n;
      n.appName = a[0].toString();
      n.replacesId = a[1].toUInt();
      n.icon = a[2].toString();
      n.summary = a[3].toString();
      n.body = a[4].toString();
      n.actions = a[5].toStringList();
      n.hints = qdbus_cast<QVariantMap>(a[6]);
      n.expire = a[7].toInt();
      notes.push_back(n);
      c.send(m.createReply(QVariant::fromValue(uint(notes.size()))));
      return true;
    }
    return false;
  }
};

// Runs the event loop until pred holds; false when it does not within
// timeoutMs. The bus is another process, so its answers come when they come.
bool Await(const std::function<bool()>& pred, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(StartBus());
    service = QDBusConnection::connectToBus(address, QStringLiteral("notification-service"));
    ASSERT_TRUE(service.isConnected()) << service.lastError().message().toStdString();
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    client = QDBusConnection::connectToBus(address, QStringLiteral("tolvane-client"));
    ASSERT_TRUE(client.isConnected());
  }

  void TearDown() override {
    if (mute >= 0) ::close(mute);
    QDBusConnection::disconnectFromBus(QStringLiteral("tolvane-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
    if (busPid > 0) {
      ::kill(busPid, SIGTERM);
      ::waitpid(busPid, nullptr, 0);
    }
  }

  // A session bus of our own, its address read from its first line. It is
  // the session bus's configuration without the machine's service files, so
  // that no real notification service is ever started on it.
  bool StartBus() {
    const std::string config = (dir / "session.conf").string();
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir="
        << dir.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return false;
    busPid = ::fork();
    if (busPid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // Its complaints about fd limits are its own.
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      const std::string configArg = "--config-file=" + config;
      ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", "--print-address",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address = QString::fromStdString(line);
    return busPid > 0 && !line.empty();
  }

  // The notifier the program makes, on our bus, once it knows the service.
  std::unique_ptr<CallNotifier> MakeNotifier() {
    auto n = std::make_unique<CallNotifier>();
    n->ConnectInBackground(address.toStdString());
    EXPECT_TRUE(Await([&] { return n->connected() && n->capabilitiesKnown(); }))
        << "GetCapabilities was never answered";
    return n;
  }

  // A socket that takes connections and never says a word, as a stopped
  // bus or another user's planted socket does.
  std::string MuteSocket() {
    const std::string path = (dir / "mute").string();
    mute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(mute, 16), 0);
    return path;
  }
  int mute = -1;

  // After every other message of the client: the service has seen all of
  // them once it has seen this one (a connection's messages keep their order).
  void SendSentinel(CallNotifier& n) {
    n.NotifyCall("sentinel");
    ASSERT_TRUE(Await([&] { return !recorder.notes.empty() && recorder.notes.back().body == "sentinel"; }));
  }

  std::vector<QString> Bodies() const {
    std::vector<QString> b;
    for (const auto& n : recorder.notes) b.push_back(n.body);
    return b;
  }
  std::vector<QString> Summaries() const {
    std::vector<QString> b;
    for (const auto& n : recorder.notes) b.push_back(n.summary);
    return b;
  }

  tolvane::test::TempDir tmp{"tolvane-notify"};
  std::filesystem::path dir = tmp.path();
  pid_t busPid = -1;
  QString address;
  QDBusConnection service{QString()};
  QDBusConnection client{QString()};
  RecordingService recorder;
};

// The window and the call cycle over fakes, with the notifier hooked in as
// the program does it.
struct Program {
  explicit Program(const std::string& profileDir, CallNotifier* notifier) {
    app.profileDir = profileDir;
    app.settings.Paging = 0;
    window.Attach(app);
    window.SetCallNotifier(notifier);
  }
  // One call as the modem reports it, taken by the next poll.
  void Call(std::string_view lines) {
    ParseModemText(app.call, app.settings, lines);
    Poll(app);
  }
  test::FakeTimers timers;
  test::FakeComm comm;
  test::FakePrograms programs;
  MainWindow window;
  App app{comm, timers, window, programs};
};

TEST_F(NotifierTest, OneNotificationPerCallWithTheCallLineAsItsText) {
  auto notifier = MakeNotifier();
  Program p(dir.string(), notifier.get());
  p.window.AppendStatus("Setting Up Modem...");
  p.window.AppendStatus("Modem Ready");
  p.Call("RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
  p.window.AppendStatus("Some other line");
  p.Call("RING\r\n\r\nDATE = 0321\r\nTIME = 1409\r\nNMBR = P\r\n");
  ASSERT_EQ(p.app.callsTaken, 2u);
  SendSentinel(*notifier);

  ASSERT_EQ(Bodies(), (std::vector<QString>{kJohnBody, kPrivateBody, "sentinel"}));
  EXPECT_EQ(Summaries(), (std::vector<QString>{"JOHN DOE", "Private number", "Tolvane"}));
  for (size_t i = 0; i < 2; ++i) {
    const auto& n = recorder.notes[i];
    EXPECT_EQ(n.appName, "Tolvane");
    EXPECT_FALSE(n.body.contains("999")) << "a withheld number has no stand-in digits";
    EXPECT_TRUE(n.actions.isEmpty()) << "the service shows no actions";
    EXPECT_EQ(n.icon, "tolvane") << "the program's icon, by its name in the icon theme";
    EXPECT_EQ(n.replacesId, 0u) << "each call is a notification of its own";
    EXPECT_EQ(n.hints.value("desktop-entry").toString(), "tolvane");
    EXPECT_EQ(n.expire, -1);
  }
  // The window shows what it always did.
  EXPECT_NE(p.window.StatusText().find(kJohnLine), std::string::npos);
}

TEST_F(NotifierTest, TheTextIsEscapedOnlyForAServiceThatReadsMarkup) {
  struct Case {
    QStringList capabilities;
    QString body;
  } cases[] = {
      {{"body"}, kPrivateLine},
      {{"body", "body-markup", "actions"}, "Call: 03/21  02:09 pm  (999) 999-9999  &lt;Private Call&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities.join(',').toStdString());
    recorder.capabilities = c.capabilities;
    recorder.notes.clear();
    auto notifier = MakeNotifier();
    notifier->NotifyCall(kPrivateLine);
    SendSentinel(*notifier);
    ASSERT_EQ(recorder.notes.size(), 2u);
    EXPECT_EQ(recorder.notes[0].body, c.body);
  }
  EXPECT_EQ(CallNotifier::BodyText("A & B <x>", true), "A &amp; B &lt;x&gt;");
}

// Where the service shows actions, a call's notification offers Block and
// History; choosing one acts on that call: Block puts its number on the
// block list from the next call on, History opens the history at it.
TEST_F(NotifierTest, BlockAndHistoryWhereTheServiceShowsActions) {
  recorder.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
  auto notifier = MakeNotifier();
  EXPECT_TRUE(notifier->actionsOffered());
  Program p(dir.string(), notifier.get());
  { std::ofstream(dir / "TOLVANE.INI", std::ios::binary) << "[Tolvane]\r\nPaging=FALSE\r\n"; }
  std::vector<std::string> history;
  CallNotifier::CallActions actions;
  actions.block = [&](const CallRecord& call) { p.window.BlockCaller(call); };
  actions.history = [&](const CallRecord& call) { history.push_back(call.number); };
  notifier->SetCallActions(std::move(actions));
  p.Call("RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
  p.Call("RING\r\n\r\nDATE = 0321\r\nTIME = 1409\r\nNMBR = P\r\n");
  SendSentinel(*notifier);
  ASSERT_EQ(recorder.notes.size(), 3u);
  EXPECT_EQ(recorder.notes[0].actions, (QStringList{"block", "Block", "history", "History"}));
  // The service says which notification's action was taken: its id, as
  // its answer to Notify gave it (1 and 2 here).
  auto invoke = [&](uint id, const char* key) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << QString::fromLatin1(key);
    service.send(signal);
  };
  invoke(1, "history");
  ASSERT_TRUE(Await([&] { return !history.empty(); }));
  EXPECT_EQ(history, std::vector<std::string>{"1234567890"});
  invoke(1, "block");
  invoke(2, "block");
  ASSERT_TRUE(Await([&] { return p.app.callers.blockPrivate; }));
  EXPECT_TRUE(IsBlocked(p.app.callers, "1234567890", false, false));
  EXPECT_TRUE(IsBlocked(LoadCallers(dir.string()), "1234567890", false, false));
}

TEST_F(NotifierTest, NotifyOnCallsSwitchesItOffAndKeepsTheChoiceInItsOwnSection) {
  const std::string ini = (dir / "TOLVANE.INI").string();
  const std::string before =
      "[Tolvane]\r\nCallerIDPort=2\r\nPaging=FALSE\r\n\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n";
  { std::ofstream(ini, std::ios::binary) << before; }
  auto notifier = MakeNotifier();
  notifier->SetEnabled(LoadNotifyOnCalls(dir.string()));
  Program p(dir.string(), notifier.get());
  QAction* item = p.window.notifyAction();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), "Notify on calls");
  EXPECT_TRUE(item->isCheckable());
  EXPECT_TRUE(item->isChecked()) << "on when the profile does not say";
  EXPECT_TRUE(p.window.systemMenu()->actions().contains(item));

  item->trigger();  // off
  EXPECT_FALSE(item->isChecked());
  const std::string off = ReadText(ini);
  EXPECT_EQ(off.substr(0, before.size()), before) << "the other sections changed";
  EXPECT_NE(off.find("[Desktop]\r\nNotifyOnCalls=FALSE\r\n"), std::string::npos) << off;
  EXPECT_FALSE(LoadNotifyOnCalls(dir.string()));
  p.Call("RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");

  item->trigger();  // on again
  EXPECT_TRUE(LoadNotifyOnCalls(dir.string()));
  p.Call("RING\r\n\r\nDATE = 0321\r\nTIME = 1409\r\nNMBR = P\r\n");
  SendSentinel(*notifier);
  EXPECT_EQ(Bodies(), (std::vector<QString>{kPrivateBody, "sentinel"}));

  // A later start reads the choice back into the menu.
  item->trigger();
  CallNotifier again{std::nullopt};
  again.SetEnabled(LoadNotifyOnCalls(dir.string()));
  MainWindow other;
  other.SetCallNotifier(&again);
  EXPECT_FALSE(other.notifyAction()->isChecked());
}

TEST_F(NotifierTest, BeforeTheFirstSetupTheChoiceWaitsForTheProfile) {
  // No TOLVANE.INI: writing one would skip the Setup dialog of the first start.
  auto notifier = MakeNotifier();
  Program p(dir.string(), notifier.get());
  p.window.notifyAction()->trigger();
  EXPECT_FALSE(std::filesystem::exists(dir / "TOLVANE.INI"));
  EXPECT_TRUE(notifier->savePending());
  // Setup's OK made the profile; shutdown keeps the choice.
  { std::ofstream(dir / "TOLVANE.INI", std::ios::binary) << "[Tolvane]\r\nPaging=FALSE\r\n"; }
  EXPECT_EQ(notifier->SaveChoice(dir.string()), "");
  EXPECT_FALSE(notifier->savePending());
  EXPECT_FALSE(LoadNotifyOnCalls(dir.string()));
}

// Everything Qt would print, caught.
std::vector<std::string>* caught = nullptr;
void Catch(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (caught) caught->push_back(text.toStdString());
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(NotifierTest, WithoutABusOrAServiceNothingHappensAndNothingIsPrinted) {
  std::vector<std::string> messages;
  caught = &messages;
  QtMessageHandler previous = qInstallMessageHandler(Catch);
  {
    // No session: neither the variable nor the user's bus socket.
    ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());
    EXPECT_FALSE(SessionBusAddress().has_value());
    CallNotifier none;
    none.ConnectInBackground(SessionBusAddress());
    EXPECT_FALSE(none.connecting());
    none.NotifyCall(kJohnLine);
    Program p(dir.string(), &none);
    p.Call("RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n");
    EXPECT_EQ(p.app.callsTaken, 1u);
    EXPECT_NE(p.window.StatusText().find(kJohnLine), std::string::npos);
  }
  {
    // A bus without a notification service: the call's answer is an error,
    // which is dropped.
    ASSERT_TRUE(service.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    CallNotifier lonely;
    lonely.ConnectInBackground(address.toStdString());
    ASSERT_TRUE(Await([&] { return lonely.connected(); }));
    lonely.NotifyCall(kJohnLine);
    // A question of our own after it: once its error answer is back, the
    // notifier's answers (which came first) have arrived too.
    const QDBusMessage after = client.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
    EXPECT_EQ(after.type(), QDBusMessage::ErrorMessage);
    QCoreApplication::processEvents();
    EXPECT_FALSE(lonely.capabilitiesKnown());
  }
  qInstallMessageHandler(previous);
  caught = nullptr;
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_TRUE(recorder.notes.empty());
}

// A bus that takes the connection and never answers (a mute socket, a
// stopped dbus-daemon) holds nothing up: the look for it returns at once,
// gives up once its time is over, and sends nothing then.
TEST_F(NotifierTest, ABusThatNeverAnswersCostsOnlyTheNotifications) {
  struct Case {
    const char* what;
    std::function<std::string()> bus;
  };
  const Case cases[] = {
      {"a mute socket", [this] { return "unix:path=" + MuteSocket(); }},
      {"a stopped dbus-daemon",
       [this] {
         ::kill(busPid, SIGSTOP);
         return address.toStdString();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallNotifier n;
    n.ConnectInBackground(c.bus(), 300);
    EXPECT_TRUE(n.connecting());
    EXPECT_TRUE(Await([&] { return !n.connecting(); }));
    EXPECT_FALSE(n.connected());
    EXPECT_FALSE(n.capabilitiesKnown());
    n.NotifyCall(kJohnLine);
    ::kill(busPid, SIGCONT);
  }
  EXPECT_FALSE(CallNotifier::ConnectStillHung());
  // The bus, awake again, gets no late notification.
  SendSentinel(*MakeNotifier());
  EXPECT_EQ(Bodies(), std::vector<QString>{"sentinel"});
}

// A bus of the test's own that answers the first connection as a bus does
// (authentication, Hello, an error for GetCapabilities) and lets every later
// one hang after its authentication: our own talk succeeds, and the
// connection made afterwards never comes back. Runs in a child process until
// killed.
pid_t ServeAHangingBus(const std::string& path) {
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  if (::bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(server, 16) != 0)
    return -1;
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(server);
    return pid;
  }
  auto u32 = [](std::string& m, std::uint32_t v) {
    while (m.size() % 4) m += '\0';
    for (int i = 0; i < 4; ++i) m += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // A reply to serial, with one header field and an empty body.
  auto reply = [&](char type, std::uint32_t serial) {
    std::string m = "l";
    m += type;
    m += std::string("\1\1", 2);
    u32(m, 0);
    u32(m, 9);
    u32(m, 8);
    m += std::string("\5\1u\0", 4);
    u32(m, serial);
    return m;
  };
  std::vector<int> held;
  for (bool first = true;; first = false) {
    const int c = ::accept(server, nullptr, nullptr);
    if (c < 0) continue;
    held.push_back(c);
    std::string in;
    char buf[4096];
    while (in.find("BEGIN\r\n") == std::string::npos) {
      if (in.find("AUTH") != std::string::npos && in.find("\r\n") != std::string::npos &&
          in.find("OK-SENT") == std::string::npos) {
        const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
        (void)!::write(c, ok.data(), ok.size());
        in += "OK-SENT";
      }
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    if (!first) continue;  // authenticated, and then not a word more
    const std::string answers = reply(2, 1) + reply(3, 2);
    (void)!::write(c, answers.data(), answers.size());
  }
}

// A bus that answers our own talk and then hangs the connection made after
// it: the notifications are given up once their time is over, and nothing
// waits on the connection thread, which comes back once the bus goes.
TEST_F(NotifierTest, ABusThatHangsTheConnectionAfterOurTalkIsGivenUp) {
  const std::string path = (dir / "hanging").string();
  const pid_t bus = ServeAHangingBus(path);
  ASSERT_GT(bus, 0);
  CallNotifier n;
  n.ConnectInBackground("unix:path=" + path, 300);
  EXPECT_TRUE(Await([&] { return !n.connecting(); }));
  EXPECT_FALSE(n.connected());
  EXPECT_TRUE(CallNotifier::ConnectStillHung());
  ::kill(bus, SIGKILL);
  ::waitpid(bus, nullptr, 0);
  EXPECT_TRUE(Await([] { return !CallNotifier::ConnectStillHung(); }));
}

// A service that answers GetCapabilities with far more than a few
// capabilities is not read: its answer stays unknown (markup assumed), and
// the notifications still go out.
TEST_F(NotifierTest, AHugeCapabilitiesAnswerIsNotRead) {
  recorder.capabilities.clear();
  for (int i = 0; i < 100000; ++i) recorder.capabilities << QStringLiteral("x%1").arg(i);
  recorder.capabilities << QStringLiteral("body-markup");
  CallNotifier n;
  n.ConnectInBackground(address.toStdString());
  ASSERT_TRUE(Await([&] { return n.connected(); }));
  EXPECT_FALSE(n.capabilitiesKnown());
  EXPECT_EQ(recorder.capabilityQuestions, 1);
  n.NotifyCall(kPrivateLine);
  SendSentinel(n);
  ASSERT_EQ(recorder.notes.size(), 2u);
  EXPECT_EQ(recorder.notes[0].body, "Call: 03/21  02:09 pm  (999) 999-9999  &lt;Private Call&gt;");
}

// The built program with a session bus that never answers: it opens and
// sets up its modem, logs a call, and a close request still ends it.
TEST_F(NotifierTest, TheProgramStartsAndStopsWithABusThatNeverAnswers) {
  namespace e2e = tolvane::e2e;
  struct Case {
    const char* what;
    e2e::KeyValues env;
  };
  const std::string mutePath = MuteSocket();
  const std::string runtime = (dir / "runtime").string();
  std::filesystem::create_directories(runtime);
  ASSERT_EQ(::symlink(mutePath.c_str(), (runtime + "/bus").c_str()), 0);
  ::kill(busPid, SIGSTOP);
  const std::string hangingPath = (dir / "hanging").string();
  const pid_t hanging = ServeAHangingBus(hangingPath);
  ASSERT_GT(hanging, 0);
  std::vector<Case> cases = {
      {"a bus that hangs the connection after our talk",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + hangingPath}}},
      {"a mute socket named by the variable", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + mutePath}}},
      {"a mute socket in the runtime directory",
       {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime}}},
      {"a stopped dbus-daemon", {{"DBUS_SESSION_BUS_ADDRESS", address.toStdString()}}},
  };
  // On a desktop of the test's own (tests/desktop/with-desktop), the window
  // on its display too: the tray is looked for there, also over the bus.
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    cases.push_back({"a mute socket, on the desktop's display",
                     {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + mutePath}, {"QT_QPA_PLATFORM", "xcb"}}});
    cases.push_back(
        {"a mute socket in the runtime directory, on the desktop's display",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime}, {"QT_QPA_PLATFORM", "xcb"}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = e2e::MakeTempDir("tolvane-mutebus-e2e");
    ASSERT_FALSE(home.empty());
    e2e::ModemSim modem;
    e2e::Program program;
    ASSERT_TRUE(modem.Start(home, {"--clock", "03211405"}));
    ASSERT_TRUE(e2e::WriteProfile(home, {{"Paging", "FALSE"}}, {{"COM2", modem.slave()}}));
    ASSERT_TRUE(program.Start(home, c.env));
    auto setup = modem.WaitReceived("AT#CID=1\r", 20000);
    EXPECT_TRUE(setup) << "the modem was never set up";
    if (setup) {
      const long long listening = e2e::NowMs() + 3500;
      e2e::WaitFor([&] { return e2e::NowMs() >= listening; }, 10000);
      ASSERT_TRUE(modem.Command("call 1234567890 JOHN DOE"));
      EXPECT_TRUE(
          e2e::WaitFor([&] { return e2e::ReadCallLogIn(home).find(kJohnLine) != std::string::npos; }, 10000));
    }
    EXPECT_EQ(program.Stop(), std::optional<int>(0)) << "a close request did not end it";
    if (HasFailure()) std::cerr << program.Output() << "\n";
    modem.Stop();
    e2e::RemoveTree(home);
  }
  ::kill(busPid, SIGCONT);
  ::kill(hanging, SIGKILL);
  ::waitpid(hanging, nullptr, 0);
  EXPECT_TRUE(recorder.notes.empty());
}

// The built program, headless, on our bus, against the simulator: each call
// the modem reports is one notification with the line the call log gets.
TEST_F(NotifierTest, TheProgramNotifiesEveryCallTheModemReports) {
  namespace e2e = tolvane::e2e;
  tolvane::test::TempDir tmpHome("tolvane-notify-e2e");
  const std::string& home = tmpHome.path();
  ASSERT_FALSE(home.empty());
  e2e::ModemSim modem;
  e2e::Program program;
  const long long simStart = e2e::NowMs();
  ASSERT_TRUE(modem.Start(home, {"--clock", "03211405"}));
  ASSERT_TRUE(e2e::WriteProfile(home, {{"Paging", "FALSE"}}, {{"COM2", modem.slave()}}));
  ASSERT_TRUE(program.Start(home, {{"DBUS_SESSION_BUS_ADDRESS", address.toStdString()}}));
  auto atz = modem.WaitReceived("ATZ\r", 20000);
  ASSERT_TRUE(atz);
  ASSERT_TRUE(modem.WaitReceived("AT#CID=1\r", 15000, *atz));
  // The program listens 2 s after the set-up command (on the simulator's
  // clock, with room for a slow machine).
  const long long listening = simStart + *modem.TimeOf("AT#CID=1\r", *atz) + 2000 + 1500;
  e2e::WaitFor([&] { return e2e::NowMs() >= listening; }, 10000);

  const std::string first = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  const std::string second = "Call: 03/21  02:05 pm  (555) 123-4567  MARY ROE";
  ASSERT_TRUE(modem.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(e2e::WaitFor([&] { return e2e::ReadCallLogIn(home).find(first) != std::string::npos; }, 10000));
  ASSERT_TRUE(modem.Command("call 5551234567 MARY ROE"));
  ASSERT_TRUE(
      e2e::WaitFor([&] { return e2e::ReadCallLogIn(home).find(second) != std::string::npos; }, 10000));
  // Both are logged, so both notifications are on their way.
  EXPECT_TRUE(Await([&] { return recorder.notes.size() >= 2; }));
  // Once the program has gone, the bus has passed on all it sent: a round
  // trip of ours to the bus after that lets anything late arrive.
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
  client.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  QCoreApplication::processEvents();
  EXPECT_EQ(Bodies(), (std::vector<QString>{kJohnBody, "(555) 123-4567, 03/21 02:05 pm"}));
  EXPECT_EQ(Summaries(), (std::vector<QString>{"JOHN DOE", "MARY ROE"}));
  for (const auto& n : recorder.notes) EXPECT_EQ(n.icon, "tolvane");
  if (HasFailure()) std::cerr << program.Output() << "\n";
  modem.Stop();
}

// A named number is announced by the user's name for it; a blocked call is
// hung up on, not announced. The log keeps what the service sent.
TEST_F(NotifierTest, TheProgramAnnouncesANamedNumberByItsNameAndABlockedCallNotAtAll) {
  namespace e2e = tolvane::e2e;
  const std::string home = e2e::MakeTempDir("tolvane-notify-names");
  ASSERT_FALSE(home.empty());
  e2e::ModemSim modem;
  e2e::Program program;
  const long long simStart = e2e::NowMs();
  ASSERT_TRUE(modem.Start(home, {"--clock", "03211405"}));
  ASSERT_TRUE(e2e::WriteProfile(home, {{"Paging", "FALSE"}}, {{"COM2", modem.slave()}}));
  const std::string ini = e2e::ProfileDirIn(home) + "/TOLVANE.INI";
  ASSERT_TRUE(e2e::WriteFile(ini, e2e::ReadFile(ini).value_or("") +
                                      "\r\n[Names]\r\n5551234567=Aunt Mary\r\n[Block]\r\n1234567890\r\n"));
  ASSERT_TRUE(program.Start(home, {{"DBUS_SESSION_BUS_ADDRESS", address.toStdString()}}));
  auto atz = modem.WaitReceived("ATZ\r", 20000);
  ASSERT_TRUE(atz);
  ASSERT_TRUE(modem.WaitReceived("AT#CID=1\r", 15000, *atz));
  const long long listening = simStart + *modem.TimeOf("AT#CID=1\r", *atz) + 2000 + 1500;
  e2e::WaitFor([&] { return e2e::NowMs() >= listening; }, 10000);

  ASSERT_TRUE(modem.Command("call 1234567890 ROBO CALLER"));
  ASSERT_TRUE(
      e2e::WaitFor([&] { return e2e::ReadCallLogIn(home).find("ROBO CALLER") != std::string::npos; }, 10000));
  ASSERT_TRUE(modem.WaitReceived("ATH0\r", 10000, *atz));
  ASSERT_TRUE(modem.Command("call 5551234567 M ROE"));
  ASSERT_TRUE(
      e2e::WaitFor([&] { return e2e::ReadCallLogIn(home).find("M ROE") != std::string::npos; }, 10000));
  EXPECT_TRUE(Await([&] { return !recorder.notes.empty(); }));
  EXPECT_EQ(program.Stop(), std::optional<int>(0));
  client.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  QCoreApplication::processEvents();
  EXPECT_EQ(Bodies(), (std::vector<QString>{QStringLiteral("(555) 123-4567, 03/21 02:05 pm")}));
  EXPECT_EQ(Summaries(), (std::vector<QString>{QStringLiteral("Aunt Mary")}));
  EXPECT_EQ(e2e::ReadCallLogIn(home),
            "Call: 03/21  02:05 pm  (123) 456-7890  ROBO CALLER\r\nCall: 03/21  02:05 pm  (555) 123-4567  M "
            "ROE\r\n");
  if (HasFailure()) std::cerr << program.Output() << "\n";
  modem.Stop();
  e2e::RemoveTree(home);
}

}  // namespace
}  // namespace tolvane
