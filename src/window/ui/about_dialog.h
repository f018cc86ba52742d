// The About dialog: name, version, the two logos and a short sound.
#pragma once

#include <QPoint>
#include <QSize>

class QDialog;
class QWidget;

namespace tolvane {

class Sound;

constexpr int kAboutIdOk = 100;  // the dialog's one button

// Modal, at 100,100 dialog units from the top-left of the screen. Returns 1 (OK is the only way out).
int RunAboutDialog(QWidget* parent, Sound& sound);

// The same dialog built, its sound asked for, not shown; RunAboutDialog execs
// it. Owned by parent, or by the caller without one.
QDialog* CreateAboutDialog(QWidget* parent, Sound& sound);

// Top-left corners of the logos in a client area of the given size: the
// program's (64 x 64) centred across and on a seventh of the height, the
// maker's (kaldorWidth wide) centred across with its top at four tenths of
// the height. Halvings are integer divisions.
QPoint TolvaneLogoPosition(QSize client);
QPoint KaldorLogoPosition(QSize client, int kaldorWidth);

}  // namespace tolvane
