// Paint events of a widget taken in hand, for what Qt repaints at a cost and
// for nothing. The widget paints what it always paints, pixel for pixel.
//
// PaintInBands: a widget painted in horizontal bands of fewer than
// kPaintBandRows device rows. Qt's raster engine hands every gradient or
// blended fill of 96 rows or more to the global thread pool in pieces and
// waits for them: the status pane's scroll bar took 19 such hand-overs at
// each repaint (two wakeups of the pool's thread and a task switch each). A
// band's fills stay on the GUI thread; the band is painted by the widget's
// own code, clipped to the band.
//
// PaintOnlyAtBorder: a plain frame (QFrame, its border its only paint) that
// takes no paint event for a region inside its border: a frame around
// controls was repainted with them at every change of one (the main
// window's indicator box at every change of its mark), to draw nothing.
#pragma once

class QFrame;
class QWidget;

namespace tolvane {

constexpr int kPaintBandRows = 95;

// From now on, for the widget's life. Its children paint as before.
void PaintInBands(QWidget* widget);
// Whether PaintInBands was asked for the widget.
bool PaintsInBands(const QWidget* widget);

// From now on, for the frame's life. Only for a QFrame itself, whose paint
// is its frame (drawFrame) and nothing inside it.
void PaintOnlyAtBorder(QFrame* frame);
// Whether PaintOnlyAtBorder was asked for the frame.
bool PaintsOnlyAtBorder(const QFrame* frame);

}  // namespace tolvane
