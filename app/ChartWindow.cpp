// The chart window: CChartData read and thinned on a worker thread, drawn
// with Qt Charts.
#include "app/ChartWindow.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "ui/MessageBoxEx.h"

namespace {

// Pixels of plot per labelled tick of the time axis, at least.
constexpr int kPixelsPerTick = 90;
// Notes of elements missing from files shown at the foot, at most.
constexpr int kMaxNotes = 4;

// Decodes with the local 8-bit encoding, the same one StartJob uses for the field box's text, so a
// field name keeps its bytes from CChartData to the box and back to a job.
QString FromStd(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

}  // namespace

QColor CChartWindow::LineColor(int element) {
  static const QRgb kColors[] = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd,
                                 0x8c564b, 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf};
  // Colours repeat after the last: with count 10, element 12 takes colour 2, and the double modulo
  // maps element -1 to ((-1 % 10) + 10) % 10 = 9 rather than a negative index.
  constexpr int count = sizeof kColors / sizeof kColors[0];
  return QColor(kColors[((element % count) + count) % count]);
}

// The field box and the save button stay disabled until the first job is done; the constructor
// ends by starting that job, so reading begins before the window is shown.
CChartWindow::CChartWindow(const std::vector<std::string>& files,
                           const std::vector<std::string>& elements, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_Files(files),
      m_Elements(elements),
      m_pData(std::make_unique<CChartData>()) {
  setObjectName("chartWindow");
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  auto* fieldLabel = new QLabel("&Field:", this);
  m_pField = new QComboBox(this);
  m_pField->setObjectName("field");
  m_pField->setMinimumContentsLength(14);
  m_pField->setEnabled(false);
  fieldLabel->setBuddy(m_pField);
  m_pSave = new QPushButton("&Save Image...", this);
  m_pSave->setObjectName("saveImage");
  m_pSave->setEnabled(false);
  bar->addWidget(fieldLabel);
  bar->addWidget(m_pField);
  bar->addStretch(1);
  bar->addWidget(m_pSave);
  layout->addLayout(bar);

  // The chart has no parent here; the QChartView it is handed to takes ownership of it.
  m_pChart = new QChart;
  m_pChart->legend()->setAlignment(Qt::AlignBottom);
  m_pChart->setTitle("Reading...");
  m_pView = new QChartView(m_pChart, this);
  m_pView->setObjectName("chart");
  m_pView->setRenderHint(QPainter::Antialiasing);
  m_pView->setMinimumSize(320, 200);
  layout->addWidget(m_pView, 1);

  m_pStatus = new QLabel("Reading...", this);
  m_pStatus->setObjectName("status");
  m_pStatus->setWordWrap(true);
  layout->addWidget(m_pStatus);

  // Each resize restarts this single-shot timer, so a job starts 150 ms after the last resize
  // only. A resize during a running job is picked up by OnJobDone instead.
  m_pResizeTimer = new QTimer(this);
  m_pResizeTimer->setSingleShot(true);
  m_pResizeTimer->setInterval(150);
  connect(m_pResizeTimer, &QTimer::timeout, this, [this] {
    if (m_bLoaded && !m_bRunning && NeedsColumns()) StartJob();
  });
  // A choice made while a job runs is not lost: OnJobDone compares the box's text with the field
  // drawn and starts another job.
  connect(m_pField, &QComboBox::currentIndexChanged, this, [this] {
    if (m_bLoaded && !m_bRunning) StartJob();
  });
  connect(m_pSave, &QPushButton::clicked, this, &CChartWindow::OnSaveImage);

  setWindowTitle("Chart");
  resize(900, 560);
  StartJob();
}

// Cancel asks the reader to stop early, and the join keeps the worker from writing to m_pData or
// m_pJob after the members are destroyed.
CChartWindow::~CChartWindow() {
  m_pData->Cancel();
  if (m_Worker.joinable()) m_Worker.join();
}

QString CChartWindow::Field() const { return FromStd(m_Field); }

// Before the first layout the plot area is empty: a 900-pixel window then gives 760 columns, and
// the result is never below 50.
int CChartWindow::PlotColumns() const {
  int width = static_cast<int>(m_pChart->plotArea().width());
  // Before the first layout: the window's width less the axis and margins.
  if (width <= 0) width = this->width() - 140;
  return std::max(width, 50);
}

bool CChartWindow::NeedsColumns() const {
  // A few pixels more or less make no difference to the lines.
  const int columns = PlotColumns();
  // Draws anew only when the width changed by more than a twentieth: after 760 columns, 790 gives
  // 30 * 20 = 600, not above 760, while 800 gives 800 and does. With nothing drawn yet (0), any
  // width counts.
  return std::abs(columns - m_nDrawnColumns) * 20 > m_nDrawnColumns;
}

QString CChartWindow::TitleText() const {
  // "Chart" until a field is drawn; the date range is added after " - " only when CChartData gives
  // one.
  if (m_Field.empty()) return "Chart";
  const std::string range = m_pData->DateRangeText();
  return range.empty() ? FromStd(m_Field) : FromStd(m_Field + " - " + range);
}

// Callers start a job only while none runs, and OnJobDone joins the last worker first, so m_Worker
// is never joinable when it is assigned here.
void CChartWindow::StartJob() {
  auto job = std::make_unique<SJob>();
  job->read = !m_bLoaded;
  // The field is read here on the GUI thread, because the worker must not touch widgets; the first
  // job leaves it empty for the worker to fill with the default.
  if (m_bLoaded) job->field = m_pField->currentText().toLocal8Bit().toStdString();
  job->columns = PlotColumns();
  m_pJob = std::move(job);
  m_bRunning = true;
  m_Worker = std::thread([this, job = m_pJob.get(), data = m_pData.get()] {
    if (job->read) {
      data->Read(m_Files, m_Elements);
      const int field = data->DefaultField();
      // DefaultField gives a negative index when there is none; the field then stays empty.
      if (field >= 0) job->field = data->Fields()[static_cast<size_t>(field)];
    }
    std::vector<SChartPoint> series;
    job->lines.resize(data->Elements().size());
    for (size_t e = 0; e < job->lines.size(); ++e) {
      data->Series(e, job->field, series);
      // Each element's series is thinned over the whole start-to-end span into job->columns pixel
      // columns, keeping each column's lowest and highest value.
      DownsampleMinMax(series.data(), series.size(), data->StartTime(), data->EndTime(),
                       job->columns, job->lines[e]);
    }
    // Queued, so OnJobDone runs on the GUI thread; the thread may still be ending when it does,
    // which is why OnJobDone joins first.
    QMetaObject::invokeMethod(this, &CChartWindow::OnJobDone, Qt::QueuedConnection);
  });
}

void CChartWindow::OnJobDone() {
  // Everything the worker wrote is ours once it is joined.
  m_Worker.join();
  m_bRunning = false;
  const bool first = m_pJob->read;
  if (first) {
    m_bLoaded = true;
    // m_bLoaded is already true, so without the blocker each addItem would fire
    // currentIndexChanged and start a job in the middle of this one's completion.
    const QSignalBlocker block(m_pField);
    for (const std::string& field : m_pData->Fields()) m_pField->addItem(FromStd(field));
    m_pField->setCurrentText(FromStd(m_pJob->field));
    m_pField->setEnabled(m_pField->count() > 0);
    m_pSave->setEnabled(true);
  }
  m_Field = m_pJob->field;
  Draw(*m_pJob);
  // Recorded after drawing so that NeedsColumns compares later widths with the lines now shown.
  m_nDrawnColumns = m_pJob->columns;
  if (first) {
    ShowFailures();
    emit Loaded();
  }
  emit Drawn();
  // The user may have chosen another field or resized meanwhile.
  if (!m_bRunning && m_bLoaded && (m_pField->currentText() != FromStd(m_Field) || NeedsColumns())) {
    StartJob();
  }
}

void CChartWindow::Draw(const SJob& job) {
  // removeAllSeries deletes the series, but removeAxis gives each axis back to the caller, hence
  // the delete.
  m_pChart->removeAllSeries();
  for (QAbstractAxis* axis : m_pChart->axes()) {
    m_pChart->removeAxis(axis);
    delete axis;
  }
  double t0 = m_pData->StartTime();
  double t1 = m_pData->EndTime();
  // An empty, reversed or NaN span becomes 0 to 1, so the axes always get a nonzero range.
  if (!(t1 > t0)) {
    t0 = 0;
    t1 = 1;
  }

  auto* x = new QCategoryAxis;
  x->setObjectName("timeAxis");
  x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  x->setStartValue(t0);
  // One labelled tick per 90 columns and never fewer than 2: 760 columns give 8, 100 columns give
  // 2.
  for (const SChartTick& tick : TimeTicks(t0, t1, std::max(2, job.columns / kPixelsPerTick))) {
    x->append(FromStd(tick.label), tick.t);
  }
  x->setRange(t0, t1);
  x->setTitleText("Time");
  auto* y = new QValueAxis;
  y->setObjectName("valueAxis");
  const char* unit = CChartData::FieldUnit(job.field);
  y->setTitleText(*unit != 0 ? FromStd(job.field + " (" + unit + ")") : FromStd(job.field));
  y->setLabelFormat("%g");
  m_pChart->addAxis(x, Qt::AlignBottom);
  m_pChart->addAxis(y, Qt::AlignLeft);

  double highest = 0;
  for (size_t e = 0; e < job.lines.size(); ++e) {
    const QString name = FromStd(m_Elements[e]);
    QPen pen(LineColor(static_cast<int>(e)));
    pen.setWidthF(1.5);
    const std::vector<SChartPoint>& points = job.lines[e];
    bool named = false;
    size_t i = 0;
    // NaN values mark breaks. For values 1, 2, NaN, NaN, 3 the inner loop collects [1, 2], the ++i
    // steps over the NaN, the second NaN yields an empty stretch that is skipped, and [3] follows.
    while (i < points.size()) {
      // One series per stretch between breaks; only the first has a legend entry.
      QList<QPointF> stretch;
      for (; i < points.size() && !std::isnan(points[i].v); ++i) {
        stretch.append(QPointF(points[i].t, points[i].v));
        highest = std::max(highest, points[i].v);
      }
      ++i;
      if (stretch.isEmpty()) continue;
      auto* series = new QLineSeries;
      series->setName(name);
      series->replace(stretch);
      series->setPen(pen);
      m_pChart->addSeries(series);
      series->attachAxis(x);
      series->attachAxis(y);
      // Later stretches share the element's pen and name but hide their legend markers, so each
      // element is listed once.
      if (named) {
        for (QLegendMarker* marker : m_pChart->legend()->markers(series)) marker->setVisible(false);
      }
      named = true;
    }
    if (!named) {
      // Nothing of this field: the legend still names the element.
      auto* series = new QLineSeries;
      series->setName(name + " (no data)");
      series->setPen(pen);
      m_pChart->addSeries(series);
      series->attachAxis(x);
      series->attachAxis(y);
    }
  }
  // The value axis starts at 0 and reaches 5% above the highest value: 40 gives 42 before nice
  // numbers round it. With no positive value it spans 0 to 1.
  y->setRange(0, highest > 0 ? highest * 1.05 : 1);
  y->applyNiceNumbers();

  const QString title = TitleText();
  m_pChart->setTitle(title);
  setWindowTitle(title);
  // The chart lays out its legend and axes from posted layout requests: done
  // now, the chart is complete when Drawn tells so (and when it is saved).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// A failure with no element counts as a failed file; one that only marks a missing element becomes
// a note. At most four notes are listed and the rest are counted, and every other failure gets its
// own modeless box.
void CChartWindow::ShowFailures() {
  int filesFailed = 0;
  QStringList notes;
  int moreNotes = 0;
  for (const SChartFailure& failure : m_pData->Failures()) {
    if (failure.element.empty()) ++filesFailed;
    if (failure.missing) {
      if (notes.size() < kMaxNotes) {
        notes.append(
            QString("%1 not in %2")
                .arg(FromStd(failure.element), QFileInfo(FromStd(failure.path)).fileName()));
      } else {
        ++moreNotes;
      }
      continue;
    }
    // As the dialog shows a failure of a run: a modeless box per failure.
    ShowMessageBoxEx(this, failure.message.c_str(), failure.path.c_str(),
                     MB_EX_MODELESS | MB_ICONERROR, 0);
  }
  const int files = static_cast<int>(m_Files.size());
  // With three files and one that failed, the status reads "2 of 3 files read." plus any notes.
  QString status = QString("%1 of %2 files read").arg(files - filesFailed).arg(files);
  if (!notes.isEmpty()) {
    status += "; " + notes.join("; ");
    if (moreNotes > 0) status += QString(" and %1 more").arg(moreNotes);
  }
  m_pStatus->setText(status + ".");
}

void CChartWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_pResizeTimer->start();
}

bool CChartWindow::SaveImage(const QString& path, QString* error) {
  // The format follows the name alone, so "chart.SVG" is written as SVG.
  const bool svg = path.endsWith(".svg", Qt::CaseInsensitive);
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves any existing file untouched.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error != nullptr) *error = file.errorString();
    return false;
  }
  const QSize size = m_pView->size();
  bool written = false;
  if (svg) {
    QSvgGenerator generator;
    generator.setOutputDevice(&file);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(windowTitle());
    QPainter painter;
    if (painter.begin(&generator)) {
      m_pView->render(&painter);
      written = painter.end();
    }
  } else {
    // The image has the screen's pixel density: an 800 by 500 view at ratio 2 gives 1600 by 1000
    // pixels. It is filled with white so the PNG has no transparent background.
    const qreal ratio = m_pView->devicePixelRatioF();
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    m_pView->render(&painter);
    painter.end();
    written = image.save(&file, "PNG");
  }
  if (!written || !file.commit()) {
    if (error != nullptr) {
      *error =
          file.error() != QFileDevice::NoError ? file.errorString() : "the image could not be made";
    }
    return false;
  }
  return true;
}

void CChartWindow::OnSaveImage() {
  QFileDialog dialog(this, "Save Image");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  const QStringList filters = {"PNG image (*.png)", "SVG image (*.svg)"};
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix("png");
  // Switching the filter changes the default suffix, so a name typed without one gets the
  // extension SaveImage reads the format from.
  connect(&dialog, &QFileDialog::filterSelected, &dialog,
          [&dialog, filters](const QString& filter) {
            dialog.setDefaultSuffix(filter == filters[1] ? "svg" : "png");
          });
  dialog.selectFile("chart.png");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  QString error;
  if (!SaveImage(path, &error)) {
    const QByteArray text = ("Error saving image: " + error).toLocal8Bit();
    const QByteArray caption = path.toLocal8Bit();
    ShowMessageBoxEx(this, text.constData(), caption.constData(), MB_ICONERROR, 0);
  }
}

CChartWindow* OpenChartWindow(QWidget* parent, const std::vector<std::string>& files,
                              const std::vector<std::string>& elements) {
  auto* window = new CChartWindow(files, elements, parent);
  // The window deletes itself when closed; as a child of parent it is also deleted with it.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  return window;
}
