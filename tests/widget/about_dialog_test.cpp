// The About dialog offscreen: where the logos are painted, the sound asked
// for once, and OK as the only way out.
#include "window/ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/sound.h"
#include "settings/ui/setup_dialog.h"
#include "support/fake_sound.h"
#include "support/fakes.h"

namespace tolvane {
namespace {

// Plays nothing; remembers what it was asked, and answers as a sound that is
// still playing would after the first call.
using test::FakeSound;

// Both logos are centred across on half the client width. The Tolvane logo, 64 pixels square, is
// also centred on a seventh of the height, so 370x334 gives 185 - 32 = 153 and 47 - 32 = 15. The
// Kaldor logo has its top edge at 0.4 of the height, with the fraction dropped.
TEST(AboutDialogLogos, PositionsFromTheClientSize) {
  struct Case {
    QSize client;
    QPoint tolvane;
    QPoint kaldor;
  };
  const std::vector<Case> cases = {
      {{370, 334}, {153, 15}, {37, 133}},  // 334 / 7 = 47; 334 * 0.4 = 133.6
      {{371, 335}, {153, 15}, {37, 134}},  // odd width halves down; 335 * 0.4 = 134
      {{296, 350}, {116, 18}, {0, 140}},
      {{100, 70}, {18, -22}, {-98, 28}},  // smaller than the logos: they stick out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TolvaneLogoPosition(c.client), c.tolvane) << c.client.width() << "x" << c.client.height();
    EXPECT_EQ(KaldorLogoPosition(c.client, 296), c.kaldor) << c.client.width() << "x" << c.client.height();
  }
  // An odd logo width is halved down as well: 295 / 2 = 147, which puts the left edge at 38.
  EXPECT_EQ(KaldorLogoPosition(QSize(371, 335), 295), QPoint(185 - 147, 134));
}

class AboutDialogTest : public ::testing::Test {
 protected:
  // Shows the dialog without a modal loop, so a test keeps control; the pending show and paint
  // events are run by hand. Whatever the fake sound should answer must be set before this call.
  void Open() {
    dialog.reset(CreateAboutDialog(nullptr, sound));
    dialog->show();
    QCoreApplication::processEvents();
  }
  // Looks the button up by its object name, "ctl" and the control id. Open() must have run, as the
  // dialog is null until then.
  QPushButton* ok() const { return dialog->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kAboutIdOk)); }

  // Declared before the dialog so that it is destroyed after it.
  FakeSound sound;
  std::unique_ptr<QDialog> dialog;
};

TEST_F(AboutDialogTest, PaintsBothLogosWhereTheSizeSaysPixelForPixel) {
  Open();
  const QImage shot = dialog->grab().toImage();
  // A grab is measured in device pixels. Equal sizes mean one device pixel per widget pixel, which
  // lets the loops below use the same coordinates for both.
  ASSERT_EQ(shot.size(), dialog->size());
  const QImage tolvane(":/images/tolvane.bmp");
  const QImage kaldor(":/images/kaldor.bmp");
  ASSERT_FALSE(tolvane.isNull());
  ASSERT_FALSE(kaldor.isNull());
  struct Logo {
    const QImage& image;
    QPoint at;
  };
  for (const Logo& logo : {Logo{tolvane, TolvaneLogoPosition(dialog->size())},
                           Logo{kaldor, KaldorLogoPosition(dialog->size(), kaldor.width())}}) {
    int compared = 0;
    for (int y = 0; y < logo.image.height(); y += 3) {
      for (int x = 0; x < logo.image.width(); x += 3) {
        const QPoint p = logo.at + QPoint(x, y);
        if (!shot.rect().contains(p)) continue;
        // Texts may lie over a logo's edge; compare where none does.
        if (dialog->childAt(p)) continue;
        ASSERT_EQ(shot.pixelColor(p).rgb(), logo.image.pixelColor(x, y).rgb()) << "at " << x << "," << y;
        ++compared;
      }
    }
    // Keeps the test from passing on skipped points alone. Every third pixel each way gives 22 x
    // 22 = 484 samples for the 64x64 logo, less those under a child widget.
    EXPECT_GT(compared, 50);
  }
}

TEST_F(AboutDialogTest, OpensAt100100DialogUnitsWithItsCaptionFontAndNoCloseButton) {
  Open();
  EXPECT_EQ(dialog->windowTitle(), "About Tolvane");
  // 100,100 dialog units of its own font from the screen's top left corner.
  const QPoint origin = QGuiApplication::primaryScreen()->geometry().topLeft();
  const QPoint at = DialogUnitsToPixels(QFontMetrics(dialog->font()), QRect(100, 100, 0, 0)).topLeft();
  EXPECT_EQ(dialog->pos(), origin + at);
  EXPECT_NE(at, QPoint(100, 100));  // the units are not pixels in this font
  const Qt::WindowFlags flags = dialog->windowFlags();
  // This hint turns off the default title bar parts, so only those named explicitly remain.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_EQ(dialog->font().pointSize(), 10);
  // QFontInfo gives the font really in use, which may be a substitute for the one requested.
  const QString family = QFontInfo(dialog->font()).family();
  EXPECT_TRUE(family == "Arial" || family == "Liberation Sans") << family.toStdString();
  bool version = false;
  for (QLabel* l : dialog->findChildren<QLabel*>()) version = version || l->text().contains("Version 1.00");
  EXPECT_TRUE(version);
  EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::lightGray));
}

TEST_F(AboutDialogTest, AsksForTheBeeperOnceWithoutStoppingASoundPlaying) {
  sound.playing = true;  // something is playing already: it is not cut off
  Open();
  ASSERT_EQ(sound.asked.size(), 1u);
  EXPECT_EQ(sound.asked[0], ":/sounds/beeper.wav");
  EXPECT_TRUE(QFile::exists(sound.asked[0]));
  // Painting and key presses ask for nothing more.
  dialog->repaint();
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_EQ(sound.asked.size(), 1u);
}

TEST_F(AboutDialogTest, OnlyOkClosesItWithResultOne) {
  Open();
  // The three attempts differ: Escape pressed on the button is passed up to the dialog, close()
  // arrives as a close event, and reject() is called directly.
  QTest::keyClick(ok(), Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  dialog->close();
  EXPECT_TRUE(dialog->isVisible());
  dialog->reject();
  EXPECT_TRUE(dialog->isVisible());
  QTest::mouseClick(ok(), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), 1);
}

TEST_F(AboutDialogTest, RunAboutDialogReturnsOneAfterOk) {
  bool escIgnored = false;
  // Queued before the modal call below, which blocks; the timer fires once the dialog's own event
  // loop is running.
  QTimer::singleShot(0, [&] {
    QWidget* about = QApplication::activeModalWidget();
    ASSERT_NE(about, nullptr);
    QTest::keyClick(about, Qt::Key_Escape);
    // Noted before the click, because afterwards the dialog is closed whatever Escape did.
    escIgnored = about->isVisible();
    about->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kAboutIdOk))->click();
  });
  EXPECT_EQ(RunAboutDialog(nullptr, sound), 1);
  EXPECT_TRUE(escIgnored);
  EXPECT_EQ(sound.asked.size(), 1u);
}

TEST(AboutDialogResources, CompiledInAtTheirSizeAndDepth) {
  const QImage tolvane(":/images/tolvane.bmp");
  const QImage kaldor(":/images/kaldor.bmp");
  EXPECT_EQ(tolvane.size(), QSize(64, 64));
  EXPECT_EQ(kaldor.size(), QSize(296, 34));
  // An image without a palette has a colour count of 0, so this also checks that the bitmaps stay
  // indexed.
  EXPECT_EQ(tolvane.colorCount(), 16);
  EXPECT_EQ(kaldor.colorCount(), 16);
  EXPECT_FALSE(QImage(":/images/tolvane-icon.png").isNull());
  EXPECT_TRUE(QFile::exists(":/sounds/beeper.wav"));
}

}  // namespace
}  // namespace tolvane
