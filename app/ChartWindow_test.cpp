// The chart window, driven as a user would: opened beside a parent window
// on two sample days, the lines, the gap of an element missing from a day,
// the time axis across both days, another field chosen in the field box, a
// file that fails, and "Save Image..." through the file dialog. The
// window's worker thread under the race detector: ChartWindow_threads_test.
#include "app/ChartWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "extract/SampleArchive.h"
#include "extract/TrafficRecord.h"
#include "lib/ErrorText.h"
#include "ui/MessageBoxEx.h"

namespace {

// Two sample days of 20-second data; the second lacks L102.
const SSampleDatabase kDay1 = {"DAY1", 2025, 3, 3, true, true, NG2};
const SSampleDatabase kDay2 = {"DAY2", 2025, 3, 4, true, true, NG2};

const SSampleElement& SampleElement(const char* name, uint16_t type) {
  for (int i = 0; i < g_SampleElementCount; ++i) {
    if (std::string(g_SampleElements[i].name) == name && g_SampleElements[i].type == type) {
      return g_SampleElements[i];
    }
  }
  ADD_FAILURE() << name;
  return g_SampleElements[0];
}

// The lowest and highest value of a Loop20S field (0 Volume, 1 ScanCnt) of
// the sample element over the given days.
std::pair<double, double> SampleRange(const char* name, std::vector<SSampleDatabase> days,
                                      int field) {
  const SSampleElement& element = SampleElement(name, Loop20S);
  double low = 1e9, high = -1e9;
  for (const SSampleDatabase& day : days) {
    for (uint32_t slot = 0; slot < kSlotsPerDay20S; ++slot) {
      uint8_t record[8];
      SampleRecord(day, element, slot, record);
      const SLoop20S r = DecodeLoop20S(record);
      const double v = field == 0 ? r.volume : r.scanCnt;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  return {low, high};
}

// What the chart draws for one element: its series' points, and how many of
// its series have a legend entry.
struct SLine {
  std::vector<QPointF> points;
  int stretches = 0;
  int legendEntries = 0;
};

std::map<QString, SLine> Lines(CChartWindow& window) {
  std::map<QString, SLine> lines;
  for (QAbstractSeries* s : window.Chart()->series()) {
    auto* series = qobject_cast<QLineSeries*>(s);
    if (series == nullptr) continue;
    SLine& line = lines[series->name()];
    const QList<QPointF> points = series->points();
    line.points.insert(line.points.end(), points.begin(), points.end());
    ++line.stretches;
    for (QLegendMarker* marker : window.Chart()->legend()->markers(series)) {
      if (marker->isVisible()) ++line.legendEntries;
    }
  }
  return lines;
}

// The visible modeless error boxes, by caption.
std::vector<CMessageBoxEx*> OpenBoxes() {
  std::vector<CMessageBoxEx*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<CMessageBoxEx*>(w); box != nullptr && box->isVisible()) {
      boxes.push_back(box);
    }
  }
  return boxes;
}

class ChartWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, WriteSampleDatabase(dir.Path().c_str(), kDay1));
    ASSERT_EQ(0u, WriteSampleDatabase(dir.Path().c_str(), kDay2));
    day1 = SampleDatabasePath(dir.Path().c_str(), kDay1).GetText();
    day2 = SampleDatabasePath(dir.Path().c_str(), kDay2).GetText();
    CKVOODB db;
    ASSERT_EQ(0u, db.Open(day2.c_str(), ExpandWrite));
    ASSERT_EQ(0u, db.DeleteName("L102"));
    db.Close();
  }
  void TearDown() override {
    for (CMessageBoxEx* box : OpenBoxes()) box->End(IDCANCEL);
    QApplication::processEvents();
  }

  // Opens the chart beside a parent window and waits until it is drawn.
  CChartWindow* Open(const std::vector<std::string>& files,
                     const std::vector<std::string>& elements) {
    parent = std::make_unique<QWidget>();
    parent->show();
    CChartWindow* window = OpenChartWindow(parent.get(), files, elements);
    QSignalSpy loaded(window, &CChartWindow::Loaded);
    EXPECT_TRUE(window->IsLoaded() || loaded.wait(20000));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  }

  kvtest::CTempDir dir;
  std::string day1, day2;
  std::unique_ptr<QWidget> parent;
};

TEST_F(ChartWindowTest, TwoElementsOverTwoDaysWithTheGapOfTheMissingDay) {
  CChartWindow* window = Open({day1, day2}, {"L101", "L102"});
  ASSERT_TRUE(window->IsLoaded());
  // Its own window, not modal: the parent stays usable.
  EXPECT_TRUE(window->isWindow());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Qt::NonModal, window->windowModality());
  EXPECT_EQ(nullptr, QApplication::activeModalWidget());

  EXPECT_EQ("Volume - 3/3/2025 to 3/4/2025", window->windowTitle());
  EXPECT_EQ(window->windowTitle(), window->Chart()->title());
  auto* field = window->findChild<QComboBox*>("field");
  ASSERT_NE(nullptr, field);
  QStringList fields;
  for (int i = 0; i < field->count(); ++i) fields << field->itemText(i);
  EXPECT_EQ(QStringList({"Volume", "ScanCnt", "Flag"}), fields);
  EXPECT_EQ("Volume", field->currentText());

  // The time axis runs across both days.
  const double start = ChartTime(2025, 3, 3), middle = ChartTime(2025, 3, 4),
               end = ChartTime(2025, 3, 5);
  auto* time = qobject_cast<QCategoryAxis*>(window->Chart()->axes(Qt::Horizontal).value(0));
  ASSERT_NE(nullptr, time);
  EXPECT_EQ(start, time->min());
  EXPECT_EQ(end, time->max());
  EXPECT_TRUE(time->categoriesLabels().contains("3/4"));

  std::map<QString, SLine> lines = Lines(*window);
  ASSERT_EQ(2u, lines.size());
  const SLine& l101 = lines["L101"];
  const SLine& l102 = lines["L102"];
  EXPECT_EQ(1, l101.legendEntries);
  EXPECT_EQ(1, l102.legendEntries);
  // L101 runs through both days without a break, thinned to the plot's
  // pixel columns, its peak and its lowest value kept.
  EXPECT_EQ(1, l101.stretches);
  const int columns = static_cast<int>(window->Chart()->plotArea().width());
  EXPECT_LE(l101.points.size(), static_cast<size_t>(2 * columns + 4));
  EXPECT_GT(l101.points.size(), static_cast<size_t>(columns));
  EXPECT_EQ(start, l101.points.front().x());
  EXPECT_EQ(end - 20, l101.points.back().x());
  auto [low, high] = SampleRange("L101", {kDay1, kDay2}, 0);
  double drawnLow = 1e9, drawnHigh = -1e9;
  for (const QPointF& p : l101.points) {
    drawnLow = std::min(drawnLow, p.y());
    drawnHigh = std::max(drawnHigh, p.y());
  }
  EXPECT_EQ(low, drawnLow);
  EXPECT_EQ(high, drawnHigh);
  // L102 is not in the second day: its line stops with the first day, no
  // zeros are drawn for the second.
  ASSERT_FALSE(l102.points.empty());
  EXPECT_EQ(start, l102.points.front().x());
  EXPECT_LT(l102.points.back().x(), middle);
  EXPECT_EQ(SampleRange("L102", {kDay1}, 0).second,
            std::max_element(l102.points.begin(), l102.points.end(),
                             [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); })
                ->y());

  // Not an error box, a note at the foot.
  EXPECT_TRUE(OpenBoxes().empty());
  auto* status = window->findChild<QLabel*>("status");
  ASSERT_NE(nullptr, status);
  EXPECT_EQ("2 of 2 files read; L102 not in DAY2.DAT.", status->text());

  // A wider window draws the lines again for its wider plot.
  QSignalSpy drawn(window, &CChartWindow::Drawn);
  window->resize(window->width() + 400, window->height());
  ASSERT_TRUE(drawn.wait(10000));
  const int wider = static_cast<int>(window->Chart()->plotArea().width());
  EXPECT_GT(wider, columns);
  EXPECT_GT(Lines(*window)["L101"].points.size(), static_cast<size_t>(wider));

  // Closing the window deletes it; the parent stays.
  QPointer<CChartWindow> guard(window);
  window->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  EXPECT_TRUE(parent->isVisible());
}

TEST_F(ChartWindowTest, ChoosingAnotherFieldDrawsIt) {
  CChartWindow* window = Open({day1, day2}, {"L101", "L102"});
  auto* field = window->findChild<QComboBox*>("field");
  ASSERT_NE(nullptr, field);
  QSignalSpy drawn(window, &CChartWindow::Drawn);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Down);
  EXPECT_EQ("ScanCnt", field->currentText());
  ASSERT_TRUE(drawn.wait(10000));

  EXPECT_EQ("ScanCnt", window->Field());
  EXPECT_EQ("ScanCnt - 3/3/2025 to 3/4/2025", window->windowTitle());
  auto* values = qobject_cast<QValueAxis*>(window->Chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(nullptr, values);
  EXPECT_EQ("ScanCnt", values->titleText());
  const std::map<QString, SLine> lines = Lines(*window);
  double drawnHigh = 0;
  for (const QPointF& p : lines.at("L101").points) drawnHigh = std::max(drawnHigh, p.y());
  EXPECT_EQ(SampleRange("L101", {kDay1, kDay2}, 1).second, drawnHigh);
  EXPECT_GE(values->max(), drawnHigh);
}

TEST_F(ChartWindowTest, AFileThatFailsShowsTheUsualMessageAndTheOthersAreDrawn) {
  const std::string broken = dir.File("BROKEN.DAT");
  kvtest::WriteText(broken, "this is not a database\r\n");
  CKVOODB db;
  const DWORD code = db.Open(broken.c_str(), FixedRead);
  ASSERT_NE(0u, code);

  CChartWindow* window = Open({day1, broken, day2}, {"L101"});
  std::vector<CMessageBoxEx*> boxes = OpenBoxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(QString::fromStdString(broken), boxes[0]->windowTitle());
  auto* text = boxes[0]->findChild<QTextEdit*>(QString::number(CMessageBoxEx::kTextId));
  ASSERT_NE(nullptr, text);
  CStrA expected;
  expected = "Error opening KVOODB file: ";
  AppendErrorText(expected, code);
  EXPECT_EQ(QString::fromLocal8Bit(expected.GetText()), text->toPlainText());

  const SLine line = Lines(*window)["L101"];
  EXPECT_EQ(1, line.stretches);
  EXPECT_EQ(ChartTime(2025, 3, 3), line.points.front().x());
  EXPECT_EQ(ChartTime(2025, 3, 5) - 20, line.points.back().x());
  EXPECT_EQ("2 of 3 files read.", window->findChild<QLabel*>("status")->text());
}

TEST_F(ChartWindowTest, SaveImageWritesAPictureOfTheChart) {
  CChartWindow* window = Open({day1, day2}, {"L101", "L102"});
  const std::string png = dir.File("chart.png");
  // "Save Image...", a name typed into the file dialog, Enter.
  bool dialogSeen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    dialogSeen = true;
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name == nullptr) {
      dialog->reject();
      return;
    }
    name->setText(QString::fromStdString(png));
    QTest::keyClick(name, Qt::Key_Return);
  });
  QTest::mouseClick(window->findChild<QPushButton*>("saveImage"), Qt::LeftButton);
  ASSERT_TRUE(dialogSeen);

  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(window->findChild<QWidget*>("chart")->size(), image.size());
  // Not blank: the lines are there in their colours.
  for (int e = 0; e < 2; ++e) {
    const QColor colour = CChartWindow::LineColor(e);
    int pixels = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                std::abs(c.blue() - colour.blue()) <
            24) {
          ++pixels;
        }
      }
    }
    EXPECT_GT(pixels, 200) << "line " << e;
  }

  // SVG by the name's ending: the same drawing as lines and text.
  const QString svg = QString::fromStdString(dir.File("chart.SVG"));
  ASSERT_TRUE(window->SaveImage(svg));
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  EXPECT_TRUE(content.contains("<svg"));

  EXPECT_TRUE(content.contains("L101"));
  EXPECT_TRUE(content.contains("polyline") || content.contains("<path"));

  // A folder that does not exist: false, with the reason.
  QString error;
  EXPECT_FALSE(window->SaveImage(QString::fromStdString(dir.File("none/chart.png")), &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
