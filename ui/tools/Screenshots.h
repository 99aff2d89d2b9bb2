#pragma once
// Pictures of the program's windows as the X server shows them, for the
// screenshot programs (*_screenshots, library kv_screenshots) that
// scripts/screenshots.sh runs under xvfb-run.
//
// A window is shown by the caller, then WaitPainted waits until the X server
// has exposed it and the window has painted; Grab reads its pixels back from
// the X server (QScreen::grabWindow of the window id), so the picture is
// what a user sees, not what the widget would paint into a pixmap. The
// virtual display has no window manager, so Framed adds a caption bar with
// the window's title and icon; Composite puts several framed windows at
// their places on the screen. Save refuses a blank picture (a single
// colour): a window that shows nothing is a fault.
//
// Thread safety: GUI thread only.

#include <QImage>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>

class QWidget;

class CScreenshots {
 public:
  // Pictures go to outDir (made when missing).
  explicit CScreenshots(const QString& outDir);
  // The start every screenshot program shares: its one argument is the
  // output folder; loads the resources and sets the program's icon. Null
  // after printing the usage (the program then exits with 2).
  static std::unique_ptr<CScreenshots> Start(int argc, char** argv);

  // Waits until window is exposed on the X server and painted; false when it
  // is not within a few seconds (counted as a failure).
  bool WaitPainted(QWidget* window);
  // The window's client area as the X server has it.
  static QImage Grab(QWidget* window);
  // The title a caption bar shows for a window; without one, the window's
  // windowTitle().
  using TitleOf = std::function<QString(QWidget*)>;
  // Grab with a caption bar (title, elided when too long, and icon) and a
  // one-pixel border.
  static QImage Framed(QWidget* window, const TitleOf& titleOf = {});
  // The windows framed at their places on the screen, later ones on top,
  // on a plain background with a margin.
  static QImage Composite(std::initializer_list<QWidget*> windows, const TitleOf& titleOf = {});
  // True when image is null or a single colour.
  static bool IsBlank(const QImage& image);

  // Writes <outDir>/<name>.png and prints its path; a blank grab of any of
  // windows (or a blank image) or a failed write counts as a failure.
  void Save(const QImage& image, const char* name, std::initializer_list<QWidget*> windows = {});
  // Runs act on the first visible top-level window that is a W, from the
  // event loop, once it exists (for windows shown by modal calls).
  template <typename W>
  static void WhenShown(std::function<void(W*)> act) {
    WhenShownImpl([](QWidget* w) { return dynamic_cast<W*>(w) != nullptr; },
                  [act](QWidget* w) { act(dynamic_cast<W*>(w)); });
  }

  // Notes a failure of the caller's own checks, with its message.
  void Fail(const QString& message);
  int Failures() const { return m_nFailures; }

 private:
  static void WhenShownImpl(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act);

  QString m_OutDir;
  int m_nFailures = 0;
};
