/*
 * CLabel is a QLabel that keeps a Windows-style state: a LOGFONTA font description, COLORREF
 * colours, style bits and a blink timer. Setters change that state, reapply it through
 * RebuildFont, ApplyColors or ModifyStyle, and return *this so calls can be chained. The SS_NOTIFY
 * bit decides whether the label takes mouse presses, Tab focus and Enter or Space, each of which
 * passes the label text to a replaceable shell-open function. Blinking alternates the text or the
 * background on a Qt timer until StopBlink restores the label.
 */
#include "ui/Label.h"

#include "ui/MFCExDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

// Process-wide, so SetShellOpen affects every CLabel.
CLabel::ShellOpen CLabel::s_pShellOpen = &ShellExecuteA;

namespace {

// The face name kept in a description: at most LF_FACESIZE - 1 characters.
void CopyFaceName(char (&to)[LF_FACESIZE], const char* name) {
  // A null name gives an empty face name; a longer name is cut, so a 40-character name keeps 31
  // characters plus the terminator.
  const size_t n = name == nullptr ? 0 : std::min(std::strlen(name), size_t{LF_FACESIZE - 1});
  if (n > 0) {
    std::memmove(to, name, n);
  }
  to[n] = '\0';
}

// The description of the application's font (the system's default GUI font).
LOGFONTA DefaultLogFont() {
  const QFont font = QApplication::font();
  LOGFONTA lf = {};
  // pixelSize is not positive when the font was sized in points, so it is converted: 9 pt at 96
  // dpi gives 9 * 96 / 72 = 12 px. Without a screen, 96 dpi is assumed.
  int pixels = font.pixelSize();
  if (pixels <= 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    pixels = static_cast<int>(std::lround(font.pointSizeF() * dpi / 72.0));
  }
  // Negative LOGFONT heights mean character height rather than cell height.
  lf.lfHeight = -pixels;
  lf.lfWeight = font.weight();
  lf.lfItalic = font.italic() ? 1 : 0;
  lf.lfUnderline = font.underline() ? 1 : 0;
  lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
  CopyFaceName(lf.lfFaceName, font.family().toLatin1().constData());
  return lf;
}

}  // namespace

// The highlight starts as a copy of the Button colour and no setter shown changes it. After
// SetLabelBackground(white), a background flash therefore alternates between the Button colour and
// white.
CLabel::CLabel(QWidget* parent)
    : QLabel(parent),
      m_crText(RefFromColor(QApplication::palette().color(QPalette::WindowText))),
      m_crBackground(RefFromColor(QApplication::palette().color(QPalette::Button))),
      m_crHighlight(m_crBackground),
      m_lf(DefaultLogFont()) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);  // no notify style yet
  ApplyColors();
  RebuildFont();
}

// A running blink timer must be stopped before the widget goes.
CLabel::~CLabel() {
  if (m_bTimerRunning) {
    killTimer(m_nQtTimer);
  }
}

CLabel::ShellOpen CLabel::SetShellOpen(ShellOpen open) {
  ShellOpen previous = s_pShellOpen;
  // Passing null restores ShellExecuteA. The previous function is returned so a caller can put it
  // back.
  s_pShellOpen = open != nullptr ? open : &ShellExecuteA;
  return previous;
}

CLabel& CLabel::SetLabelTextColor(COLORREF color) {
  m_crText = color;
  ApplyColors();
  repaint();
  return *this;
}

CLabel& CLabel::SetLabelBackground(COLORREF color) {
  m_crBackground = color;
  ApplyColors();
  update();
  return *this;
}

CLabel& CLabel::SetFaceName(const char* name) {
  CopyFaceName(m_lf.lfFaceName, name);
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetPixelHeight(int pixels) {
  // Stored negated, so 11 becomes -11 and RebuildFont sets a pixel size of 11. Zero falls back to
  // the application's point size.
  m_lf.lfHeight = -pixels;
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetBold(bool bold) {
  m_lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetItalic(bool italic) {
  m_lf.lfItalic = italic ? 1 : 0;
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetUnderline(bool underline) {
  m_lf.lfUnderline = underline ? 1 : 0;
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetLogFont(const LOGFONTA& description) {
  LOGFONTA lf = description;
  // Forces a terminator even if the caller's face name fills the array.
  lf.lfFaceName[LF_FACESIZE - 1] = '\0';
  m_lf = lf;
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetBorder(bool border) {
  // Clears WS_BORDER when turning the border off and adds it when turning it on; ApplyFrame then
  // redraws the frame.
  ModifyStyle(border ? 0 : WS_BORDER, border ? WS_BORDER : 0);
  return *this;
}

CLabel& CLabel::SetSunken(bool sunken) {
  m_dwExStyle = sunken ? (m_dwExStyle | WS_EX_STATICEDGE) : (m_dwExStyle & ~WS_EX_STATICEDGE);
  ApplyFrame();
  return *this;
}

CLabel& CLabel::SetHyperlink(bool hyperlink) {
  m_bHyperlink = hyperlink;
  // Besides the style bit, ModifyStyle also switches mouse transparency, focus policy and the
  // accessible description.
  ModifyStyle(hyperlink ? 0 : SS_NOTIFY, hyperlink ? SS_NOTIFY : 0);
  return *this;
}

CLabel& CLabel::SetHyperlinkCursor(const std::optional<QCursor>& cursor) {
  m_HyperlinkCursor = cursor;
  if (cursor) {
    setCursor(*cursor);
  } else {
    unsetCursor();
  }
  return *this;
}

CLabel& CLabel::SetLabelText(const char* text) {
  setText(QString::fromLocal8Bit(text != nullptr ? text : ""));
  return *this;
}

CLabel& CLabel::StartTextFlash(bool flash) {
  // Stops any running blink first, which restores its text and kills its timer, so that only one
  // timer runs and the text is saved in its restored form.
  StopBlink();
  if (flash) {
    m_SavedText = GetLabelText();
    // The state starts false, so the first tick hides the text and the second brings it back.
    m_bBlinkState = false;
    m_nQtTimer = startTimer(kBlinkMs);
    m_bTimerRunning = m_nQtTimer != 0;
    m_nBlinkKind = kBlinkText;
  }
  return *this;
}

CLabel& CLabel::StartBackgroundFlash(bool flash) {
  StopBlink();
  if (flash) {
    m_bBlinkState = false;
    m_nQtTimer = startTimer(kBlinkMs);
    m_bTimerRunning = m_nQtTimer != 0;
    m_nBlinkKind = kBlinkBackground;
    // With the state false, CurrentBackground already returns the highlight, so the flash shows at
    // once.
    repaint();
  }
  return *this;
}

void CLabel::OnTimer(UINT_PTR id) {
  // Ticks arriving after StopBlink, or with another id, are ignored.
  if (id != kBlinkTimer || m_nBlinkKind == kBlinkNone) {
    return;
  }
  const bool was = m_bBlinkState;
  m_bBlinkState = !m_bBlinkState;
  if (m_nBlinkKind == kBlinkText) {
    setText(was ? QString::fromLocal8Bit(m_SavedText) : QString());
  } else {
    repaint();
  }
}

QColor CLabel::CurrentBackground() const {
  // During a background flash the false state shows the highlight and the true state shows the
  // palette's Window colour.
  if (m_nBlinkKind == kBlinkBackground && !m_bBlinkState) {
    return ColorFromRef(m_crHighlight);
  }
  return palette().color(QPalette::Window);
}

void CLabel::paintEvent(QPaintEvent* e) {
  {
    // This painter is closed before the base class paints, since the base opens its own painter on
    // the same widget.
    QPainter painter(this);
    painter.fillRect(rect(), CurrentBackground());
  }
  QLabel::paintEvent(e);
  if (hasFocus()) {
    // The keyboard's place: the style's focus frame around the text.
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = contentsRect();
    option.backgroundColor = CurrentBackground();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void CLabel::mousePressEvent(QMouseEvent* e) {
  if ((m_dwStyle & SS_NOTIFY) == 0) {
    // Ignoring the press lets it propagate to the parent.
    e->ignore();  // a label without the notify style takes no presses
    return;
  }
  if (e->button() == Qt::LeftButton) {
    OpenLink();
  }
  // The base class still receives the press after the link opens.
  QLabel::mousePressEvent(e);
}

void CLabel::timerEvent(QTimerEvent* e) {
  // Only this label's blink timer is handled here; other timers go to the base class.
  if (m_bTimerRunning && e->timerId() == m_nQtTimer) {
    OnTimer(kBlinkTimer);
    return;
  }
  QLabel::timerEvent(e);
}

void CLabel::RebuildFont() {
  QFont font(QString::fromLatin1(m_lf.lfFaceName));
  // A height of 0 uses the application's point size; otherwise the absolute value is used, with a
  // minimum of 1 px.
  if (m_lf.lfHeight != 0) {
    font.setPixelSize(std::max(1, static_cast<int>(std::abs(m_lf.lfHeight))));
  } else {
    font.setPointSizeF(QApplication::font().pointSizeF());
  }
  // The clamp keeps the weight in 100..900, so FW_BOLD (700) passes unchanged. LOGFONT weight 0 is
  // then replaced by Normal.
  font.setWeight(static_cast<QFont::Weight>(std::clamp<LONG>(m_lf.lfWeight, 100, 900)));
  if (m_lf.lfWeight == 0) {
    font.setWeight(QFont::Normal);
  }
  font.setItalic(m_lf.lfItalic != 0);
  font.setUnderline(m_lf.lfUnderline != 0);
  font.setStrikeOut(m_lf.lfStrikeOut != 0);
  setFont(font);
  // Redrawn at once: invalidated, erased and updated.
  repaint();
}

void CLabel::ApplyColors() {
  // Starts from the current palette so other colour roles are kept.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, ColorFromRef(m_crText));
  colours.setColor(QPalette::Window, ColorFromRef(m_crBackground));
  setPalette(colours);
}

void CLabel::ModifyStyle(DWORD remove, DWORD add) {
  // Bits are removed before bits are added; for example remove 0 and add SS_NOTIFY turns
  // notification on and leaves the other bits untouched.
  m_dwStyle = (m_dwStyle & ~remove) | add;
  const bool notify = (m_dwStyle & SS_NOTIFY) != 0;
  setAttribute(Qt::WA_TransparentForMouseEvents, !notify);
  // A label that takes clicks is reached with Tab too, and opened with
  // Enter or Space, so that its link works without a mouse.
  setFocusPolicy(notify ? Qt::StrongFocus : Qt::NoFocus);
  setAccessibleDescription(notify ? QStringLiteral("Link: press Enter to open it") : QString());
  ApplyFrame();
}

void CLabel::OpenLink() {
  // The shown text is the target, so a label that displays an address opens that same address. The
  // call's result is not used.
  const QByteArray target = GetLabelText();
  s_pShellOpen(nullptr, "open", target.constData(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CLabel::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  // Only unmodified keys open the link; Shift+Enter, for example, goes to the base class.
  if ((m_dwStyle & SS_NOTIFY) != 0 && e->modifiers() == Qt::NoModifier &&
      (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    OpenLink();
    e->accept();
    return;
  }
  QLabel::keyPressEvent(e);
}

void CLabel::ApplyFrame() {
  const bool border = (m_dwStyle & WS_BORDER) != 0;
  const bool sunken = (m_dwExStyle & WS_EX_STATICEDGE) != 0;
  // A border with a sunken edge gives a sunken WinPanel, a sunken edge alone a one-pixel sunken
  // Panel, and a border alone a plain one-pixel Box.
  if (border && sunken) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  } else if (sunken) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
  } else if (border) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  update();
}

void CLabel::StopBlink() {
  if (m_bTimerRunning) {
    killTimer(m_nQtTimer);
    m_bTimerRunning = false;
    m_nQtTimer = 0;
  }
  // A text flash may have left the text hidden, so the saved text is put back.
  if (m_nBlinkKind == kBlinkText) {
    setText(QString::fromLocal8Bit(m_SavedText));
  }
  // The kind is read before it is reset, so a stopped background flash repaints without the
  // highlight.
  const bool repaintNeeded = m_nBlinkKind == kBlinkBackground;
  m_nBlinkKind = kBlinkNone;
  m_bBlinkState = false;
  if (repaintNeeded) {
    update();
  }
}
