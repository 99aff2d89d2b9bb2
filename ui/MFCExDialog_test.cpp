/*
 * Tests CMFCExDialog through a small derived dialog and an owner widget that records the end
 * notices it receives. Modal runs are driven by callbacks registered with WhenShown, which act on
 * the dialog once it appears, so DoModal returns with the result of that action. Modeless runs use
 * Create and End directly. The checks cover result codes, the ended event, the WM_DIALOG_ENDED
 * notice, owner handling, colouring, the busy cursor, message boxes requested from another thread,
 * and dialog-unit geometry.
 */
#include "ui/MFCExDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <thread>
#include <vector>

#include "ui/testing/QtTesting.h"

namespace {

using kvtest::WaitFor;
using kvtest::WhenShown;

// One received message with its number and both parameters, appended to COwner::Received in the
// order of arrival.
struct SReceived {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// An owner window that notes the toolkit's messages it receives.
class COwner : public QWidget {
 public:
  std::vector<SReceived> Received;

 protected:
  // Only the two end messages are recorded and consumed by returning true. The static_cast relies
  // on events of those types being CWindowMessage. Every other event goes to QWidget, so the owner
  // still behaves as an ordinary window.
  bool event(QEvent* e) override {
    if (e->type() == MessageEventType(WM_DIALOG_ENDED) ||
        e->type() == MessageEventType(WM_MESSAGEBOX_ENDED)) {
      auto* m = static_cast<CWindowMessage*>(e);
      Received.push_back({m->Message(), m->wParam, m->lParam});
      return true;
    }
    return QWidget::event(e);
  }
};

// A small dialog: a static text, an edit and an OK button that is the
// default button.
class CTestDialog : public CMFCExDialog {
 public:
  // The template is 120 by 60 dialog units, and every control is placed in those units. OK is the
  // default button and is connected to accept, so both Enter and a click end the run with IDOK.
  explicit CTestDialog(QWidget* owner) : CMFCExDialog(100, owner) {
    SetTemplateSize(120, 60);
    Label = AddControl<QLabel>(1001, 7, 7, 100, 8);
    Label->setText("Text");
    Edit = AddControl<QLineEdit>(1002, 7, 20, 100, 12);
    Ok = AddControl<QPushButton>(IDOK, 60, 40, 50, 14);
    Ok->setText("OK");
    Ok->setDefault(true);
    connect(Ok, &QPushButton::clicked, this, &CTestDialog::accept);
  }
  int InitCount = 0;
  QLabel* Label;
  QLineEdit* Edit;
  QPushButton* Ok;

 protected:
  // Counts the calls so tests can check that initialisation runs once per start. It must still
  // call the base, which does the dialog's own setup.
  bool OnInitDialog() override {
    ++InitCount;
    return CMFCExDialog::OnInitDialog();
  }
};

// A zero timeout only polls: this is true only when the event is already signalled, and it never
// waits.
bool EventIsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

TEST(MFCExDialog, ModalRunsEndWithTheirResultAndTellTheOwner) {
  struct SCase {
    const char* name;
    std::function<void(CTestDialog*)> act;
    int expected;
  };
  // Each case pairs a way of ending the dialog with the result it must give. For example, Escape
  // gives IDCANCEL, while the close box gives IDCLOSE and not IDCANCEL.
  const SCase cases[] = {
      {"End", [](CTestDialog* d) { d->End(5); }, 5},
      {"close box", [](CTestDialog* d) { d->close(); }, IDCLOSE},
      {"Escape", [](CTestDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, IDCANCEL},
      {"Enter clicks the default button",
       [](CTestDialog* d) { QTest::keyClick(d->Edit, Qt::Key_Return); }, IDOK},
      {"clicking OK", [](CTestDialog* d) { QTest::mouseClick(d->Ok, Qt::LeftButton); }, IDOK},
  };
  for (const SCase& c : cases) {
    // A fresh owner and dialog for each case, so Received[0] can only be this case's notice.
    COwner owner;
    CTestDialog dialog(&owner);
    // Registered before DoModal because DoModal blocks until the action ends the run.
    WhenShown<CTestDialog>([&](CTestDialog* d) { c.act(d); });
    EXPECT_EQ(dialog.DoModal(), c.expected) << c.name;
    EXPECT_EQ(dialog.Result, c.expected) << c.name;
    EXPECT_TRUE(EventIsSet(dialog.EndedEvent)) << c.name;
    EXPECT_EQ(dialog.InitCount, 1);
    // The test waits for the notice rather than reading it at once, so it may arrive after DoModal
    // has returned.
    ASSERT_TRUE(WaitFor([&] { return !owner.Received.empty(); })) << c.name;
    EXPECT_EQ(owner.Received[0].message, WM_DIALOG_ENDED);
    EXPECT_EQ(owner.Received[0].wParam, static_cast<WPARAM>(c.expected));
    // lParam carries the address of the dialog that ended.
    EXPECT_EQ(owner.Received[0].lParam, reinterpret_cast<LPARAM>(&dialog));
  }
}

TEST(MFCExDialog, ModelessDialogEndsWhileAnotherThreadWaitsForIt) {
  COwner owner;
  CTestDialog dialog(&owner);
  ASSERT_TRUE(dialog.Create());
  EXPECT_FALSE(dialog.Modal);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.GetParentWnd(), &owner);
  std::atomic<DWORD> waited{WAIT_FAILED};
  // The waiter blocks for up to ten seconds. WAIT_FAILED is the starting value, so a thread that
  // never stores a result fails the check below.
  std::thread waiter([&] { waited = WaitForSingleObject(dialog.EndedEvent, 10000); });
  dialog.close();  // the close box
  waiter.join();
  EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.Result, IDCLOSE);
  ASSERT_TRUE(WaitFor([&] { return !owner.Received.empty(); }));
  EXPECT_EQ(owner.Received[0].wParam, static_cast<WPARAM>(IDCLOSE));

  // Started again: the event is reset, then set again by the next end.
  ASSERT_TRUE(dialog.Create());
  // A second Create resets the event. InitCount 2 shows that OnInitDialog ran again.
  EXPECT_FALSE(EventIsSet(dialog.EndedEvent));
  EXPECT_EQ(dialog.InitCount, 2);
  dialog.End(IDOK);
  EXPECT_TRUE(EventIsSet(dialog.EndedEvent));
}

TEST(MFCExDialog, StaysAboveItsOwnerAndEndsWhenTheOwnerGoes) {
  // On the heap because it is deleted in the middle of the modal run below.
  auto* owner = new COwner;
  owner->resize(300, 200);
  owner->show();
  CTestDialog modeless(owner);
  ASSERT_TRUE(modeless.Create());
  ASSERT_NE(modeless.windowHandle(), nullptr);
  EXPECT_EQ(modeless.windowHandle()->transientParent(), owner->windowHandle());
  // The dialog is centred on the owner's frame, allowing two pixels for rounding.
  EXPECT_LE((modeless.geometry().center() - owner->frameGeometry().center()).manhattanLength(), 2);

  // A modal run on the stack whose owner is destroyed meanwhile.
  CTestDialog modal(owner);
  // Deleting the owner while the modal dialog is up must end the modal run with IDCANCEL, must end
  // and hide the modeless dialog of the same owner with IDCANCEL, and must leave the modal dialog
  // without a parent.
  kvtest::WhenVisible(&modal, [&] { delete owner; });
  EXPECT_EQ(modal.DoModal(), IDCANCEL);
  EXPECT_FALSE(modeless.isVisible());
  EXPECT_EQ(modeless.Result, IDCANCEL);
  EXPECT_EQ(modal.GetParentWnd(), nullptr);
}

TEST(MFCExDialog, TheDesktopAsParentKeepsTheStoredOwner) {
  COwner owner;
  CTestDialog dialog(&owner);
  WhenShown<CTestDialog>([](CTestDialog* d) { d->End(IDOK); });
  // The desktop window as parent keeps the owner given to the constructor, both for DoModal and
  // for Create. A real widget replaces it, as the last run shows.
  dialog.DoModal(GetDesktopWindow());
  EXPECT_EQ(dialog.GetParentWnd(), &owner);

  ASSERT_TRUE(dialog.Create(GetDesktopWindow()));
  EXPECT_EQ(dialog.GetParentWnd(), &owner);
  dialog.End(IDOK);

  COwner other;
  WhenShown<CTestDialog>([](CTestDialog* d) { d->End(IDOK); });
  dialog.DoModal(&other);
  EXPECT_EQ(dialog.GetParentWnd(), &other);
}

TEST(MFCExDialog, ColoursAllControlsButTheExcludedOnes) {
  CTestDialog dialog(nullptr);
  auto* excluded = dialog.AddControl<QLabel>(1003, 7, 30, 40, 8);
  excluded->setText("Excluded");
  // The excluded control must keep its default palette, whatever colours the dialog sets.
  dialog.ExcludedControls.Add(excluded);
  const QColor defaultText = excluded->palette().color(QPalette::WindowText);
  dialog.TextColor = RGB(0, 0, 255);
  dialog.SetBackgroundColor(RGB(0, 255, 0));
  // A second call replaces the brush. GetBackgroundBrush returns the brush of the latest call, at
  // the same address as the reference that call returned.
  const QBrush& second = dialog.SetBackgroundColor(RGB(255, 255, 0));
  ASSERT_NE(dialog.GetBackgroundBrush(), nullptr);
  EXPECT_EQ(dialog.GetBackgroundBrush(), &second);
  EXPECT_EQ(second.color(), QColor(255, 255, 0));

  ASSERT_TRUE(dialog.Create());
  // The colours reach the controls only at Create. Edits take the text colour as Text and the
  // background as Base.
  EXPECT_EQ(dialog.Label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_EQ(dialog.Edit->palette().color(QPalette::Text), QColor(0, 0, 255));
  EXPECT_EQ(dialog.Edit->palette().color(QPalette::Base), QColor(255, 255, 0));
  EXPECT_FALSE(dialog.Label->autoFillBackground());  // statics are transparent
  EXPECT_EQ(excluded->palette().color(QPalette::WindowText), defaultText);
  EXPECT_NE(excluded->palette().color(QPalette::Window), QColor(255, 255, 0));

  // What is drawn: the background, also behind the transparent static.
  const QImage image = dialog.grab().toImage();
  // Grabs the dialog as drawn. A pixel near the corner shows the background colour.
  EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 255, 0));
  const QRect label = dialog.Label->geometry();
  // A pixel inside the label, just before its right and bottom edges, is also the background
  // colour, because statics draw no fill of their own.
  EXPECT_EQ(image.pixelColor(label.right() - 1, label.bottom() - 1), QColor(255, 255, 0));
  dialog.End(IDOK);
}

TEST(MFCExDialog, BusyShowsTheWaitCursorUntilCleared) {
  CTestDialog dialog(nullptr);
  ASSERT_TRUE(dialog.Create());
  // WM_DIALOG_BUSY with wParam 1 answers 1, sets Busy and puts up the wait cursor.
  EXPECT_EQ(SendWindowMessage(&dialog, WM_DIALOG_BUSY, 1, 0), 1);
  EXPECT_TRUE(dialog.Busy);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Busy twice, then cleared once: the wait cursor goes.
  SendWindowMessage(&dialog, WM_DIALOG_BUSY, 1, 0);
  // Two busy messages, then a single clear removes the override cursor entirely, so busy is a flag
  // and not a counter.
  EXPECT_EQ(SendWindowMessage(&dialog, WM_DIALOG_BUSY, 0, 0), 1);
  EXPECT_FALSE(dialog.Busy);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // A cursor shown before comes back.
  SetCursor(QCursor(Qt::CrossCursor));
  // A cursor set before busy is restored when busy ends, here the cross.
  dialog.SetBusy(true);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  dialog.SetBusy(false);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
  SetCursor(std::nullopt);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  dialog.End(IDOK);
}

// Sends WM_DIALOG_MESSAGEBOX from another thread, answers the box on the GUI
// thread as a user would, and returns what the sender got.
LRESULT MessageBoxFromThread(CMFCExDialog* dialog, const char* text, UINT type, QString* shownText,
                             QString* shownTitle, const char* click) {
  // The GUI thread waits with WaitFor instead of joining at once, because the box is shown and
  // answered on that thread while the sender is blocked.
  std::atomic<bool> done{false};
  LRESULT result = -1;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    *shownText = box->text();
    *shownTitle = box->windowTitle();
    // Clicks every button whose text matches click.
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == click) {
        b->click();
      }
    }
  });
  std::thread sender([&] {
    // The text pointer travels in wParam and the box type in lParam. The call returns the box's
    // result.
    result = SendWindowMessage(dialog, WM_DIALOG_MESSAGEBOX, reinterpret_cast<WPARAM>(text),
                               static_cast<LPARAM>(type));
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 10000));
  sender.join();
  return result;
}

TEST(MFCExDialog, MessageBoxMessageFromAnotherThreadIsShownOnTheDialogsThread) {
  CTestDialog dialog(nullptr);
  ASSERT_TRUE(dialog.Create());
  QString text, title;
  // The text is split at the first line feed. What comes before it is the message and what follows
  // is the caption, so the No click gives IDNO.
  EXPECT_EQ(MessageBoxFromThread(&dialog, "Disk full\nD:/Output.csv", MB_YESNO | MB_ICONQUESTION,
                                 &text, &title, "No"),
            IDNO);
  EXPECT_EQ(text, "Disk full");
  EXPECT_EQ(title, "D:/Output.csv");
  // Without a line feed: the system's default caption.
  EXPECT_EQ(MessageBoxFromThread(&dialog, "Just a message", MB_OK, &text, &title, "OK"), IDOK);
  EXPECT_EQ(text, "Just a message");
  // Without a line feed the caption falls back to "Error".
  EXPECT_EQ(title, "Error");
  dialog.End(IDOK);
}

TEST(MFCExDialog, ControlsSitAtTheirTemplatePositions) {
  CTestDialog dialog(nullptr);
  const QFontMetrics metrics(dialog.GetDialogFont());
  // The horizontal base unit is half the average width of the 52 letters, rounded up: the advance
  // is divided by 26, then (that + 1) / 2.
  const int baseX =
      (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) /
      2;
  const int baseY = metrics.height();
  // Four horizontal units make one baseX and eight vertical units make one baseY, so (4, 8, 40,
  // 16) maps to (baseX, baseY, 10·baseX, 2·baseY).
  EXPECT_EQ(dialog.MapDialogRect(4, 8, 40, 16), QRect(baseX, baseY, baseX * 10, baseY * 2));
  EXPECT_EQ(dialog.GetDlgItem(1002), dialog.Edit);
  EXPECT_EQ(dialog.GetDlgItem<QPushButton>(IDOK), dialog.Ok);
  // The object name is the control id in decimal.
  EXPECT_EQ(dialog.Edit->objectName(), "1002");
  EXPECT_EQ(dialog.Edit->geometry(), dialog.MapDialogRect(7, 20, 100, 12));
  EXPECT_EQ(dialog.size(), dialog.MapDialogRect(0, 0, 120, 60).size());
  // An unknown id gives null.
  EXPECT_EQ(dialog.GetDlgItem(9999), nullptr);
}

// Each edge is converted on its own: template rectangles that meet in dialog
// units meet in pixels, where converting the sizes on their own would let
// neighbours overlap or leave gaps.
TEST(MFCExDialog, MapDialogRectConvertsEdges) {
  CTestDialog dialog(nullptr);
  // A font whose base units are no multiples of 4 and 8, where rounding the
  // edges and rounding the sizes give different pixels.
  int baseX = 0, baseY = 0;
  // Tries point sizes 8 to 39 until neither base unit is a multiple of its divisor. Only such
  // fonts make edge-wise and size-wise rounding disagree.
  for (int points = 8; points < 40; ++points) {
    dialog.SetDialogFont(QFont("Arial", points));
    const QFontMetrics metrics(dialog.GetDialogFont());
    baseX =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 +
         1) /
        2;
    baseY = metrics.height();
    if (baseX % 4 != 0 && baseY % 8 != 0) {
      break;
    }
  }
  ASSERT_NE(baseX % 4, 0);
  ASSERT_NE(baseY % 8, 0);
  // Rounds to the nearest pixel. With baseX 7: px(2) = (14 + 2) / 4 = 4 and px(3) = (21 + 2) / 4 =
  // 5.
  auto px = [&](int units) { return (units * baseX + 2) / 4; };
  auto py = [&](int units) { return (units * baseY + 4) / 8; };

  const struct {
    int x, y, cx, cy;
  } cases[] = {{0, 0, 1, 1}, {1, 1, 1, 1}, {3, 5, 2, 3}, {7, 20, 100, 12}, {29, 20, 242, 12}};
  for (const auto& c : cases) {
    // The width is the difference of the converted edges. With baseX 7, the cell x = 2, cx = 1 is
    // 5 − 4 = 1 pixel wide, where px(1) alone would give 2.
    EXPECT_EQ(dialog.MapDialogRect(c.x, c.y, c.cx, c.cy),
              QRect(px(c.x), py(c.y), px(c.x + c.cx) - px(c.x), py(c.y + c.cy) - py(c.y)))
        << c.x << "," << c.y << " " << c.cx << "x" << c.cy;
  }

  // Sixteen one-unit cells in a row and in a column: each starts where the
  // one before ends, and together they span the sixteen units exactly (the
  // sizes converted on their own would span 16 * px(1) and 16 * py(1)).
  const QRect span = dialog.MapDialogRect(0, 0, 16, 16);
  // With baseX 7 the span is px(16) = (112 + 2) / 4 = 28 pixels, where sixteen separate cells of
  // px(1) = 2 would give 32.
  EXPECT_NE(span.width(), 16 * px(1));
  EXPECT_NE(span.height(), 16 * py(1));
  int right = 0, bottom = 0;
  // Each cell must start where the previous one ended. The running ends must total exactly the
  // span, with no overlaps or gaps.
  for (int i = 0; i < 16; ++i) {
    const QRect across = dialog.MapDialogRect(i, 0, 1, 1);
    const QRect down = dialog.MapDialogRect(0, i, 1, 1);
    EXPECT_EQ(across.left(), right) << i;
    EXPECT_EQ(down.top(), bottom) << i;
    right = across.left() + across.width();
    bottom = down.top() + down.height();
  }
  EXPECT_EQ(right, span.width());
  EXPECT_EQ(bottom, span.height());
}

TEST(MFCExDialog, IsCreatedByClassName) {
  // newInstance needs a constructor the meta-object can invoke, and returns null otherwise. A
  // non-null object proves the class can be made from its meta-object alone.
  QObject* made = CMFCExDialog::staticMetaObject.newInstance();
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->metaObject()->className(), "CMFCExDialog");
  delete made;
}

}  // namespace
