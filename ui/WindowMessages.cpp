#include "ui/WindowMessages.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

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
  QCoreApplication::postEvent(window, new CWindowMessage(message, w, l));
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
  QCoreApplication::postEvent(window, m);
  return answer.get();
}
