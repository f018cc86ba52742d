// A plain frame (QFrame, its border its only paint) that takes no paint
// event for a region inside its border: a frame around controls was
// repainted with them at every change of one (the main window's indicator
// box at every change of its mark), to draw nothing.
#pragma once

class QFrame;

namespace tolvane {

// From now on, for the frame's life. Only for a QFrame itself, whose paint
// is its frame (drawFrame) and nothing inside it.
void PaintOnlyAtBorder(QFrame* frame);
// Whether PaintOnlyAtBorder was asked for the frame.
bool PaintsOnlyAtBorder(const QFrame* frame);

}  // namespace tolvane
