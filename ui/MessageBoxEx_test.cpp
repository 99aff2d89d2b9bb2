/*
 * Drives the message boxes through their public entry points in a running Qt application. Each
 * test arms a WhenShown hook for the kind of window it expects, calls ShowMessageBoxEx,
 * MessageBoxA or ShowErrorBox, and then inspects or ends the box from inside the hook while the
 * box's own loop runs. Modal calls return the button's result directly. Modeless calls return at
 * once, so those tests find their boxes among the top-level widgets, order them by Value, and wait
 * for the deferred self-deletion through g_NewPtrArray's count and the notifications that COwner
 * records. Counts of g_NewPtrArray are read at the start of each test and compared against that
 * base, not against zero.
 */
#include "ui/MessageBoxEx.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "lib/ErrorText.h"
#include "lib/NewPtrArray.h"
#include "ui/testing/QtTesting.h"

namespace {

using kvtest::VisibleWindow;
using kvtest::WaitFor;
using kvtest::WhenShown;

// An owner window that records each WM_MESSAGEBOX_ENDED it receives as a (result, value) pair in
// arrival order, so that tests can compare the notifications with the order in which the boxes
// were ended.
class COwner : public QWidget {
 public:
  std::vector<std::pair<WPARAM, LPARAM>> Ended;

 protected:
  bool event(QEvent* e) override {
    // The notification arrives as a CWindowMessage event of the type mapped from
    // WM_MESSAGEBOX_ENDED. Returning true consumes it, and every other event goes on to QWidget.
    if (e->type() == MessageEventType(WM_MESSAGEBOX_ENDED)) {
      auto* m = static_cast<CWindowMessage*>(e);
      Ended.emplace_back(m->wParam, m->lParam);
      return true;
    }
    return QWidget::event(e);
  }
};

// Index 0 to 3 maps onto the four button identifiers of the template, in order.
QPushButton* Button(CMessageBoxEx* box, int index) {
  return box->GetDlgItem<QPushButton>(CMessageBoxEx::kFirstButtonId + index);
}

// Collects the captions of the visible buttons in identifier order, which is how the unused
// buttons of a set drop out of the comparison.
std::vector<std::string> Captions(CMessageBoxEx* box) {
  std::vector<std::string> captions;
  for (int i = 0; i < 4; ++i) {
    if (Button(box, i)->isVisible()) {
      captions.push_back(Button(box, i)->text().toStdString());
    }
  }
  return captions;
}

QTextEdit* TextOf(CMessageBoxEx* box) { return box->GetDlgItem<QTextEdit>(CMessageBoxEx::kTextId); }

// Shows a modal box, runs act on it once it is up, returns the result.
int Modal(const char* text, UINT type, const std::function<void(CMessageBoxEx*)>& act,
          QWidget* owner = nullptr, const char* caption = "Caption") {
  // The hook must be armed before the call, because a modal ShowMessageBoxEx does not return until
  // the box ends; act therefore has to end the box itself.
  WhenShown<CMessageBoxEx>(act);
  return ShowMessageBoxEx(owner, text, caption, type, 0);
}

// Each set is shown once per button, clicking button i. Sets below 7 carry MB_EX_MARKUP, because
// without it or MB_EX_MODELESS they would go to the plain box; sets 7 and above are extended
// without any flag.
TEST(MessageBoxEx, ButtonSetsAndTheirResults) {
  struct SSet {
    UINT type;
    std::vector<std::string> captions;
    std::vector<int> results;
  };
  const SSet sets[] = {
      {0 | MB_EX_MARKUP, {"OK"}, {IDOK}},
      {1 | MB_EX_MARKUP, {"OK", "Cancel"}, {IDOK, IDCANCEL}},
      {2 | MB_EX_MARKUP, {"Abort", "Retry", "Ignore"}, {IDABORT, IDRETRY, IDIGNORE}},
      {3 | MB_EX_MARKUP, {"Yes", "No", "Cancel"}, {IDYES, IDNO, IDCANCEL}},
      {4 | MB_EX_MARKUP, {"Yes", "No"}, {IDYES, IDNO}},
      {5 | MB_EX_MARKUP, {"Retry", "Cancel"}, {IDRETRY, IDCANCEL}},
      {6 | MB_EX_MARKUP, {"OK"}, {IDOK}},
      {7, {"Abort", "Continue"}, {IDABORT, IDCONTINUE}},
      {8, {"Continue", "Abort"}, {IDCONTINUE, IDABORT}},
      {9, {"Close", "OK"}, {IDCLOSE, IDOK}},
      {10, {"No", "Yes"}, {IDNO, IDYES}},
      {11, {"Done"}, {IDDONE}},
      {12, {"Done", "Ignore"}, {IDDONE, IDIGNORE}},
      {13, {"Done", "Wait"}, {IDDONE, IDWAIT}},
      {14, {"Verified", "No"}, {IDVERIFIED, IDNO}},
      {15, {"Notified", "Waiting"}, {IDNOTIFIED, IDWAITING}},
  };
  for (const SSet& set : sets) {
    for (size_t i = 0; i < set.results.size(); ++i) {
      std::vector<std::string> shown;
      // For set 3 and i = 1, the box shows Yes, No, Cancel, and the click on the second button
      // makes the call return IDNO.
      const int result = Modal("Text", set.type, [&](CMessageBoxEx* box) {
        shown = Captions(box);
        QTest::mouseClick(Button(box, static_cast<int>(i)), Qt::LeftButton);
      });
      EXPECT_EQ(shown, set.captions) << "type " << set.type;
      EXPECT_EQ(result, set.results[i]) << "type " << set.type << " button " << i;
    }
  }
}

TEST(MessageBoxEx, PlainBoxForTheSystemsOwnTypes) {
  // 0x23: question icon, Yes/No/Cancel, no toolkit flag: the plain box.
  QStringList captions;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  // The plain box is a QMessageBox, so the hook waits for that class, and the last check confirms
  // that no extended box opened.
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    for (QAbstractButton* b : box->buttons()) captions << b->text();
    icon = box->icon();
    title = box->windowTitle();
    // The default button is clicked rather than a fixed one, so the expected IDNO shows that
    // MB_DEFBUTTON2 picked the second button of Yes/No/Cancel.
    box->defaultButton()->click();
  });
  EXPECT_EQ(ShowMessageBoxEx(nullptr, "Save?", "Plain", 0x23 | MB_DEFBUTTON2, 0), IDNO);
  // Sorting makes the check independent of the order in which QMessageBox lays out its buttons,
  // since that order follows the style in use.
  captions.sort();
  EXPECT_EQ(captions, QStringList({"Cancel", "No", "Yes"}));
  EXPECT_EQ(icon, QMessageBox::Question);
  EXPECT_EQ(title, "Plain");
  EXPECT_EQ(VisibleWindow<CMessageBoxEx>(), nullptr);

  // Escape in a box with Cancel gives Cancel.
  WhenShown<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
  // Only the Escape result is checked here; the null caption takes the same plain path.
  EXPECT_EQ(MessageBoxA(nullptr, "Go on?", nullptr, MB_RETRYCANCEL), IDCANCEL);

  // An owner destroyed while its plain box is up takes the box with it; the
  // call returns Cancel and touches nothing that is gone.
  auto* owner = new COwner;
  owner->show();
  // Deleting the owner inside the hook destroys the box while its own loop is still running.
  WhenShown<QMessageBox>([&](QMessageBox*) { delete owner; });
  EXPECT_EQ(MessageBoxA(owner, "Owner goes", "Plain", MB_YESNO), IDCANCEL);
}

TEST(MessageBoxEx, DoneAloneWithoutFlagsIsAModalExtendedBox) {
  bool extended = false;
  // Type 11 carries no toolkit flag, but its button set is above 6, so it gets the extended box,
  // and a modal one.
  const int result = Modal("Finished", 11, [&](CMessageBoxEx* box) {
    extended = box->isModal();
    // Return clicks the default button, which here is the first and only one, Done.
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_TRUE(extended);
  EXPECT_EQ(result, IDDONE);
}

TEST(MessageBoxEx, HelpEndsAsThirdButtonAndDoesNothingAsFourth) {
  std::vector<std::string> captions;
  EXPECT_EQ(Modal("Text", MB_YESNO | MB_HELP | MB_EX_MARKUP,
                  [&](CMessageBoxEx* box) {
                    captions = Captions(box);
                    // The third slot is where Help lands after Yes and No, and there it ends the
                    // box.
                    QTest::mouseClick(Button(box, 2), Qt::LeftButton);
                  }),
            IDHELP);
  EXPECT_EQ(captions, (std::vector<std::string>{"Yes", "No", "Help"}));

  bool stillOpen = false;
  EXPECT_EQ(Modal("Text", MB_YESNOCANCEL | MB_HELP | MB_EX_MARKUP,
                  [&](CMessageBoxEx* box) {
                    captions = Captions(box);
                    QTest::mouseClick(Button(box, 3), Qt::LeftButton);
                    // The click is processed first so that the visibility check sees its effect.
                    // Help in the fourth slot does nothing, so the box must still be up, and
                    // Escape then ends it so that the call can return.
                    QApplication::processEvents();
                    stillOpen = box->isVisible();
                    QTest::keyClick(box, Qt::Key_Escape);
                  }),
            IDCANCEL);
  EXPECT_EQ(captions, (std::vector<std::string>{"Yes", "No", "Cancel", "Help"}));
  EXPECT_TRUE(stillOpen);
}

TEST(MessageBoxEx, DefaultButtonHasTheFocusAndTakesEnter) {
  struct SCase {
    UINT type;
    int defaultIndex;
    int enterResult;
  };
  const SCase cases[] = {
      {MB_YESNO | MB_EX_MARKUP, 0, IDYES},
      {MB_YESNO | MB_EX_MARKUP | MB_DEFBUTTON2, 1, IDNO},
      {MB_YESNOCANCEL | MB_EX_MARKUP | MB_DEFBUTTON3, 2, IDCANCEL},
      // A default beyond the buttons in use stays on the first.
      {MB_YESNO | MB_EX_MARKUP | MB_DEFBUTTON3, 0, IDYES},
  };
  for (const SCase& c : cases) {
    bool isDefault = false, hasFocus = false;
    const int result = Modal("Text", c.type, [&](CMessageBoxEx* box) {
      isDefault = Button(box, c.defaultIndex)->isDefault();
      // Both default status and focus are checked, because Enter goes to the default button while
      // a focused button would take Space.
      hasFocus = box->focusWidget() == Button(box, c.defaultIndex);
      // Key_Enter is the keypad key, while other tests press Key_Return; both are expected to
      // click the default button.
      QTest::keyClick(box, Qt::Key_Enter);
    });
    EXPECT_TRUE(isDefault) << c.type;
    EXPECT_TRUE(hasFocus) << c.type;
    EXPECT_EQ(result, c.enterResult) << c.type;
  }
}

TEST(MessageBoxEx, EscapeAndCloseBox) {
  EXPECT_EQ(Modal("Text", MB_YESNO | MB_EX_MARKUP,
                  [](CMessageBoxEx* box) { QTest::keyClick(box, Qt::Key_Escape); }),
            IDCANCEL);
  // close() takes the close-box path, which gives IDCLOSE rather than the IDCANCEL that Escape
  // gives.
  EXPECT_EQ(Modal("Text", MB_YESNO | MB_EX_MARKUP, [](CMessageBoxEx* box) { box->close(); }),
            IDCLOSE);
}

struct SRun {
  QString text;
  bool bold;
  QColor color;
  double pointSize;
};

// Walks every block and fragment of the document. A fragment is a maximal run of one character
// format, so adjacent text with equal formats comes back as one run.
std::vector<SRun> Runs(QTextEdit* edit) {
  std::vector<SRun> runs;
  for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat format = f.charFormat();
      runs.push_back({f.text(), format.font().bold(), format.foreground().color(),
                      format.font().pointSizeF()});
    }
  }
  return runs;
}

TEST(MessageBoxEx, MarkupShowsBoldColourAndSize) {
  std::vector<SRun> runs;
  QString plain;
  double defaultSize = 0;
  QColor defaultColor;
  Modal(
      "<bold>Bold</bold> then <color red=255 green=0 blue=0>red</color> and "
      "<size height=400>big</size> a < b",
      MB_OK | MB_EX_MARKUP, [&](CMessageBoxEx* box) {
        runs = Runs(TextOf(box));
        plain = TextOf(box)->toPlainText();
        defaultSize = TextOf(box)->font().pointSizeF();
        defaultColor = TextOf(box)->palette().color(QPalette::Text);
        box->End(IDOK);
      });
  // The lone '<' is dropped from the shown text while both spaces around it stay, which gives "a
  // b" with two spaces.
  EXPECT_EQ(plain, "Bold then red and big a  b");
  // Runs of one format merge: " a " and " b" are one.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0].text, "Bold");
  EXPECT_TRUE(runs[0].bold);
  EXPECT_FALSE(runs[1].bold);
  EXPECT_EQ(runs[2].text, "red");
  EXPECT_EQ(runs[2].color, QColor(255, 0, 0));
  EXPECT_EQ(runs[3].color, defaultColor);
  EXPECT_EQ(runs[4].text, "big");
  EXPECT_DOUBLE_EQ(runs[4].pointSize, 20.0);  // 400 twips
  EXPECT_DOUBLE_EQ(runs[5].pointSize, defaultSize);

  // Without the mark-up flag the tags show as typed.
  Modal("<bold>Bold</bold> a < b", 7,  // Abort/Continue: extended, no mark-up
        [&](CMessageBoxEx* box) {
          plain = TextOf(box)->toPlainText();
          EXPECT_TRUE(box->Segments().GetCount() == 0);
          box->End(IDOK);
        });
  EXPECT_EQ(plain, "<bold>Bold</bold> a < b");
}

// Geometry read from a shown box: the box in screen terms, its controls in the box's own
// coordinates, and the free area of the box's screen.
struct SLayout {
  QRect box, text, icon, firstButton, templateButton;
  bool iconShown;
  QRect work;
  int wordWidth;  // of the widest word with its space
};

SLayout LayoutOf(const char* text, UINT type) {
  SLayout l{};
  Modal(text, type, [&](CMessageBoxEx* box) {
    l.box = box->geometry();
    l.text = TextOf(box)->geometry();
    l.icon = box->GetDlgItem(CMessageBoxEx::kIconId)->geometry();
    l.iconShown = box->GetDlgItem(CMessageBoxEx::kIconId)->isVisible();
    l.firstButton = Button(box, 0)->geometry();
    // The template's first-button rectangle, mapped to pixels with this box's font, is the
    // reference the fitted layout moves from.
    l.templateButton = box->MapDialogRect(7, 30, 50, 13);
    l.work = box->screen()->availableGeometry();
    l.wordWidth = QFontMetrics(TextOf(box)->font()).horizontalAdvance("word59 ");
    box->End(IDOK);
  });
  return l;
}

TEST(MessageBoxEx, SizesItselfToItsText) {
  CMessageBoxEx probe(nullptr);
  // A box that is never shown serves only to convert the template's dialog units to pixels.
  const QSize templateSize = probe.MapDialogRect(0, 0, 226, 50).size();
  const QRect templateText = probe.MapDialogRect(39, 7, 180, 18);

  // A short text without an icon: lower than the template, buttons moved up,
  // the text where the icon would be.
  const SLayout shortNoIcon = LayoutOf("Short.", 11);
  EXPECT_FALSE(shortNoIcon.iconShown);
  EXPECT_LT(shortNoIcon.box.height(), templateSize.height());
  EXPECT_LT(shortNoIcon.firstButton.top(), shortNoIcon.templateButton.top());
  EXPECT_EQ(shortNoIcon.text.left(), shortNoIcon.icon.left());
  // The buttons move up by exactly the distance the text's bottom moved up from the template's
  // text rectangle.
  EXPECT_EQ(shortNoIcon.firstButton.top() - shortNoIcon.templateButton.top(),
            shortNoIcon.text.bottom() - templateText.bottom());

  // With an icon the height stays.
  const SLayout shortIcon = LayoutOf("Short.", 11 | MB_ICONINFORMATION);
  EXPECT_TRUE(shortIcon.iconShown);
  EXPECT_EQ(shortIcon.box.height(), templateSize.height());
  EXPECT_EQ(shortIcon.firstButton.top(), shortIcon.templateButton.top());
  EXPECT_EQ(shortIcon.text.left(), templateText.left());

  // A long text wraps: at most 400 pixels wide, taller, centred as before.
  std::string longText;
  // Sixty words, word0 to word59, are far too long for one line of at most 400 pixels, so the text
  // must wrap.
  for (int i = 0; i < 60; ++i) longText += "word" + std::to_string(i) + " ";
  const SLayout wide = LayoutOf(longText.c_str(), MB_OK | MB_ICONERROR | MB_EX_MARKUP);
  EXPECT_LE(wide.box.width(), 400);
  // Lines are filled: the next word would not have fitted.
  EXPECT_GT(wide.box.width(), 400 - wide.wordWidth);
  EXPECT_GT(wide.text.height(), 2 * templateText.height());
  EXPECT_GT(wide.box.height(), templateSize.height());
  // One pixel of tolerance allows for rounding when an odd width or height is halved to centre the
  // box.
  EXPECT_LE(std::abs(wide.box.center().x() - wide.work.center().x()), 1);
  EXPECT_LE(std::abs(wide.box.center().y() - wide.work.center().y()), 1);
  // text.right() is in the box's coordinates, so this keeps the text control within the box's
  // width.
  EXPECT_LE(wide.text.right(), wide.box.width());
}

TEST(MessageBoxEx, ModelessBoxesDeleteThemselvesInAnyOrder) {
  // The order in which three open boxes are ended, and how.
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
  for (const std::vector<int>& order : orders) {
    // The owner lives for one order only; the waits below let its boxes delete themselves before
    // it goes out of scope.
    COwner owner;
    const int before = g_NewPtrArray.GetCount();
    for (int i = 0; i < 3; ++i) {
      std::string text = "Modeless box " + std::to_string(i);
      EXPECT_NE(
          ShowMessageBoxEx(&owner, text.c_str(), "Caption", MB_OKCANCEL | MB_EX_MODELESS, 100 + i),
          0);
      // The caller's text may go at once.
      text.assign(text.size(), 'x');
    }
    EXPECT_EQ(g_NewPtrArray.GetCount(), before + 3);
    std::vector<CMessageBoxEx*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* b = qobject_cast<CMessageBoxEx*>(w); b != nullptr && b->isVisible()) {
        boxes.push_back(b);
      }
    }
    ASSERT_EQ(boxes.size(), 3u);
    // topLevelWidgets gives no defined order, so the boxes are sorted by Value, which was set to
    // 100 + i.
    std::sort(boxes.begin(), boxes.end(),
              [](CMessageBoxEx* a, CMessageBoxEx* b) { return a->Value < b->Value; });
    EXPECT_EQ(TextOf(boxes[1])->toPlainText(), "Modeless box 1");
    std::vector<std::pair<WPARAM, LPARAM>> expected;
    for (size_t k = 0; k < order.size(); ++k) {
      CMessageBoxEx* box = boxes[static_cast<size_t>(order[k])];
      const LPARAM value = box->Value;
      switch (k) {
        case 0:
          QTest::mouseClick(Button(box, 0), Qt::LeftButton);
          expected.emplace_back(IDOK, value);
          break;
        case 1:
          QTest::keyClick(box, Qt::Key_Escape);
          expected.emplace_back(IDCANCEL, value);
          break;
        default:
          box->close();
          expected.emplace_back(IDCLOSE, value);
          break;
      }
    }
    // Clean-up and notifications are both posted, so they are awaited from the event loop rather
    // than checked at once.
    ASSERT_TRUE(WaitFor([&] { return g_NewPtrArray.GetCount() == before; }));
    ASSERT_TRUE(WaitFor([&] { return owner.Ended.size() == 3; }));
    // The notifications must arrive in the order the boxes were ended, each carrying its own box's
    // Value as lParam.
    EXPECT_EQ(owner.Ended, expected);
  }
}

// The modeless boxes of one run open in a cascade, each a step below and to
// the right of the one before, and never leave the screen's free area, however
// many there are; once they are closed the next box is centred again.
TEST(MessageBoxEx, ModelessBoxesOpenInACascadeOnScreen) {
  COwner owner;
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  const int before = g_NewPtrArray.GetCount();
  // The containment check below holds for every box, including those placed after the cascade has
  // wrapped back to the top of the free area.
  const int count = 40;
  for (int i = 0; i < count; ++i) {
    ASSERT_NE(ShowMessageBoxEx(&owner, "Error retrieving LOOP_A data: the element is not listed",
                               "/data/day.DAT", MB_ICONERROR | MB_EX_MODELESS, i),
              0);
  }
  std::vector<CMessageBoxEx*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<CMessageBoxEx*>(w); b != nullptr && b->isVisible()) {
      boxes.push_back(b);
    }
  }
  ASSERT_EQ(boxes.size(), static_cast<size_t>(count));
  std::sort(boxes.begin(), boxes.end(),
            [](CMessageBoxEx* a, CMessageBoxEx* b) { return a->Value < b->Value; });
  // Equal diagonal steps are checked only between the first three boxes. Later boxes may have
  // wrapped to the top, so they are checked only for staying inside the free area.
  const QPoint step = boxes[1]->pos() - boxes[0]->pos();
  EXPECT_GT(step.x(), 0);
  EXPECT_EQ(step.y(), step.x());
  EXPECT_EQ(boxes[2]->pos() - boxes[1]->pos(), step);
  // The first box of the run has no open box before it and opens centred; its position is the
  // reference for the box shown after all the boxes have closed.
  const QPoint centred = boxes[0]->pos();
  for (CMessageBoxEx* box : boxes) {
    EXPECT_TRUE(work.contains(box->frameGeometry())) << box->Value;
  }
  for (CMessageBoxEx* box : boxes) {
    box->End(IDOK);
  }
  ASSERT_TRUE(WaitFor([&] { return g_NewPtrArray.GetCount() == before; }));
  ASSERT_NE(ShowMessageBoxEx(&owner, "Error retrieving LOOP_A data: the element is not listed",
                             "/data/day.DAT", MB_ICONERROR | MB_EX_MODELESS, 0),
            0);
  auto* again = VisibleWindow<CMessageBoxEx>();
  ASSERT_NE(again, nullptr);
  // With every box of the run gone, the new box has no box to step from and opens centred again.
  EXPECT_EQ(again->pos(), centred);
  again->End(IDOK);
  ASSERT_TRUE(WaitFor([&] { return g_NewPtrArray.GetCount() == before; }));
}

TEST(MessageBoxEx, OwnerDestroyedWhileBoxesAreOpen) {
  const int before = g_NewPtrArray.GetCount();
  auto* owner = new COwner;
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(ShowMessageBoxEx(owner, "Open", "Caption", MB_OK | MB_EX_MODELESS, i), 0);
  }
  // One box ended but not yet cleaned up when the owner goes.
  CMessageBoxEx* first = VisibleWindow<CMessageBoxEx>();
  ASSERT_NE(first, nullptr);
  // End posts the clean-up, so this box is ended but still registered when the owner is deleted
  // just after.
  first->End(IDOK);
  // The open boxes end with Cancel, tell no one (the owner is gone) and
  // delete themselves, as does the one that had ended.
  delete owner;
  EXPECT_EQ(VisibleWindow<CMessageBoxEx>(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return g_NewPtrArray.GetCount() == before; }));

  // A box without an owner ends on its own, telling no one.
  ASSERT_NE(ShowMessageBoxEx(nullptr, "Alone", nullptr, MB_OK | MB_EX_MODELESS, 0), 0);
  CMessageBoxEx* alone = VisibleWindow<CMessageBoxEx>();
  ASSERT_NE(alone, nullptr);
  // A null caption gives the title "Error", as with the plain box.
  EXPECT_EQ(alone->windowTitle(), "Error");
  // Return clicks OK, the only button. With no owner there is no one to notify, and the box still
  // unregisters itself.
  QTest::keyClick(alone, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return g_NewPtrArray.GetCount() == before; }));
}

TEST(MessageBoxEx, BoxesLeftAtExitAreDeleted) {
  // What the application's end does: one box open, one ended whose clean-up
  // has not run; a modal box on the stack is not the toolkit's.
  const int before = g_NewPtrArray.GetCount();
  COwner owner;
  for (intptr_t i = 0; i < 2; ++i) {
    ASSERT_NE(ShowMessageBoxEx(&owner, "Left open", "Caption", MB_OK | MB_EX_MODELESS, i), 0);
  }
  // Ending one box leaves it registered until its posted clean-up runs, and DeleteOpenMessageBoxes
  // deletes it before that happens.
  VisibleWindow<CMessageBoxEx>()->End(IDOK);
  // A box constructed directly is not registered in g_NewPtrArray, so DeleteOpenMessageBoxes
  // leaves it alone; it is destroyed when the test's scope ends.
  CMessageBoxEx modal(&owner);
  DeleteOpenMessageBoxes();
  EXPECT_EQ(g_NewPtrArray.GetCount(), before);
  EXPECT_EQ(VisibleWindow<CMessageBoxEx>(), nullptr);
  QApplication::processEvents();  // the ended box's clean-up finds nothing
}

TEST(MessageBoxEx, ModelessBoxThatCannotBeCreatedGivesZero) {
  const int before = g_NewPtrArray.GetCount();
  int result = -1;
  // Widgets exist only on the GUI thread.
  std::thread other([&] { result = ShowMessageBoxEx(nullptr, "x", "y", MB_EX_MODELESS, 0); });
  other.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_NewPtrArray.GetCount(), before);
}

TEST(MessageBoxEx, ErrorBoxPutsThePrefixBeforeTheErrorText) {
  QString text, title;
  WhenShown<CMessageBoxEx>([&](CMessageBoxEx* box) {
    text = TextOf(box)->toPlainText();
    title = box->windowTitle();
    box->End(IDOK);
  });
  // Code 2 is compared below with the text for ERROR_FILE_NOT_FOUND, and the caption becomes the
  // box's title unchanged.
  EXPECT_EQ(ShowErrorBox(2, nullptr, "Cannot open the file: ", "/data/day1.DAT",
                         MB_ICONERROR | MB_EX_MARKUP, 0),
            IDOK);
  EXPECT_EQ(text.toStdString(),
            std::string("Cannot open the file: ") + GetErrorText(ERROR_FILE_NOT_FOUND).GetText());
  EXPECT_EQ(title, "/data/day1.DAT");
}

}  // namespace
