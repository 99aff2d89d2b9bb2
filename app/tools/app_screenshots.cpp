// app_screenshots OUTDIR: pictures of the main dialog in a real window on
// the X server (run it under xvfb-run), as the user sees it:
//   main_empty.png           the dialog at start
//   main_chosen.png          files chosen, elements selected
//   main_completed.png       after a run, framed with the title the X server
//                            holds ("Process Completed")
//   main_error_box.png       a modeless error box of a run over the dialog,
//                            both framed with their titles
// Each window is shown, waited for until painted and grabbed from the X
// server. It also prints the time from the program's start to the visible
// dialog (start-up's association look-ups included), and checks that a
// title set during a run (which processes no events) reaches the X server at
// once. Exits non-zero when a picture is blank or a check fails.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>

#include "app/RAZODOZirazuvApp.h"
#include "app/RAZODOZirazuvDlg.h"
#include "app/SampleArchive.h"
#include "app/ViewerPrograms.h"
#include "ui/MessageBoxEx.h"
#include "ui/Resources.h"

namespace {

QString g_OutDir;
int g_Failures = 0;

// Lets the window system catch up: events processed for `ms`.
void Settle(int ms = 300) { QTest::qWait(ms); }

bool IsBlank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) {
    return true;
  }
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) {
        return false;
      }
    }
  }
  return true;
}

void Save(const QImage& image, const char* name) {
  const QString path = g_OutDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (IsBlank(image)) {
    std::fprintf(stderr, "%s: blank picture\n", qPrintable(path));
    ++g_Failures;
    return;
  }
  if (!image.save(path)) {
    std::fprintf(stderr, "%s: cannot be written\n", qPrintable(path));
    ++g_Failures;
    return;
  }
  std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
}

// The window's own pixels as the X server has them.
QImage Grab(QWidget* window) { return window->screen()->grabWindow(window->winId()).toImage(); }

// The window's title as the X server holds it (xprop), or null when it
// cannot be read.
QString ServerTitle(QWidget* window) {
  const std::string command =
      "xprop -id " + std::to_string(window->winId()) + " -notype _NET_WM_NAME 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return QString();
  }
  char line[1024];
  std::string out;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    out += line;
  }
  pclose(pipe);
  // _NET_WM_NAME = "title"
  const size_t open = out.find('"');
  const size_t close = out.rfind('"');
  if (open == std::string::npos || close == open) {
    return QString();
  }
  return QString::fromUtf8(out.substr(open + 1, close - open - 1));
}

constexpr int kCaptionBar = 26;

// A window's grab framed with a caption bar showing its title as the X
// server holds it (the virtual display has no window manager to draw one).
QImage Framed(QWidget* window) {
  const QImage client = Grab(window);
  QString title = ServerTitle(window);
  if (title.isNull()) {
    title = window->windowTitle();
  }
  QImage framed(client.width() + 2, client.height() + kCaptionBar + 1, QImage::Format_RGB32);
  framed.fill(QColor(0x3c, 0x5a, 0x8c));
  QPainter p(&framed);
  window->windowIcon().paint(&p, QRect(5, 5, 16, 16));
  QFont font = QApplication::font();
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  const QRect text(26, 0, framed.width() - 30, kCaptionBar);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(title, Qt::ElideRight, text.width()));
  p.drawImage(1, kCaptionBar, client);
  return framed;
}

// Several windows, each framed, at their places on the screen, the later
// over the earlier.
QImage Composite(std::initializer_list<QWidget*> windows) {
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
    p.fillRect(QRect(at + QPoint(3, 3), w->geometry().size() + QSize(2, kCaptionBar + 1)),
               QColor(0, 0, 0, 90));
    p.drawImage(at, Framed(w));
  }
  return canvas;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  g_OutDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_OutDir);
  InitResources();
  QApplication::setWindowIcon(LoadIcon(IDR_MAINFRAME));

  // A folder of its own takes the sample archive and the output.
  QTemporaryDir work;
  const QByteArray folder = QFile::encodeName(work.path());

  // What start-up does before the dialog: the two association look-ups
  // (the program's messages about missing ones left out).
  CRAZODOZirazuvApp app;
  FindAssociatedProgram(".XLS", app.m_szSpreadsheetEditor);
  FindAssociatedProgram(".TXT", app.m_szTextEditor);
  app.m_ProgramFolder = (folder + "/").constData();
  CRAZODOZirazuvDlg dlg(&app);
  dlg.m_nExtractTo = 0;  // "File Only": no viewer is started
  if (!dlg.Create(nullptr) || !QTest::qWaitForWindowExposed(&dlg)) {
    std::fprintf(stderr, "the dialog did not show\n");
    return 1;
  }
  const qint64 visibleMs = sinceStart.elapsed();
  std::printf("start to visible dialog: %lld ms\n", static_cast<long long>(visibleMs));
  Settle();
  Save(Composite({&dlg}), "main_empty");

  // The sample archive's 5-minute days.
  if (const DWORD code = WriteSampleArchive(folder.constData()); code != 0) {
    std::fprintf(stderr, "sample archive: error %u\n", code);
    return 1;
  }
  QStringList days;
  for (int i = 0; i < g_SampleDatabaseCount; ++i) {
    if (!g_SampleDatabases[i].twentySeconds) {
      days.append(QFile::decodeName(
          SampleDatabasePath(folder.constData(), g_SampleDatabases[i]).GetText()));
    }
  }

  // Files chosen, a few elements selected, two more picked in the list.
  dlg.TakeFiles(days);
  auto* available = dlg.findChild<QListWidget*>(QStringLiteral("1115"));
  for (int row : {0, 2, 5, 6}) {
    if (row < available->count()) available->item(row)->setSelected(true);
  }
  dlg.MoveSelectedRight();
  available->clearSelection();
  for (int row : {3, 4}) {
    if (row < available->count()) available->item(row)->setSelected(true);
  }
  Settle();
  Save(Composite({&dlg}), "main_chosen");

  // A title set while nothing processes events is on the X server at once.
  dlg.SetTitle("Processing...");
  const QString during = ServerTitle(&dlg);
  if (during.isNull()) {
    std::printf("title on the X server: not checked (xprop missing)\n");
  } else if (during != QStringLiteral("Processing...")) {
    std::fprintf(stderr, "title on the X server during a run: \"%s\"\n", qPrintable(during));
    ++g_Failures;
  } else {
    std::printf("title on the X server at once: \"%s\"\n", qPrintable(during));
  }

  // A run; its title afterwards, as the X server holds it.
  dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
  if (!QTest::qWaitFor([&] { return !dlg.Busy; }, 5000)) {
    std::fprintf(stderr, "the run did not release the dialog\n");
    ++g_Failures;
  }
  available->clearSelection();
  Settle();
  Save(Composite({&dlg}), "main_completed");

  // A run over a damaged day among the others (in the middle, so the
  // names are still listed from the first and the last): its modeless error
  // box over the dialog, which has gone on to "Process Completed".
  const QString damaged = work.path() + QStringLiteral("/20250304_5MIN_damaged.DAT");
  {
    QFile file(damaged);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(600, 'x')) != 600) {
      std::fprintf(stderr, "%s: cannot be written\n", qPrintable(damaged));
      return 1;
    }
  }
  dlg.TakeFiles(days + QStringList{damaged});
  dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
  Settle(500);
  QWidget* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != &dlg && w->isVisible() && qobject_cast<CMessageBoxEx*>(w) != nullptr) box = w;
  }
  if (box == nullptr) {
    std::fprintf(stderr, "the error box did not show\n");
    ++g_Failures;
  } else {
    Save(Composite({&dlg, box}), "main_error_box");
    box->close();
  }

  dlg.End(IDCANCEL);
  return g_Failures == 0 ? 0 : 1;
}
