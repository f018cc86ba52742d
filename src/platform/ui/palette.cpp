/*
 * Gives a widget grey or the desktop's colours, as the lightness of the application's palette
 * decides at the time of the call.
 */
#include "platform/ui/palette.h"

#include <QApplication>
#include <QWidget>

namespace tolvane {

bool IsDarkPalette(const QPalette& palette) {
  // Strictly darker: equal lightness counts as light.
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool DesktopIsDark() { return IsDarkPalette(QApplication::palette()); }

void ApplyGreyPalette(QWidget* w, Grey parts) {
  if (DesktopIsDark()) {
    w->setPalette(StandardPalette(w));
    return;
  }
  // Roles not set below keep the widget's current colours; setColor without a group covers
  // disabled and inactive too.
  QPalette grey = w->palette();
  grey.setColor(QPalette::Window, Qt::lightGray);
  grey.setColor(QPalette::WindowText, Qt::black);
  if (parts != Grey::kTexts) {
    grey.setColor(QPalette::Button, Qt::lightGray);
    grey.setColor(QPalette::ButtonText, Qt::black);
  }
  if (parts == Grey::kEverything) {
    grey.setColor(QPalette::Base, Qt::lightGray);
    grey.setColor(QPalette::Text, Qt::black);
  }
  w->setPalette(grey);
}

QPalette StandardPalette(const QWidget* w) {
  const QPalette app = QApplication::palette(w);
  QPalette p;
  for (int g = 0; g < QPalette::NColorGroups; ++g) {
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto group = static_cast<QPalette::ColorGroup>(g);
      const auto role = static_cast<QPalette::ColorRole>(r);
      // Set one by one: setBrush marks a role as explicit, and Qt fills unmarked roles from the
      // parent.
      p.setBrush(group, role, app.brush(group, role));
    }
  }
  return p;
}

}  // namespace tolvane
