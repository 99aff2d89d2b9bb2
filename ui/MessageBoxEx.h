#pragma once
// The toolkit's message boxes.
//
// ShowMessageBoxEx(owner, text, caption, type, value) chooses:
// - neither MB_EX_MODELESS nor MB_EX_MARKUP and a button set (type & 0xF)
//   below 7: the plain box, MessageBoxA;
// - MB_EX_MODELESS: a CMessageBoxEx on the heap, registered in
//   g_NewPtrArray, created modelessly with owner as its owner; the call
//   returns at once with non-zero, or 0 when the box cannot be created. The
//   box copies text and caption while it is created, so the caller may
//   release them on return. When the box ends it posts WM_MESSAGEBOX_ENDED
//   (result, value) to its owner, if that still exists, and deletes itself
//   once its window is gone (from the event loop, so nothing that runs on
//   after End touches a deleted box). An owner destroyed while boxes are
//   open cancels them: they tell no one and delete themselves the same way;
// - otherwise: a modal CMessageBoxEx; returns its result.
// ShowErrorBox(code, owner, prefix, caption, type, value) shows prefix (when
// given) followed by GetErrorText(code) the same way.
//
// Modeless boxes open in a cascade: while the modeless box opened last is
// still on screen, the next one opens a title bar's height below and to the
// right of it (back at the top of the screen's free area when it would
// leave it), so that the boxes of one run never hide one another.
//
// The extended box (template 141, "Message Box Extended"): icon 2039, text
// 2045 (a read-only QTextEdit), buttons 2041 to 2044 named by identifier.
// Button sets (type & 0xF) and their results:
//   0, 6 OK | 1 OK Cancel | 2 Abort Retry Ignore | 3 Yes No Cancel |
//   4 Yes No | 5 Retry Cancel | 7 Abort Continue | 8 Continue Abort |
//   9 Close OK | 10 No Yes | 11 Done | 12 Done Ignore | 13 Done Wait |
//   14 Verified No | 15 Notified Waiting
// MB_HELP adds "Help" as the next button: as the third button it ends the
// box with IDHELP, as the fourth it does nothing. Each button's result
// is its "result" property (0 for unused buttons). Enter clicks the default
// button (MB_DEFBUTTON2..4 choose it), Escape ends with IDCANCEL, the close
// box with IDCLOSE. The box sizes itself to its text: at most 400 pixels
// wide, growing and shrinking symmetrically about its centre, lower than the
// template without an icon.
//
// Thread safety: GUI thread only. Other threads show a box through a
// dialog's WM_DIALOG_MESSAGEBOX (SendWindowMessage).

#include "ui/MFCExDialog.h"
#ifndef Q_MOC_RUN
#include "lib/Str.h"
#include "ui/MarkupParser.h"
#endif

class QLabel;
class QPushButton;
class QTextEdit;

// The plain box: a QMessageBox owned by owner with the type's buttons (sets
// 0 to 6), icon, default button and Help button; caption null gives
// "Error". Returns the result of the button pressed (IDCANCEL for Escape or
// the close box when the set has a Cancel button, and when the owner is
// destroyed while the box is up), 0 when no box can be shown (no
// application object, or not on the GUI thread).
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

int ShowMessageBoxEx(HWND owner, const char* text, const char* caption, UINT type, intptr_t value);
// Deletes every modeless box that is still registered in g_NewPtrArray (open,
// or ended with its clean-up not yet run). Runs by itself when the
// application object goes, where no event loop runs the boxes' own clean-up
// any more.
void DeleteOpenMessageBoxes();
int ShowErrorBox(DWORD code, HWND owner, const char* prefix, const char* caption, UINT type,
                 intptr_t value);

class CMessageBoxEx : public CMFCExDialog {
  Q_OBJECT

 public:
  static constexpr UINT kTemplateId = 141;
  // Control identifiers of template 141.
  static constexpr int kIconId = 2039;
  static constexpr int kTextId = 2045;
  static constexpr int kFirstButtonId = 2041;
  static constexpr int kLastButtonId = 2044;

  CMessageBoxEx(QWidget* parent, UINT templateId = kTemplateId);
  // Leaves g_NewPtrArray if it is still registered there (a self-deleting
  // box deleted by other code before its clean-up ran).
  ~CMessageBoxEx() override;

  // Used while the box is created (OnInitDialog); text and caption must
  // stay valid until then.
  const char* Text = nullptr;
  const char* Caption = nullptr;
  UINT Type = 0;
  intptr_t Value = 0;  // the notification value

  // Sets EndedEvent, ends the box and posts WM_MESSAGEBOX_ENDED (result,
  // Value) to a live owner. A self-deleting box is not touched after its
  // window is ended: it deletes itself later, from the event loop.
  void End(int result) override;

  // The segments of the last mark-up text shown (empty without mark-up).
  const CTextSegments& Segments() const { return m_Segments; }

 protected:
  bool OnInitDialog() override;
  void paintEvent(QPaintEvent* e) override;
  // The final clean-up after the window is gone: a box registered in
  // g_NewPtrArray removes itself from it and deletes itself.
  virtual void PostNcDestroy();

 private:
  // The steps of OnInitDialog, in order, and what they share.
  struct SLayout;
  // Centres the box on its owner's screen (the primary one without an owner) and takes the
  // template's rectangles at that place.
  void CentreOnScreen(SLayout& layout);
  // Shows the type's icon, or hides the icon and starts the text at its place.
  void ShowIcon(SLayout& layout);
  // Fills the text control with Text, as mark-up segments with MB_EX_MARKUP (kept in m_Segments);
  // returns the text without tags, as it is measured.
  QString FillText();
  // Sizes the text: wrapped so that the box is at most 400 pixels wide, never taller than the
  // screen (the rest scrolls).
  void FitTextRect(SLayout& layout, const QString& measured);
  // Gives the buttons of the type's set (and Help) their captions and results; returns how many
  // are in use.
  int LabelButtons();
  // Sizes the box to the text and the buttons in use.
  void FitBoxToText(SLayout& layout);
  // Moves and sizes the box and the text control to the layout.
  void PlaceBox(const SLayout& layout);
  void ShowButtons(const SLayout& layout);
  // Makes the type's default button (MB_DEFBUTTON2..4) the default, when it is in use.
  void ChooseDefaultButton(int used);
  void OnButton(int id);
  // Moves a modeless box to its place in the cascade (work: the screen's
  // free area).
  void Cascade(const QRect& work);

  QLabel* m_pIcon;
  QTextEdit* m_pText;
  QPushButton* m_pButtons[4];
  CTextSegments m_Segments;
};
