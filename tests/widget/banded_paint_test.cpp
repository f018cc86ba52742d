// A widget painted in bands: the same pixels as painted whole, each band's
// painter clipped to fewer than kPaintBandRows rows, and the status pane's
// scroll bar painted so.
#include "platform/ui/banded_paint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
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

}  // namespace
}  // namespace tolvane
