// The chart window's worker thread, for the race detector: reading, another
// field chosen while a job runs, and the window destroyed while it
// reads. The window is not shown: painting a window makes Qt convert its
// images in Qt's own thread pool, whose hand-over the detector cannot see
// inside the Qt libraries, so the shown window's tests
// (ChartWindow_test) stay out of this run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include "app/ChartWindow.h"
#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "extract/SampleArchive.h"

namespace {

const SSampleDatabase kDay = {"DAY1", 2025, 3, 3, true, false, NG2};

TEST(ChartWindowThreads, JobsFollowEachOtherAndTheWindowWaitsForTheLast) {
  kvtest::CTempDir dir;
  ASSERT_EQ(0u, WriteSampleDatabase(dir.Path().c_str(), kDay));
  const std::string day = SampleDatabasePath(dir.Path().c_str(), kDay).GetText();

  CChartWindow window({day, day}, {"L101", "STN10"});
  QSignalSpy loaded(&window, &CChartWindow::Loaded);
  ASSERT_TRUE(loaded.wait(20000));
  EXPECT_EQ("Volume", window.Field());

  // Two choices in a row: the second comes while the first one's job runs,
  // and is drawn after it.
  auto* field = window.findChild<QComboBox*>("field");
  QSignalSpy drawn(&window, &CChartWindow::Drawn);
  field->setCurrentText("ScanCnt");
  field->setCurrentText("#Loops");
  while (window.Field() != "#Loops" && drawn.wait(10000)) {
  }
  EXPECT_EQ("#Loops", window.Field());

  // And back again.
  drawn.clear();
  field->setCurrentText("Volume");
  EXPECT_TRUE(drawn.wait(10000));
  EXPECT_EQ("Volume", window.Field());

  // Destroyed while reading: the worker stops after its file and is joined.
  const std::vector<std::string> many(200, day);
  auto reading = std::make_unique<CChartWindow>(many, std::vector<std::string>{"L101", "L102"});
  QApplication::processEvents();
  reading.reset();
  QApplication::processEvents();
}

}  // namespace
