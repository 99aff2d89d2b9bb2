#pragma once
// CScalarMThreadArray<T>: a CScalarArray<T> with a critical section of its
// own and a second set of operations, each of which runs the base operation
// of the same name under that critical section (see CMThreadArray for the
// locking rules and the operations both thread-safe arrays share). The I/O
// objects use it for the queues and error lists that their worker threads
// share with the owner's thread.
//
// Thread safety: the Locked operations and Lock/Unlock may be called from any
// thread; everything else needs the lock held (or a single thread). The
// array is destroyed only when no other thread can reach it.

#include "lib/MThreadArray.h"
#include "lib/ScalarArray.h"

template <typename T>
class CScalarMThreadArray : public CMThreadArray<CScalarArray<T>, T> {
 public:
  // --- The other locked operations, in the order of the base's own. ---

  virtual void LockedAssign(const T* src, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    this->Assign(src, n);
  }
  virtual void LockedAppend(const T* src, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    this->Append(src, n);
  }
  virtual int LockedInsertAt(int index, const T& e) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertAt(index, e);
  }
  virtual int LockedInsertAt(int index, const T* src, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertAt(index, src, n);
  }
  virtual void LockedSetSize(int n, bool zeroFill) {
    CCriticalSectionLock lock(this->CriticalSection());
    this->SetSize(n, zeroFill);
  }
  virtual int LockedAdd(const T& e) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->Add(e);
  }
  virtual int LockedInsertSorted(const T& e, bool ascending) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertSorted(e, ascending);
  }
  virtual int LockedInsertSortedUnique(const T& e, bool ascending) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertSortedUnique(e, ascending);
  }
  virtual int LockedCopyRange(T* dest, int index, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->CopyRange(dest, index, n);
  }
  virtual int LockedExtractRange(T* dest, int index, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->ExtractRange(dest, index, n);
  }
};
