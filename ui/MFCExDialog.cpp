#include "ui/MFCExDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <algorithm>

#include "lib/Str.h"
#include "ui/MessageBoxEx.h"

namespace {

// a * b / c rounded half away from zero, as dialog units are converted.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  const long long r = (p >= 0 ? p + c / 2 : p - c / 2) / c;
  return static_cast<int>(r);
}

bool OnGuiThread() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

// The run-time library's tokenizer on one delimiter: skips leading
// delimiters, ends the token at the next one (written over with NUL) and
// moves *next behind it. Null when no token remains.
char* NextToken(char** next, char delimiter) {
  char* s = *next;
  while (*s == delimiter) {
    ++s;
  }
  if (*s == 0) {
    *next = s;
    return nullptr;
  }
  char* end = s;
  while (*end != 0 && *end != delimiter) {
    ++end;
  }
  if (*end != 0) {
    *end++ = 0;
  }
  *next = end;
  return s;
}

QPointer<QWidget> g_Desktop;

}  // namespace

HCURSOR SetCursor(const HCURSOR& cursor) {
  if (qApp == nullptr) {
    return std::nullopt;
  }
  const QCursor* shown = QGuiApplication::overrideCursor();
  HCURSOR replaced = shown != nullptr ? HCURSOR(*shown) : std::nullopt;
  if (cursor) {
    if (shown != nullptr) {
      QGuiApplication::changeOverrideCursor(*cursor);
    } else {
      QGuiApplication::setOverrideCursor(*cursor);
    }
  } else {
    while (QGuiApplication::overrideCursor() != nullptr) {
      QGuiApplication::restoreOverrideCursor();
    }
  }
  return replaced;
}

QWidget* GetDesktopWindow() {
  if (g_Desktop == nullptr && qApp != nullptr) {
    g_Desktop = new QWidget;
    g_Desktop->setObjectName("desktop");
    // Gone with the application object.
    qAddPostRoutine([] { delete g_Desktop.data(); });
  }
  return g_Desktop.data();
}

QColor ColorFromRef(COLORREF color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

COLORREF RefFromColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

CMFCExDialog::CMFCExDialog(UINT templateId, QWidget* parent)
    : QDialog(nullptr),
      TextColor(RefFromColor(QApplication::palette().color(QPalette::WindowText))),
      EndedEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      WaitCursor(Qt::WaitCursor),
      m_TemplateId(templateId),
      m_pParentWnd(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  SetDialogFont(QFont("Arial", 8));
}

CMFCExDialog::CMFCExDialog() : CMFCExDialog(0, nullptr) {}

CMFCExDialog::~CMFCExDialog() {
  if (Busy) {
    // A busy dialog that goes must not leave the wait cursor behind.
    SetCursor(PreviousCursor);
  }
  if (EndedEvent != nullptr) {
    CloseHandle(EndedEvent);
  }
}

int CMFCExDialog::DoModal(QWidget* parent) {
  ResetEvent(EndedEvent);
  Modal = true;
  if (parent != nullptr && parent != GetDesktopWindow()) {
    m_pParentWnd = parent;
  }
  AttachToOwner(m_pParentWnd);
  OnInitDialog();
  return exec();
}

bool CMFCExDialog::Create(QWidget* parent) {
  if (!OnGuiThread()) {
    return false;
  }
  ResetEvent(EndedEvent);
  Modal = false;
  QWidget* owner = m_pParentWnd;
  if (parent != nullptr) {
    if (parent == GetDesktopWindow()) {
      owner = nullptr;
    } else {
      m_pParentWnd = parent;
      owner = parent;
    }
  }
  AttachToOwner(owner);
  OnInitDialog();
  show();
  return true;
}

void CMFCExDialog::End(int result) {
  QPointer<QWidget> owner = m_pParentWnd;
  if (Modal) {
    done(result);
  } else {
    hide();
  }
  Result = result;
  SetEvent(EndedEvent);
  if (owner != nullptr) {
    PostWindowMessage(owner, WM_DIALOG_ENDED, static_cast<WPARAM>(result),
                      reinterpret_cast<LPARAM>(this));
  }
}

const QBrush& CMFCExDialog::SetBackgroundColor(COLORREF color) {
  m_Background.emplace(ColorFromRef(color), Qt::SolidPattern);
  UpdateColors();
  return *m_Background;
}

void CMFCExDialog::UpdateColors() {
  for (QObject* child : children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control != nullptr && !control->isWindow()) {
      ColorControl(control);
    }
  }
  update();
}

void CMFCExDialog::ColorControl(QWidget* control) {
  for (int i = 0; i < ExcludedControls.GetCount(); ++i) {
    if (ExcludedControls[i] == control) {
      return;
    }
  }
  QPalette palette = control->palette();
  const QColor text = ColorFromRef(TextColor);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::ButtonText, text);
  if (m_Background) {
    palette.setBrush(QPalette::Window, *m_Background);
    palette.setBrush(QPalette::Base, *m_Background);
  }
  control->setPalette(palette);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    // Static texts show the dialog's background through.
    label->setAutoFillBackground(false);
  }
}

void CMFCExDialog::SetBusy(bool busy) {
  if (busy) {
    HCURSOR replaced = SetCursor(WaitCursor);
    if (!Busy) {
      // Busy again keeps the cursor from before the first time, so clearing
      // never brings the wait cursor back.
      PreviousCursor = replaced;
    }
    Busy = true;
  } else {
    Busy = false;
    SetCursor(PreviousCursor);
    PreviousCursor.reset();
  }
}

void CMFCExDialog::SetDialogFont(const QFont& font) {
  m_DialogFont = font;
  setFont(font);
  const QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  m_BaseUnitX = (letters / 26 + 1) / 2;
  m_BaseUnitY = metrics.height();
}

QRect CMFCExDialog::MapDialogRect(int x, int y, int cx, int cy) const {
  // Each edge is converted on its own and the size is what lies between
  // them, so rectangles that meet in dialog units meet in pixels too
  // instead of overlapping by a rounded pixel.
  const int left = MulDiv(x, m_BaseUnitX, 4);
  const int top = MulDiv(y, m_BaseUnitY, 8);
  const int right = MulDiv(x + cx, m_BaseUnitX, 4);
  const int bottom = MulDiv(y + cy, m_BaseUnitY, 8);
  return QRect(left, top, right - left, bottom - top);
}

void CMFCExDialog::SetTemplateSize(int cx, int cy) {
  setFixedSize(MapDialogRect(0, 0, cx, cy).size());
}

void CMFCExDialog::PlaceControl(QWidget* control, int id, int x, int y, int cx, int cy) {
  if (control->parentWidget() != this) {
    control->setParent(this);
  }
  control->setObjectName(QString::number(id));
  control->setGeometry(MapDialogRect(x, y, cx, cy));
}

QWidget* CMFCExDialog::GetDlgItem(int id) const {
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

int CMFCExDialog::MessageBox(const char* text, const char* caption, UINT type) {
  return MessageBoxA(this, text, caption, type);
}

bool CMFCExDialog::OnInitDialog() { return true; }

void CMFCExDialog::DoDataExchange(bool) {}

bool CMFCExDialog::UpdateData(bool save) {
  DoDataExchange(save);
  return true;
}

void CMFCExDialog::OnOK() {
  if (UpdateData(true)) {
    End(IDOK);
  }
}

void CMFCExDialog::OnCancel() { End(IDCANCEL); }

void CMFCExDialog::OnClose() { End(IDCLOSE); }

LRESULT CMFCExDialog::OnDialogMessageBox(WPARAM wParam, LPARAM lParam) {
  // "message\ncaption": the first token is the message, the second the
  // caption; a missing caption gives none.
  CStrA copy(reinterpret_cast<const char*>(wParam));
  char* next = copy.GetLength() > 0 ? copy.GetBuffer() : const_cast<char*>("");
  const char* message = NextToken(&next, '\n');
  const char* caption = NextToken(&next, '\n');
  return MessageBox(message, caption, static_cast<UINT>(lParam));
}

LRESULT CMFCExDialog::OnDialogBusy(WPARAM wParam, LPARAM) {
  SetBusy(wParam != 0);
  return 1;
}

bool CMFCExDialog::event(QEvent* e) {
  AcquireWindowMessage(e);
  if (e->type() == MessageEventType(WM_DIALOG_MESSAGEBOX)) {
    auto* m = static_cast<CWindowMessage*>(e);
    m->Result = OnDialogMessageBox(m->wParam, m->lParam);
    return true;
  }
  if (e->type() == MessageEventType(WM_DIALOG_BUSY)) {
    auto* m = static_cast<CWindowMessage*>(e);
    m->Result = OnDialogBusy(m->wParam, m->lParam);
    return true;
  }
  const bool handled = QDialog::event(e);
  if (e->type() == QEvent::ChildPolished) {
    auto* control = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child());
    if (control != nullptr && !control->isWindow() && control->parentWidget() == this) {
      ColorControl(control);
    }
  }
  return handled;
}

void CMFCExDialog::closeEvent(QCloseEvent* e) {
  e->ignore();
  if (isVisible()) {
    OnClose();
  }
}

void CMFCExDialog::keyPressEvent(QKeyEvent* e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (enter && (e->modifiers() & ~Qt::KeypadModifier) == 0) {
    // Enter clicks the default (or focused) push button; without one it is OK.
    bool haveDefault = false;
    for (QPushButton* button : findChildren<QPushButton*>()) {
      if (button->window() == this && button->isVisible() &&
          (button->isDefault() || (button->autoDefault() && button->hasFocus()))) {
        haveDefault = true;
        break;
      }
    }
    if (!haveDefault) {
      e->accept();
      OnOK();
      return;
    }
  }
  QDialog::keyPressEvent(e);
}

void CMFCExDialog::paintEvent(QPaintEvent* e) {
  if (m_Background) {
    QPainter painter(this);
    painter.fillRect(rect(), *m_Background);
  }
  QDialog::paintEvent(e);
}

void CMFCExDialog::showEvent(QShowEvent* e) {
  UpdateColors();
  QDialog::showEvent(e);
}

void CMFCExDialog::accept() { OnOK(); }

void CMFCExDialog::reject() { OnCancel(); }

void CMFCExDialog::AttachToOwner(QWidget* owner) {
  disconnect(m_OwnerWatch);
  m_OwnerWatch = {};
  QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
  // Centred over the owner's window when it is on screen, else on the screen.
  QRect area;
  if (ownerWindow != nullptr && ownerWindow->isVisible()) {
    area = ownerWindow->frameGeometry();
  }
  QScreen* screen = ownerWindow != nullptr ? ownerWindow->screen() : nullptr;
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  const QRect work = screen != nullptr ? screen->availableGeometry() : QRect();
  if (area.isEmpty()) {
    area = work;
  }
  // The window exists from here on, so its frame (as far as the window
  // system tells it before the window is shown) is known; move() places the
  // frame.
  winId();
  const QSize frame = frameGeometry().size();
  QPoint topLeft = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
  if (!work.isEmpty()) {
    topLeft.setX(
        std::clamp(topLeft.x(), work.left(), std::max(work.left(), work.right() - frame.width())));
    topLeft.setY(
        std::clamp(topLeft.y(), work.top(), std::max(work.top(), work.bottom() - frame.height())));
  }
  move(topLeft);
  // Kept above the owner's window.
  if (QWindow* handle = windowHandle()) {
    handle->setTransientParent(ownerWindow != nullptr ? ownerWindow->windowHandle() : nullptr);
  }
  if (owner != nullptr) {
    m_OwnerWatch = connect(owner, &QObject::destroyed, this, [this] { OnOwnerDestroyed(); });
  }
}

void CMFCExDialog::OnOwnerDestroyed() {
  // Nothing is posted to an owner in the middle of its destruction.
  m_pParentWnd = nullptr;
  if (isVisible()) {
    End(IDCANCEL);
  }
}
