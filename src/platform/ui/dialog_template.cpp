// Dialog layouts from res/layouts/*.dlg into widgets. See dialog_template.h
// for the file format.
#include "platform/ui/dialog_template.h"

#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <QtGlobal>

#include "platform/ui/paint_filters.h"

namespace tolvane {
namespace {

const QStringList& KnownKinds() {
  static const QStringList kinds = {"PUSHBUTTON",  "DEFPUSHBUTTON", "EDITTEXT", "MULTIEDIT", "LISTBOX",
                                    "RADIOBUTTON", "LTEXT",         "CTEXT",    "BLACKFRAME"};
  return kinds;
}

const QStringList& KnownFlags() {
  static const QStringList flags = {"TABSTOP", "READONLY", "VSCROLL", "HSCROLL", "WRAP", "NOWRAP"};
  return flags;
}

// Splits one layout line into words; a double-quoted text is one word with its
// escapes resolved. quoted[i] tells whether word i was written in quotes, so
// that a quoted "TABSTOP" is never taken for a flag.
bool SplitLine(const QString& line, QStringList& words, std::vector<bool>& quoted, QString& why) {
  int i = 0;
  const int n = line.size();
  while (i < n) {
    if (line[i].isSpace()) {
      ++i;
      continue;
    }
    if (line[i] == u'"') {
      QString word;
      ++i;
      bool closed = false;
      while (i < n) {
        QChar c = line[i++];
        if (c == u'"') {
          closed = true;
          break;
        }
        if (c == u'\\') {
          if (i >= n) break;
          QChar e = line[i++];
          if (e == u'n') {
            word += u'\n';
          } else if (e == u't') {
            word += u'\t';
          } else if (e == u'"' || e == u'\\') {
            word += e;
          } else {
            why = QStringLiteral("unknown escape \\%1").arg(e);
            return false;
          }
          continue;
        }
        word += c;
      }
      if (!closed) {
        why = QStringLiteral("unterminated text");
        return false;
      }
      words << word;
      quoted.push_back(true);
      continue;
    }
    int start = i;
    while (i < n && !line[i].isSpace() && line[i] != u'"') ++i;
    words << line.mid(start, i - start);
    quoted.push_back(false);
  }
  return true;
}

bool ToInt(const QString& s, int& out) {
  bool ok = false;
  out = s.toInt(&ok);
  return ok;
}

bool ParseRect(const QStringList& w, int from, QRect& r) {
  int x, y, cx, cy;
  if (!ToInt(w[from], x) || !ToInt(w[from + 1], y) || !ToInt(w[from + 2], cx) || !ToInt(w[from + 3], cy))
    return false;
  if (cx < 0 || cy < 0) return false;
  r = QRect(x, y, cx, cy);
  return true;
}

// MulDiv as the dialog manager rounds it: to nearest, halves away from zero.
int ScaleRounded(int value, int mul, int div) {
  long long p = static_cast<long long>(value) * mul;
  long long q = p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div);
  return static_cast<int>(q);
}

QString MonospaceFamily() {
  const QString courier = QStringLiteral("Courier New");
  if (QFontDatabase::hasFamily(courier)) return courier;
  // Liberation Mono has Courier New's metrics, so text keeps its width.
  const QString liberation = QStringLiteral("Liberation Mono");
  if (QFontDatabase::hasFamily(liberation)) return liberation;
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// The faces the old layouts name and what stands in for them here.
QString ResolveFace(const QString& face) {
  if (QFontDatabase::hasFamily(face)) return face;
  if (face.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0)
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  if (face.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0 ||
      face.compare(QLatin1String("Helvetica"), Qt::CaseInsensitive) == 0) {
    if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) return QStringLiteral("Liberation Sans");
    return {};
  }
  if (face.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0 ||
      face.compare(QLatin1String("Courier"), Qt::CaseInsensitive) == 0)
    return MonospaceFamily();
  return {};
}

QWidget* MakeControl(QWidget* parent, const ControlTemplate& c) {
  const QString& k = c.kind;
  if (k == u"PUSHBUTTON" || k == u"DEFPUSHBUTTON") {
    auto* b = new QPushButton(c.text, parent);
    // A focused push button answers Enter, as the old dialog manager made the
    // focused button the default one for the moment.
    b->setAutoDefault(true);
    b->setDefault(k == u"DEFPUSHBUTTON");
    return b;
  }
  if (k == u"EDITTEXT") {
    auto* e = new QLineEdit(c.text, parent);
    e->setReadOnly(c.has("READONLY"));
    return e;
  }
  if (k == u"MULTIEDIT") {
    auto* e = new QPlainTextEdit(parent);
    e->setPlainText(c.text);
    e->setReadOnly(c.has("READONLY"));
    e->setVerticalScrollBarPolicy(c.has("VSCROLL") ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    e->setHorizontalScrollBarPolicy(c.has("HSCROLL") ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    bool wrap = c.has("WRAP") || (!c.has("NOWRAP") && !c.has("HSCROLL"));
    e->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Tab moves between controls, as in any dialog.
    e->setTabChangesFocus(true);
    return e;
  }
  if (k == u"LISTBOX") {
    auto* l = new QListWidget(parent);
    l->setVerticalScrollBarPolicy(c.has("VSCROLL") ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    l->setHorizontalScrollBarPolicy(c.has("HSCROLL") ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    return l;
  }
  if (k == u"RADIOBUTTON") {
    auto* r = new QRadioButton(c.text, parent);
    r->setAutoExclusive(true);  // one group per dialog: siblings exclude each other
    return r;
  }
  if (k == u"LTEXT" || k == u"CTEXT") {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(c.text);
    l->setAlignment((k == u"CTEXT" ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    // Texts taller than one line wrap at words, as the old static control did.
    l->setWordWrap(c.text.contains(u'\n') || c.units.height() >= 16);
    return l;
  }
  // BLACKFRAME
  auto* f = new QFrame(parent);
  f->setFrameStyle(QFrame::Box | QFrame::Plain);
  f->setLineWidth(1);
  QPalette p = f->palette();
  p.setColor(QPalette::WindowText, Qt::black);
  f->setPalette(p);
  // A frame only draws; clicks go to what it surrounds.
  f->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Nor is it repainted with what it surrounds.
  PaintOnlyAtBorder(f);
  return f;
}

}  // namespace

std::optional<DialogTemplate> ParseDialogTemplate(const QString& text, QString* error) {
  DialogTemplate t;
  bool haveDialog = false;
  const QStringList lines = text.split(u'\n');
  auto fail = [&](int lineNo, const QString& why) -> std::optional<DialogTemplate> {
    if (error) *error = QStringLiteral("line %1: %2").arg(lineNo).arg(why);
    return std::nullopt;
  };
  for (int ln = 0; ln < lines.size(); ++ln) {
    QString line = lines[ln];
    if (line.endsWith(u'\r')) line.chop(1);
    QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
    QStringList w;
    std::vector<bool> quoted;
    QString why;
    if (!SplitLine(trimmed, w, quoted, why)) return fail(ln + 1, why);
    const QString& head = w[0];
    if (head == u"DIALOG") {
      if (haveDialog) return fail(ln + 1, QStringLiteral("second DIALOG line"));
      if (w.size() != 6 || !quoted[5]) return fail(ln + 1, QStringLiteral("DIALOG x y w h \"caption\""));
      if (!ParseRect(w, 1, t.units)) return fail(ln + 1, QStringLiteral("bad DIALOG rectangle"));
      t.caption = w[5];
      haveDialog = true;
    } else if (head == u"FONT") {
      if (w.size() < 3) return fail(ln + 1, QStringLiteral("FONT points \"face\" ..."));
      if (!ToInt(w[1], t.fontPoints) || t.fontPoints <= 0)
        return fail(ln + 1, QStringLiteral("bad point size"));
      t.fontFaces.clear();
      for (int i = 2; i < w.size(); ++i) {
        if (!quoted[i]) return fail(ln + 1, QStringLiteral("face names are quoted"));
        t.fontFaces << w[i];
      }
    } else if (KnownKinds().contains(head)) {
      if (!haveDialog) return fail(ln + 1, QStringLiteral("control before DIALOG"));
      if (w.size() < 7 || !quoted[6])
        return fail(ln + 1, QStringLiteral("KIND id x y w h \"text\" [FLAG ...]"));
      ControlTemplate c;
      c.kind = head;
      if (!ToInt(w[1], c.id) || c.id < -1) return fail(ln + 1, QStringLiteral("bad control id"));
      if (!ParseRect(w, 2, c.units)) return fail(ln + 1, QStringLiteral("bad control rectangle"));
      c.text = w[6];
      for (int i = 7; i < w.size(); ++i) {
        if (!quoted[i] && w[i] == u"BUDDY") {
          if (i + 1 >= w.size() || quoted[i + 1] || !ToInt(w[i + 1], c.buddy) || c.buddy < 0)
            return fail(ln + 1, QStringLiteral("BUDDY <id>"));
          if (c.kind != u"LTEXT" && c.kind != u"CTEXT")
            return fail(ln + 1, QStringLiteral("only a text names a buddy"));
          ++i;
          continue;
        }
        if (quoted[i] || !KnownFlags().contains(w[i]))
          return fail(ln + 1, QStringLiteral("unknown flag %1").arg(w[i]));
        c.flags << w[i];
      }
      if (c.id != -1) {
        for (const auto& other : t.controls)
          if (other.id == c.id) return fail(ln + 1, QStringLiteral("id %1 used twice").arg(c.id));
      }
      t.controls.push_back(std::move(c));
    } else {
      return fail(ln + 1, QStringLiteral("unknown line kind %1").arg(head));
    }
  }
  if (!haveDialog) return fail(lines.size(), QStringLiteral("no DIALOG line"));
  for (const auto& c : t.controls) {
    if (c.buddy < 0) continue;
    bool found = false;
    for (const auto& other : t.controls) found = found || other.id == c.buddy;
    if (!found) return fail(lines.size(), QStringLiteral("BUDDY %1 names no control").arg(c.buddy));
  }
  return t;
}

DialogTemplate LoadDialogTemplate(const QString& name) {
  // Template names match without regard to case, as resource names did; the
  // files are named in lower case.
  const QString path = QStringLiteral(":/layouts/%1.dlg").arg(name.toLower());
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    qFatal("dialog layout %s is missing from the resources", qPrintable(path));
  QString error;
  auto t = ParseDialogTemplate(QString::fromUtf8(f.readAll()), &error);
  if (!t) qFatal("dialog layout %s is broken: %s", qPrintable(path), qPrintable(error));
  return *t;
}

QFont DialogFont(const DialogTemplate& t) {
  QString family;
  for (const QString& face : t.fontFaces) {
    family = ResolveFace(face);
    if (!family.isEmpty()) break;
  }
  if (family.isEmpty()) family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  QFont font(family);
  font.setPointSize(t.fontPoints);
  return font;
}

QString FixedPitchFamily() {
  DialogTemplate courier;
  courier.fontFaces = {QStringLiteral("Courier New")};
  return DialogFont(courier).family();
}

QFont FixedPitchFont(const QFont& base) {
  QFont f = base;
  f.setFamily(FixedPitchFamily());
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  return f;
}

QString MnemonicFreeText(const QString& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

QRect DialogUnitsToPixels(const QFontMetrics& fm, const QRect& units) {
  // The dialog manager's average width: the alphabet in both cases, halved
  // and rounded, rather than the font's own (often wider) average.
  static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int cx = (fm.horizontalAdvance(alphabet) / 26 + 1) / 2;
  int cy = fm.height();
  if (cx <= 0) cx = 1;
  if (cy <= 0) cy = 1;
  return QRect(ScaleRounded(units.x(), cx, 4), ScaleRounded(units.y(), cy, 8),
               ScaleRounded(units.width(), cx, 4), ScaleRounded(units.height(), cy, 8));
}

BuiltDialog BuildDialog(QWidget* dialog, const DialogTemplate& t) {
  BuiltDialog built;
  dialog->setFont(DialogFont(t));
  dialog->setWindowTitle(t.caption);
  const QFontMetrics fm(dialog->font());
  const QRect size = DialogUnitsToPixels(fm, t.units);
  dialog->setFixedSize(size.width(), size.height());

  QWidget* lastTabStop = nullptr;
  for (const ControlTemplate& c : t.controls) {
    QWidget* w = MakeControl(dialog, c);
    w->setGeometry(DialogUnitsToPixels(fm, c.units));
    // The first control of a template lies on top of later ones; Qt stacks
    // the other way round, so each new control goes underneath.
    w->lower();
    if (c.id != -1) {
      w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
      built.byId[c.id] = w;
    }
    if (c.has("TABSTOP")) {
      w->setFocusPolicy(Qt::StrongFocus);
      if (lastTabStop) QWidget::setTabOrder(lastTabStop, w);
      lastTabStop = w;
    } else if (c.kind == u"RADIOBUTTON" || c.kind == u"EDITTEXT" || c.kind == u"MULTIEDIT") {
      // Out of the tab order, but a click still focuses them: an edit box
      // without a tab stop (a read-only help text) must let its text be
      // selected and copied.
      w->setFocusPolicy(Qt::ClickFocus);
    } else {
      w->setFocusPolicy(Qt::NoFocus);
    }
    built.inOrder.push_back(w);
  }
  // The texts that name a control, once every control exists.
  for (std::size_t i = 0; i < t.controls.size(); ++i) {
    const ControlTemplate& c = t.controls[i];
    if (c.buddy < 0) continue;
    auto* label = qobject_cast<QLabel*>(built.inOrder[i]);
    QWidget* named = built.control(c.buddy);
    if (!label || !named) continue;
    label->setBuddy(named);
    named->setAccessibleName(MnemonicFreeText(c.text));
  }
  return built;
}

}  // namespace tolvane
