#pragma once
// CChartWindow: a quick look at the chosen elements over the chosen days, a
// line chart in a window of its own beside the main dialog (not modal,
// resizable). One line per element, time across the days in order, a break
// in the line where a day is missing or the element is not in a file; a
// field chooser ("Volume", "Occupancy", ... as the CSV's header lines name
// them, at first the first field all elements share), a legend with the
// element names, and "Save Image..." (PNG or SVG). The window's title and
// the chart's title name the field and the days: "Volume - 3/3/2025 to
// 3/4/2025".
//
// Reading never blocks the dialog: the files are read by CChartData on a
// worker thread, and the window is filled when that is done (Loaded). The
// lines are thinned on the worker too, to the lowest and highest value of
// every pixel column of the plot, for the first drawing, for each other
// field and after the window was resized (Drawn after each). A file or
// element that cannot be read is shown with the dialog's usual message in a
// modeless error box over the window (an element that is only missing from a
// file is noted at the foot of the window instead: its day is a gap); the
// other files are drawn.
//
// Controls (object names): "field" the field box, "saveImage" the button,
// "chart" the chart view, "status" the note at the foot.
//
// Thread safety: GUI thread only; the worker touches nothing of the window
// but its own job's data, and the window waits for it before it goes.

#include <QWidget>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef Q_MOC_RUN
#include "extract/ChartData.h"
#endif

class QChart;
class QChartView;
class QComboBox;
class QFileDialog;
class QLabel;
class QPushButton;
class QTimer;

class CChartWindow : public QWidget {
  Q_OBJECT

 public:
  // Starts reading `files` (in this order) for `elements` at once.
  CChartWindow(const std::vector<std::string>& files, const std::vector<std::string>& elements,
               QWidget* parent = nullptr);
  // Stops the reading and waits for the worker.
  ~CChartWindow() override;

  // True once the data is read and drawn for the first time.
  bool IsLoaded() const { return m_bLoaded; }
  // What was read; complete once IsLoaded().
  const CChartData& Data() const { return *m_pData; }
  QChart* Chart() const { return m_pChart; }
  // The field drawn ("" before loading).
  QString Field() const;
  // Writes the chart as it is shown: SVG for a name ending in ".svg"
  // (without regard to case), else PNG. False, with a message in `error`,
  // when the file cannot be written.
  bool SaveImage(const QString& path, QString* error = nullptr);
  // The "Save Image..." button: asks for a file name and saves; a failure is
  // shown in an error box.
  void OnSaveImage();

  // The lines' colours, element by element (again from the first after the
  // last); the README's Python example uses the same.
  static QColor LineColor(int element);

 signals:
  // The data is read and drawn for the first time.
  void Loaded();
  // The chart was drawn anew (first time, other field, other size).
  void Drawn();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  // What a worker computes: the series of `field`, thinned to `columns`.
  struct SJob {
    bool read = false;  // read the files first
    std::string field;  // "" with read: the default field
    int columns = 0;
    // Results.
    std::vector<std::vector<SChartPoint>> lines;  // per element, with breaks
  };

  void StartJob();
  void OnJobDone();
  void Draw(const SJob& job);
  void ShowFailures();
  // Pixel columns of the plot area now.
  int PlotColumns() const;
  // The plot's width differs enough from the lines drawn to draw them anew.
  bool NeedsColumns() const;
  QString TitleText() const;

  std::vector<std::string> m_Files;
  std::vector<std::string> m_Elements;
  std::unique_ptr<CChartData> m_pData;
  std::unique_ptr<SJob> m_pJob;  // the running or last finished job
  std::thread m_Worker;
  bool m_bRunning = false;
  bool m_bLoaded = false;
  int m_nDrawnColumns = 0;
  std::string m_Field;  // the field drawn

  QComboBox* m_pField;
  QPushButton* m_pSave;
  QChartView* m_pView;
  QChart* m_pChart;
  QLabel* m_pStatus;
  QTimer* m_pResizeTimer;
};

// Opens a chart window of `elements` over `files` (the dialog's chosen files,
// in its order) beside `parent`, shows it and returns it. The window is not
// modal, deletes itself when closed and goes with `parent`.
CChartWindow* OpenChartWindow(QWidget* parent, const std::vector<std::string>& files,
                              const std::vector<std::string>& elements);
