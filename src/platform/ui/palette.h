// The program's look: black text on the light grey of the old desktop, used by
// the main window and every dialog, and the desktop's own colours for the
// controls that keep them inside a grey dialog. Under a dark desktop theme
// the grey would put dark fields on light windows: every window then keeps
// the desktop's own palette instead.
#pragma once

#include <QPalette>

class QWidget;

namespace tolvane {

// How much of a window turns grey: the window and its static texts only, its
// buttons too, or also its text areas (as in the Call Log box).
enum class Grey { kTexts, kTextsAndButtons, kEverything };

// Whether palette is a dark theme's: its window darker than its text.
bool IsDarkPalette(const QPalette& palette);
// Whether the application's palette (the desktop theme's) is dark.
bool DesktopIsDark();

// Gives w the grey look with black text; under a dark desktop theme, the
// desktop's own colours.
void ApplyGreyPalette(QWidget* w, Grey parts);

// The application's colours for w with every role set explicitly, so that
// nothing of a grey parent reaches it.
QPalette StandardPalette(const QWidget* w);

}  // namespace tolvane
