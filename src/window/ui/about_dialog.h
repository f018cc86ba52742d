// The About dialog: name, version, the two logos and a short sound.
#pragma once

class QWidget;

namespace tolvane {

class Sound;

// Modal, at 100,100 of the screen. Returns 1 (OK is the only way out).
int RunAboutDialog(QWidget* parent, Sound& sound);

}  // namespace tolvane
