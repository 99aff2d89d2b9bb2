#include "ui/MessageBoxEx.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <algorithm>
#include <vector>

#include "lib/ErrorText.h"
#include "lib/NewPtrArray.h"

namespace {

// The widest the text may make the box, in pixels.
constexpr int kMaxBoxWidth = 400;
// Point sizes a mark-up height is held to (twips / 20).
constexpr double kMinPointSize = 1.0;
constexpr double kMaxPointSize = 1638.0;

const char* const kResultProperty = "result";

bool OnGuiThread() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

QString FromNarrow(const char* text) {
  return text != nullptr ? QString::fromLocal8Bit(text) : QString();
}

QString CaptionText(const char* caption) {
  return caption != nullptr ? QString::fromLocal8Bit(caption) : QStringLiteral("Error");
}

struct SButton {
  const char* caption;
  int result;
};

// The extended box's button sets (type & 0xF): up to three buttons each.
const SButton kButtonSets[16][3] = {
    {{"OK", IDOK}, {}, {}},                                          // 0
    {{"OK", IDOK}, {"Cancel", IDCANCEL}, {}},                        // 1
    {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}},  // 2
    {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}},            // 3
    {{"Yes", IDYES}, {"No", IDNO}, {}},                              // 4
    {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}, {}},                  // 5
    {{"OK", IDOK}, {}, {}},                                          // 6
    {{"Abort", IDABORT}, {"Continue", IDCONTINUE}, {}},              // 7
    {{"Continue", IDCONTINUE}, {"Abort", IDABORT}, {}},              // 8
    {{"Close", IDCLOSE}, {"OK", IDOK}, {}},                          // 9
    {{"No", IDNO}, {"Yes", IDYES}, {}},                              // 10
    {{"Done", IDDONE}, {}, {}},                                      // 11
    {{"Done", IDDONE}, {"Ignore", IDIGNORE}, {}},                    // 12
    {{"Done", IDDONE}, {"Wait", IDWAIT}, {}},                        // 13
    {{"Verified", IDVERIFIED}, {"No", IDNO}, {}},                    // 14
    {{"Notified", IDNOTIFIED}, {"Waiting", IDWAITING}, {}},          // 15
};

// The plain box's button sets 0 to 6.
const SButton kPlainButtonSets[7][3] = {
    {{"OK", IDOK}, {}, {}},
    {{"OK", IDOK}, {"Cancel", IDCANCEL}, {}},
    {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}},
    {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}},
    {{"Yes", IDYES}, {"No", IDNO}, {}},
    {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}, {}},
    {{"Cancel", IDCANCEL}, {"Try Again", IDTRYAGAIN}, {"Continue", IDCONTINUE}},
};

QStyle::StandardPixmap IconOf(UINT type, bool* any) {
  *any = true;
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION:
      return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION:
      return QStyle::SP_MessageBoxWarning;
    case MB_ICONASTERISK:
      return QStyle::SP_MessageBoxInformation;
    default:
      *any = false;
      return QStyle::SP_MessageBoxInformation;
  }
}

// A rectangle as the box's sizing rules see it: right and bottom lie just
// outside.
struct SRect {
  int left, top, right, bottom;
  static SRect Of(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

QFont FontOf(const CHARFORMAT& format, const QFont& base) {
  QFont font = base;
  if (format.dwMask & CFM_BOLD) {
    font.setBold((format.dwEffects & CFE_BOLD) != 0);
  }
  if (format.dwMask & CFM_SIZE) {
    font.setPointSizeF(std::clamp(format.yHeight / 20.0, kMinPointSize, kMaxPointSize));
  }
  return font;
}

QTextCharFormat TextFormatOf(const CHARFORMAT& format, const QFont& base, const QColor& text) {
  QTextCharFormat f;
  f.setFont(FontOf(format, base));
  f.setForeground((format.dwMask & CFM_COLOR) ? ColorFromRef(format.crTextColor) : text);
  return f;
}

}  // namespace

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  if (!OnGuiThread()) {
    return 0;
  }
  // The box is a child of its owner, so it lives on the heap: an owner
  // destroyed while the box is up deletes it, and the call then answers
  // Cancel without touching it.
  QPointer<QMessageBox> guard = new QMessageBox(owner);
  QMessageBox& box = *guard;
  box.setText(FromNarrow(text));
  box.setTextFormat(Qt::PlainText);
  box.setWindowTitle(CaptionText(caption));
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONASTERISK:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  // Sets beyond 6 are not the plain box's: they show "OK".
  const UINT set = (type & MB_TYPEMASK) <= MB_CANCELTRYCONTINUE ? (type & MB_TYPEMASK) : MB_OK;
  QPushButton* buttons[4] = {};
  int results[4] = {};
  int count = 0;
  QPushButton* cancel = nullptr;
  for (const SButton& b : kPlainButtonSets[set]) {
    if (b.caption == nullptr) {
      continue;
    }
    const bool isCancel = b.result == IDCANCEL;
    buttons[count] =
        box.addButton(b.caption, isCancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    results[count] = b.result;
    if (isCancel) {
      cancel = buttons[count];
    }
    ++count;
  }
  if (type & MB_HELP) {
    // Help tells the owner; it never ends the box.
    QPushButton* help = box.addButton("Help", QMessageBox::HelpRole);
    QObject::disconnect(help, &QAbstractButton::clicked, nullptr, nullptr);
    buttons[count] = help;
    results[count] = IDHELP;
    ++count;
  }
  // Escape and the close box: Cancel when the set has one, OK when it is the
  // only button; otherwise they do nothing.
  if (cancel != nullptr) {
    box.setEscapeButton(cancel);
  } else if (set == MB_OK) {
    box.setEscapeButton(buttons[0]);
  }
  const int defaultIndex = static_cast<int>((type & MB_DEFMASK) >> 8);
  box.setDefaultButton(defaultIndex < count && buttons[defaultIndex] != nullptr
                           ? buttons[defaultIndex]
                           : buttons[0]);
  box.exec();
  if (guard.isNull()) {
    return IDCANCEL;
  }
  QAbstractButton* clicked = box.clickedButton();
  int result = IDCANCEL;
  for (int i = 0; i < count; ++i) {
    if (clicked == buttons[i]) {
      result = results[i];
    }
  }
  delete guard.data();
  return result;
}

int ShowMessageBoxEx(HWND owner, const char* text, const char* caption, UINT type, intptr_t value) {
  if ((type & (MB_EX_MODELESS | MB_EX_MARKUP)) == 0 && (type & MB_TYPEMASK) < 7) {
    return MessageBoxA(owner, text, caption, type);
  }
  if (!OnGuiThread()) {
    return 0;
  }
  if (type & MB_EX_MODELESS) {
    static const bool cleanUpAtExit = [] {
      qAddPostRoutine(DeleteOpenMessageBoxes);
      return true;
    }();
    (void)cleanUpAtExit;
    auto* box = new CMessageBoxEx(owner, CMessageBoxEx::kTemplateId);
    g_NewPtrArray.InsertSorted(static_cast<void*>(box), true);
    box->Text = text;
    box->Caption = caption;
    box->Type = type;
    box->Value = value;
    if (!box->Create(nullptr)) {
      // Never shown, so it would never delete itself.
      delete box;
      return 0;
    }
    box->Text = nullptr;
    box->Caption = nullptr;
    return 1;
  }
  CMessageBoxEx box(owner, CMessageBoxEx::kTemplateId);
  box.Text = text;
  box.Caption = caption;
  box.Type = type;
  box.Value = value;
  return box.DoModal(nullptr);
}

void DeleteOpenMessageBoxes() {
  if (qApp == nullptr) {
    return;
  }
  // Only registered boxes are the toolkit's to delete; a box on a caller's
  // stack is not.
  std::vector<CMessageBoxEx*> registered;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<CMessageBoxEx*>(w);
    if (box != nullptr && g_NewPtrArray.FindSorted(static_cast<void*>(box), true) >= 0) {
      registered.push_back(box);
    }
  }
  for (CMessageBoxEx* box : registered) {
    delete box;  // leaves g_NewPtrArray in its destructor
  }
}

int ShowErrorBox(DWORD code, HWND owner, const char* prefix, const char* caption, UINT type,
                 intptr_t value) {
  CStrA message;
  if (prefix != nullptr) {
    message = prefix;
  }
  AppendErrorText(message, code);
  return ShowMessageBoxEx(owner, message.GetText(), caption, type, value);
}

CMessageBoxEx::CMessageBoxEx(QWidget* parent, UINT templateId) : CMFCExDialog(templateId, parent) {
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  SetTemplateSize(226, 50);
  m_pIcon = AddControl<QLabel>(kIconId, 8, 7, 21, 18);
  m_pIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_pText = AddControl<QTextEdit>(kTextId, 39, 7, 180, 18);
  m_pText->setReadOnly(true);
  m_pText->setFrameShape(QFrame::NoFrame);
  m_pText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_pText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_pText->setFocusPolicy(Qt::NoFocus);
  m_pText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_pText->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  m_pText->document()->setDocumentMargin(0);
  // Transparent: the box's background shows through.
  m_pText->viewport()->setAutoFillBackground(false);
  m_pText->setStyleSheet("QTextEdit { background: transparent; }");
  static const int kX[4] = {7, 61, 115, 169};
  for (int i = 0; i < 4; ++i) {
    const int id = kFirstButtonId + i;
    m_pButtons[i] = AddControl<QPushButton>(id, kX[i], 30, 50, 13);
    m_pButtons[i]->setAutoDefault(true);
    m_pButtons[i]->setProperty(kResultProperty, 0);
    connect(m_pButtons[i], &QPushButton::clicked, this, [this, id] { OnButton(id); });
  }
  m_pButtons[0]->setDefault(true);
}

CMessageBoxEx::~CMessageBoxEx() {
  const int index = g_NewPtrArray.FindSorted(static_cast<void*>(this), true);
  if (index >= 0) {
    g_NewPtrArray.RemoveAt(index, 1);
  }
}

// What the steps of OnInitDialog share. The rectangles are in screen coordinates at the box's
// centred position: D the box's client area, E the text control as the template places it, T the
// text.
struct CMessageBoxEx::SLayout {
  QRect work;          // the screen's free area
  QPoint frameOffset;  // where the client area lies inside the frame
  QPoint origin;       // the client area's top left on the screen
  SRect D{};
  SRect E{};
  SRect T{};
  bool hasIcon = false;
  int used = 0;  // the buttons in use, from the first
  int dx = 0;    // how far the buttons in use move
  int dy = 0;
};

bool CMessageBoxEx::OnInitDialog() {
  CMFCExDialog::OnInitDialog();
  SLayout layout;
  CentreOnScreen(layout);
  ShowIcon(layout);
  const QString measured = FillText();
  FitTextRect(layout, measured);
  layout.used = LabelButtons();
  FitBoxToText(layout);
  PlaceBox(layout);
  ShowButtons(layout);
  ChooseDefaultButton(layout.used);
  setWindowTitle(CaptionText(Caption));
  return true;
}

void CMessageBoxEx::CentreOnScreen(SLayout& layout) {
  // Centred on the screen (the template's style); the later steps size it to the text.
  QScreen* screen = GetParentWnd() != nullptr ? GetParentWnd()->screen() : nullptr;
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  layout.work = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // move() places the frame; the rectangles are the client area's, which lies inside the frame by
  // the window system's margins.
  layout.frameOffset = geometry().topLeft() - pos();
  move(layout.work.center() - QPoint(width() / 2, height() / 2) - layout.frameOffset);

  layout.origin = geometry().topLeft();
  layout.D = SRect::Of(QRect(layout.origin, size()));
  layout.E = SRect::Of(m_pText->geometry().translated(layout.origin));
  layout.T = layout.E;
}

void CMessageBoxEx::ShowIcon(SLayout& layout) {
  const SRect iconRect = SRect::Of(m_pIcon->geometry().translated(layout.origin));
  const QStyle::StandardPixmap icon = IconOf(Type, &layout.hasIcon);
  if (layout.hasIcon) {
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_pIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(side, side));
    m_pIcon->show();
  } else {
    // Without an icon the text starts where the icon would.
    m_pIcon->hide();
    layout.T.left = iconRect.left;
  }
}

QString CMessageBoxEx::FillText() {
  // The segments of a mark-up text, in the control's font and colour where a tag sets none.
  const bool markup = (Type & MB_EX_MARKUP) != 0;
  CHARFORMAT defaultFormat = EmptyCharFormat();
  const QFont textFont = m_pText->font();
  const QColor textColor = m_pText->palette().color(QPalette::Text);
  defaultFormat.dwMask = KV_MARKUP_DEFAULT_MASK;
  defaultFormat.dwEffects = textFont.bold() ? CFE_BOLD : 0;
  defaultFormat.yHeight = static_cast<LONG>(textFont.pointSizeF() * 20.0 + 0.5);
  defaultFormat.crTextColor = RefFromColor(textColor);
  m_Segments.Texts.RemoveAll();
  m_Segments.Formats.RemoveAll();
  // The text that is measured: the whole text, or the segments' texts joined without tags.
  QString measured;
  if (markup) {
    ParseMarkup(Text, defaultFormat, m_Segments);
    measured = QString::fromLocal8Bit(m_Segments.JoinedText().GetText());
  } else {
    measured = FromNarrow(Text);
  }
  // The control is filled now (it is laid out later): one plain insertion, or each segment with
  // its format.
  QTextDocument* document = m_pText->document();
  document->clear();
  QTextCursor cursor(document);
  if (markup) {
    for (int i = 0; i < m_Segments.GetCount(); ++i) {
      cursor.insertText(QString::fromLocal8Bit(m_Segments.Texts[i]->GetText()),
                        TextFormatOf(m_Segments.Formats[i], textFont, textColor));
    }
  } else {
    cursor.insertText(measured);
  }
  return measured;
}

void CMessageBoxEx::FitTextRect(SLayout& layout, const QString& measured) {
  // The text may widen the box up to kMaxBoxWidth.
  SRect& T = layout.T;
  T.right = T.right + kMaxBoxWidth - layout.D.Width();
  const QFontMetrics metrics(m_pText->font());
  const int limit = std::max(1, T.Width());
  QRect r = metrics.boundingRect(QRect(T.left, T.top, limit, 1 << 24),
                                 Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, measured);
  if (r.width() > limit) {
    // A word longer than the line breaks anywhere, as the control breaks it.
    r = metrics.boundingRect(QRect(T.left, T.top, limit, 1 << 24),
                             Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop, measured);
  }
  int width = std::min(r.width(), limit);
  int height = r.height();
  // The control must show all of it: larger or bolder runs of mark-up (and any difference between
  // measuring and laying out) widen the text up to the limit and make it taller.
  QTextDocument* document = m_pText->document();
  document->setTextWidth(limit);
  width = std::max(width, std::min(limit, static_cast<int>(document->idealWidth() + 0.999)));
  document->setTextWidth(width);
  height = std::max(height, static_cast<int>(document->size().height() + 0.999));
  // Never taller than the screen: the rest scrolls.
  const int room = layout.work.height() - (layout.D.Height() - layout.E.Height());
  if (height > room && room > 0) {
    height = room;
    m_pText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  T.right = T.left + width;
  T.bottom = T.top + height;
}

int CMessageBoxEx::LabelButtons() {
  // Buttons by the set, then Help as the next free one.
  const UINT set = Type & MB_TYPEMASK;
  int used = 0;
  for (const SButton& b : kButtonSets[set]) {
    if (b.caption == nullptr) {
      break;
    }
    m_pButtons[used]->setText(b.caption);
    m_pButtons[used]->setProperty(kResultProperty, b.result);
    ++used;
  }
  if ((Type & MB_HELP) && used < 4) {
    m_pButtons[used]->setText("Help");
    m_pButtons[used]->setProperty(kResultProperty, IDHELP);
    ++used;
  }
  return used;
}

void CMessageBoxEx::FitBoxToText(SLayout& layout) {
  // The box grows or shrinks symmetrically about its centre by what the text needs beyond the
  // template's text control; a text narrower than the buttons in use takes their width, and one
  // wider moves them to the middle. Without an icon a lower text makes the box lower too.
  SRect& D = layout.D;
  SRect& T = layout.T;
  const SRect& E = layout.E;
  const SRect B = SRect::Of(m_pButtons[layout.used - 1]->geometry().translated(layout.origin));
  if (T.right > B.right) {
    layout.dx = (T.right - B.right) / 2;
  } else {
    T.right = B.right;
  }
  if (T.right > E.right) {
    const int w = T.right - E.right;
    D.left -= w / 2;
    D.right += w - w / 2;
  } else if (T.right < E.right) {
    const int w = E.right - T.right;
    D.left += w / 2;
    D.right -= w - w / 2;
  }
  if (T.bottom > E.bottom || (T.bottom < E.bottom && !layout.hasIcon)) {
    layout.dy = T.bottom - E.bottom;
    D.top -= layout.dy / 2;
    D.bottom += layout.dy - layout.dy / 2;
  }
}

void CMessageBoxEx::PlaceBox(const SLayout& layout) {
  // The box at its new size and place, the text control over the text; a modeless box then takes
  // its place in the cascade.
  const QRect textRect = layout.T.ToQRect().translated(-layout.origin);
  setFixedSize(layout.D.Width(), layout.D.Height());
  move(QPoint(layout.D.left, layout.D.top) - layout.frameOffset);
  m_pText->setGeometry(textRect);
  if (!Modal) {
    Cascade(layout.work);
  }
}

void CMessageBoxEx::ShowButtons(const SLayout& layout) {
  // The buttons in use moved with the text and shown; the others hidden, disabled and without a
  // result.
  if (layout.dx != 0 || layout.dy != 0) {
    for (int i = 0; i < layout.used; ++i) {
      m_pButtons[i]->move(m_pButtons[i]->pos() + QPoint(layout.dx, layout.dy));
    }
  }
  for (int i = layout.used; i < 4; ++i) {
    m_pButtons[i]->hide();
    m_pButtons[i]->setEnabled(false);
    m_pButtons[i]->setProperty(kResultProperty, 0);
  }
  for (int i = 0; i < layout.used; ++i) {
    m_pButtons[i]->show();
    m_pButtons[i]->setEnabled(true);
  }
}

void CMessageBoxEx::ChooseDefaultButton(int used) {
  // Only a button in use can be the default (a default on a hidden button would leave Enter
  // without a result); it takes the focus.
  const int defaultIndex = static_cast<int>((Type & MB_DEFMASK) >> 8);
  QPushButton* chosen = m_pButtons[0];
  if (defaultIndex >= 1 && defaultIndex <= 3 && defaultIndex < used) {
    chosen = m_pButtons[defaultIndex];
  }
  for (QPushButton* button : m_pButtons) {
    button->setDefault(button == chosen);
  }
  chosen->setFocus();
}

namespace {
// The modeless box opened last (null once it is gone).
QPointer<CMessageBoxEx> g_pLastModeless;
// The cascade's step where the window system's title bar is not known.
constexpr int kCascadeStep = 28;
}  // namespace

void CMessageBoxEx::Cascade(const QRect& work) {
  CMessageBoxEx* last = g_pLastModeless.data();
  g_pLastModeless = this;
  if (last == nullptr || last == this || !last->isVisible()) {
    return;  // the first of a cascade keeps its centred place
  }
  // One title bar: the window system's, as it framed the last box, or a
  // usual one where it adds none that is known.
  const int frameTop = last->geometry().top() - last->frameGeometry().top();
  const int step = frameTop > 0 ? frameTop : kCascadeStep;
  // The frame's size: before the box is on screen the window system has
  // not told its frame yet, so a title bar's height stands for it.
  QSize outer = frameGeometry().size();
  if (outer == size()) {
    outer += QSize(0, step);
  }
  QPoint place = last->pos() + QPoint(step, step);
  if (!work.isEmpty()) {
    if (place.y() + outer.height() > work.bottom() + 1) {
      // Back to the top, one step further right than the cascade's column.
      place.setY(work.top());
    }
    if (place.x() + outer.width() > work.right() + 1) {
      place.setX(work.left());
    }
  }
  move(place);
}

void CMessageBoxEx::OnButton(int id) {
  if (id == kLastButtonId) {
    return;  // the fourth button (Help there) does nothing
  }
  End(m_pButtons[id - kFirstButtonId]->property(kResultProperty).toInt());
}

void CMessageBoxEx::End(int result) {
  // Everything needed after the window ends is taken first: a self-deleting
  // box may be gone by the time the owner reads the message.
  SetEvent(EndedEvent);
  Result = result;
  const QPointer<QWidget> owner = GetParentWnd();
  const intptr_t value = Value;
  if (Modal) {
    done(result);
  } else {
    hide();
    // The window is gone; the final clean-up runs from the event loop, and
    // not at all if the owner deletes the box first.
    QMetaObject::invokeMethod(this, &CMessageBoxEx::PostNcDestroy, Qt::QueuedConnection);
  }
  if (owner != nullptr) {
    PostWindowMessage(owner, WM_MESSAGEBOX_ENDED, static_cast<WPARAM>(result),
                      static_cast<LPARAM>(value));
  }
}

void CMessageBoxEx::paintEvent(QPaintEvent* e) {
  CMFCExDialog::paintEvent(e);
  // The box keeps the keyboard: focus stays on its buttons.
  if (isActiveWindow() && (focusWidget() == nullptr || focusWidget()->window() != this)) {
    for (QPushButton* button : m_pButtons) {
      if (button->isDefault() && button->isVisible()) {
        button->setFocus();
      }
    }
  }
}

void CMessageBoxEx::PostNcDestroy() {
  const int index = g_NewPtrArray.FindSorted(static_cast<void*>(this), true);
  if (index >= 0) {
    g_NewPtrArray.RemoveAt(index, 1);
    delete this;
  }
}
