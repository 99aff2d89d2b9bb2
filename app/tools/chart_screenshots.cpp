// chart_screenshots OUTDIR: pictures of the chart window in a real window on
// the X server (run it under xvfb-run), and the time it takes to draw a
// month of 20-second data:
//   chart_window.png   the sample archive's 5-minute loops on 3/3 and 3/5
//                      (3/4 not chosen: the gap), beside the main dialog's
//                      place, framed with its title
//   chart_month.png    30 days of 20-second data, ten elements
// The month is timed from opening the window to the window painted with
// every line, three times; the extraction of the same files and elements
// to CSV is timed beside it as the baseline. Exits non-zero when a picture
// is blank or a check fails.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ChartWindow.h"
#include "extract/ElementNames.h"
#include "extract/ExtractionRun.h"
#include "extract/SampleArchive.h"
#include "ui/Resources.h"
#include "ui/tools/Screenshots.h"

namespace {

// Lets the window system catch up: events processed for `ms`.
void Settle(int ms = 300) { QTest::qWait(ms); }

// Opens the chart and waits until it is read and painted; the milliseconds
// that took, or -1.
qint64 OpenAndWait(CScreenshots& shots, const std::vector<std::string>& files,
                   const std::vector<std::string>& elements, CChartWindow*& window) {
  QElapsedTimer timer;
  timer.start();
  window = OpenChartWindow(nullptr, files, elements);
  QSignalSpy loaded(window, &CChartWindow::Loaded);
  if (!window->IsLoaded() && !loaded.wait(30000)) return -1;
  window->repaint();  // the lines painted now, not at the next event
  const qint64 ms = timer.elapsed();
  return shots.WaitPainted(window) ? ms : -1;
}

// The extraction run's view for the baseline: nothing shown.
class CQuietView : public IExtractionView {
 public:
  void SetTitle(const char*) override {}
  void ShowErrorBox(DWORD, const char*, const char*, UINT) override { ++failures; }
  void ShowMessageBoxEx(const char*, const char*, UINT) override { ++failures; }
  int GetExtractTo() override { return 0; }
  int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const std::unique_ptr<CScreenshots> started = CScreenshots::Start(argc, argv);
  if (!started) return 2;
  CScreenshots& shots = *started;
  QTemporaryDir work;
  const std::string folder = QFile::encodeName(work.path()).toStdString();

  // The sample archive: two 5-minute days with the one between them left out.
  if (const DWORD code = WriteSampleArchive(folder.c_str()); code != 0) {
    std::fprintf(stderr, "sample archive: error %u\n", code);
    return 1;
  }
  std::vector<std::string> days;
  for (int i = 0; i < g_SampleDatabaseCount; ++i) {
    const SSampleDatabase& database = g_SampleDatabases[i];
    if (!database.twentySeconds && database.day != 4) {
      days.push_back(SampleDatabasePath(folder.c_str(), database).GetText());
    }
  }
  CChartWindow* window = nullptr;
  if (OpenAndWait(shots, days, {"L101", "L102", "L103"}, window) < 0) {
    shots.Fail("the chart of the sample days did not show");
  } else {
    window->move(40, 40);
    Settle();
    if (window->windowTitle() != "Volume - 3/3/2025 to 3/5/2025") {
      shots.Fail("chart title: " + window->windowTitle());
    }
    shots.Save(CScreenshots::Framed(window), "chart_window", {window});
  }
  delete window;

  // A month of 20-second data: 30 days, the ten first 20-second elements.
  std::vector<std::string> names;
  std::vector<SSampleDatabase> month;
  for (int day = 1; day <= 30; ++day)
    names.push_back("202504" + std::to_string(100 + day).substr(1));
  for (int day = 1; day <= 30; ++day) {
    month.push_back({names[day - 1].c_str(), 2025, 4, static_cast<WORD>(day), true, day % 2 == 0,
                     day % 3 == 0 ? NG1 : NG2});
  }
  std::vector<std::string> files;
  for (const SSampleDatabase& database : month) {
    if (const DWORD code = WriteSampleDatabase(folder.c_str(), database); code != 0) {
      std::fprintf(stderr, "%s: error %u\n", database.baseName, code);
      return 1;
    }
    files.push_back(SampleDatabasePath(folder.c_str(), database).GetText());
  }
  std::vector<std::string> elements;
  for (int i = 0; i < g_SampleElementCount && elements.size() < 10; ++i) {
    if (SampleElementFits(g_SampleElements[i], month.front())) {
      elements.push_back(g_SampleElements[i].name);
    }
  }

  qint64 best = -1;
  for (int run = 0; run < 3; ++run) {
    const qint64 ms = OpenAndWait(shots, files, elements, window);
    if (ms < 0) {
      shots.Fail("the month's chart did not show");
      break;
    }
    std::printf("month chart (30 files x 10 elements x 4320 slots), open to painted: %lld ms\n",
                static_cast<long long>(ms));
    best = best < 0 ? ms : std::min(best, ms);
    if (run == 2) {
      Settle();
      shots.Save(CScreenshots::Framed(window), "chart_month", {window});
    }
    delete window;
  }

  // Where the time goes: reading alone, then the lines of the default field
  // thinned to 800 columns (both on the worker in the window).
  {
    QElapsedTimer timer;
    timer.start();
    CChartData data;
    data.Read(files, elements);
    const qint64 readMs = timer.elapsed();
    timer.restart();
    std::vector<SChartPoint> series, thin;
    size_t points = 0;
    const std::string field = data.Fields().at(static_cast<size_t>(data.DefaultField()));
    for (size_t e = 0; e < elements.size(); ++e) {
      data.Series(e, field, series);
      DownsampleMinMax(series.data(), series.size(), data.StartTime(), data.EndTime(), 800, thin);
      points += series.size();
    }
    std::printf("of which reading %lld ms, %zu points of %s thinned in %lld ms\n",
                static_cast<long long>(readMs), points, field.c_str(),
                static_cast<long long>(timer.elapsed()));
  }

  // The baseline: the same files and elements extracted to CSV.
  CKVOODB database;
  CObjArray<CKVOO> available;
  const char* first[] = {files.front().c_str(), files.back().c_str()};
  int failed = -1;
  ListElementNames(database, first, 2, available, &failed);
  std::vector<const CKVOO*> chosen;
  for (const std::string& name : elements) {
    for (int i = 0; i < available.GetCount(); ++i) {
      if (name == available[i]->NameText()) chosen.push_back(available[i]);
    }
  }
  std::vector<const char*> paths;
  for (const std::string& file : files) paths.push_back(file.c_str());
  const std::string output = folder + "/month.csv";
  SExtractionJob job;
  job.files = paths.data();
  job.fileCount = static_cast<int>(paths.size());
  job.elements = chosen.data();
  job.elementCount = static_cast<int>(chosen.size());
  job.outputPath = output.c_str();
  CQuietView view;
  SExtractionResult result;
  CExtractionRun run;
  QElapsedTimer timer;
  timer.start();
  run.Run(job, view, result);
  const qint64 extractMs = timer.elapsed();
  if (result.outcome != ExtractionCompleted || view.failures != 0) {
    shots.Fail("the baseline extraction failed");
  } else if (best >= 0) {
    std::printf("baseline: the same extracted to CSV: %lld ms (%llu lines)\n",
                static_cast<long long>(extractMs),
                static_cast<unsigned long long>(result.linesWritten));
    std::printf("month chart best %lld ms = %.2f x the extraction's time\n",
                static_cast<long long>(best),
                extractMs > 0 ? static_cast<double>(best) / static_cast<double>(extractMs) : 0.0);
  }
  return shots.Failures() == 0 ? 0 : 1;
}
