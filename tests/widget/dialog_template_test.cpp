// Dialog layouts: parsing, the controls built from them and dialog units.
#include "platform/ui/dialog_template.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QWidget>
#include <map>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

TEST(DialogTemplateTest, ParsesALayoutWithEscapesAndFlags) {
  // Two layers of escapes are at work: the C++ compiler turns "\\n" into a backslash and an n, and
  // only the parser makes a line break of them. Likewise "\\\\" reaches the parser as two
  // backslashes and ends as one in the control's text.
  auto t = ParseDialogTemplate(
      QStringLiteral("# comment\r\n\r\nDIALOG 10 20 100 50 \"A \\\"quoted\\\" caption\"\r\n"
                     "FONT 10 \"Arial\" \"Liberation Sans\"\r\n"
                     "LTEXT -1 2 3 40 16 \"two\\nlines \\\\ TABSTOP\"\r\n"
                     "EDITTEXT 7 1 1 20 12 \"\" TABSTOP READONLY\r\n"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->units, QRect(10, 20, 100, 50));
  EXPECT_EQ(t->caption, QStringLiteral("A \"quoted\" caption"));
  EXPECT_EQ(t->fontPoints, 10);
  EXPECT_EQ(t->fontFaces, (QStringList{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")}));
  ASSERT_EQ(t->controls.size(), 2u);
  EXPECT_EQ(t->controls[0].text, QStringLiteral("two\nlines \\ TABSTOP"));
  EXPECT_TRUE(t->controls[0].flags.isEmpty());  // a quoted word is never a flag
  EXPECT_EQ(t->controls[1].id, 7);
  EXPECT_TRUE(t->controls[1].has("TABSTOP") && t->controls[1].has("READONLY"));
}

TEST(DialogTemplateTest, RejectsMalformedLayoutsWithTheLine) {
  const QString head = QStringLiteral("DIALOG 0 0 10 10 \"x\"\n");
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("PUSHBUTTON 1 0 0 5 5 \"a\"\n"), QStringLiteral("line 1")},  // before DIALOG
      {QString(), QStringLiteral("no DIALOG")},
      {head + QStringLiteral("BUTTON 1 0 0 5 5 \"a\"\n"), QStringLiteral("line 2")},
      {head + QStringLiteral("PUSHBUTTON 1 0 0 5 5 \"a\" BOLD\n"), QStringLiteral("unknown flag")},
      {head + QStringLiteral("PUSHBUTTON 1 0 0 5 5 \"a\n"), QStringLiteral("unterminated")},
      {head + QStringLiteral("PUSHBUTTON 1 0 0 5 5 \"\\q\"\n"), QStringLiteral("escape")},
      {head + QStringLiteral("PUSHBUTTON 1 0 0 -5 5 \"a\"\n"), QStringLiteral("rectangle")},
      {head + QStringLiteral("PUSHBUTTON 1 0 0 5 5 \"a\"\nLTEXT 1 0 0 5 5 \"b\"\n"), QStringLiteral("twice")},
      {head + QStringLiteral("PUSHBUTTON 1 0 0 5 \"a\"\n"), QStringLiteral("line 2")},
      {head + QStringLiteral("FONT 0 \"Arial\"\n"), QStringLiteral("point size")},
  };
  for (const auto& [text, why] : cases) {
    QString error;
    EXPECT_FALSE(ParseDialogTemplate(text, &error)) << text.toStdString();
    EXPECT_TRUE(error.contains(why)) << text.toStdString() << " gave " << error.toStdString();
  }
}

// Tab stops take focus both ways; edit boxes without one only by a click, so
// that their text can still be selected; other controls not at all.
TEST(DialogTemplateTest, FocusPolicyFollowsTabStopAndKind) {
  auto t =
      ParseDialogTemplate(QStringLiteral("DIALOG 0 0 100 100 \"x\"\n"
                                         "EDITTEXT 1 0 0 10 10 \"\" TABSTOP\n"
                                         "EDITTEXT 2 0 0 10 10 \"\"\n"
                                         "MULTIEDIT 3 0 0 10 10 \"\" READONLY\n"
                                         "MULTIEDIT 4 0 0 10 10 \"\" TABSTOP\n"
                                         "LISTBOX 5 0 0 10 10 \"\"\n"
                                         "RADIOBUTTON 6 0 0 10 10 \"r\"\n"
                                         "LTEXT 7 0 0 10 10 \"t\"\n"
                                         "PUSHBUTTON 8 0 0 10 10 \"b\"\n"));
  ASSERT_TRUE(t);
  QWidget dialog;
  const BuiltDialog built = BuildDialog(&dialog, *t);
  // Ids 2, 3 and 6 have no TABSTOP and still take the focus by a click, the radio button included;
  // READONLY on 3 makes no difference. The list box, the static text and the push button without
  // TABSTOP get no focus at all.
  const std::map<int, Qt::FocusPolicy> expected = {
      {1, Qt::StrongFocus}, {2, Qt::ClickFocus}, {3, Qt::ClickFocus}, {4, Qt::StrongFocus},
      {5, Qt::NoFocus},     {6, Qt::ClickFocus}, {7, Qt::NoFocus},    {8, Qt::NoFocus}};
  for (const auto& [id, policy] : expected) EXPECT_EQ(built.control(id)->focusPolicy(), policy) << id;
}

TEST(DialogTemplateTest, DialogUnitsScaleByTheFontsAverageWidthAndHeight) {
  const QFont font = DialogFont(LoadDialogTemplate(QStringLiteral("tolvane")));
  const QFontMetrics fm(font);
  // Four horizontal units make one average character width and eight vertical units one font
  // height, so this rectangle should come out as whole multiples of both: 40 / 4 = 10 widths and
  // 80 / 8 = 10 heights.
  const QRect px = DialogUnitsToPixels(fm, QRect(4, 8, 40, 80));
  // The advance of 52 letters divided by 26 is twice the average width; adding 1 before halving
  // rounds to the nearest pixel. An advance of 390 gives 15, then 16 / 2 = 8, for an average of
  // 7.5.
  const int cx =
      (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 +
       1) /
      2;
  EXPECT_EQ(px, QRect(cx, fm.height(), 10 * cx, 10 * fm.height()));
  // Rounded to the nearest pixel, halves away from zero.
  EXPECT_EQ(DialogUnitsToPixels(fm, QRect(2, 4, 0, 0)).topLeft(),
            QPoint((2 * cx + 2) / 4, (4 * fm.height() + 4) / 8));
}

}  // namespace
}  // namespace tolvane
