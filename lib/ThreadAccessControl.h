#pragma once
// CThreadAccessControl: a reader/writer lock that a class inherits to guard
// its state: many readers at a time, or one writer.
//
// Protocol: a reader registers inside the critical section (so it waits while
// a writer holds it) and clears NoReadersEvent; the last reader to leave sets
// it. A writer waits for the event outside the critical section, then takes
// the critical section and tests the event again, because a reader may have
// registered in between; if so it gives the critical section back and waits
// again. A writer therefore holds the critical section for the whole write,
// never while it waits for readers. New readers can keep registering while a
// writer waits (writers are not favoured).
//
// All waits are without time-out; no operation fails. Unlocking without
// locking, or upgrading without a read lock, is the caller's error. The
// critical section is re-entrant, so the writing thread may take the read or
// write lock again.
//
// Thread safety: every operation may be called from any thread.

#include "lib/ScalarMemMgr.h"
#include "port/Port.h"

class CThreadAccessControl {
 public:
  KV_PRIVATE_HEAP_NEW

  // The event is created signalled (no readers). An event that cannot be
  // created stops the program: the lock cannot work without it.
  CThreadAccessControl();
  ~CThreadAccessControl();

  CThreadAccessControl(const CThreadAccessControl&) = delete;
  CThreadAccessControl& operator=(const CThreadAccessControl&) = delete;

  void LockRead();
  void UnlockRead();
  // Returns holding the critical section with no reader registered.
  void LockWrite();
  void UnlockWrite();
  // The caller holds a read lock; returns holding the write lock. The last
  // reader becomes the writer at once; otherwise the caller waits like a
  // writer.
  void UpgradeToWrite();
  // The caller holds the write lock; returns holding a read lock.
  void DowngradeToRead();

 private:
  CRITICAL_SECTION m_CriticalSection;
  HANDLE NoReadersEvent;  // manual reset; set exactly when no reader holds the lock
  DWORD ReaderCount;      // guarded by m_CriticalSection
};
