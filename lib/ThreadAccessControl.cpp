/*
 * Implements the reader/writer lock with one critical section that guards ReaderCount and a
 * manual-reset event that is set exactly when the count is zero. Readers hold the critical section
 * only long enough to count themselves. A writer keeps it for the whole write, so new readers
 * block in LockRead until UnlockWrite.
 */
#include "lib/ThreadAccessControl.h"

CThreadAccessControl::CThreadAccessControl()
    : NoReadersEvent(CreateEventA(nullptr, TRUE, TRUE, nullptr)), ReaderCount(0) {
  if (NoReadersEvent == nullptr) {
    KvFatalStop("the event of a reader/writer lock cannot be created");
  }
  InitializeCriticalSection(&m_CriticalSection);
}

CThreadAccessControl::~CThreadAccessControl() {
  DeleteCriticalSection(&m_CriticalSection);
  CloseHandle(NoReadersEvent);
}

void CThreadAccessControl::LockRead() {
  EnterCriticalSection(&m_CriticalSection);
  // The event and the count change together inside the critical section, so a writer holding it
  // sees them agree.
  ResetEvent(NoReadersEvent);
  ++ReaderCount;
  LeaveCriticalSection(&m_CriticalSection);
}

void CThreadAccessControl::UnlockRead() {
  EnterCriticalSection(&m_CriticalSection);
  if (--ReaderCount == 0) {
    SetEvent(NoReadersEvent);
  }
  LeaveCriticalSection(&m_CriticalSection);
}

void CThreadAccessControl::LockWrite() {
  // Waiting outside the critical section lets the last reader enter it to set the event; waiting
  // inside would deadlock.
  WaitForSingleObject(NoReadersEvent, INFINITE);
  EnterCriticalSection(&m_CriticalSection);
  // A reader may have registered between the wait and the entry.
  while (WaitForSingleObject(NoReadersEvent, 0) != WAIT_OBJECT_0) {
    LeaveCriticalSection(&m_CriticalSection);
    WaitForSingleObject(NoReadersEvent, INFINITE);
    EnterCriticalSection(&m_CriticalSection);
  }
}

void CThreadAccessControl::UnlockWrite() { LeaveCriticalSection(&m_CriticalSection); }

void CThreadAccessControl::UpgradeToWrite() {
  EnterCriticalSection(&m_CriticalSection);
  // Example: with two readers, the upgrader drops the count from 2 to 1, releases the critical
  // section and waits in LockWrite until the other reader leaves.
  if (--ReaderCount == 0) {
    SetEvent(NoReadersEvent);
    return;  // the last reader keeps the critical section: it is the writer
  }
  LeaveCriticalSection(&m_CriticalSection);
  LockWrite();
}

void CThreadAccessControl::DowngradeToRead() {
  // The writer already holds the critical section, so it counts itself as a reader directly, then
  // releases it to let readers in.
  ResetEvent(NoReadersEvent);
  ++ReaderCount;
  LeaveCriticalSection(&m_CriticalSection);
}
