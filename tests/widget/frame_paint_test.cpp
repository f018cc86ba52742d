// A frame painted only at its border: a repaint inside it does not reach its
// paint, one that touches its border does, the pixels are the same either
// way, and the layouts' frames (BLACKFRAME) are made so.
#include "platform/ui/frame_paint.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QPlainTextEdit>
#include <QRect>
#include <string>

#include "platform/ui/dialog_template.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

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
