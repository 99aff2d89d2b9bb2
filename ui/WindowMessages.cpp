#include "ui/WindowMessages.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

// Qt's event queue hands an event from the posting thread to the window's
// thread under Qt's own locks, which ThreadSanitizer cannot see (Qt is not
// built with it). The sender releases the event and the receiver acquires it
// (AcquireWindowMessage), so the hand-over is an ordering the race detector
// knows; in other builds both are nothing.
#if defined(__SANITIZE_THREAD__)
#define KV_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN_ANNOTATE 1
#endif
#endif
#ifdef KV_TSAN_ANNOTATE
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

void ReleaseWindowMessage(QEvent* e) {
#ifdef KV_TSAN_ANNOTATE
  __tsan_release(e);
#else
  (void)e;
#endif
}

}  // namespace

void AcquireWindowMessage(QEvent* e) {
#ifdef KV_TSAN_ANNOTATE
  __tsan_acquire(e);
#else
  (void)e;
#endif
}

CWindowMessage::~CWindowMessage() {
  // Processed or discarded: either way the waiting sender gets its answer.
  if (m_pAnswer != nullptr) {
    m_pAnswer->set_value(Result);
    delete m_pAnswer;
  }
}

bool PostWindowMessage(QObject* window, UINT message, WPARAM w, LPARAM l) {
  if (window == nullptr) {
    return false;
  }
  auto* m = new CWindowMessage(message, w, l);
  ReleaseWindowMessage(m);
  QCoreApplication::postEvent(window, m);
  return true;
}

LRESULT SendWindowMessage(QObject* window, UINT message, WPARAM w, LPARAM l) {
  if (window == nullptr) {
    return 0;
  }
  if (window->thread() == QThread::currentThread()) {
    CWindowMessage m(message, w, l);
    QCoreApplication::sendEvent(window, &m);
    return m.Result;
  }
  // Another thread: the window's thread handles the message from its event
  // loop and answers through the promise when the event is deleted.
  auto* m = new CWindowMessage(message, w, l);
  m->m_pAnswer = new std::promise<LRESULT>;
  std::future<LRESULT> answer = m->m_pAnswer->get_future();
  ReleaseWindowMessage(m);
  QCoreApplication::postEvent(window, m);
  return answer.get();
}
