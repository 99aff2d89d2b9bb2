#pragma once
// CObjMThreadArray<T>: an owning CObjArray<T> with a critical section of its
// own and a second set of operations, each of which runs the owning
// operation of the same name (copies in, deletion on removal) under that
// critical section (see CMThreadArray for the locking rules and the
// operations both thread-safe arrays share). The I/O objects use it as the
// stream queues that their worker threads share with the owner's thread.
//
// The composite locked operations reach the primitive ones through the
// virtual table (LockedInsertSorted calls the object-level
// FindInsertPosition, then InsertAt(int, T*)), so overrides apply inside the
// lock. The critical section goes first on destruction; then CObjArray
// deletes the objects and frees the block.
//
// Thread safety: the Locked operations and Lock/Unlock may be called from any
// thread; everything else needs the lock held (or a single thread). The
// array is destroyed only when no other thread can reach it.

#include "lib/MThreadArray.h"
#include "lib/ObjArray.h"

template <typename T>
class CObjMThreadArray : public CMThreadArray<CObjArray<T>, T> {
 public:
  // --- The other locked operations, in the order of the base's own. ---

  virtual void LockedAssignObjects(T* objects, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    this->AssignObjects(objects, n);
  }
  virtual void LockedAppendObjects(T* objects, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    this->AppendObjects(objects, n);
  }
  // A copy of object inserted.
  virtual int LockedInsertAt(int index, const T& object) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertAt(index, const_cast<T*>(&object));
  }
  virtual int LockedInsertObjects(int index, T* objects, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertObjects(index, objects, n);
  }
  // A copy of object appended.
  virtual int LockedAdd(const T& object) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->Add(const_cast<T*>(&object));
  }
  virtual int LockedInsertSorted(T* object, bool ascending) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertSorted(object, ascending);
  }
  virtual int LockedInsertSortedUnique(T* object, bool ascending) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->InsertSortedUnique(object, ascending);
  }
  virtual int LockedCopyObjectsTo(T* dest, int index, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->CopyObjectsTo(dest, index, n);
  }
  virtual int LockedExtractObjectsTo(T* dest, int index, int n) {
    CCriticalSectionLock lock(this->CriticalSection());
    return this->ExtractObjectsTo(dest, index, n);
  }
};
