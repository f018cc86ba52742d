// Dialog layouts are data: res/layouts/<name>.dlg holds a dialog's caption,
// size, font and controls in dialog units, one control a line, in tab order.
// This turns such a file into widgets, converting dialog units to pixels from
// the dialog font's metrics (x * average char width / 4, y * height / 8).
//
// File format (blank lines and lines starting with '#' are skipped):
//   DIALOG <x> <y> <w> <h> "<caption>"
//   FONT <points> "<face>" ["<fallback face>" ...]
//   <KIND> <id> <x> <y> <w> <h> "<text>" [FLAG ...]
// KIND is PUSHBUTTON, DEFPUSHBUTTON, EDITTEXT (one line), MULTIEDIT,
// LISTBOX, RADIOBUTTON, LTEXT, CTEXT or BLACKFRAME. Flags: TABSTOP, READONLY,
// VSCROLL, HSCROLL, WRAP, NOWRAP, and BUDDY <id> on a text: Alt and the
// letter after the '&' in the text move the focus to control <id>, which a
// screen reader names by the text. Texts use C escapes (\" \\ \n); in a button's
// text, and in one that names a buddy, "&&" is an ampersand.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

class QWidget;

namespace tolvane {

struct ControlTemplate {
  QString kind;
  int id = -1;
  QRect units;  // dialog units
  QString text;
  QStringList flags;
  int buddy = -1;  // BUDDY <id>: the control this text names
  bool has(const char* flag) const { return flags.contains(QString::fromLatin1(flag)); }
};

struct DialogTemplate {
  QRect units;
  QString caption;
  int fontPoints = 8;
  QStringList fontFaces;  // first one installed wins; else the system sans-serif
  std::vector<ControlTemplate> controls;
};

// Parses a layout; nullopt (with the reason in *error) when it is malformed.
std::optional<DialogTemplate> ParseDialogTemplate(const QString& text, QString* error = nullptr);
// Loads ":/layouts/<name>.dlg" from the resources; aborts on a broken layout,
// which is a build defect, not a user error.
DialogTemplate LoadDialogTemplate(const QString& name);

QFont DialogFont(const DialogTemplate& t);
// The fixed-pitch face that lines up columns of calls (the status pane, the
// Call Log box): "Courier New", or what the layouts take for it where it is
// missing (Liberation Mono, with the same metrics, else the system monospace).
QString FixedPitchFamily();
// base in that face with a fixed pitch; its size stays.
QFont FixedPitchFont(const QFont& base);
QRect DialogUnitsToPixels(const QFontMetrics& fm, const QRect& units);
// A caption as it reads: the '&' before a mnemonic letter dropped, "&&" as "&".
QString MnemonicFreeText(const QString& text);

struct BuiltDialog {
  std::map<int, QWidget*> byId;   // controls with an id other than -1
  std::vector<QWidget*> inOrder;  // every control, template order
  QWidget* control(int id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
};

// Sets the font, caption and fixed size of dialog and creates its controls
// as children at their converted positions, with the template's tab order.
BuiltDialog BuildDialog(QWidget* dialog, const DialogTemplate& t);

}  // namespace tolvane
