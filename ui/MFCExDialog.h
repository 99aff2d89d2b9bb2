#pragma once
// CMFCExDialog: the base of every dialog of the system. One object runs
// modally (DoModal) or modelessly (Create); End ends either, sets EndedEvent
// and posts WM_DIALOG_ENDED to a live owner. It colours the dialog and its
// controls with TextColor and one background brush (ExcludedControls keep
// their own colouring), shows the wait cursor while Busy, and answers
// WM_DIALOG_MESSAGEBOX and WM_DIALOG_BUSY whoever sends them.
//
// Template geometry. A derived dialog builds its controls in its
// constructor, at the dialog-unit positions of its template:
//   SetTemplateSize(226, 50);                       // client area
//   auto* ok = AddControl<QPushButton>(2041, 7, 30, 50, 13);
// Dialog units convert with the dialog font (default "Arial" 8 point, set
// with SetDialogFont before placing controls): x * average character width
// / 4, y * character height / 8, where the average width is that of the 52
// letters A-Z a-z. The control identifier becomes the widget's object name
// ("2041"); GetDlgItem(2041) finds it again.
//
// Framework mapping:
// - OnInitDialog runs at every DoModal and Create, before the dialog is
//   shown; derived dialogs override it and call the base first.
// - OnOK (the OK button, accept(), Enter without a default button) calls
//   UpdateData(true) and, when it succeeds, End(IDOK). The Enter key clicks
//   the default push button.
// - OnCancel (Escape, reject()) ends with IDCANCEL.
// - The close box (and close()) ends with IDCLOSE through OnClose.
// - The owner ("parent" in the framework's terms) is a QWidget*. It is
//   stored at construction or by DoModal/Create. When the dialog starts it
//   is centred over its owner (or the screen) and kept above the owner's
//   window (transient parent); when the owner is destroyed an open dialog
//   is cancelled (End(IDCANCEL)). The owner is never the dialog's Qt parent:
//   an owner never deletes a dialog object, which may live on its caller's
//   stack. GetDesktopWindow() stands for the desktop window: DoModal ignores
//   it; Create makes the dialog an unowned window without changing the
//   stored owner.
// - Busy: SetBusy(true) is the WM_DIALOG_BUSY handling: PreviousCursor =
//   SetCursor(WaitCursor). The wait cursor is the application's override
//   cursor, so it shows over the dialog and all its controls. SetBusy(false)
//   puts PreviousCursor back. Code that runs without processing events may
//   set Busy and PreviousCursor directly the same way.
//
// Thread safety: every operation runs on the thread that owns the dialog
// (the GUI thread). Other threads reach the dialog only through
// SendWindowMessage/PostWindowMessage; EndedEvent may be waited on from any
// thread.

#include <QBrush>
#include <QCursor>
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <optional>

// moc reads the Qt classes only (it cannot parse the C++20 library headers).
#ifndef Q_MOC_RUN
#include "lib/ScalarArray.h"
#include "lib/ScalarMemMgr.h"
#endif
#include "ui/WindowMessages.h"

// A cursor handle: a cursor shown over the application's windows, or none
// (every widget shows its own cursor).
using HCURSOR = std::optional<QCursor>;

// Shows cursor over the application's windows (none: the widgets' own
// cursors again) and returns the cursor it replaced. GUI thread only.
HCURSOR SetCursor(const HCURSOR& cursor);

// The window that stands for the desktop (never shown).
QWidget* GetDesktopWindow();

// The colour of a QColor and back, in the 0x00BBGGRR form.
QColor ColorFromRef(COLORREF color);
COLORREF RefFromColor(const QColor& color);

class CMFCExDialog : public QDialog {
  Q_OBJECT
  KV_PRIVATE_HEAP_NEW

 public:
  // templateId names the dialog's template (141 the message box, 135 the
  // about box, 202 the main dialog); parent is the owner or null.
  CMFCExDialog(UINT templateId, QWidget* parent);
  Q_INVOKABLE CMFCExDialog();
  ~CMFCExDialog() override;

  CMFCExDialog(const CMFCExDialog&) = delete;
  CMFCExDialog& operator=(const CMFCExDialog&) = delete;

  // Modal run: resets EndedEvent, takes parent as owner unless it is null
  // or the desktop, initialises and runs the dialog until End; returns the
  // result given to End.
  virtual int DoModal(QWidget* parent = nullptr);
  // Modeless creation: resets EndedEvent, takes parent as owner (the desktop:
  // unowned, the stored owner unchanged), initialises and shows the dialog.
  // False when the dialog cannot be created (no application object, or not
  // called on the GUI thread).
  virtual bool Create(QWidget* parent = nullptr);
  // Ends the dialog in either mode (modal: ends the run with result;
  // modeless: hides the window), sets Result and EndedEvent, and posts
  // WM_DIALOG_ENDED (result, this) to the owner when it is alive.
  virtual void End(int result);

  // Replaces the background brush by a solid brush of color and recolours
  // the dialog; returns the brush. Only the last brush exists.
  const QBrush& SetBackgroundColor(COLORREF color);
  // The background brush, or null for the default background.
  const QBrush* GetBackgroundBrush() const { return m_Background ? &*m_Background : nullptr; }
  // Gives the dialog and its controls (all but ExcludedControls) TextColor
  // and the background. Runs by itself when the dialog is shown, when a
  // control is added and on SetBackgroundColor; call it after changing
  // TextColor or ExcludedControls of a dialog on screen.
  void UpdateColors();

  // The WM_DIALOG_BUSY handling: busy on or off with the wait cursor.
  void SetBusy(bool busy);

  UINT GetTemplateId() const { return m_TemplateId; }
  // The stored owner (null when none, or when it was destroyed).
  QWidget* GetParentWnd() const { return m_pParentWnd.data(); }

  // ---- template geometry ----
  void SetDialogFont(const QFont& font);
  const QFont& GetDialogFont() const { return m_DialogFont; }
  // Dialog units to pixels: the rectangle at (x, y) of size (cx, cy), its
  // four edges converted one by one (the size is the distance between the
  // converted edges, not the size converted on its own).
  QRect MapDialogRect(int x, int y, int cx, int cy) const;
  // The client area of the template, in dialog units.
  void SetTemplateSize(int cx, int cy);
  // Places control at its template rectangle and names it by id.
  void PlaceControl(QWidget* control, int id, int x, int y, int cx, int cy);
  template <typename W>
  W* AddControl(int id, int x, int y, int cx, int cy) {
    W* control = new W(this);
    PlaceControl(control, id, x, y, cx, cy);
    return control;
  }
  // The control named id, or null.
  QWidget* GetDlgItem(int id) const;
  template <typename W>
  W* GetDlgItem(int id) const {
    return qobject_cast<W*>(GetDlgItem(id));
  }

  // The framework's message box owned by this dialog.
  int MessageBox(const char* text, const char* caption, UINT type);

  // ---- fields ----
  bool Modal = true;
  COLORREF TextColor;  // the system's window-text colour at construction
  CScalarArray<QWidget*> ExcludedControls;
  int Result = IDCANCEL;
  HANDLE EndedEvent;  // auto reset; set by End
  QCursor WaitCursor;
  HCURSOR PreviousCursor;
  bool Busy = false;

 protected:
  // Initialisation before the dialog is shown (every DoModal and Create).
  virtual bool OnInitDialog();
  // Transfers control data to members (save) or back; nothing here.
  virtual void DoDataExchange(bool save);
  // Runs DoDataExchange; false when a control's data is not valid.
  virtual bool UpdateData(bool save = true);
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnClose();
  // WM_DIALOG_MESSAGEBOX and WM_DIALOG_BUSY.
  virtual LRESULT OnDialogMessageBox(WPARAM wParam, LPARAM lParam);
  virtual LRESULT OnDialogBusy(WPARAM wParam, LPARAM lParam);

  // Qt's side of the framework mapping.
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void accept() override;
  void reject() override;

  // Makes owner (or none) the owner of the dialog window: centred over it,
  // kept above it, ended when it is destroyed.
  void AttachToOwner(QWidget* owner);
  // The owner was destroyed: an open dialog ends with IDCANCEL.
  virtual void OnOwnerDestroyed();

 private:
  void ColorControl(QWidget* control);

  UINT m_TemplateId = 0;
  QPointer<QWidget> m_pParentWnd;
  QMetaObject::Connection m_OwnerWatch;
  std::optional<QBrush> m_Background;
  QFont m_DialogFont;
  int m_BaseUnitX = 0;  // average character width of the dialog font
  int m_BaseUnitY = 0;  // character height of the dialog font
};
