// The More Settings dialog: a page per section, laid out by Qt's layouts
// (a form of captions and fields each), since the pages hold more controls
// than a template of fixed places lays out readably.
#include "window/ui/more_settings_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

namespace tolvane {
namespace {

// The size is passed along, so the conversion covers the whole string and does not stop at a NUL
// inside it.
QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }

// The controls hold the edits while the dialog is open: the page methods copy the settings in, and
// Ok alone copies them back. Cancel therefore has nothing to undo. Without signals or slots of its
// own the class needs no Q_OBJECT; its connections go to lambdas and to QDialog's reject.
class MoreSettingsDialog final : public QDialog {
 public:
  // Both references are kept, not copied, so more and ports must outlive the dialog. Every page
  // has to be built here, because Ok reads all the field pointers without a null check.
  MoreSettingsDialog(QWidget* parent, MoreSettings& more, PortMap& ports)
      : QDialog(parent), more_(more), ports_(ports) {
    setWindowTitle(QStringLiteral("More Settings"));
    auto* tabs = new QTabWidget(this);
    // The pages are made without a parent; addTab hands each to the tab widget, which deletes it.
    // Shortcut letters may repeat between pages, as &Port does, since a hidden page's shortcuts
    // are not active. O and C belong to the buttons below, which are visible with every page.
    tabs->addTab(NetworkPage(), QStringLiteral("NCID server"));
    tabs->addTab(MqttPage(), QStringLiteral("MQTT"));
    tabs->addTab(OnCallPage(), QStringLiteral("OnCall program"));
    tabs->addTab(DesktopPage(), QStringLiteral("Desktop"));
    tabs->addTab(BlockPage(), QStringLiteral("Block list"));
    tabs->addTab(PortsPage(), QStringLiteral("Ports"));

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QLatin1String(kMoreIdOk));
    // Enter in a line edit presses OK.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QLatin1String(kMoreIdCancel));
    // Goes through Ok instead of straight to accept, or the dialog would close as accepted with
    // the edits lost.
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
  }

 private:
  // Makes a captioned row for a control. The control and label start without a parent; addRow
  // gives them to the page the form is laid out on. The buddy link makes the caption's shortcut
  // letter move the focus to the control.
  template <typename W>
  W* Field(const char* id, QFormLayout* form, const QString& caption) {
    auto* w = new W;
    w->setObjectName(QLatin1String(id));
    auto* label = new QLabel(caption);
    label->setBuddy(w);
    form->addRow(label, w);
    return w;
  }
  // The box carries its own caption, so it takes the whole row and its shortcut letter toggles it
  // directly.
  QCheckBox* Check(const char* id, QFormLayout* form, const QString& caption, bool on) {
    auto* c = new QCheckBox(caption);
    c->setObjectName(QLatin1String(id));
    c->setChecked(on);
    form->addRow(c);
    return c;
  }
  QSpinBox* Spin(const char* id, QFormLayout* form, const QString& caption, int min, int max, int value) {
    QSpinBox* s = Field<QSpinBox>(id, form, caption);
    // The range must come before the value: a new spin box allows only 0 to 99, so a port of 8080
    // would be cut to 99. A stored value outside the range is clamped the same way, 70000 to 65535
    // for a port, and OK then writes the clamped one.
    s->setRange(min, max);
    s->setValue(value);
    return s;
  }
  QLineEdit* Text(const char* id, QFormLayout* form, const QString& caption, const std::string& value) {
    QLineEdit* e = Field<QLineEdit>(id, form, caption);
    e->setText(FromUtf8(value));
    return e;
  }
  // A path with a button beside it that picks the file.
  QLineEdit* File(const char* id, QFormLayout* form, const QString& caption, const QString& choose,
                  const std::string& value) {
    // A form row holds one field widget, so the edit and its button share a container. Its margins
    // are zero to keep the edit in line with the other rows.
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* e = new QLineEdit(FromUtf8(value));
    e->setObjectName(QLatin1String(id));
    auto* pick = new QPushButton(choose);
    // The button is named after its edit: "mqttCaFile" gives "mqttCaFileChoose".
    pick->setObjectName(QLatin1String(id) + QStringLiteral("Choose"));
    h->addWidget(e, 1);
    h->addWidget(pick);
    auto* label = new QLabel(caption);
    // The buddy is the edit, not the container, so that the shortcut letter lands where one types.
    label->setBuddy(e);
    e->setAccessibleName(MnemonicFree(caption));
    form->addRow(label, row);
    // The caption is captured by value, since the click comes long after this method has returned.
    connect(pick, &QPushButton::clicked, this, [this, e, caption] {
      const QString file = QFileDialog::getOpenFileName(this, MnemonicFree(caption), e->text());
      // A cancelled file picker returns an empty name; the path already in the field then stays.
      if (!file.isEmpty()) e->setText(file);
    });
    return e;
  }
  // Takes a copy and removes every '&' from it: "Password &file" becomes "Password file". A
  // doubled "&&", Qt's way to show a real ampersand, would vanish too.
  static QString MnemonicFree(QString caption) { return caption.remove(QLatin1Char('&')); }

  QWidget* NetworkPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    const NetworkSettings& n = more_.outputs.network;
    ncidServer_ =
        Check(kMoreIdNcidServer, form, QStringLiteral("Serve calls to &NCID clients"), n.ncidServer);
    ncidAddress_ = Text(kMoreIdNcidAddress, form, QStringLiteral("&Address"), n.ncidAddress);
    ncidPort_ = Spin(kMoreIdNcidPort, form, QStringLiteral("&Port"), 1, 65535, n.ncidPort);
    ncidAllow_ = Text(kMoreIdNcidAllow, form, QStringLiteral("Allo&wed clients"), n.ncidAllow);
    // A placeholder is only a hint shown while the field is empty; Ok reads an empty text, not the
    // example.
    ncidAllow_->setPlaceholderText(QStringLiteral("192.168.1.0/24, fd00::/8"));
    form->addRow(new QLabel(QStringLiteral(
        "The server listens on the loopback address unless you name another; clients from other\n"
        "machines must also be among the allowed addresses and networks.")));
    return page;
  }

  QWidget* MqttPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    const MqttSettings& m = more_.outputs.mqtt;
    mqttHost_ = Text(kMoreIdMqttHost, form, QStringLiteral("Broker &host"), m.host);
    mqttHost_->setPlaceholderText(QStringLiteral("empty: MQTT is off"));
    mqttPort_ = Spin(kMoreIdMqttPort, form, QStringLiteral("&Port"), 1, 65535, m.port);
    mqttUser_ = Text(kMoreIdMqttUser, form, QStringLiteral("&User"), m.user);
    mqttPasswordFile_ = File(kMoreIdMqttPasswordFile, form, QStringLiteral("Password &file"),
                             QStringLiteral("Choo&se..."), m.passwordFile);
    // The button's letter differs from the one above, because both are on the same page and a
    // shared letter would be ambiguous.
    mqttCaFile_ =
        File(kMoreIdMqttCaFile, form, QStringLiteral("C&A file"), QStringLiteral("Choos&e..."), m.caFile);
    mqttTopic_ = Text(kMoreIdMqttTopic, form, QStringLiteral("&Topic"), m.topic);
    mqttDiscovery_ =
        Check(kMoreIdMqttDiscovery, form, QStringLiteral("Home Assistant &discovery"), m.discovery);
    mqttDiscoveryPrefix_ =
        Text(kMoreIdMqttDiscoveryPrefix, form, QStringLiteral("Discovery p&refix"), m.discoveryPrefix);
    form->addRow(new QLabel(QStringLiteral(
        "The password is never kept in the settings: put it alone in a file only you may read\n"
        "(chmod 600) and name that file here. A CA file turns TLS on.")));
    return page;
  }

  QWidget* OnCallPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    onCall_ =
        File(kMoreIdOnCall, form, QStringLiteral("&Program"), QStringLiteral("Choo&se..."), more_.onCall);
    form->addRow(new QLabel(
        QStringLiteral("Run once for every call, without a shell, with the call in its environment\n"
                       "(TOLVANE_NUMBER, TOLVANE_NAME, ...). Empty: no program.")));
    return page;
  }

  QWidget* DesktopPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    notify_ = Check(kMoreIdNotify, form, QStringLiteral("&Notify on calls"), more_.notifyOnCalls);
    sound_ = Check(kMoreIdSound, form, QStringLiteral("&Sound on calls"), more_.soundOnCalls);
    hide_ = Check(kMoreIdHide, form, QStringLiteral("&Hide when minimized (into the tray)"),
                  more_.hideWhenMinimized);
    login_ = Check(kMoreIdLogin, form, QStringLiteral("Start at &login"), more_.startAtLogin);
    return page;
  }

  QWidget* BlockPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    blockPrivate_ =
        Check(kMoreIdBlockPrivate, form, QStringLiteral("Block &private calls"), more_.blockPrivate);
    blockUnavailable_ = Check(kMoreIdBlockUnavailable, form, QStringLiteral("Block &unavailable calls"),
                              more_.blockUnavailable);
    // Spin boxes work in int, hence the casts. The lower bound of 0 keeps the cast back to
    // unsigned in Ok from wrapping.
    blockHold_ = Spin(kMoreIdBlockHold, form, QStringLiteral("&Hold before hanging up (ms)"), 0,
                      static_cast<int>(kBlockHoldMaxMs), static_cast<int>(more_.blockHoldMs));
    form->addRow(new QLabel(QStringLiteral("Numbers, prefixes and exceptions are in the Phone Book.")));
    return page;
  }

  QWidget* PortsPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    for (int com = 1; com <= kMorePortsShown; ++com) {
      // Looked up with find, because operator[] would add an empty entry to the caller's map
      // merely by opening the dialog.
      const auto found = ports_.devices.find(com);
      // The name is a temporary string; that is enough, as the object name is copied. The shortcut
      // is the digit after "COM", which stays unique only while the numbers have one digit.
      QLineEdit* e = Text(("com" + std::to_string(com)).c_str(), form, QStringLiteral("COM&%1").arg(com),
                          found == ports_.devices.end() ? std::string() : found->second);
      // An empty PortMap yields the path used without an entry, which is what clearing the field
      // returns to.
      e->setPlaceholderText(FromUtf8(DevicePathFor(PortMap{}, com)) + QStringLiteral(" (built in)"));
      com_[static_cast<std::size_t>(com - 1)] = e;
    }
    return page;
  }

  // Copies every control into the caller's objects, then closes. Nothing here can refuse the
  // input: numbers are held in range by their spin boxes, and texts are stored without a check
  // that a path or address exists.
  void Ok() {
    NetworkSettings& n = more_.outputs.network;
    n.ncidServer = ncidServer_->isChecked();
    n.ncidAddress = ToUtf8(ncidAddress_->text().trimmed());
    // A cleared address falls back to the default of a fresh NetworkSettings, as the topic and
    // discovery prefix below do to theirs. The allowed clients and the MQTT host may stay empty.
    if (n.ncidAddress.empty()) n.ncidAddress = NetworkSettings{}.ncidAddress;
    n.ncidPort = ncidPort_->value();
    n.ncidAllow = ToUtf8(ncidAllow_->text().trimmed());
    MqttSettings& m = more_.outputs.mqtt;
    m.host = ToUtf8(mqttHost_->text().trimmed());
    m.port = mqttPort_->value();
    // The user name is the one text stored untrimmed, so spaces around it are kept.
    m.user = ToUtf8(mqttUser_->text());
    m.passwordFile = ToUtf8(mqttPasswordFile_->text().trimmed());
    m.caFile = ToUtf8(mqttCaFile_->text().trimmed());
    m.topic = ToUtf8(mqttTopic_->text().trimmed());
    if (m.topic.empty()) m.topic = DefaultMqttTopic();
    m.discovery = mqttDiscovery_->isChecked();
    m.discoveryPrefix = ToUtf8(mqttDiscoveryPrefix_->text().trimmed());
    if (m.discoveryPrefix.empty()) m.discoveryPrefix = MqttSettings{}.discoveryPrefix;
    more_.onCall = ToUtf8(onCall_->text().trimmed());
    more_.notifyOnCalls = notify_->isChecked();
    more_.soundOnCalls = sound_->isChecked();
    more_.hideWhenMinimized = hide_->isChecked();
    more_.startAtLogin = login_->isChecked();
    more_.blockPrivate = blockPrivate_->isChecked();
    more_.blockUnavailable = blockUnavailable_->isChecked();
    more_.blockHoldMs = static_cast<uint32_t>(blockHold_->value());
    for (int com = 1; com <= kMorePortsShown; ++com) {
      const std::string device = ToUtf8(com_[static_cast<std::size_t>(com - 1)]->text().trimmed());
      // A cleared field removes the entry instead of storing an empty path. Entries above
      // kMorePortsShown have no field here and stay as they are.
      if (device.empty()) {
        ports_.devices.erase(com);
      } else {
        ports_.devices[com] = device;
      }
    }
    // Comes last, so the caller's objects are complete once exec returns.
    accept();
  }

  MoreSettings& more_;
  PortMap& ports_;
  // The control pointers do not own: Qt's parent chain deletes the controls with the dialog.
  QCheckBox* ncidServer_ = nullptr;
  QLineEdit* ncidAddress_ = nullptr;
  QSpinBox* ncidPort_ = nullptr;
  QLineEdit* ncidAllow_ = nullptr;
  QLineEdit* mqttHost_ = nullptr;
  QSpinBox* mqttPort_ = nullptr;
  QLineEdit* mqttUser_ = nullptr;
  QLineEdit* mqttPasswordFile_ = nullptr;
  QLineEdit* mqttCaFile_ = nullptr;
  QLineEdit* mqttTopic_ = nullptr;
  QCheckBox* mqttDiscovery_ = nullptr;
  QLineEdit* mqttDiscoveryPrefix_ = nullptr;
  QLineEdit* onCall_ = nullptr;
  QCheckBox* notify_ = nullptr;
  QCheckBox* sound_ = nullptr;
  QCheckBox* hide_ = nullptr;
  QCheckBox* login_ = nullptr;
  QCheckBox* blockPrivate_ = nullptr;
  QCheckBox* blockUnavailable_ = nullptr;
  QSpinBox* blockHold_ = nullptr;
  // Indexed by COM number less one: COM1 is at 0, COM8 at 7.
  std::array<QLineEdit*, kMorePortsShown> com_{};
};

}  // namespace

QDialog* CreateMoreSettingsDialog(QWidget* parent, MoreSettings& more, PortMap& ports) {
  return new MoreSettingsDialog(parent, more, ports);
}

bool RunMoreSettingsDialog(QWidget* parent, MoreSettings& more, PortMap& ports) {
  QDialog* dialog = CreateMoreSettingsDialog(parent, more, ports);
  const bool ok = dialog->exec() == QDialog::Accepted;
  // Deleted at once even when there is a parent, which would otherwise collect one hidden dialog
  // per opening. The result is taken before, and Cancel, Escape and closing the window all give
  // false.
  delete dialog;
  return ok;
}

}  // namespace tolvane
