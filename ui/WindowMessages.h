#pragma once
// The dialog toolkit's window messages, handle types and message-box flags
// on Qt.
//
// A window handle (HWND) is a QWidget*; none is nullptr. A window message is
// a CWindowMessage, a QEvent whose type is the message number itself (all of
// the toolkit's numbers lie in Qt's user range 1000 to 65535), carrying
// wParam, lParam and, for sent messages, a result:
//
//   WM_DIALOG_ENDED      0x1401  posted to a dialog's owner when it ends:
//                                wParam the result, lParam the dialog's
//                                address (CMFCExDialog*).
//   WM_DIALOG_MESSAGEBOX 0x1409  sent to a dialog: wParam a const char* to
//                                "message\ncaption", lParam the type flags;
//                                result: the message box's result.
//   WM_DIALOG_BUSY       0x140A  sent to a dialog: wParam non-zero sets busy,
//                                0 clears it; result 1.
//   WM_MESSAGEBOX_ENDED  0x140B  posted to a message box's owner when it ends:
//                                wParam the result, lParam the notification
//                                value.
//
// A window receives them in its event(QEvent*) override:
//   if (e->type() == MessageEventType(WM_MESSAGEBOX_ENDED)) {
//     auto* m = static_cast<CWindowMessage*>(e); ... m->wParam, m->lParam
//   }
//
// Thread safety: PostWindowMessage and SendWindowMessage may be called from
// any thread; the window handles the message on its own thread.

#include <QEvent>
#include <cstdint>
#include <future>

#include "port/Port.h"

class QObject;
class QWidget;

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HWND = QWidget*;

// Colours in the 0x00BBGGRR form.
using COLORREF = DWORD;
constexpr COLORREF RGB(int red, int green, int blue) {
  return static_cast<COLORREF>((red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_DIALOG_ENDED = WM_USER + 0x1001;       // 0x1401
constexpr UINT WM_DIALOG_MESSAGEBOX = WM_USER + 0x1009;  // 0x1409
constexpr UINT WM_DIALOG_BUSY = WM_USER + 0x100A;        // 0x140A
constexpr UINT WM_MESSAGEBOX_ENDED = WM_USER + 0x100B;   // 0x140B

// The QEvent type of a window message: the message number itself.
constexpr QEvent::Type MessageEventType(UINT message) { return static_cast<QEvent::Type>(message); }

// ---------------------------------------------------------------------------
// Message-box type flags
// ---------------------------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
constexpr UINT MB_TYPEMASK = 0xF;  // the button set
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0xF0;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFBUTTON4 = 0x300;
constexpr UINT MB_DEFMASK = 0xF00;
constexpr UINT MB_HELP = 0x4000;
constexpr UINT MB_EX_MODELESS = 0x1000000;  // the box does not block
constexpr UINT MB_EX_MARKUP = 0x2000000;    // the text carries mark-up tags

// Results (and button values).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;
constexpr int IDHELP = 9;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;
constexpr int IDDONE = 101;
constexpr int IDWAIT = 102;
constexpr int IDVERIFIED = 103;
constexpr int IDNOTIFIED = 104;
constexpr int IDWAITING = 105;
// The framework's help command, consumed by the message box.
constexpr UINT ID_HELP = 0xE146;

// ---------------------------------------------------------------------------
// Message events
// ---------------------------------------------------------------------------
class CWindowMessage : public QEvent {
 public:
  CWindowMessage(UINT message, WPARAM w, LPARAM l)
      : QEvent(MessageEventType(message)), wParam(w), lParam(l) {}
  // A sent message answers its waiting sender here, with Result, also when
  // the message was never handled (the window went away first).
  ~CWindowMessage() override;

  UINT Message() const { return static_cast<UINT>(type()); }

  WPARAM wParam;
  LPARAM lParam;
  LRESULT Result = 0;  // set by the handler of a sent message

 private:
  friend LRESULT SendWindowMessage(QObject* window, UINT message, WPARAM w, LPARAM l);
  std::promise<LRESULT>* m_pAnswer = nullptr;  // owned: set for a cross-thread send
};

// Queues the message for window; false when window is null. The window
// handles it on its own thread; a window destroyed before that never sees
// it.
bool PostWindowMessage(QObject* window, UINT message, WPARAM w, LPARAM l);

// A window's event(QEvent*) override that takes messages from other threads
// calls this first, before it reads the event (CMFCExDialog::event does):
// it tells ThreadSanitizer that the event was handed over from its sender.
// Nothing in other builds.
void AcquireWindowMessage(QEvent* e);

// Has window handle the message and returns its Result: directly when called
// on the window's thread, otherwise queued to that thread while the caller
// waits for the answer (as the original blocking send; the window's thread
// must be running its event loop). 0 when window is null or goes away first.
LRESULT SendWindowMessage(QObject* window, UINT message, WPARAM w, LPARAM l);
