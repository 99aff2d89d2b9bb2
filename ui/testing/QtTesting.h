#pragma once
// Helpers for GUI tests: wait for a condition while events run, find the
// window a user would see, act on it later from the event loop (while a
// modal run blocks the test).
//
// Thread safety: GUI thread only.

#include <QApplication>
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

// The visible top-level window of class W, the one shown last; null if none.
template <typename W>
W* VisibleWindow() {
  W* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* win = qobject_cast<W*>(w); win != nullptr && win->isVisible()) {
      found = win;
    }
  }
  return found;
}

// Runs action from the event loop as soon as a visible W exists (as a user
// acting on a modal window that blocks the caller).
template <typename W>
void WhenShown(std::function<void(W*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (W* w = VisibleWindow<W>()) {
      timer->stop();
      timer->deleteLater();
      action(w);
    }
  });
  timer->start();
}

}  // namespace kvtest
