// Paints a widget in horizontal bands of fewer than kPaintBandRows device
// rows. Qt's raster engine hands every gradient or blended fill of 96 rows
// or more to the global thread pool in pieces and waits for them: the status
// pane's scroll bar took 19 such hand-overs at each repaint (two wakeups of
// the pool's thread and a task switch each). A band's fills stay on the GUI
// thread; the band is painted by the widget's own code, clipped to the band,
// so the pixels are the ones it always paints.
#pragma once

class QWidget;

namespace tolvane {

constexpr int kPaintBandRows = 95;

// From now on, for the widget's life. Its children paint as before.
void PaintInBands(QWidget* widget);
// Whether PaintInBands was asked for the widget.
bool PaintsInBands(const QWidget* widget);

}  // namespace tolvane
