/*
 * Implements the screenshot helper that the screenshot programs share. Start checks the single
 * output-folder argument and builds the object. Callers show a window, wait with WaitPainted, then
 * build a picture with Grab, Framed or Composite, and pass it to Save. Fail records every problem
 * on stderr and in one counter, and the programs' exit codes come from that counter. WhenShownImpl
 * polls the top-level widgets from the event loop, so it can act on windows that a blocking modal
 * call opens.
 */
#include "ui/tools/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "res/Strings.h"
#include "ui/Resources.h"

namespace {

// Height of the drawn caption. Framed uses it to size its image, and Composite uses it for its
// offsets, so the two always agree.
constexpr int kCaptionBar = 26;
// Time the window gets to paint after the X server exposed it.
constexpr int kPaintMs = 300;

}  // namespace

std::unique_ptr<CScreenshots> CScreenshots::Start(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return nullptr;
  }
  // Must run before LoadIcon, which reads from the loaded resources.
  InitResources();
  QApplication::setWindowIcon(LoadIcon(IDR_MAINFRAME));
  return std::make_unique<CScreenshots>(QString::fromLocal8Bit(argv[1]));
}

CScreenshots::CScreenshots(const QString& outDir) : m_OutDir(outDir) { QDir().mkpath(outDir); }

bool CScreenshots::WaitPainted(QWidget* window) {
  if (!QTest::qWaitForWindowExposed(window, 5000)) {
    Fail(QStringLiteral("\"%1\" was not exposed").arg(window->windowTitle()));
    return false;
  }
  QTest::qWait(kPaintMs);
  return true;
}

QImage CScreenshots::Grab(QWidget* window) {
  // Falls back to the primary screen for a widget that has no screen yet.
  QScreen* screen =
      window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  return screen->grabWindow(window->winId()).toImage();
}

QImage CScreenshots::Framed(QWidget* window, const TitleOf& titleOf) {
  const QImage client = Grab(window);
  // The width gains 2 for a one-pixel border on each side. The height gains the caption plus a
  // one-pixel bottom border, so a 300x200 client gives a 302x227 image.
  QImage framed(client.width() + 2, client.height() + kCaptionBar + 1, QImage::Format_RGB32);
  framed.fill(QColor(0x3c, 0x5a, 0x8c));
  QPainter p(&framed);
  QIcon icon = window->windowIcon();
  if (icon.isNull()) {
    icon = QApplication::windowIcon();
  }
  icon.paint(&p, QRect(5, 5, 16, 16));
  QFont font = QApplication::font();
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  const QString title = titleOf ? titleOf(window) : window->windowTitle();
  // Starts right of the 16-pixel icon drawn at x=5 and leaves 4 pixels of margin at the right.
  const QRect text(26, 0, framed.width() - 30, kCaptionBar);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(title, Qt::ElideRight, text.width()));
  p.drawImage(1, kCaptionBar, client);
  return framed;
}

QImage CScreenshots::Composite(std::initializer_list<QWidget*> windows, const TitleOf& titleOf) {
  QRect area;
  for (QWidget* w : windows) {
    area |= w->geometry().adjusted(-1, -kCaptionBar, 1, 1);
  }
  area.adjust(-12, -12, 12, 12);
  QImage canvas(area.size(), QImage::Format_RGB32);
  canvas.fill(QColor(0x5f, 0x6b, 0x73));
  QPainter p(&canvas);
  for (QWidget* w : windows) {
    const QPoint at = w->geometry().topLeft() - QPoint(1, kCaptionBar) - area.topLeft();
    // Same size as the framed image, offset by 3 pixels and drawn first, so the shadow shows only
    // at the right and bottom edges.
    p.fillRect(QRect(at + QPoint(3, 3), w->geometry().size() + QSize(2, kCaptionBar + 1)),
               QColor(0, 0, 0, 90));
    p.drawImage(at, Framed(w, titleOf));
  }
  return canvas;
}

bool CScreenshots::IsBlank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) {
    return true;
  }
  // Converting makes each scanline readable as QRgb, which is compared with the top-left pixel.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const QRgb first = rgb.pixel(0, 0);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      if (line[x] != first) {
        return false;
      }
    }
  }
  return true;
}

void CScreenshots::Save(const QImage& image, const char* name,
                        std::initializer_list<QWidget*> windows) {
  const QString path = m_OutDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  for (QWidget* w : windows) {
    // The windows are checked on their own because a composite has a background and frame and is
    // never a single colour.
    if (IsBlank(Grab(w))) {
      Fail(QStringLiteral("%1: the window \"%2\" is blank").arg(path, w->windowTitle()));
      return;
    }
  }
  if (IsBlank(image)) {
    Fail(QStringLiteral("%1: blank picture").arg(path));
    return;
  }
  if (!image.save(path)) {
    Fail(QStringLiteral("%1: cannot be written").arg(path));
    return;
  }
  // Flushed so each path appears promptly even when stdout is a pipe.
  std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
  std::fflush(stdout);
}

void CScreenshots::Fail(const QString& message) {
  std::fprintf(stderr, "%s\n", qPrintable(message));
  ++m_nFailures;
}

void CScreenshots::WhenShownImpl(std::function<bool(QWidget*)> match,
                                 std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, match, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && match(w)) {
        // Stopped before act, so a modal loop inside act cannot fire this handler again.
        timer->stop();
        timer->deleteLater();
        act(w);
        return;
      }
    }
  });
  timer->start();
}
