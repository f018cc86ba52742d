// The Setup dialog: layout "setup", one settings item at a time.
//
// Every change of the value box is applied at once, so a call taken while the
// dialog is open already uses the edited values; Cancel undoes them by
// reloading the profile file, OK hands them to the caller's save. For the two
// COM numbers a device box under the description lists the serial devices
// present, so the modem's device can be picked for the number shown.
#include "settings/ui/setup_dialog.h"

#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QString>
#include <algorithm>
#include <string>
#include <utility>

#include "platform/ui/dialog_template.h"
#include "platform/ui/palette.h"

namespace tolvane {
namespace {

// The value box is read into a 100-byte buffer: at most 99 characters count.
constexpr int kValueReadMax = static_cast<int>(kSettingReadCapacity) - 1;
const int kCallerIdPortItem = ItemOf(&Settings::CallerIDPort);
const int kPagePortItem = ItemOf(&Settings::PagePort);
// The description box as the layout has it, and the device box that takes
// its lower part while a COM number is shown (dialog units).
const QRect kDescriptionUnits(86, 30, 109, 77);
const QRect kShortDescriptionUnits(86, 30, 109, 62);
const QRect kDeviceUnits(86, 95, 109, 12);

bool IsPortItem(int item) { return item == kCallerIdPortItem || item == kPagePortItem; }

// Settings and device paths are the program's text, UTF-8.
std::string ToText(const QString& s) { return s.toUtf8().toStdString(); }
QString FromText(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The COM number an item holds, or 0 when none (PagePort 0 is the Caller ID
// port's own).
int ComNumberOf(int item, const Settings& s) {
  if (item == kCallerIdPortItem) return s.CallerIDPort;
  if (item == kPagePortItem) return s.PagePort;
  return 0;
}

bool Present(const std::vector<std::string>& devices, const std::string& path) {
  return std::find(devices.begin(), devices.end(), path) != devices.end();
}

// Whether anything is at path (a link is followed): a pseudo-terminal or a
// link outside the scanned names is a device like any other.
bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// A built-in port's device node is there whether or not a serial chip is
// behind it; the scan lists only those that have one.
bool BuiltInWithoutHardware(const std::string& path, const std::vector<std::string>& devices) {
  return path.rfind("/dev/ttyS", 0) == 0 && Exists(path) && !Present(devices, path);
}

// Listed by the scan, or there at all.
bool Found(const std::string& path, const std::vector<std::string>& devices) {
  return Present(devices, path) || Exists(path);
}

// The device box's entry for a device the scan did not list: named as it is
// unless nothing is there.
std::string DeviceEntry(const std::string& path, const std::vector<std::string>& devices) {
  if (!Found(path, devices)) return path + " (not found)";
  if (BuiltInWithoutHardware(path, devices)) return path + " (no hardware)";
  return path;
}

// Where pages and calls cannot go: a path with nothing at it, or a built-in
// port with no hardware.
bool Unusable(const std::string& path, const std::vector<std::string>& devices) {
  return !Found(path, devices) || BuiltInWithoutHardware(path, devices);
}

class SetupDialog final : public QDialog {
 public:
  SetupDialog(QWidget* parent, Settings& settings, PortMap& ports, SetupChoices choices)
      : QDialog(parent), settings_(settings), ports_(ports), edited_(ports), choices_(std::move(choices)) {
    built_ = BuildDialog(this, LoadDialogTemplate(QStringLiteral("setup")));
    keys_ = static_cast<QListWidget*>(built_.control(kSetupIdKeyList));
    value_ = static_cast<QLineEdit*>(built_.control(kSetupIdValue));
    description_ = static_cast<QPlainTextEdit*>(built_.control(kSetupIdDescription));
    auto* ok = static_cast<QPushButton*>(built_.control(kSetupIdOk));
    auto* cancel = static_cast<QPushButton*>(built_.control(kSetupIdCancel));

    device_ = new QComboBox(this);
    device_->setObjectName(QStringLiteral("ctl%1").arg(kSetupIdDevice));
    device_->setGeometry(DialogUnitsToPixels(QFontMetrics(font()), kDeviceUnits));
    device_->hide();
    device_->setAccessibleName(QStringLiteral("Serial device"));
    setTabOrder(value_, device_);
    // A description longer than its box scrolls, and Tab reaches it so the
    // keyboard can scroll it too.
    description_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The device box has no caption to underline a letter in: Alt+S (its
    // accessible name's first letter) reaches it while it is shown.
    auto* deviceKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this);
    connect(deviceKey, &QShortcut::activated, this, [this] {
      if (device_->isVisible()) device_->setFocus(Qt::ShortcutFocusReason);
    });

    SetColours();

    // Table order, unsorted: row i is item i + 1.
    for (const SettingItem& item : SettingsTable()) keys_->addItem(QString::fromLatin1(item.key));
    const int first = choices_.firstItem >= 1 && choices_.firstItem <= kSettingCount ? choices_.firstItem : 1;
    keys_->setCurrentRow(first - 1);

    connect(keys_, &QListWidget::currentRowChanged, this, [this](int) { ShowSelected(); });
    // A single-selection list always has its current item selected; Qt's
    // lets Ctrl+click take the mark off it while it stays current, and typed
    // values would then go to an item that looks unselected.
    connect(keys_, &QListWidget::itemSelectionChanged, this, [this] {
      if (keys_->selectedItems().isEmpty() && keys_->currentItem()) keys_->currentItem()->setSelected(true);
    });
    connect(value_, &QLineEdit::textChanged, this, [this](const QString& text) { ApplyValue(text); });
    // Only the user's pick counts, not the box being filled.
    connect(device_, &QComboBox::activated, this, [this](int index) { PickDevice(index); });
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    auto* more = static_cast<QPushButton*>(built_.control(kSetupIdMore));
    auto* phoneBook = static_cast<QPushButton*>(built_.control(kSetupIdPhoneBook));
    if (choices_.moreSettings) {
      connect(more, &QPushButton::clicked, this, [this] {
        choices_.moreSettings(this, edited_);
        // A device named there is what the description tells of.
        ShowDescription(SelectedItem());
      });
    } else {
      Drop(kSetupIdMore);
    }
    if (choices_.phoneBook) {
      connect(phoneBook, &QPushButton::clicked, this, [this] { choices_.phoneBook(this); });
    } else {
      Drop(kSetupIdPhoneBook);
    }

    // The first item is shown once the dialog is up, as a selection change
    // queued behind its opening.
    QMetaObject::invokeMethod(
        this, [this] { ShowSelected(); }, Qt::QueuedConnection);
  }

  // Cancel, Esc and the window's close button all come here: the edits are
  // undone by reading the profile file again, and a picked device is
  // forgotten.
  void reject() override {
    LoadSettings(settings_, choices_.profileDir);
    edited_ = ports_;
    QDialog::reject();
  }

 private:
  void SetColours() {
    // Light grey for the dialog, its texts, buttons and the description box;
    // the key list, the value box and the device box keep the default colours.
    ApplyGreyPalette(this, Grey::kTextsAndButtons);
    keys_->setPalette(StandardPalette(keys_));
    value_->setPalette(StandardPalette(value_));
    device_->setPalette(StandardPalette(device_));
    ApplyGreyPalette(description_, Grey::kEverything);
  }

  // A button the caller gave nothing to do.
  void Drop(int id) {
    QWidget* w = built_.control(id);
    built_.byId.erase(id);
    built_.inOrder.erase(std::remove(built_.inOrder.begin(), built_.inOrder.end(), w), built_.inOrder.end());
    delete w;
  }

  int SelectedItem() const { return keys_->currentRow() + 1; }

  void ShowSelected() {
    const int item = SelectedItem();
    if (item < 1 || item > kSettingCount) return;
    ShowDescription(item);
    // This change of the box is applied like a typed one.
    value_->setText(FromText(SettingAsText(settings_, item)));
  }

  void ShowDescription(int item) {
    description_->setPlainText(FromText(SetupDescription(item, settings_, edited_, choices_.serialDevices)));
    const bool port = IsPortItem(item);
    const QFontMetrics fm(font());
    description_->setGeometry(DialogUnitsToPixels(fm, port ? kShortDescriptionUnits : kDescriptionUnits));
    device_->setVisible(port);
    if (port) FillDevices(ComNumberOf(item, settings_));
  }

  // The devices present, with the number's own device first when it is not
  // among them, and that device current.
  void FillDevices(int com) {
    device_->clear();
    if (com < 1) {
      device_->setEnabled(false);
      return;
    }
    device_->setEnabled(true);
    const std::string current = DevicePathFor(edited_, com);
    if (!Present(choices_.serialDevices, current))
      device_->addItem(FromText(DeviceEntry(current, choices_.serialDevices)), FromText(current));
    for (const std::string& path : choices_.serialDevices) device_->addItem(FromText(path), FromText(path));
    device_->setCurrentIndex(device_->findData(FromText(current)));
  }

  void PickDevice(int index) {
    const int item = SelectedItem();
    const int com = ComNumberOf(item, settings_);
    if (!IsPortItem(item) || com < 1 || index < 0) return;
    edited_.devices[com] = ToText(device_->itemData(index).toString());
    ShowDescription(item);
  }

  void ApplyValue(const QString& text) {
    const int item = SelectedItem();
    ApplySettingText(settings_, item, ToText(text.left(kValueReadMax)));
    // Another COM number stands for another device.
    if (IsPortItem(item)) ShowDescription(item);
  }

  void Ok() {
    // Closing after a failed save would look as if the settings were kept;
    // the user may fix the cause and press OK again, or Cancel.
    if (choices_.save && !choices_.save(settings_, edited_)) return;
    ports_ = edited_;
    accept();
  }

  Settings& settings_;
  PortMap& ports_;
  PortMap edited_;
  SetupChoices choices_;
  BuiltDialog built_;
  QListWidget* keys_ = nullptr;
  QLineEdit* value_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QComboBox* device_ = nullptr;
};

}  // namespace

std::string SetupDescription(int item, const Settings& settings, const PortMap& ports,
                             const std::vector<std::string>& serialDevices) {
  if (item < 1 || item > kSettingCount) return {};
  std::string text = SettingsTable()[static_cast<std::size_t>(item - 1)].description;
  if (!IsPortItem(item)) return text;
  const int com = ComNumberOf(item, settings);
  text += "\n\n";
  if (item == kPagePortItem && com == 0) {
    text += "0 pages through the Caller ID modem's own port.";
  } else if (com < 1) {
    text += "There is no COM" + std::to_string(com) + ".";
  } else {
    const std::string device = DevicePathFor(ports, com);
    const bool named = ports.devices.count(com) != 0;
    text += "COM" + std::to_string(com) + " is " + device + (named ? "" : " (the built-in serial port)");
    if (!Found(device, serialDevices)) {
      text += ", which is not found.";
    } else if (BuiltInWithoutHardware(device, serialDevices)) {
      text += ", which has no serial hardware behind it.";
    } else {
      text += ".";
    }
    if (item == kPagePortItem && settings.Paging && Unusable(device, serialDevices)) {
      text +=
          " Every page would fail: set PagePort to 0 to page through the Caller ID modem, or Paging to "
          "FALSE.";
    }
  }
  text += "\n\n";
  if (serialDevices.empty()) {
    text += "No serial devices were found. Plug in the modem, then open Setup again.";
  } else {
    text += "Serial devices present:";
    for (const std::string& d : serialDevices) text += "\n  " + d;
    if (com >= 1) {
      text += "\n\nPick one in the box below to make it COM" + std::to_string(com) +
              "; OK keeps the choice in section [Ports] of TOLVANE.INI.";
    }
  }
  return text;
}

int FirstSetupItem(const Settings& settings, const PortMap& ports,
                   const std::vector<std::string>& serialDevices) {
  if (settings.Paging && settings.PagePort >= 1 && settings.PagePort != settings.CallerIDPort &&
      Unusable(DevicePathFor(ports, settings.PagePort), serialDevices))
    return kPagePortItem;
  return 1;
}

QDialog* CreateSetupDialog(QWidget* parent, Settings& settings, PortMap& ports, SetupChoices choices) {
  auto* dialog = new SetupDialog(parent, settings, ports, std::move(choices));
  // At 0,0 of the owner's client area.
  if (parent) dialog->move(parent->mapToGlobal(QPoint(0, 0)));
  return dialog;
}

bool RunSetupDialog(QWidget* parent, Settings& settings, PortMap& ports, SetupChoices choices) {
  QDialog* dialog = CreateSetupDialog(parent, settings, ports, std::move(choices));
  const bool ok = dialog->exec() == QDialog::Accepted;
  delete dialog;
  return ok;
}

}  // namespace tolvane
