#pragma once
// Helpers for GUI tests: wait for a condition while events run, find the
// window a user would see, act on it later from the event loop (while a
// modal run blocks the test).
//
// Thread safety: GUI thread only.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace kvtest {

// Processes events until done() holds or timeoutMs passes; returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) {
      return done();
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A visible top-level window of class W (any one of them when several are
// open); null if none.
template <typename W>
W* VisibleWindow() {
  W* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* win = dynamic_cast<W*>(w); win != nullptr && win->isVisible()) {
      found = win;
    }
  }
  return found;
}

// Runs action from the event loop once ready() holds (as a user acting on a
// modal window that blocks the caller). When it does not hold within
// timeoutMs while a modal window runs, the test fails and that window is
// rejected, so a faulty test ends instead of hanging in the modal run.
inline void WhenReady(std::function<bool()> ready, std::function<void()> action,
                      int timeoutMs = 20000) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  auto* elapsed = new QElapsedTimer;
  elapsed->start();
  QObject::connect(timer, &QObject::destroyed, [elapsed] { delete elapsed; });
  QObject::connect(timer, &QTimer::timeout, [timer, elapsed, ready, action, timeoutMs] {
    if (ready()) {
      timer->stop();
      timer->deleteLater();
      action();
    } else if (elapsed->elapsed() > timeoutMs) {
      if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        timer->stop();
        timer->deleteLater();
        ADD_FAILURE() << "the awaited window did not appear; " << modal->metaObject()->className()
                      << " rejected";
        modal->reject();
      }
    }
  });
  timer->start();
}

// Runs action on the first visible W, from the event loop.
template <typename W>
void WhenShown(std::function<void(W*)> action) {
  WhenReady([] { return VisibleWindow<W>() != nullptr; },
            [action] {
              if (W* w = VisibleWindow<W>()) {
                action(w);
              }
            });
}

// Runs action once window is visible, from the event loop.
inline void WhenVisible(QWidget* window, std::function<void()> action) {
  WhenReady([window] { return window->isVisible(); }, std::move(action));
}

}  // namespace kvtest
