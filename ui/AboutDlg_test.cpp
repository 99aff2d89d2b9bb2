/*
 * Tests the about box against a probe record and against an unloaded record, reading each label
 * back by control id. Other tests drive mouse clicks, Tab and Enter/Space keys and a modal run
 * ended by Escape. RecordOpen replaces the label's shell-open call so that opened links are
 * collected in g_opened instead of being launched. Each box is ended with End(IDCANCEL), or by
 * Escape in the modal test.
 */
#include "ui/AboutDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "ui/Resources.h"
#include "ui/testing/QtTesting.h"

namespace {

std::string Line(const CAboutDlg& box, int id) {
  auto* line = box.GetDlgItem<QLabel>(id);
  return line != nullptr ? line->text().toStdString() : "<none>";
}

// A click at a point of a window, delivered as the window system does: to
// the control under the pointer (a control that lets the pointer through is
// passed over), else to the window.
void ClickAt(QWidget* window, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  // childAt skips children marked transparent for mouse events, so a click on a label without the
  // notify style reaches whatever lies beneath it.
  QWidget* target = window->childAt(at);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, button, Qt::NoModifier, target->mapFrom(window, at));
}

std::vector<std::string> g_opened;
// Records only the target argument. OpenLink ignores the returned value.
HINSTANCE_RESULT RecordOpen(void*, const char*, const char* file, const char*, const char*, int) {
  g_opened.push_back(file);
  return 42;
}

// The probe program's record: description, company, the web address and
// 2.10.0.7; it has no trademarks, copyright, comments or mail address.
TEST(AboutDlgTest, LinesFromAGivenRecord) {
  CModuleVersion version;
  ASSERT_TRUE(version.LoadVersionInfoFromFile(KV_ARGV_PROBE));
  CAboutDlg box("Dec 12 2026", "23:05:09", &version);
  ASSERT_TRUE(box.Create(nullptr));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_EQ(box.windowTitle(), "About");
  EXPECT_EQ(Line(box, 2026), "Writes its arguments");
  // A key the record lacks must produce an empty line, not the template key.
  EXPECT_EQ(Line(box, 2027), "") << "a key the record lacks";
  EXPECT_EQ(Line(box, 2034), "Built  Dec 12 2026  23:05:09");
  EXPECT_EQ(Line(box, 2024), "File Version 2.10.0.7");
  EXPECT_EQ(Line(box, 2028), "");
  EXPECT_EQ(Line(box, 2023), "Bugs, Comments, Tech Support:");
  EXPECT_EQ(Line(box, 2030), "");
  EXPECT_EQ(Line(box, 2031), "https://example.org/probe");
  EXPECT_EQ(Line(box, 2032), "Probe Company \"Q\"");
  EXPECT_EQ(Line(box, 2033), "");
  box.End(IDCANCEL);
}

// This test program has no record: every line keeps its template text.
TEST(AboutDlgTest, WithoutARecordTheTemplateTextsStay) {
  // Its signature does not match, so the box reads the running program's own record, and this test
  // program has none.
  CModuleVersion none;  // not loaded: the box reads the program's own
  CAboutDlg box("Jan  1 2027", "00:00:01", &none);
  ASSERT_TRUE(box.Create(nullptr));
  EXPECT_EQ(Line(box, 2026), "FileDescription");
  EXPECT_EQ(Line(box, 2031), "PrivateBuild");
  EXPECT_EQ(Line(box, 2024), "File Version 0.0.0.0");
  EXPECT_EQ(Line(box, 2033), "SpecialBuild");
  EXPECT_EQ(Line(box, 2034), "Built  Jan  1 2027  00:00:01");
  box.End(IDCANCEL);
}

TEST(AboutDlgTest, ColoursFontsAndLinks) {
  CModuleVersion version;
  ASSERT_TRUE(version.LoadVersionInfoFromFile(KV_ARGV_PROBE));
  CAboutDlg box("Dec 12 2026", "23:05:09", &version);
  ASSERT_TRUE(box.Create(nullptr));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  const QColor white(255, 255, 255);
  ASSERT_NE(box.GetBackgroundBrush(), nullptr);
  EXPECT_EQ(box.GetBackgroundBrush()->color(), white);

  for (int id : {2031, 2033}) {
    auto* link = box.GetDlgItem<CLabel>(id);
    ASSERT_NE(link, nullptr) << id;
    // SetHyperlink is what sets SS_NOTIFY, so the links must carry it.
    EXPECT_NE(link->GetStyle() & SS_NOTIFY, 0u) << id;
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255)) << id;
    EXPECT_EQ(link->CurrentBackground(), white) << id;
    EXPECT_TRUE(link->font().underline()) << id;
    EXPECT_EQ(link->font().pixelSize(), 11) << id;
    // A BitmapCursor shape shows that the custom link cursor was applied, not a standard shape.
    EXPECT_EQ(link->cursor().shape(), Qt::BitmapCursor) << "cursor 133";
    bool excluded = false;
    for (int i = 0; i < box.ExcludedControls.GetCount(); ++i) {
      excluded = excluded || box.ExcludedControls[i] == link;
    }
    EXPECT_TRUE(excluded) << id;
  }
  auto* support = box.GetDlgItem<CLabel>(2023);
  ASSERT_NE(support, nullptr);
  // The support label must stay non-notifying, which makes it transparent to clicks.
  EXPECT_EQ(support->GetStyle() & SS_NOTIFY, 0u);
  EXPECT_EQ(support->font().weight(), QFont::Bold);
  EXPECT_TRUE(support->font().underline());
  EXPECT_EQ(support->CurrentBackground(), white) << "the dialog's colours";
  EXPECT_EQ(support->palette().color(QPalette::WindowText), ColorFromRef(box.TextColor));

  // The dialog's text colour reaches every line but the two links.
  box.TextColor = RGB(0x80, 0, 0);
  box.UpdateColors();
  EXPECT_EQ(box.GetDlgItem<QLabel>(2026)->palette().color(QPalette::WindowText),
            QColor(0x80, 0, 0));
  EXPECT_EQ(box.GetDlgItem<QLabel>(2031)->palette().color(QPalette::WindowText), QColor(0, 0, 255));

  // A click on the web address opens it; one on 2023 opens nothing.
  g_opened.clear();
  // Swaps in the recorder; the previous function is restored before the box ends.
  CLabel::ShellOpen saved = CLabel::SetShellOpen(&RecordOpen);
  const QPoint onSupport = support->geometry().center();
  // The support label passes the click through, so nothing is opened.
  ClickAt(&box, onSupport);
  EXPECT_TRUE(g_opened.empty());
  auto* web = box.GetDlgItem<CLabel>(2031);
  // A point 5 pixels inside the left edge and halfway down lies inside the web label whatever its
  // text width.
  const QPoint onWeb = web->geometry().topLeft() + QPoint(5, web->height() / 2);
  ClickAt(&box, onWeb);
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.org/probe"});

  // With the keyboard alone: Tab reaches the links (and only them), Enter
  // or Space opens the one that has the focus.
  g_opened.clear();
  box.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
  std::vector<QWidget*> reached;
  // Four Tab presses starting from the focused widget, or from the box when nothing has focus,
  // collect each widget that receives focus.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                           : static_cast<QWidget*>(&box),
                    Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
  }
  EXPECT_NE(std::find(reached.begin(), reached.end(), web), reached.end());
  EXPECT_EQ(std::find(reached.begin(), reached.end(), support), reached.end());
  web->setFocus(Qt::TabFocusReason);
  // Return and Space each open the link once, which gives two entries.
  QTest::keyClick(web, Qt::Key_Return);
  QTest::keyClick(web, Qt::Key_Space);
  EXPECT_EQ(g_opened,
            (std::vector<std::string>{"https://example.org/probe", "https://example.org/probe"}));
  // ModifyStyle sets this description on notifying labels.
  EXPECT_FALSE(web->accessibleDescription().isEmpty());
  CLabel::SetShellOpen(saved);
  box.End(IDCANCEL);
}

TEST(AboutDlgTest, RunsModallyUntilEscape) {
  CModuleVersion version;
  ASSERT_TRUE(version.LoadVersionInfoFromFile(KV_ARGV_PROBE));
  CAboutDlg box("Dec 12 2026", "23:05:09", &version);
  // Escape is sent once the dialog shows, so DoModal returns IDCANCEL.
  kvtest::WhenShown<CMFCExDialog>(
      [](CMFCExDialog* shown) { QTest::keyClick(shown, Qt::Key_Escape); });
  EXPECT_EQ(box.DoModal(nullptr), IDCANCEL);
}

TEST(AboutDlgTest, ResourcesAndStrings) {
  InitResources();
  EXPECT_FALSE(LoadIcon(IDR_MAINFRAME).isNull());
  // The program icon must carry seven sizes.
  EXPECT_EQ(LoadIcon(IDR_MAINFRAME).availableSizes().size(), 7);
  // Ids with no resource give a null icon, a null bitmap or no cursor.
  EXPECT_TRUE(LoadIcon(1).isNull());
  for (UINT id : {IDB_ABOUT_TITLE, IDB_ABOUT_PICTURE, IDB_ABOUT_STRIPE}) {
    EXPECT_FALSE(LoadBitmap(id).isNull()) << id;
  }
  EXPECT_TRUE(LoadBitmap(143).isNull());
  ASSERT_TRUE(LoadCursor(IDC_LINK).has_value());
  // The link cursor's hotspot must be at (11, 2).
  EXPECT_EQ(LoadCursor(IDC_LINK)->hotSpot(), QPoint(11, 2));
  EXPECT_FALSE(LoadCursor(134).has_value());
  CStrA about;
  EXPECT_TRUE(about.LoadString(IDS_ABOUTBOX));
  EXPECT_STREQ(about.GetText(), "&About RAZODOZirazuv...");
}

}  // namespace
