// The program's look: black text on the light grey of the old desktop, used by
// the main window and every dialog, and the desktop's own colours for the
// controls that keep them inside a grey dialog.
#pragma once

#include <QPalette>

class QWidget;

namespace tolvane {

// How much of a window turns grey: the window and its static texts only, its
// buttons too, or also its text areas (as in the Call Log box).
enum class Grey { kTexts, kTextsAndButtons, kEverything };

// Gives w the grey look with black text.
void ApplyGreyPalette(QWidget* w, Grey parts);

// The application's colours for w with every role set explicitly, so that
// nothing of a grey parent reaches it.
QPalette StandardPalette(const QWidget* w);

}  // namespace tolvane
