#pragma once
// CObjMThreadArray<T>: an owning CObjArray<T> with a critical section of its
// own and a second set of operations, each of which runs the owning
// operation of the same name (copies in, deletion on removal) under that
// critical section. The I/O objects use it as the stream queues that their
// worker threads share with the owner's thread.
//
// The base operations stay available, unlocked; Lock()/Unlock() hold the
// re-entrant critical section around several of them (see
// CScalarMThreadArray). The composite locked operations reach the primitive
// ones through the virtual table (LockedInsertSorted calls the object-level
// FindInsertPosition, then InsertAt(int, T*)), so overrides apply inside the
// lock.
//
// Thread safety: the Locked operations and Lock/Unlock may be called from any
// thread; everything else needs the lock held (or a single thread). The
// array is destroyed only when no other thread can reach it.

#include "lib/ObjArray.h"
#include "port/port.h"

template <typename T>
class CObjMThreadArray : public CObjArray<T> {
 public:
  CObjMThreadArray() { InitializeCriticalSection(&m_CriticalSection); }
  // The critical section goes first; then CObjArray deletes the objects and
  // frees the block.
  ~CObjMThreadArray() override { DeleteCriticalSection(&m_CriticalSection); }

  CObjMThreadArray(const CObjMThreadArray&) = delete;
  CObjMThreadArray& operator=(const CObjMThreadArray&) = delete;

  void Lock() { EnterCriticalSection(&m_CriticalSection); }
  void Unlock() { LeaveCriticalSection(&m_CriticalSection); }

  // --- Locked operations, after those of the base, in order. ---

  virtual void LockedAssignObjects(T* objects, int n) {
    CGuard g(this);
    this->AssignObjects(objects, n);
  }
  virtual void LockedAppendObjects(T* objects, int n) {
    CGuard g(this);
    this->AppendObjects(objects, n);
  }
  // A copy of object inserted.
  virtual int LockedInsertAt(int index, const T& object) {
    CGuard g(this);
    return this->InsertAt(index, const_cast<T*>(&object));
  }
  virtual int LockedInsertObjects(int index, T* objects, int n) {
    CGuard g(this);
    return this->InsertObjects(index, objects, n);
  }
  virtual void LockedRemoveAll() {
    CGuard g(this);
    this->RemoveAll();
  }
  virtual int LockedTruncate(int n) {
    CGuard g(this);
    return this->Truncate(n);
  }
  // A copy of object appended.
  virtual int LockedAdd(const T& object) {
    CGuard g(this);
    return this->Add(const_cast<T*>(&object));
  }
  virtual int LockedAddZeroed() {
    CGuard g(this);
    return this->AddZeroed();
  }
  virtual int LockedAddUnique(const T& object) {
    CGuard g(this);
    return this->AddUnique(object);
  }
  virtual int LockedInsertSorted(T* object, bool ascending) {
    CGuard g(this);
    return this->InsertSorted(object, ascending);
  }
  virtual int LockedInsertSortedUnique(T* object, bool ascending) {
    CGuard g(this);
    return this->InsertSortedUnique(object, ascending);
  }
  virtual int LockedInsertZeroedAt(int index) {
    CGuard g(this);
    return this->InsertZeroedAt(index);
  }
  virtual void LockedRemoveAt(int index, int n) {
    CGuard g(this);
    this->RemoveAt(index, n);
  }
  virtual int LockedCopyObjectsTo(T* dest, int index, int n) {
    CGuard g(this);
    return this->CopyObjectsTo(dest, index, n);
  }
  virtual int LockedExtractObjectsTo(T* dest, int index, int n) {
    CGuard g(this);
    return this->ExtractObjectsTo(dest, index, n);
  }
  // out is assigned the first object, which is then deleted.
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
    explicit CGuard(CObjMThreadArray* a) : m_pArray(a) { m_pArray->Lock(); }
    ~CGuard() { m_pArray->Unlock(); }
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

   private:
    CObjMThreadArray* m_pArray;
  };

  CRITICAL_SECTION m_CriticalSection;
};
