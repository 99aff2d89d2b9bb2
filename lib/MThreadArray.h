#pragma once
// CMThreadArray<Array, T>: what the two thread-safe arrays share. It is the
// array `Array` (of elements T) with a critical section of its own, and the
// locked operations whose base operations have the same form in both arrays;
// CScalarMThreadArray and CObjMThreadArray add those of their own base.
//
// A locked operation runs the base operation of the same name under the
// critical section. The base operations stay available, unlocked. An owner
// that needs several steps to be atomic (take an element and test whether
// the queue became empty) holds the critical section itself with
// Lock()/Unlock() around unlocked operations; the critical section is
// re-entrant, so locked operations may also be called while the owner holds
// it. The locked operations reach the primitive ones through the virtual
// table, so overrides apply inside the lock. No lock is held across a wait.
//
// Thread safety: the Locked operations and Lock/Unlock may be called from any
// thread; everything else needs the lock held (or a single thread). The
// array is destroyed only when no other thread can reach it.

#include "lib/CriticalSectionLock.h"
#include "port/Port.h"

template <class Array, typename T>
class CMThreadArray : public Array {
 public:
  CMThreadArray() { InitializeCriticalSection(&m_CriticalSection); }
  // The critical section goes before the base destructor empties the array.
  ~CMThreadArray() override { DeleteCriticalSection(&m_CriticalSection); }

  CMThreadArray(const CMThreadArray&) = delete;
  CMThreadArray& operator=(const CMThreadArray&) = delete;

  void Lock() { EnterCriticalSection(&m_CriticalSection); }
  void Unlock() { LeaveCriticalSection(&m_CriticalSection); }

  virtual void LockedRemoveAll() {
    CCriticalSectionLock lock(&m_CriticalSection);
    this->RemoveAll();
  }
  virtual int LockedTruncate(int n) {
    CCriticalSectionLock lock(&m_CriticalSection);
    return this->Truncate(n);
  }
  virtual int LockedAddZeroed() {
    CCriticalSectionLock lock(&m_CriticalSection);
    return this->AddZeroed();
  }
  virtual int LockedAddUnique(const T& e) {
    CCriticalSectionLock lock(&m_CriticalSection);
    return this->AddUnique(e);
  }
  virtual int LockedInsertZeroedAt(int index) {
    CCriticalSectionLock lock(&m_CriticalSection);
    return this->InsertZeroedAt(index);
  }
  virtual void LockedRemoveAt(int index, int n) {
    CCriticalSectionLock lock(&m_CriticalSection);
    this->RemoveAt(index, n);
  }
  // out is assigned the first element, which is then removed.
  virtual bool LockedRemoveHead(T& out) {
    CCriticalSectionLock lock(&m_CriticalSection);
    return this->RemoveHead(out);
  }
  virtual bool LockedMoveUp(int index) {
    CCriticalSectionLock lock(&m_CriticalSection);
    return this->MoveUp(index);
  }
  virtual bool LockedMoveDown(int index) {
    CCriticalSectionLock lock(&m_CriticalSection);
    return this->MoveDown(index);
  }
  virtual void LockedGrowByOne() {
    CCriticalSectionLock lock(&m_CriticalSection);
    this->GrowByOne();
  }
  virtual void LockedReserve(int n) {
    CCriticalSectionLock lock(&m_CriticalSection);
    this->Reserve(n);
  }
  virtual void LockedReserveEmpty(int n) {
    CCriticalSectionLock lock(&m_CriticalSection);
    this->ReserveEmpty(n);
  }

 protected:
  // The lock of one locked operation of a derived array.
  CRITICAL_SECTION* CriticalSection() { return &m_CriticalSection; }

 private:
  CRITICAL_SECTION m_CriticalSection;
};
