#pragma once
// CListArray<T>: a list-box control that knows how to render an element of
// type T as a line of text. CObjList<T> and CAdrList<T> join it with an
// owning (CObjArray<T>) or a referring (CAdrArray<T>) array so that the
// control shows one line per element, in array order, with lines and
// elements sharing their indices.
//
// The control is a QListWidget with extended selection (click, Shift and
// Ctrl as in every list box of the desktop), not sorted by itself. Texts are
// the system's 8-bit texts, shown as text of the locale's charset.
//
// Windows and attaching. A control object of the dialogs exists before its
// window: it is a member of the dialog, and the dialog's data exchange
// (DDX_Control, run by OnInitDialog) binds it to the control of the dialog's
// template with the same identifier. Here the object is always a widget,
// but it "has a window" (HasWindow) only once it has been attached with
// SubclassDlgItem(id, dialog), which is what the dialog's data exchange
// calls for a list control:
// - The dialog's template made a placeholder control at the template
//   position, with the identifier as its object name ("1115").
//   SubclassDlgItem takes the placeholder's parent, geometry, visibility,
//   enabled state, stacking and tab position, takes over its object name and
//   deletes it; tests and callers then find the list by the identifier.
//   Signals are connected to the list after attaching.
// - Then it calls PreSubclassWindow, which CObjList and CAdrList override to
//   add one line per element already in the array.
// Before attaching the widget has no parent and is never shown, and the
// control is a plain array: ResetContent does nothing, AddString,
// InsertString and DeleteString return -1 (LB_ERR) and add no line. Once
// attached, it keeps its window for the rest of its life and is a child of
// the dialog, so it must be destroyed before the dialog (a member of the
// dialog is: members go before the dialog's widget, which would otherwise
// delete its children).
//
// Which operations change lines:
// - Both: ResetContent and Reset (lines cleared when there is a window, then
//   RemoveAll of the array: the owning list deletes its objects), Add,
//   InsertAt (one object), RemoveAt, MoveUp and MoveDown, and for CAdrList
//   the assignment and the append (operator=, operator+= and the Assign and
//   Append that return the list). The sorted and unique insertions of the
//   array reach InsertAt and Add and so add their lines too.
// - Only the array: every other array operation (RemoveAll, Truncate,
//   SetCount, AssignRange, the range insertions and appends, ...). The
//   control keeps its lines; Reset or ResetContent clears both.
// - Destruction: the array part first (CObjList deletes every object,
//   CAdrList frees only its block), then the control; the lines are not
//   touched. A CAdrList that refers to the objects of a CObjList is
//   destroyed before it (declared after it).
//
// Line operations (LB_* in the original platform's terms): AddString
// appends; InsertString at index -1 appends, at 0..count inserts and
// anywhere else is rejected with -1; DeleteString of a line that does not
// exist is rejected with -1, otherwise it returns the remaining line count.
// RemoveAt sends DeleteString(index) once per removed element and stops at
// the first rejection, so a count beyond the lines costs nothing.
//
// The item-text function writes the element's display text into the string;
// it is given at construction (the main dialog's lists show the element's
// name) and must not be null.
//
// Memory: the lists are widgets and are allocated, when made with new, on
// the normal heap like every Qt object; their array blocks and the owned
// objects come from g_ScalarMemMgr.
//
// Thread safety: none; the lists are used on the dialog's thread only.

#include <QListWidget>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <new>

#include "lib/AdrArray.h"
#include "lib/ObjArray.h"
#include "lib/Str.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"

// List-box results of the original platform.
constexpr int LB_ERR = -1;

template <typename T>
class CListArray : public QListWidget {
 public:
  using ItemText = void (*)(CStrA& text, const T* element);

  explicit CListArray(ItemText itemText) : QListWidget(nullptr), m_pItemText(itemText) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  ~CListArray() override = default;
  CListArray(const CListArray&) = delete;
  CListArray& operator=(const CListArray&) = delete;

  // True once the control has been attached to its dialog (see above).
  bool HasWindow() const { return m_bHasWindow; }

  // Attaches the control to the dialog's control `id` (DDX_Control): takes
  // the place of the placeholder named by the identifier, then calls
  // PreSubclassWindow. False, and nothing changes, when the control already
  // has a window, the dialog is null or holds no control of that identifier.
  bool SubclassDlgItem(int id, QWidget* dialog) {
    if (m_bHasWindow || dialog == nullptr) {
      return false;
    }
    const QString name = QString::number(id);
    QWidget* placeholder = dialog->findChild<QWidget*>(name);
    if (placeholder == nullptr || placeholder == this) {
      return false;
    }
    setParent(placeholder->parentWidget());
    setGeometry(placeholder->geometry());
    setEnabled(placeholder->isEnabled());
    stackUnder(placeholder);
    QWidget::setTabOrder(placeholder, this);
    const bool visible = !placeholder->isHidden();
    delete placeholder;
    setObjectName(name);
    setVisible(visible);
    m_bHasWindow = true;
    PreSubclassWindow();
    return true;
  }

  // Called once the control is attached; the lists fill their lines here.
  virtual void PreSubclassWindow() {}

  // --- Line operations, added after the control's own. ---

  // All lines removed; nothing without a window.
  virtual void ResetContent() {
    if (m_bHasWindow) {
      clear();
    }
  }
  // A line appended; its index, or -1 without a window.
  virtual int AddString(const char* text) {
    if (!m_bHasWindow) {
      return LB_ERR;
    }
    addItem(Line(text));
    return count() - 1;
  }
  // A line inserted at index (-1 appends); its index, or -1 without a window
  // or for an index beyond the lines.
  virtual int InsertString(int index, const char* text) {
    if (!m_bHasWindow || index < -1 || index > count()) {
      return LB_ERR;
    }
    if (index == -1) {
      index = count();
    }
    insertItem(index, Line(text));
    return index;
  }
  // The line at index deleted; the remaining line count, or -1 without a
  // window or for a line that does not exist.
  virtual int DeleteString(int index) {
    if (!m_bHasWindow || index < 0 || index >= count()) {
      return LB_ERR;
    }
    delete takeItem(index);
    return count();
  }

  // --- Reading the control (LB_GETSELCOUNT, LB_GETSELITEMS, LB_GETTEXT). ---

  // Number of selected lines; -1 without a window.
  int GetSelCount() const {
    if (!m_bHasWindow) {
      return LB_ERR;
    }
    return static_cast<int>(selectionModel()->selectedRows().size());
  }
  // Up to maxItems selected line indices into items, ascending; returns how
  // many were written, -1 without a window.
  int GetSelItems(int maxItems, int* items) const {
    if (!m_bHasWindow) {
      return LB_ERR;
    }
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    int n = 0;
    for (const QModelIndex& row : rows) {
      if (n >= maxItems) {
        break;
      }
      items[n++] = row.row();
    }
    return n;
  }
  // Selects (or deselects) the line at index, every line for -1; 0, or -1
  // without a window or for a line that does not exist.
  int SetSel(int index, bool select = true) {
    if (!m_bHasWindow || index < -1 || index >= count()) {
      return LB_ERR;
    }
    if (index == -1) {
      for (int i = 0; i < count(); ++i) {
        item(i)->setSelected(select);
      }
    } else {
      item(index)->setSelected(select);
    }
    return 0;
  }
  // The text of the line at index; its length, or -1 (text emptied) without
  // a window or for a line that does not exist.
  int GetText(int index, CStrA& text) const {
    if (!m_bHasWindow || index < 0 || index >= count()) {
      text = "";
      return LB_ERR;
    }
    text = item(index)->text().toLocal8Bit().constData();
    return text.GetLength();
  }

 protected:
  // The element's line text through the item-text function.
  CStrA TextOf(const T* element) const {
    CStrA text("");
    m_pItemText(text, element);
    return text;
  }

 private:
  static QString Line(const char* text) { return QString::fromLocal8Bit(text ? text : ""); }

  ItemText m_pItemText;
  bool m_bHasWindow = false;
};

// The lines of a list and its array, shared by CObjList and CAdrList. Array
// is CObjArray<T> or CAdrArray<T>.
template <typename T, typename Array>
class CListBoundArray : public CListArray<T>, public Array {
 protected:
  using List = CListArray<T>;

 public:
  // Widgets live on the normal heap (see above).
  static void* operator new(std::size_t bytes) { return ::operator new(bytes); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }

  explicit CListBoundArray(typename List::ItemText itemText) : List(itemText) {}
  // The array part goes first (its own destructor), then the control.
  ~CListBoundArray() override = default;

  // One line per element already in the array, then the control's own.
  void PreSubclassWindow() override {
    for (int i = 0; i < this->GetCount(); ++i) {
      List::AddString(this->TextOf(this->GetAt(i)).GetText());
    }
    List::PreSubclassWindow();
  }
  // Lines cleared (with a window), then the array emptied.
  void ResetContent() override {
    List::ResetContent();
    this->RemoveAll();
  }
  // The same as ResetContent; returns 0.
  int Reset() override {
    ResetContent();
    return 0;
  }
  // The array's add, then the element's line appended.
  int Add(T* object) override {
    const int index = Array::Add(object);
    if (this->HasWindow()) {
      List::AddString(this->TextOf(this->GetAt(index)).GetText());
    }
    return index;
  }
  // The array's insert, then the element's line at the index where the
  // element now stands (an index beyond the array appends both).
  int InsertAt(int index, T* object) override {
    index = Array::InsertAt(index, object);
    if (this->HasWindow()) {
      List::InsertString(index, this->TextOf(this->GetAt(index)).GetText());
    }
    return index;
  }
  using Array::InsertAt;
  // The array's removal, then line index deleted once per removed element.
  void RemoveAt(int index, int n) override {
    Array::RemoveAt(index, n);
    if (this->HasWindow()) {
      for (int i = 0; i < n && List::DeleteString(index) != LB_ERR; ++i) {
      }
    }
  }
  // The array's swap; when it took place both lines are rebuilt, index first.
  bool MoveUp(int index) override {
    if (!Array::MoveUp(index)) {
      return false;
    }
    RebuildLine(index);
    RebuildLine(index - 1);
    return true;
  }
  bool MoveDown(int index) override {
    if (!Array::MoveDown(index)) {
      return false;
    }
    RebuildLine(index);
    RebuildLine(index + 1);
    return true;
  }

 protected:
  T* GetAt(int index) const { return this->GetBuffer()[index]; }
  void RebuildLine(int i) {
    if (this->HasWindow()) {
      List::DeleteString(i);
      List::InsertString(i, this->TextOf(GetAt(i)).GetText());
    }
  }
  // One line per element from index on.
  void AddLinesFrom(int index) {
    if (this->HasWindow()) {
      for (int i = index; i < this->GetCount(); ++i) {
        List::AddString(this->TextOf(GetAt(i)).GetText());
      }
    }
  }
};

// A list that owns its elements: every element is a copy made with new and
// deleted when it leaves the list (Reset, RemoveAt, destruction, ...).
template <typename T>
class CObjList : public CListBoundArray<T, CObjArray<T>> {
 public:
  explicit CObjList(typename CListArray<T>::ItemText itemText)
      : CListBoundArray<T, CObjArray<T>>(itemText) {}
  ~CObjList() override = default;
};

// A list that refers to elements owned elsewhere (never deletes them).
template <typename T>
class CAdrList : public CListBoundArray<T, CAdrArray<T>> {
  using Bound = CListBoundArray<T, CAdrArray<T>>;

 public:
  explicit CAdrList(typename CListArray<T>::ItemText itemText) : Bound(itemText) {}
  ~CAdrList() override = default;

  // src's pointers; with a window the lines are cleared directly (the array
  // stays) and one line per element added. Nothing for self-assignment.
  CAdrArray<T>& operator=(const CAdrArray<T>& src) override {
    Assign(src);
    return *this;
  }
  CAdrList& operator=(const CAdrList& src) { return Assign(src); }
  // src's pointers appended, one line per appended element.
  CAdrArray<T>& operator+=(const CAdrArray<T>& src) override {
    Append(src);
    return *this;
  }

  // --- Added after the inherited operations. ---

  // The assignment, returning the list.
  virtual CAdrList& Assign(const CAdrArray<T>& src) {
    if (&src != static_cast<const CAdrArray<T>*>(this)) {
      CAdrArray<T>::operator=(src);
      CListArray<T>::ResetContent();
      this->AddLinesFrom(0);
    }
    return *this;
  }
  // The append, returning the list.
  virtual CAdrList& Append(const CAdrArray<T>& src) {
    const int first = this->GetCount();
    CAdrArray<T>::operator+=(src);
    this->AddLinesFrom(first);
    return *this;
  }
  using Bound::Append;
  using Bound::Assign;
};

#pragma GCC diagnostic pop
