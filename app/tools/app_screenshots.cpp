// app_screenshots OUTDIR: pictures of the main dialog in a real window on
// the X server (run it under xvfb-run), as the user sees it:
//   main_empty.png           the dialog at start
//   main_chosen.png          files chosen, elements selected
//   main_completed.png       after a run, framed with the title the X server
//                            holds ("Process Completed"), the output line
//                            naming the output file and its data lines
//   main_error_box.png       the three modeless error boxes of a run over
//                            the dialog, cascaded, all framed with their
//                            titles
// Each window is shown, waited for until painted and grabbed from the X
// server. It also prints the time from the program's start to the visible
// dialog (start-up's association look-ups included), and checks that a
// title set during a run (which processes no events) reaches the X server at
// once. Exits non-zero when a picture is blank or a check fails.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/RAZODOZirazuvApp.h"
#include "app/RAZODOZirazuvDlg.h"
#include "extract/SampleArchive.h"
#include "extract/ViewerPrograms.h"
#include "ui/MessageBoxEx.h"
#include "ui/Resources.h"
#include "ui/tools/Screenshots.h"

namespace {

// Lets the window system catch up: events processed for `ms`.
void Settle(int ms = 300) { QTest::qWait(ms); }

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

// The caption bars show the titles as the X server holds them (the
// window's own title when xprop cannot read them).
QString CaptionTitle(QWidget* window) {
  const QString title = ServerTitle(window);
  return title.isNull() ? window->windowTitle() : title;
}

QImage Composite(std::initializer_list<QWidget*> windows) {
  return CScreenshots::Composite(windows, CaptionTitle);
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  QApplication application(argc, argv);
  const std::unique_ptr<CScreenshots> started = CScreenshots::Start(argc, argv);
  if (!started) return 2;
  CScreenshots& shots = *started;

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
  shots.Save(Composite({&dlg}), "main_empty", {&dlg});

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
  shots.Save(Composite({&dlg}), "main_chosen", {&dlg});

  // A title set while nothing processes events is on the X server at once.
  dlg.SetTitle("Processing...");
  const QString during = ServerTitle(&dlg);
  if (during.isNull()) {
    std::printf("title on the X server: not checked (xprop missing)\n");
  } else if (during != QStringLiteral("Processing...")) {
    shots.Fail(QStringLiteral("title on the X server during a run: \"%1\"").arg(during));
  } else {
    std::printf("title on the X server at once: \"%s\"\n", qPrintable(during));
  }

  // A run; its title afterwards, as the X server holds it.
  dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
  if (!QTest::qWaitFor([&] { return !dlg.Busy; }, 5000)) {
    shots.Fail(QStringLiteral("the run did not release the dialog"));
  }
  available->clearSelection();
  Settle();
  shots.Save(Composite({&dlg}), "main_completed", {&dlg});

  // The output line names the file and its data lines.
  const QString shown = dlg.findChild<QLineEdit*>(QStringLiteral("1212"))->text();
  if (!shown.startsWith(QStringLiteral("Output: ") + work.path() +
                        QStringLiteral("/Output.csv (")) ||
      !shown.endsWith(QStringLiteral(" data lines)"))) {
    shots.Fail(QStringLiteral("output line after the run: \"%1\"").arg(shown));
  }

  // A run over three damaged days among the others (in the middle, so the
  // names are still listed from the first and the last): their modeless
  // error boxes in a cascade over the dialog, which has gone on to
  // "Process Completed".
  QStringList damaged;
  for (const char* name : {"damaged_1", "damaged_2", "damaged_3"}) {
    damaged.append(work.path() + QStringLiteral("/20250304_5MIN_%1.DAT").arg(name));
    QFile file(damaged.last());
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(600, 'x')) != 600) {
      std::fprintf(stderr, "%s: cannot be written\n", qPrintable(damaged.last()));
      return 1;
    }
  }
  dlg.TakeFiles(days + damaged);
  dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
  Settle(500);
  std::vector<CMessageBoxEx*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<CMessageBoxEx*>(w); box != nullptr && box->isVisible()) {
      boxes.push_back(box);
    }
  }
  std::sort(boxes.begin(), boxes.end(),
            [](CMessageBoxEx* a, CMessageBoxEx* b) { return a->pos().y() < b->pos().y(); });
  if (boxes.size() != 3) {
    shots.Fail(QStringLiteral("%1 error boxes showed, not 3").arg(boxes.size()));
  } else {
    // Each box below and to the right of the one before it.
    for (size_t i = 1; i < boxes.size(); ++i) {
      const QPoint step = boxes[i]->pos() - boxes[i - 1]->pos();
      if (step.x() <= 0 || step.y() <= 0) {
        shots.Fail(QStringLiteral("error boxes not cascaded"));
      }
    }
    shots.Save(Composite({&dlg, boxes[0], boxes[1], boxes[2]}), "main_error_box",
               {&dlg, boxes[0], boxes[1], boxes[2]});
  }
  for (CMessageBoxEx* box : boxes) {
    box->close();
  }

  dlg.End(IDCANCEL);
  return shots.Failures() == 0 ? 0 : 1;
}
