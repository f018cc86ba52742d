/*
 * Drops a frame's paint events that miss its border, through an event filter the frame owns as a
 * child, whose presence there also marks the frame as done.
 */
#include "platform/ui/frame_paint.h"

#include <QEvent>
#include <QFrame>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <algorithm>

namespace tolvane {
namespace {

class BorderOnlyPaint final : public QObject {
 public:
  explicit BorderOnlyPaint(QFrame* frame) : QObject(frame), frame_(frame) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != frame_ || e->type() != QEvent::Paint) return false;
    // The border: the frame's rectangle less what it holds.
    const QRegion border = QRegion(frame_->frameRect()) - QRegion(frame_->contentsRect());
    // True ends the event here, unpainted. With a 100x50 frame and a border 2 wide, a 10x10 region
    // at (20,20) is dropped; where contentsRect fills frameRect, every paint is.
    return !static_cast<QPaintEvent*>(e)->region().intersects(border);
  }

 private:
  QFrame* const frame_;
};

}  // namespace

void PaintOnlyAtBorder(QFrame* frame) {
  if (frame && !PaintsOnlyAtBorder(frame)) frame->installEventFilter(new BorderOnlyPaint(frame));
}

bool PaintsOnlyAtBorder(const QFrame* frame) {
  if (!frame) return false;
  const QObjectList& children = frame->children();
  return std::any_of(children.begin(), children.end(),
                     [](const QObject* c) { return dynamic_cast<const BorderOnlyPaint*>(c) != nullptr; });
}

}  // namespace tolvane
