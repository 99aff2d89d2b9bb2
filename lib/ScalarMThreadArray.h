#pragma once
// CScalarMThreadArray<T>: a CScalarArray<T> with a critical section of its
// own and a second set of operations, each of which runs the base operation
// of the same name under that critical section. The I/O objects use it for
// the queues and error lists that their worker threads share with the
// owner's thread.
//
// The base operations stay available, unlocked. An owner that needs several
// steps to be atomic (take an element and test whether the queue became
// empty) holds the critical section itself with Lock()/Unlock() around
// unlocked operations; the critical section is re-entrant, so locked
// operations may also be called while the owner holds it. The locked
// operations reach the primitive ones through the virtual table, so
// overrides apply inside the lock. No lock is held across a wait.
//
// Thread safety: the Locked operations and Lock/Unlock may be called from any
// thread; everything else needs the lock held (or a single thread). The
// array is destroyed only when no other thread can reach it.

#include "lib/ScalarArray.h"
#include "port/port.h"

template <typename T>
class CScalarMThreadArray : public CScalarArray<T> {
 public:
  CScalarMThreadArray() { InitializeCriticalSection(&m_CriticalSection); }
  // The critical section goes before the base destructor frees the block.
  ~CScalarMThreadArray() override { DeleteCriticalSection(&m_CriticalSection); }

  CScalarMThreadArray(const CScalarMThreadArray&) = delete;
  CScalarMThreadArray& operator=(const CScalarMThreadArray&) = delete;

  void Lock() { EnterCriticalSection(&m_CriticalSection); }
  void Unlock() { LeaveCriticalSection(&m_CriticalSection); }

  // --- Locked operations, after those of the base, in order. ---

  virtual void LockedAssign(const T* src, int n) {
    CGuard g(this);
    this->Assign(src, n);
  }
  virtual void LockedAppend(const T* src, int n) {
    CGuard g(this);
    this->Append(src, n);
  }
  virtual int LockedInsertAt(int index, const T& e) {
    CGuard g(this);
    return this->InsertAt(index, e);
  }
  virtual int LockedInsertAt(int index, const T* src, int n) {
    CGuard g(this);
    return this->InsertAt(index, src, n);
  }
  virtual void LockedRemoveAll() {
    CGuard g(this);
    this->RemoveAll();
  }
  virtual void LockedSetSize(int n, bool zeroFill) {
    CGuard g(this);
    this->SetSize(n, zeroFill);
  }
  virtual int LockedTruncate(int n) {
    CGuard g(this);
    return this->Truncate(n);
  }
  virtual int LockedAdd(const T& e) {
    CGuard g(this);
    return this->Add(e);
  }
  virtual int LockedAddZeroed() {
    CGuard g(this);
    return this->AddZeroed();
  }
  virtual int LockedAddUnique(const T& e) {
    CGuard g(this);
    return this->AddUnique(e);
  }
  virtual int LockedInsertSorted(const T& e, bool ascending) {
    CGuard g(this);
    return this->InsertSorted(e, ascending);
  }
  virtual int LockedInsertSortedUnique(const T& e, bool ascending) {
    CGuard g(this);
    return this->InsertSortedUnique(e, ascending);
  }
  virtual int LockedInsertZeroedAt(int index) {
    CGuard g(this);
    return this->InsertZeroedAt(index);
  }
  virtual void LockedRemoveAt(int index, int n) {
    CGuard g(this);
    this->RemoveAt(index, n);
  }
  virtual int LockedCopyRange(T* dest, int index, int n) {
    CGuard g(this);
    return this->CopyRange(dest, index, n);
  }
  virtual int LockedExtractRange(T* dest, int index, int n) {
    CGuard g(this);
    return this->ExtractRange(dest, index, n);
  }
  virtual bool LockedRemoveHead(T& out) {
    CGuard g(this);
    return this->RemoveHead(out);
  }
  virtual bool LockedMoveUp(int index) {
    CGuard g(this);
    return this->MoveUp(index);
  }
  virtual bool LockedMoveDown(int index) {
    CGuard g(this);
    return this->MoveDown(index);
  }
  virtual void LockedGrowByOne() {
    CGuard g(this);
    this->GrowByOne();
  }
  virtual void LockedReserve(int n) {
    CGuard g(this);
    this->Reserve(n);
  }
  virtual void LockedReserveEmpty(int n) {
    CGuard g(this);
    this->ReserveEmpty(n);
  }

 private:
  // Holds the array's critical section for one operation.
  class CGuard {
   public:
    explicit CGuard(CScalarMThreadArray* a) : m_pArray(a) { m_pArray->Lock(); }
    ~CGuard() { m_pArray->Unlock(); }
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

   private:
    CScalarMThreadArray* m_pArray;
  };

  CRITICAL_SECTION m_CriticalSection;
};
