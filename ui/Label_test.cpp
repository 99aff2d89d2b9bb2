/*
 * Tests CLabel only through its public setters, its state getters and real input. The tests cover
 * font rebuilding from a chained description, the frame and notify styles, the hyperlink path from
 * a click on a shown dialog to the shell open, and blinking driven by direct OnTimer calls and by
 * the real timer. The hyperlink test swaps in a recording open function and puts the previous one
 * back when it ends.
 */
#include "ui/Label.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <string>
#include <vector>

#include "ui/testing/QtTesting.h"

namespace {

// Chained setters: each returns the label and takes effect at once.
TEST(LabelTest, SettersChainAndRebuildTheFont) {
  CLabel label;
  // Each setter returns the same label, so the whole chain yields a reference to `label` itself.
  CLabel& same = label.SetFaceName("Arial")
                     .SetPixelHeight(11)
                     .SetBold(true)
                     .SetItalic(true)
                     .SetUnderline(true)
                     .SetLabelTextColor(0xFF0000)
                     .SetLabelBackground(0xFFFFFF);
  EXPECT_EQ(&same, &label);
  EXPECT_EQ(label.GetLogFont().lfHeight, -11);
  EXPECT_EQ(label.GetLogFont().lfWeight, FW_BOLD);
  EXPECT_STREQ(label.GetLogFont().lfFaceName, "Arial");
  EXPECT_EQ(label.font().pixelSize(), 11);
  EXPECT_EQ(label.font().weight(), QFont::Bold);
  EXPECT_TRUE(label.font().italic());
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.font().family(), "Arial");
  // COLORREF is 0x00BBGGRR, so 0xFF0000 is blue 0xFF, green 0 and red 0, which gives QColor(0, 0,
  // 255).
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255)) << "0x00BBGGRR";
  EXPECT_EQ(label.CurrentBackground(), QColor(255, 255, 255));

  // A 40-character face name keeps only 31 characters, which leaves room for the terminator in the
  // 32-byte lfFaceName.
  label.SetBold(false).SetItalic(false).SetFaceName(std::string(40, 'x').c_str());
  EXPECT_EQ(label.font().weight(), QFont::Normal);
  EXPECT_FALSE(label.font().italic());
  EXPECT_EQ(std::string(label.GetLogFont().lfFaceName), std::string(31, 'x'));

  // The copy keeps the current face and weight, so only the height and strikeout change; a height
  // of -20 means 20 pixels.
  LOGFONTA lf = label.GetLogFont();
  lf.lfHeight = -20;
  lf.lfStrikeOut = 1;
  EXPECT_EQ(&label.SetLogFont(lf), &label);
  EXPECT_EQ(label.font().pixelSize(), 20);
  EXPECT_TRUE(label.font().strikeOut());
}

TEST(LabelTest, StylesBorderSunkenAndNotify) {
  CLabel label;
  EXPECT_TRUE(label.IsHyperlink()) << "the flag starts set";
  // Without SS_NOTIFY the label is transparent for mouse events, even though the hyperlink flag is
  // set.
  EXPECT_EQ(label.GetStyle() & SS_NOTIFY, 0u) << "but presses go through";
  EXPECT_TRUE(label.testAttribute(Qt::WA_TransparentForMouseEvents));
  label.SetHyperlink(true).SetBorder(true);
  EXPECT_NE(label.GetStyle() & SS_NOTIFY, 0u);
  EXPECT_NE(label.GetStyle() & WS_BORDER, 0u);
  EXPECT_FALSE(label.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(label.frameShape(), QFrame::Box);
  // The sunken frame is set before the border is removed, so the shape passes from Box to a sunken
  // Panel.
  label.SetSunken(true).SetBorder(false);
  EXPECT_NE(label.GetExStyle() & WS_EX_STATICEDGE, 0u);
  EXPECT_EQ(label.frameShape(), QFrame::Panel);
  EXPECT_EQ(label.frameShadow(), QFrame::Sunken);
  label.SetSunken(false).SetHyperlink(false);
  EXPECT_EQ(label.frameShape(), QFrame::NoFrame);
  // Clearing sunken and hyperlink leaves no style bits at all.
  EXPECT_EQ(label.GetStyle(), 0u);
  EXPECT_FALSE(label.IsHyperlink());
  EXPECT_TRUE(label.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A click at a point of a window, delivered as the window system does: to
// the control under the pointer (a control that lets the pointer through is
// passed over), else to the window.
void ClickAt(QWidget* window, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  // childAt passes over widgets transparent for mouse events, so a click on a plain label lands on
  // the window.
  QWidget* target = window->childAt(at);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, button, Qt::NoModifier, target->mapFrom(window, at));
}

std::vector<std::string> g_opened;
HINSTANCE_RESULT RecordOpen(void*, const char* verb, const char* file, const char*, const char*,
                            int) {
  g_opened.push_back(std::string(verb) + " " + file);
  return 42;
}

// Clicks as a user makes them, on a dialog shown on the screen: only the
// label with the notify style opens its text.
TEST(LabelTest, HyperlinkClickReachesTheShellOpen) {
  g_opened.clear();
  // The previous open function is kept here and restored at the end of the test.
  CLabel::ShellOpen saved = CLabel::SetShellOpen(&RecordOpen);
  QDialog dialog;
  auto* link = new CLabel(&dialog);
  link->setGeometry(10, 10, 200, 20);
  link->SetLabelText("https://example.org/support").SetHyperlink(true);
  link->SetHyperlinkCursor(QCursor(Qt::PointingHandCursor));
  auto* plain = new CLabel(&dialog);
  plain->setGeometry(10, 40, 200, 20);
  plain->SetLabelText("Bugs, Comments, Tech Support:");
  dialog.resize(220, 70);
  dialog.show();
  // The dialog must be exposed so that childAt and the clicks work on real on-screen geometry.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  // (50, 50) lies inside the plain label (y 40 to 60), which lets the pointer through, so the
  // dialog receives the click.
  ClickAt(&dialog, QPoint(50, 50));
  QTest::mouseClick(plain, Qt::LeftButton);  // even when the press reaches it
  EXPECT_TRUE(g_opened.empty()) << "no notify style: nothing opens";
  // (50, 20) lies inside the link (y 10 to 30), which has the notify style.
  ClickAt(&dialog, QPoint(50, 20));
  EXPECT_EQ(g_opened, std::vector<std::string>{"open https://example.org/support"});
  ClickAt(&dialog, QPoint(50, 20), Qt::RightButton);
  EXPECT_EQ(g_opened.size(), 1u) << "only the left button";
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(dialog.childAt(50, 50), nullptr) << "the plain label lets the pointer through";
  EXPECT_EQ(dialog.childAt(50, 20), link);

  // Turning the hyperlink off removes SS_NOTIFY, so the click at the link's position no longer
  // reaches it.
  link->SetHyperlink(false);
  ClickAt(&dialog, QPoint(50, 20));
  EXPECT_EQ(g_opened.size(), 1u) << "hyperlink off";
  CLabel::SetShellOpen(saved);
}

TEST(LabelTest, TextBlinksOnTimerOneAndTheTextComesBack) {
  CLabel label;
  label.SetLabelText("Processing");
  label.StartTextFlash(true);
  EXPECT_TRUE(label.IsTimerRunning());
  EXPECT_EQ(label.GetBlinkKind(), CLabel::kBlinkText);
  EXPECT_FALSE(label.GetBlinkState());
  // Only kBlinkTimer (1) is handled, so id 2 changes nothing.
  label.OnTimer(2);  // another timer: nothing
  EXPECT_EQ(label.GetLabelText(), "Processing");
  // The blink state starts false, so the first tick flips it to true and blanks the text; the
  // ticks then alternate.
  const char* expected[] = {"", "Processing", "", "Processing"};
  for (const char* text : expected) {
    label.OnTimer(CLabel::kBlinkTimer);
    EXPECT_EQ(label.GetLabelText(), text);
  }
  // The fifth tick is odd-numbered, so the text is blank again.
  label.OnTimer(CLabel::kBlinkTimer);  // blank again
  EXPECT_EQ(label.GetLabelText(), "");
  label.StartTextFlash(false);
  EXPECT_FALSE(label.IsTimerRunning());
  EXPECT_EQ(label.GetLabelText(), "Processing") << "the saved text is put back";
  EXPECT_EQ(label.GetBlinkKind(), CLabel::kBlinkNone);

  // A text set after blinking stopped stays when another blink stops.
  label.SetLabelText("Done");
  // Stopping puts back the saved text, which stays "Done" rather than "Processing", so
  // SetLabelText must refresh what is saved.
  label.StartBackgroundFlash(false);
  EXPECT_EQ(label.GetLabelText(), "Done");

  // The real timer ticks every 500 ms.
  label.StartTextFlash(true);
  // The 3000 ms wait covers several 500 ms ticks, and the first tick blanks the text.
  EXPECT_TRUE(kvtest::WaitFor([&] { return label.GetLabelText().isEmpty(); }, 3000));
  label.StartTextFlash(false);
  EXPECT_EQ(label.GetLabelText(), "Done");
}

TEST(LabelTest, BackgroundBlinksBetweenHighlightAndBackground) {
  CLabel label;
  // 0x00FFFF as 0x00BBGGRR is red 255, green 255 and blue 0.
  label.SetLabelBackground(0x00FFFF);  // yellow
  label.StartBackgroundFlash(true);
  EXPECT_EQ(label.GetBlinkKind(), CLabel::kBlinkBackground);
  // The highlight is read back from the label and converted with the RGB byte macros, so the test
  // does not depend on its value.
  const COLORREF h = label.GetHighlightBackground();
  const QColor highlightColour(GetRValue(h), GetGValue(h), GetBValue(h));
  EXPECT_EQ(label.CurrentBackground(), highlightColour) << "blink state false: highlight";
  label.OnTimer(CLabel::kBlinkTimer);
  EXPECT_EQ(label.CurrentBackground(), QColor(255, 255, 0));
  label.OnTimer(CLabel::kBlinkTimer);
  EXPECT_EQ(label.CurrentBackground(), highlightColour);
  // Stopping the background flash returns the painted background to the normal yellow.
  label.StartBackgroundFlash(false);
  EXPECT_EQ(label.CurrentBackground(), QColor(255, 255, 0));
  EXPECT_FALSE(label.IsTimerRunning());
}

}  // namespace
