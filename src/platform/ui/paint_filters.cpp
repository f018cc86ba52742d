#include "platform/ui/paint_filters.h"

#include <QEvent>
#include <QFrame>
#include <QObject>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <algorithm>

namespace tolvane {
namespace {

// Takes the widget's paint events: each goes to the widget once a band, with
// the paint engine's own clip (the region Qt repaints, in device pixels) cut
// to the band, and the whole region given back after the last.
class BandedPaint final : public QObject {
 public:
  explicit BandedPaint(QWidget* widget) : QObject(widget) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Paint || inside_ || !watched->isWidgetType()) return false;
    QPaintEngine* engine = nullptr;
    {
      QPainter p(static_cast<QWidget*>(watched));
      engine = p.isActive() ? p.paintEngine() : nullptr;
    }
    if (!engine) return false;
    const QRegion whole = engine->systemClip();
    const QRect bounds = whole.boundingRect();
    if (whole.isEmpty() || bounds.height() <= kPaintBandRows) return false;
    inside_ = true;
    for (int y = bounds.top(); y <= bounds.bottom(); y += kPaintBandRows) {
      engine->setSystemClip(whole & QRect(bounds.left(), y, bounds.width(), kPaintBandRows));
      watched->event(e);
    }
    engine->setSystemClip(whole);
    inside_ = false;
    return true;
  }

 private:
  bool inside_ = false;
};

// Drops the frame's paint events whose region does not touch its border.
class BorderOnlyPaint final : public QObject {
 public:
  explicit BorderOnlyPaint(QFrame* frame) : QObject(frame), frame_(frame) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != frame_ || e->type() != QEvent::Paint) return false;
    // The border: the frame's rectangle less what it holds.
    const QRegion border = QRegion(frame_->frameRect()) - QRegion(frame_->contentsRect());
    return !static_cast<QPaintEvent*>(e)->region().intersects(border);
  }

 private:
  QFrame* const frame_;
};

// Whether a filter of type Filter was put on the widget (it is the widget's child).
template <typename Filter>
bool HasFilter(const QWidget* widget) {
  if (!widget) return false;
  const QObjectList& children = widget->children();
  return std::any_of(children.begin(), children.end(),
                     [](const QObject* c) { return dynamic_cast<const Filter*>(c) != nullptr; });
}

}  // namespace

void PaintInBands(QWidget* widget) {
  if (widget && !PaintsInBands(widget)) widget->installEventFilter(new BandedPaint(widget));
}

bool PaintsInBands(const QWidget* widget) { return HasFilter<BandedPaint>(widget); }

void PaintOnlyAtBorder(QFrame* frame) {
  if (frame && !PaintsOnlyAtBorder(frame)) frame->installEventFilter(new BorderOnlyPaint(frame));
}

bool PaintsOnlyAtBorder(const QFrame* frame) { return HasFilter<BorderOnlyPaint>(frame); }

}  // namespace tolvane
