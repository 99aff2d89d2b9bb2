#pragma once
// CLabel: a static text control with its own font, text colour and
// background, an optional hyperlink behaviour and blinking.
//
// Font: the label keeps a font description (LOGFONTA: face name, height,
// weight, italic, underline) and builds its font from it. Every setter that
// changes the description rebuilds the font and redraws the label at once.
// Every setter returns the label, so calls chain:
//   label.SetFaceName("Arial").SetPixelHeight(11).SetBold(true);
//
// Colours: text colour and background are the label's palette (WindowText
// and Window) and the label paints its own background. A dialog that colours
// its controls (CMFCExDialog) gives them its own text colour and background
// unless the label is in its ExcludedControls, as the dialog's colouring
// overrides what a control chose for itself.
//
// Styles: the border (WS_BORDER) and the sunken frame (WS_EX_STATICEDGE) are
// frames of the label. The notify style (SS_NOTIFY) decides whether the label
// takes mouse presses at all: without it presses and the cursor belong to
// what lies below. SetHyperlink switches the notify style.
//
// Hyperlink: a left press on a label with the notify style opens the
// label's text with the desktop's "open" (ShellExecuteA: a web address in
// the browser, "mailto:" in the mail program); a failed open is ignored.
// The open goes through a replaceable function, so tests can watch it
// without starting a program. While the mouse is over the label the
// hyperlink cursor, when one is set, is shown. A label with the notify style
// also takes the keyboard focus (Tab reaches it, a focus frame shows it) and
// Enter or Space opens it as a press does.
//
// Blinking: StartTextFlash and StartBackgroundFlash run timer 1
// (kBlinkTimer) every 500 ms. Each tick flips the blink state; text blinking
// shows the saved text and an empty text in turn, background blinking
// paints the highlight background in turn with the normal one. Stopping
// (or starting again) puts the saved text back. Qt picks its own timer
// numbers; OnTimer receives the label's own identifier 1.
//
// Thread safety: none; GUI thread only.

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <cstdint>
#include <optional>

#include "ui/WindowMessages.h"

using UINT_PTR = uintptr_t;

// The parts of a font description the label uses.
constexpr int LF_FACESIZE = 32;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
struct LOGFONTA {
  LONG lfHeight;  // negative: character height in pixels; 0: the default size
  LONG lfWeight;  // FW_NORMAL, FW_BOLD
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  char lfFaceName[LF_FACESIZE];
};

// Window styles the label knows.
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD SS_NOTIFY = 0x00000100;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
constexpr int SW_SHOWNORMAL = 1;

class CLabel : public QLabel {
  Q_OBJECT

 public:
  // The opening of a text with the shell; ShellExecuteA by default.
  using ShellOpen = HINSTANCE_RESULT (*)(void* window, const char* verb, const char* file,
                                         const char* parameters, const char* directory, int show);
  static constexpr UINT_PTR kBlinkTimer = 1;
  static constexpr int kBlinkMs = 500;
  enum BlinkKind { kBlinkNone = 0, kBlinkText = 1, kBlinkBackground = 2 };

  // Window-text colour on the 3D-face background, the application's font,
  // hyperlink flag set but no notify style (presses go through).
  explicit CLabel(QWidget* parent = nullptr);
  ~CLabel() override;

  CLabel& SetLabelTextColor(COLORREF color);
  CLabel& SetLabelBackground(COLORREF color);
  CLabel& SetFaceName(const char* name);  // at most 31 characters are kept
  CLabel& SetPixelHeight(int pixels);
  CLabel& SetBold(bool bold);
  CLabel& SetItalic(bool italic);
  CLabel& SetUnderline(bool underline);
  CLabel& SetLogFont(const LOGFONTA& description);
  CLabel& SetBorder(bool border);
  CLabel& SetSunken(bool sunken);
  CLabel& SetHyperlink(bool hyperlink);
  CLabel& SetHyperlinkCursor(const std::optional<QCursor>& cursor);
  CLabel& SetLabelText(const char* text);
  CLabel& StartTextFlash(bool flash);
  CLabel& StartBackgroundFlash(bool flash);

  // A timer tick: only kBlinkTimer does anything.
  void OnTimer(UINT_PTR id);

  // --- State, for the dialogs and tests. ---
  COLORREF GetLabelTextColor() const { return m_crText; }
  COLORREF GetLabelBackground() const { return m_crBackground; }
  COLORREF GetHighlightBackground() const { return m_crHighlight; }
  const LOGFONTA& GetLogFont() const { return m_lf; }
  DWORD GetStyle() const { return m_dwStyle; }
  DWORD GetExStyle() const { return m_dwExStyle; }
  bool IsHyperlink() const { return m_bHyperlink; }
  int GetBlinkKind() const { return m_nBlinkKind; }
  bool GetBlinkState() const { return m_bBlinkState; }
  bool IsTimerRunning() const { return m_bTimerRunning; }
  // The background the label paints now (highlight while it blinks).
  QColor CurrentBackground() const;
  // The 8-bit window text.
  QByteArray GetLabelText() const { return text().toLocal8Bit(); }

  // Replaces the shell's open for every label; returns the one it replaced.
  static ShellOpen SetShellOpen(ShellOpen open);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  // Opens the label's text with the shell.
  void OpenLink();
  void RebuildFont();
  void ApplyFrame();
  void ApplyColors();
  void StopBlink();
  void ModifyStyle(DWORD remove, DWORD add);

  COLORREF m_crText;
  COLORREF m_crBackground;
  COLORREF m_crHighlight;
  LOGFONTA m_lf;
  QByteArray m_SavedText;
  bool m_bBlinkState = false;
  bool m_bTimerRunning = false;
  bool m_bHyperlink = true;
  int m_nBlinkKind = kBlinkNone;
  std::optional<QCursor> m_HyperlinkCursor;
  DWORD m_dwStyle = 0;
  DWORD m_dwExStyle = 0;
  int m_nQtTimer = 0;  // Qt's number for kBlinkTimer while it runs

  static ShellOpen s_pShellOpen;
};
