// The About dialog: layout "about", the two logos painted on the client area
// and the "BEEPER" sound once on opening. It has no close button and ignores
// Esc; OK is the only way out.
#include "window/ui/about_dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "platform/ui/dialog_template.h"
#include "platform/ui/palette.h"
#include "platform/ui/sound.h"

namespace tolvane {
namespace {

constexpr int kTolvaneLogoHalf = 32;  // the program's logo is 64 x 64
const char* const kTolvaneLogo = ":/images/tolvane.bmp";
const char* const kKaldorLogo = ":/images/kaldor.bmp";
const char* const kBeeper = ":/sounds/beeper.wav";

class AboutDialog final : public QDialog {
 public:
  AboutDialog(QWidget* parent, const DialogTemplate& layout)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    const BuiltDialog built = BuildDialog(this, layout);
    auto* ok = static_cast<QPushButton*>(built.control(kAboutIdOk));
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });

    // The dialog and its texts on light grey; the button keeps its colours.
    ApplyGreyPalette(this, Grey::kTexts);
  }

  // Nothing but OK closes the dialog: not Esc, not a close request.
  void reject() override {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      e->accept();
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override { e->ignore(); }

  void paintEvent(QPaintEvent*) override {
    // Loaded for each paint and drawn at their own size, pixel for pixel.
    QPainter painter(this);
    const QSize client = size();
    const QImage tolvane(QString::fromLatin1(kTolvaneLogo));
    if (!tolvane.isNull()) painter.drawImage(TolvaneLogoPosition(client), tolvane);
    const QImage kaldor(QString::fromLatin1(kKaldorLogo));
    if (!kaldor.isNull()) painter.drawImage(KaldorLogoPosition(client, kaldor.width()), kaldor);
  }
};

}  // namespace

QPoint TolvaneLogoPosition(QSize client) {
  return QPoint(client.width() / 2 - kTolvaneLogoHalf, client.height() / 7 - kTolvaneLogoHalf);
}

QPoint KaldorLogoPosition(QSize client, int kaldorWidth) {
  return QPoint(client.width() / 2 - kaldorWidth / 2, static_cast<int>(client.height() * 0.4));
}

QDialog* CreateAboutDialog(QWidget* parent, Sound& sound) {
  const DialogTemplate layout = LoadDialogTemplate(QStringLiteral("about"));
  auto* dialog = new AboutDialog(parent, layout);
  // Where the layout puts it, from the screen's top left corner wherever the
  // owner is: its position is in dialog units of the dialog's own font.
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QPoint origin = screen ? screen->geometry().topLeft() : QPoint(0, 0);
  dialog->move(origin + DialogUnitsToPixels(QFontMetrics(dialog->font()), layout.units).topLeft());
  // Asynchronous, and a sound already playing is not cut off.
  sound.PlayNoStop(QString::fromLatin1(kBeeper));
  return dialog;
}

int RunAboutDialog(QWidget* parent, Sound& sound) {
  QDialog* dialog = CreateAboutDialog(parent, sound);
  const int result = dialog->exec();
  delete dialog;
  return result;
}

}  // namespace tolvane
