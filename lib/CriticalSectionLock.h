#pragma once
// CCriticalSectionLock: holds a critical section from its construction to the
// end of its scope, so that a function with several exits leaves the critical
// section on every one of them, and only once.
//
// Thread safety: as the critical section's (re-entrant for the owning
// thread). A lock is left by the thread that took it.

#include "port/Port.h"

class CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(CRITICAL_SECTION* cs) : m_pCriticalSection(cs) {
    EnterCriticalSection(m_pCriticalSection);
  }
  ~CCriticalSectionLock() { LeaveCriticalSection(m_pCriticalSection); }

  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* m_pCriticalSection;
};
