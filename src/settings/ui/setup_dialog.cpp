// The Setup dialog: layout "setup", one settings item at a time.
//
// Every change of the value box is applied at once, so a call taken while the
// dialog is open already uses the edited values; Cancel undoes them by
// reloading the profile file, OK writes them and restarts the Caller ID modem
// so that a changed port or set-up command takes effect.
#include "platform/ui/palette.h"
#include "settings/ui/setup_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <string>

#include "modem/modem_control.h"
#include "platform/comm.h"
#include "platform/screen.h"
#include "platform/ui/dialog_template.h"
#include "settings/settings.h"
#include "app/app.h"

namespace tolvane {
namespace {

constexpr int kKeyListId = 200;
constexpr int kValueBoxId = 100;
constexpr int kDescriptionBoxId = 101;
constexpr int kOkId = 300;
constexpr int kCancelId = 301;
// The value box is read into a 100-byte buffer: at most 99 characters count.
constexpr int kValueReadMax = static_cast<int>(kSettingReadCapacity) - 1;

// Settings are single-byte text; what cannot be written in Latin-1 becomes '?'.
std::string ToSingleByte(const QString& s) { return s.toLatin1().toStdString(); }
QString FromSingleByte(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

class SetupDialog final : public QDialog {
 public:
  SetupDialog(QWidget* parent, App& app) : QDialog(parent), app_(app) {
    built_ = BuildDialog(this, LoadDialogTemplate(QStringLiteral("setup")));
    keys_ = static_cast<QListWidget*>(built_.control(kKeyListId));
    value_ = static_cast<QLineEdit*>(built_.control(kValueBoxId));
    description_ = static_cast<QPlainTextEdit*>(built_.control(kDescriptionBoxId));
    auto* ok = static_cast<QPushButton*>(built_.control(kOkId));
    auto* cancel = static_cast<QPushButton*>(built_.control(kCancelId));

    SetColours();

    // Table order, unsorted: row i is item i + 1.
    for (const SettingItem& item : SettingsTable()) keys_->addItem(QString::fromLatin1(item.key));
    keys_->setCurrentRow(0);

    connect(keys_, &QListWidget::currentRowChanged, this, [this](int) { ShowSelected(); });
    // A single-selection list always has its current item selected; Qt's
    // lets Ctrl+click take the mark off it while it stays current, and typed
    // values would then go to an item that looks unselected.
    connect(keys_, &QListWidget::itemSelectionChanged, this, [this] {
      if (keys_->selectedItems().isEmpty() && keys_->currentItem()) keys_->currentItem()->setSelected(true);
    });
    connect(value_, &QLineEdit::textChanged, this, [this](const QString& text) { ApplyValue(text); });
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    // The first item is shown once the dialog is up, as a selection change
    // queued behind its opening.
    QMetaObject::invokeMethod(
        this, [this] { ShowSelected(); }, Qt::QueuedConnection);
  }

  // Cancel, Esc and the window's close button all come here: the edits are
  // undone by reading the profile file again; the port is left alone.
  void reject() override {
    LoadSettings(app_.settings, app_.profileDir);
    QDialog::reject();
  }

 private:
  void SetColours() {
    // Light grey for the dialog, its texts, buttons and the description box;
    // the key list and the value box keep the default colours.
    ApplyGreyPalette(this, Grey::kTextsAndButtons);
    keys_->setPalette(StandardPalette(keys_));
    value_->setPalette(StandardPalette(value_));
    ApplyGreyPalette(description_, Grey::kEverything);
  }

  int SelectedItem() const { return keys_->currentRow() + 1; }

  void ShowSelected() {
    const int item = SelectedItem();
    if (item < 1 || item > kSettingCount) return;
    description_->setPlainText(QString::fromLatin1(SettingsTable()[item - 1].description));
    // This change of the box is applied like a typed one.
    value_->setText(FromSingleByte(SettingAsText(app_.settings, item)));
  }

  void ApplyValue(const QString& text) {
    ApplySettingText(app_.settings, SelectedItem(), ToSingleByte(text.left(kValueReadMax)));
  }

  void Ok() {
    const SaveResult saved = SaveSettings(app_.settings, app_.profileDir);
    if (!saved.ok) {
      // Closing now would look as if the settings were kept; the user may fix
      // the cause and press OK again, or Cancel.
      const std::string path = ProfilePath(app_.profileDir);
      std::string text = "The settings could not be saved";
      if (saved.error.find(path) == std::string::npos) text += " to " + path;
      text += ".";
      if (!saved.error.empty()) text += "\n\n" + saved.error;
      app_.screen.MessageBox(text, "Error!", BoxButtons::Ok, BoxIcon::Exclamation);
      return;
    }
    accept();
    // A new port number or set-up command takes effect only through a fresh
    // open, which also restarts the timed modem set-up.
    ReopenCallerIdPort(app_);
  }

  App& app_;
  BuiltDialog built_;
  QListWidget* keys_ = nullptr;
  QLineEdit* value_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
};

}  // namespace

QDialog* CreateSetupDialog(QWidget* parent, App& app) {
  auto* dialog = new SetupDialog(parent, app);
  // At 0,0 of the owner's client area.
  if (parent) dialog->move(parent->mapToGlobal(QPoint(0, 0)));
  return dialog;
}

int RunSetupDialog(QWidget* parent, App& app) {
  QDialog* dialog = CreateSetupDialog(parent, app);
  const int result = dialog->exec() == QDialog::Accepted ? 1 : 0;
  delete dialog;
  return result;
}

}  // namespace tolvane
