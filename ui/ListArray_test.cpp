/*
 * Tests the list classes that keep an element array and a list widget's lines in step: CObjList,
 * whose elements outlive the local objects passed to Add, and CAdrList, whose elements are the
 * addresses of another list's objects. A cumulative script of steps runs once on a list attached
 * to a dialog placeholder and once on a list without a window, and each step is checked against
 * the expected elements and lines. SetCount, Truncate and RemoveAll change only the array, so the
 * lines differ from the elements until Reset or ResetContent. Other tests cover attaching with
 * SubclassDlgItem, list-box return codes, mouse selection, assignment and append, and destruction
 * order.
 */
#include "ui/ListArray.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/KVOO.h"

namespace {

using Names = std::vector<std::string>;

// The lists are built with this callback, so each line shows the NameText of its element.
void NameText(CStrA& text, const CKVOO* element) { text = element->NameText(); }

// Reads the widget's lines top to bottom; a list with no window has none, so this gives an empty
// vector.
Names Rows(const QListWidget& list) {
  Names rows;
  for (int i = 0; i < list.count(); ++i) rows.push_back(list.item(i)->text().toStdString());
  return rows;
}
// Element names in array order, compared against SStep::elements.
Names Elements(const CAdrArray<CKVOO>& array) {
  Names names;
  for (int i = 0; i < array.GetCount(); ++i) names.push_back(array[i]->NameText());
  return names;
}

// A dialog with list placeholders named as the main dialog's (1115, 1114).
class CListDialog {
 public:
  // Makes two placeholder list widgets named "1115" and "1114" for SubclassDlgItem to find by
  // number. id[3] picks the x position: "1115" goes at 10 and "1114" at 200, both 150 by 220 at y
  // 20.
  CListDialog() {
    for (const char* id : {"1115", "1114"}) {
      auto* placeholder = new QListWidget(&dialog);
      placeholder->setObjectName(id);
      placeholder->setGeometry(id[3] == '5' ? 10 : 200, 20, 150, 220);
    }
  }
  QDialog dialog;
};

// One operation on the owning list and what it leaves: the elements, and
// the lines when the list has a window.
struct SStep {
  // Labels the failure message of every check of this step.
  const char* what;
  std::function<void(CObjList<CKVOO>&)> op;
  // The names the array holds after op.
  Names elements;
  // The lines expected after op; ignored by the windowless test, which expects none.
  Names rows;  // with a window
};

CKVOO E(const char* name) { return CKVOO(name, 92, 12); }

// The steps build on each other, so every expectation depends on all the steps before it.
// Inserting or reordering a step means recomputing each expectation after it.
std::vector<SStep> Steps() {
  return {
      {"Add copies the object",
       [](auto& l) {
         // The local is destroyed when the lambda returns, so later steps pass only if the list
         // kept an object of its own.
         CKVOO a = E("A");
         l.Add(&a);
       },
       {"A"},
       {"A"}},
      {"Add appends",
       [](auto& l) {
         CKVOO c = E("C");
         l.Add(&c);
       },
       {"A", "C"},
       {"A", "C"}},
      {"InsertAt places the line at the index",
       [](auto& l) {
         CKVOO b = E("B");
         // The returned index is where the element went; 1 lands between "A" and "C".
         EXPECT_EQ(l.InsertAt(1, &b), 1);
       },
       {"A", "B", "C"},
       {"A", "B", "C"}},
      {"InsertSortedUnique of an equal name inserts nothing",
       [](auto& l) {
         CKVOO b = E("b");
         // The test expects "b" to match "B", so 1, the existing index, is returned and nothing is
         // added.
         EXPECT_EQ(l.InsertSortedUnique(&b, true), 1);
       },
       {"A", "B", "C"},
       {"A", "B", "C"}},
      {"InsertSortedUnique inserts in order",
       [](auto& l) {
         CKVOO bb = E("bb");
         // "bb" sorts after "B" and before "C", so it goes in at index 2.
         EXPECT_EQ(l.InsertSortedUnique(&bb, true), 2);
       },
       {"A", "B", "bb", "C"},
       {"A", "B", "bb", "C"}},
      {"InsertAt beyond the end appends both",
       [](auto& l) {
         CKVOO d = E("D");
         // With 4 elements, index 99 appends at 4.
         EXPECT_EQ(l.InsertAt(99, &d), 4);
       },
       {"A", "B", "bb", "C", "D"},
       {"A", "B", "bb", "C", "D"}},
      {"MoveUp(0) refuses",
       [](auto& l) { EXPECT_FALSE(l.MoveUp(0)); },
       {"A", "B", "bb", "C", "D"},
       {"A", "B", "bb", "C", "D"}},
      {"MoveUp(2) swaps lines 1 and 2",
       [](auto& l) { EXPECT_TRUE(l.MoveUp(2)); },
       {"A", "bb", "B", "C", "D"},
       {"A", "bb", "B", "C", "D"}},
      {"MoveDown of the last refuses",
       [](auto& l) { EXPECT_FALSE(l.MoveDown(4)); },
       {"A", "bb", "B", "C", "D"},
       {"A", "bb", "B", "C", "D"}},
      {"MoveDown(0) swaps lines 0 and 1",
       [](auto& l) { EXPECT_TRUE(l.MoveDown(0)); },
       {"bb", "A", "B", "C", "D"},
       {"bb", "A", "B", "C", "D"}},
      {"RemoveAt(1, 2) removes both",
       [](auto& l) { l.RemoveAt(1, 2); },
       {"bb", "C", "D"},
       {"bb", "C", "D"}},
      {"RemoveAt with a count beyond the end",
       [](auto& l) { l.RemoveAt(2, 1 << 30); },
       {"bb", "C"},
       {"bb", "C"}},
      {"SetCount changes only the array",
       [](auto& l) { l.SetCount(3); },
       {"bb", "C", ""},
       {"bb", "C"}},
      {"Truncate changes only the array", [](auto& l) { l.Truncate(1); }, {"bb"}, {"bb", "C"}},
      {"RemoveAll changes only the array", [](auto& l) { l.RemoveAll(); }, {}, {"bb", "C"}},
      {"Add after RemoveAll appends a line",
       [](auto& l) {
         CKVOO x = E("X");
         l.Add(&x);
       },
       {"X"},
       {"bb", "C", "X"}},
      {"Reset clears both", [](auto& l) { EXPECT_EQ(l.Reset(), 0); }, {}, {}},
      {"Add after Reset",
       [](auto& l) {
         CKVOO y = E("Y");
         l.Add(&y);
       },
       {"Y"},
       {"Y"}},
      {"ResetContent clears both", [](auto& l) { l.ResetContent(); }, {}, {}},
      {"filled again",
       [](auto& l) {
         for (const char* n : {"K", "L", "M"}) {
           CKVOO e = E(n);
           l.Add(&e);
         }
       },
       {"K", "L", "M"},
       {"K", "L", "M"}},
  };
}

// Every step is checked against both the array and the lines.
TEST(ObjListTest, OperationsAgainstRowsWithAWindow) {
  CListDialog d;
  CObjList<CKVOO> list(NameText);
  // Attached before any step, so each line change must be mirrored from the start.
  ASSERT_TRUE(list.SubclassDlgItem(1115, &d.dialog));
  for (const SStep& step : Steps()) {
    step.op(list);
    EXPECT_EQ(Elements(list), step.elements) << step.what;
    EXPECT_EQ(Rows(list), step.rows) << step.what;
  }
}

// With no window each step changes only the array, and the line operations below answer LB_ERR.
TEST(ObjListTest, WithoutAWindowOnlyTheArrayChangesAndAttachingShowsIt) {
  CListDialog d;  // outlives the list, as a dialog outlives its members
  CObjList<CKVOO> list(NameText);
  for (const SStep& step : Steps()) {
    step.op(list);
    EXPECT_EQ(Elements(list), step.elements) << step.what;
    EXPECT_EQ(list.count(), 0) << step.what;
  }
  EXPECT_FALSE(list.HasWindow());
  EXPECT_EQ(list.AddString("x"), LB_ERR);
  EXPECT_EQ(list.InsertString(0, "x"), LB_ERR);
  EXPECT_EQ(list.DeleteString(0), LB_ERR);
  EXPECT_EQ(list.GetSelCount(), LB_ERR);
  // The qualified call reaches the control's own ResetContent, which leaves the array; the
  // unqualified one in Steps clears both.
  list.CListArray<CKVOO>::ResetContent();  // the control's own: nothing
  EXPECT_EQ(Elements(list), (Names{"K", "L", "M"}));

  // Attaching after the fact fills the lines from the array.
  ASSERT_TRUE(list.SubclassDlgItem(1115, &d.dialog));
  EXPECT_EQ(Rows(list), (Names{"K", "L", "M"}));
  EXPECT_FALSE(list.SubclassDlgItem(1114, &d.dialog)) << "attached once only";
}

// A missing id (1999) or a null dialog must fail and leave the list without a window. A success
// must replace the placeholder, taking its name, parent and geometry, so the dialog still has two
// list widgets.
TEST(ListArrayTest, AttachingTakesThePlaceholdersPlace) {
  CListDialog d;
  CObjList<CKVOO> available(NameText);
  const QRect where = d.dialog.findChild<QWidget*>("1115")->geometry();
  EXPECT_FALSE(available.SubclassDlgItem(1999, &d.dialog));
  EXPECT_FALSE(available.SubclassDlgItem(1115, nullptr));
  EXPECT_FALSE(available.HasWindow());
  ASSERT_TRUE(available.SubclassDlgItem(1115, &d.dialog));
  EXPECT_EQ(d.dialog.findChild<QWidget*>("1115"), &available);
  EXPECT_EQ(d.dialog.findChildren<QListWidget*>().size(), 2);
  EXPECT_EQ(available.parentWidget(), &d.dialog);
  EXPECT_EQ(available.geometry(), where);
  EXPECT_EQ(available.selectionMode(), QAbstractItemView::ExtendedSelection);
}

// InsertString(-1) appends, an index past count (4 with 3 lines) or below -1 fails, and
// DeleteString answers the number of lines left (3 become 2).
TEST(ListArrayTest, LineOperationsFollowTheListBoxRules) {
  CListDialog d;
  CAdrList<CKVOO> list(NameText);
  ASSERT_TRUE(list.SubclassDlgItem(1114, &d.dialog));
  EXPECT_EQ(list.AddString("a"), 0);
  EXPECT_EQ(list.InsertString(-1, "c"), 1);
  EXPECT_EQ(list.InsertString(1, "b"), 1);
  EXPECT_EQ(list.InsertString(4, "x"), LB_ERR);
  EXPECT_EQ(list.InsertString(-2, "x"), LB_ERR);
  EXPECT_EQ(Rows(list), (Names{"a", "b", "c"}));
  EXPECT_EQ(list.DeleteString(3), LB_ERR);
  EXPECT_EQ(list.DeleteString(0), 2);
  CStrA text;
  EXPECT_EQ(list.GetText(1, text), 1);
  EXPECT_STREQ(text.GetText(), "c");
  EXPECT_EQ(list.GetText(2, text), LB_ERR);
  list.CListArray<CKVOO>::ResetContent();
  EXPECT_EQ(list.count(), 0);
}

// The user picks lines with the mouse: a click, then Ctrl+click adds to the
// selection or takes a line out; the indices come back ascending.
TEST(ListArrayTest, ExtendedSelectionByMouse) {
  CListDialog d;
  CObjList<CKVOO> list(NameText);
  for (const char* n : {"L0", "L1", "L2", "L3", "L4", "L5"}) {
    CKVOO e = E(n);
    list.Add(&e);
  }
  // The elements go in before attaching, so the rows come from the array.
  ASSERT_TRUE(list.SubclassDlgItem(1115, &d.dialog));
  d.dialog.show();
  // The item rectangles are valid only once the window is on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d.dialog));
  auto click = [&](int row, Qt::KeyboardModifiers keys) {
    // Clicks the centre of the row's rectangle on the viewport, where the widget takes mouse
    // input.
    QRect r = list.visualItemRect(list.item(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, keys, r.center());
  };
  click(4, Qt::NoModifier);
  click(1, Qt::ControlModifier);
  EXPECT_EQ(list.GetSelCount(), 2);
  int rows[8] = {};
  ASSERT_EQ(list.GetSelItems(8, rows), 2);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 4);
  click(4, Qt::ControlModifier);  // Ctrl+click takes a line out again
  click(5, Qt::ControlModifier);
  // Only the first maxItems indices in ascending order are written: row 1 of rows 1 and 5.
  ASSERT_EQ(list.GetSelItems(1, rows), 1) << "at most maxItems";
  EXPECT_EQ(rows[0], 1);
  ASSERT_EQ(list.GetSelItems(8, rows), 2);
  EXPECT_EQ(rows[1], 5);
  // -1 addresses every line; clearing answers 0.
  EXPECT_EQ(list.SetSel(-1, false), 0);
  EXPECT_EQ(list.GetSelCount(), 0);
  EXPECT_EQ(list.SetSel(3), 0);
  // Six lines, so index 6 is out of range.
  EXPECT_EQ(list.SetSel(6), LB_ERR);
  ASSERT_EQ(list.GetSelItems(8, rows), 1);
  EXPECT_EQ(rows[0], 3);
}

// The main dialog's pair: the selected list refers to objects of the
// available list, is declared after it and so destroyed first.
struct SDialogLists {
  // Owns the objects that selected refers to.
  CObjList<CKVOO> available{NameText};
  CAdrList<CKVOO> selected{NameText};
};

TEST(AdrListTest, AssignmentAndAppendRefillTheLines) {
  CListDialog d;
  // On the heap, so lists.reset() destroys the pair while the dialog still exists.
  auto lists = std::make_unique<SDialogLists>();
  CObjList<CKVOO>& available = lists->available;
  CAdrList<CKVOO>& selected = lists->selected;
  // Inserted sorted, so available ends as S1, S2, S3 and available[2] is S3.
  for (const char* n : {"S3", "S1", "S2"}) {
    CKVOO e = E(n);
    available.InsertSortedUnique(&e, true);
  }
  selected.Add(available[2]);  // before the window: no line
  EXPECT_EQ(selected.count(), 0);
  ASSERT_TRUE(available.SubclassDlgItem(1115, &d.dialog));
  ASSERT_TRUE(selected.SubclassDlgItem(1114, &d.dialog));
  EXPECT_EQ(Rows(available), (Names{"S1", "S2", "S3"}));
  EXPECT_EQ(Rows(selected), (Names{"S3"})) << "attaching shows the element";

  selected.InsertSortedUnique(available[0], true);
  EXPECT_EQ(Rows(selected), (Names{"S1", "S3"}));
  EXPECT_EQ(selected[0], available[0]) << "a reference, not a copy";

  selected = available;  // ">>": the same references, lines refilled
  EXPECT_EQ(Rows(selected), (Names{"S1", "S2", "S3"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(selected[i], available[i]);

  selected = selected;  // self-assignment: nothing
  EXPECT_EQ(Rows(selected), (Names{"S1", "S2", "S3"}));

  // Through the array's interface the list's own assignment still runs.
  CAdrArray<CKVOO> two;
  two.Add(available[1]);
  two.Add(available[0]);
  static_cast<CAdrArray<CKVOO>&>(selected) = two;
  EXPECT_EQ(Rows(selected), (Names{"S2", "S1"}));

  // Append returns the list itself; two entries appended to two give four, then += itself doubles
  // them to eight.
  EXPECT_EQ(&selected.Append(two), &selected);
  selected += selected;
  EXPECT_EQ(Elements(selected), (Names{"S2", "S1", "S2", "S1", "S2", "S1", "S2", "S1"}));
  EXPECT_EQ(Rows(selected), Elements(selected));

  // Removing indices 1 to 6 of eight leaves the first and last: S2, S1.
  selected.RemoveAt(1, 6);
  EXPECT_EQ(Rows(selected), (Names{"S2", "S1"}));
  EXPECT_EQ(&selected.Assign(two), &selected);
  EXPECT_EQ(Rows(selected), (Names{"S2", "S1"}));

  // Reset of the referring list drops references and lines, not objects.
  selected.Reset();
  EXPECT_EQ(selected.count(), 0);
  EXPECT_EQ(available.GetCount(), 3);
  EXPECT_STREQ(available[1]->NameText(), "S2");

  // Refilled so that destruction has references to drop before their objects go.
  selected = available;
  lists.reset();  // selected first, then available: no object touched twice
}

TEST(AdrListTest, DestructorsLeaveTheRowsAndDeleteOnlyOwnedObjects) {
  CListDialog d;
  // Raw pointers, so the test chooses which list is deleted first.
  auto* available = new CObjList<CKVOO>(NameText);
  auto* selected = new CAdrList<CKVOO>(NameText);
  for (const char* n : {"P", "Q"}) {
    CKVOO e = E(n);
    available->Add(&e);
  }
  *selected = *available;
  ASSERT_TRUE(available->SubclassDlgItem(1115, &d.dialog));
  ASSERT_TRUE(selected->SubclassDlgItem(1114, &d.dialog));
  EXPECT_EQ(Rows(*selected), (Names{"P", "Q"}));
  delete selected;  // frees its block only
  EXPECT_STREQ((*available)[0]->NameText(), "P");
  // Deleting a list also removes its widget from the dialog.
  EXPECT_EQ(d.dialog.findChild<QWidget*>("1114"), nullptr) << "gone from the dialog";
  delete available;  // deletes P and Q
  EXPECT_EQ(d.dialog.findChildren<QListWidget*>().size(), 0);
}

}  // namespace
