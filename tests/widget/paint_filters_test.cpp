// Paint events taken in hand. A widget painted in bands: the same pixels as
// painted whole, each band's painter clipped to fewer than kPaintBandRows
// rows, and the status pane's scroll bar painted so. A frame painted only at
// its border: a repaint inside it does not reach its paint, one that touches
// its border does, the pixels are the same either way, and the layouts'
// frames (BLACKFRAME) are made so.
#include "platform/ui/paint_filters.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRect>
#include <QScrollBar>
#include <algorithm>
#include <string>

#include "window/ui/main_window.h"

namespace tolvane {
namespace {

// A scroll bar that notes its paints and the tallest clip a painter of one had.
class NotingScrollBar final : public QScrollBar {
 public:
  NotingScrollBar() : QScrollBar(Qt::Vertical) {}
  int paints = 0;
  int tallestClip = 0;

 protected:
  void paintEvent(QPaintEvent* e) override {
    ++paints;
    {
      QPainter p(this);
      tallestClip = std::max(tallestClip, p.paintEngine()->systemClip().boundingRect().height());
    }
    QScrollBar::paintEvent(e);
  }
};

void Arrange(QScrollBar& bar, int height) {
  bar.setRange(0, 500);
  bar.setPageStep(40);
  bar.setValue(321);
  bar.resize(17, height);
}

TEST(BandedPaintTest, TheSamePixelsInBandsOfFewerRows) {
  struct Case {
    int height;
    int paints;  // of the banded bar, for one repaint
  };
  for (const Case& c :
       {Case{40, 1}, Case{kPaintBandRows, 1}, Case{kPaintBandRows + 1, 2}, Case{250, 3}, Case{600, 7}}) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    NotingScrollBar whole;
    NotingScrollBar banded;
    PaintInBands(&banded);
    Arrange(whole, c.height);
    Arrange(banded, c.height);
    const QImage expected = whole.grab().toImage();
    whole.tallestClip = 0;
    const QImage got = banded.grab().toImage();
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(whole.paints, 1);
    EXPECT_EQ(banded.paints, c.paints);
    EXPECT_LE(banded.tallestClip, kPaintBandRows);
    EXPECT_EQ(banded.tallestClip, std::min(c.height, kPaintBandRows));
  }
}

TEST(BandedPaintTest, ThePaneScrollBarIsPaintedInBands) {
  MainWindow window;
  EXPECT_FALSE(PaintsInBands(nullptr));
  window.BuildControls();
  EXPECT_TRUE(PaintsInBands(window.statusPane()->verticalScrollBar()));
  EXPECT_FALSE(PaintsInBands(window.statusPane()));
}

class NotingFrame final : public QFrame {
 public:
  NotingFrame() {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    resize(120, 40);
  }
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* e) override {
    ++paints;
    QFrame::paintEvent(e);
  }
};

TEST(FramePaintTest, OnlyARepaintThatTouchesTheBorderReachesThePaint) {
  struct Case {
    QRect region;
    bool painted;
  };
  for (const Case& c : {Case{QRect(10, 10, 30, 15), false}, Case{QRect(1, 1, 118, 38), false},
                        Case{QRect(0, 10, 30, 15), true}, Case{QRect(100, 30, 20, 10), true},
                        Case{QRect(0, 0, 120, 40), true}}) {
    SCOPED_TRACE(std::to_string(c.region.x()) + "," + std::to_string(c.region.y()) + " " +
                 std::to_string(c.region.width()) + "x" + std::to_string(c.region.height()));
    NotingFrame plain;
    NotingFrame quiet;
    PaintOnlyAtBorder(&quiet);
    const QImage expected = plain.grab(c.region).toImage();
    const QImage got = quiet.grab(c.region).toImage();
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(plain.paints, 1);
    EXPECT_EQ(quiet.paints, c.painted ? 1 : 0);
  }
}

TEST(FramePaintTest, TheLayoutsFramesPaintOnlyAtTheirBorder) {
  MainWindow window;
  window.BuildControls();
  int frames = 0;
  for (QFrame* f : window.findChildren<QFrame*>()) {
    if (f->metaObject() != &QFrame::staticMetaObject) continue;  // a frame of its own, not a control
    ++frames;
    EXPECT_TRUE(PaintsOnlyAtBorder(f));
  }
  EXPECT_GE(frames, 1);
  EXPECT_FALSE(PaintsOnlyAtBorder(window.statusPane()));
}

}  // namespace
}  // namespace tolvane
