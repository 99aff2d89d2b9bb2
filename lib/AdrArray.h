#pragma once
// CAdrArray<T>: an array of pointers to objects that live elsewhere. It never
// creates or deletes an object; the owner keeps the objects alive at least as
// long as the array refers to them.
//
// Beside the pointer-level operations of CScalarArray<T*> (pointers compared
// and copied as values), it adds operations that look at the objects: copy
// them out, and compare them. T supplies its equality and order through
// `operator==` and `operator<` (member or free), consistent with each other;
// the binary searches follow the index arithmetic and tie rules of
// CScalarArray with T's comparison in place of the value comparison.
//
// The object-level operations deliberately hide the pointer-level operations
// of the same name (Add, InsertAt, AddUnique, FindSorted, ...), so a caller
// of CAdrArray<T> always works on objects; a derived class that overrides
// InsertAt(int, T*) and Add(T*) (owning copies, list lines) gets sorted and
// unique insertion through them.
//
// Counts taken from a source array are clamped to what it holds from the
// given index on. Indices are not validated (see CScalarArray).
//
// Thread safety: none (CObjMThreadArray is the locked owning variant).

#include "lib/ScalarArray.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"

template <typename T>
class CAdrArray : public CScalarArray<T*> {
 protected:
  using Base = CScalarArray<T*>;
  using Base::m_nCount;
  using Base::m_pBuffer;

 public:
  CAdrArray() = default;
  CAdrArray(const CAdrArray& src) : Base(src) {}

  // --- Operations added after those of CScalarArray<T*>, in order. ---

  // The n pointers of src from index on.
  virtual void AssignRange(const CAdrArray& src, int index, int n) {
    n = Clamp(src, index, n);
    this->ReserveEmpty(n);
    // src may be this array: its pointers stay in the block (ReserveEmpty
    // only empties it, since n fits).
    this->MoveIn(0, src.m_pBuffer + index, n);
    m_nCount = n;
  }
  // All of src's pointers; nothing for self-assignment.
  virtual CAdrArray& operator=(const CAdrArray& src) {
    if (this != &src) {
      this->ReserveEmpty(src.m_nCount);
      this->CopyIn(0, src.m_pBuffer, src.m_nCount);
      m_nCount = src.m_nCount;
    }
    return *this;
  }
  // The addresses of n consecutive objects.
  virtual void AssignObjects(T* objects, int n) {
    n = Base::NonNegative(n);
    this->ReserveEmpty(n);
    for (int i = 0; i < n; ++i) {
      m_pBuffer[i] = objects + i;
    }
    m_nCount = n;
  }
  virtual void AppendRange(const CAdrArray& src, int index, int n) {
    n = Clamp(src, index, n);
    const int total = Base::CheckedSum(m_nCount, n);
    this->Reserve(total);
    this->CopyIn(m_nCount, src.m_pBuffer + index, n);  // read after Reserve: src may be this
    m_nCount = total;
  }
  virtual CAdrArray& operator+=(const CAdrArray& src) {
    AppendRange(src, 0, src.m_nCount);
    return *this;
  }
  virtual void AppendObjects(T* objects, int n) {
    n = Base::NonNegative(n);
    const int total = Base::CheckedSum(m_nCount, n);
    this->Reserve(total);
    for (int i = 0; i < n; ++i) {
      m_pBuffer[m_nCount + i] = objects + i;
    }
    m_nCount = total;
  }
  // The n pointers of src from srcIndex on, inserted at index (index beyond
  // count appends); n = 0 returns index.
  virtual int InsertRange(int index, const CAdrArray& src, int srcIndex, int n) {
    n = Clamp(src, srcIndex, n);
    if (n == 0) {
      return index;
    }
    // The pointer-level insertion copies a source inside this array first.
    return PointerBase().InsertAt(index, src.m_pBuffer + srcIndex, n);
  }
  // All of src's pointers inserted at index; src may be this array.
  virtual int InsertAt(int index, const CAdrArray& src) {
    return InsertRange(index, src, 0, src.m_nCount);
  }
  virtual int InsertAt(int index, T* object) { return PointerBase().InsertAt(index, object); }
  virtual int InsertObjects(int index, T* objects, int n) {
    n = Base::NonNegative(n);
    if (n == 0) {
      return index;
    }
    CScalarArray<T*> addresses(n);
    for (int i = 0; i < n; ++i) {
      addresses.Add(objects + i);
    }
    return PointerBase().InsertAt(index, addresses.GetBuffer(), n);
  }
  virtual int Add(T* object) { return PointerBase().Add(object); }
  // The first element whose object equals object; else Add(&object).
  virtual int AddUnique(const T& object) {
    for (int i = 0; i < m_nCount; ++i) {
      if (*m_pBuffer[i] == object) {
        return i;
      }
    }
    return Add(const_cast<T*>(&object));
  }
  // Binary search over the objects; the first equal object the probes meet.
  virtual int FindSorted(const T& key, bool ascending) {
    int lo = 0;
    int hi = m_nCount - 1;
    while (hi >= lo) {
      const int mid = lo + (hi - lo) / 2;
      const T& e = *m_pBuffer[mid];
      if (key == e) {
        return mid;
      }
      if ((e < key) == ascending) {  // ascending: key greater
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return -1;
  }
  // Ascending: behind all equal objects; descending: in front of them.
  virtual int FindInsertPosition(const T& key, bool ascending) {
    return SortedPosition(0, m_nCount, [&](int i) { return (key < *m_pBuffer[i]) == ascending; });
  }
  virtual int InsertSorted(T* object, bool ascending) {
    return InsertAt(FindInsertPosition(*object, ascending), object);
  }
  // An equal object found: its index, nothing inserted.
  virtual int InsertSortedUnique(T* object, bool ascending) {
    bool found = false;
    const int i = SortedFindOrPosition(
        0, m_nCount, [&](int k) { return *object == *m_pBuffer[k]; },
        [&](int k) { return (*object < *m_pBuffer[k]) == ascending; }, &found);
    return found ? i : InsertAt(i, object);
  }
  // dest[i] is assigned the object of element index + i; returns how many.
  virtual int CopyObjectsTo(T* dest, int index, int n) {
    if (n > m_nCount - index) {
      n = m_nCount - index;
    }
    for (int i = 0; i < n; ++i) {
      dest[i] = *m_pBuffer[index + i];
    }
    return n < 0 ? 0 : n;
  }
  virtual int ExtractObjectsTo(T* dest, int index, int n) {
    const int copied = CopyObjectsTo(dest, index, n);
    this->RemoveAt(index, n);
    return copied;
  }
  // out is assigned the first object, which then leaves the array.
  virtual bool RemoveHead(T& out) {
    if (m_nCount < 1) {
      return false;
    }
    out = *m_pBuffer[0];
    this->RemoveAt(0, 1);
    return true;
  }

 protected:
  // The pointer-level operations, reached through the virtual table.
  Base& PointerBase() { return *this; }
  static int Clamp(const CAdrArray& src, int index, int n) {
    if (n > src.m_nCount - index) {
      n = src.m_nCount - index;
    }
    return n < 0 ? 0 : n;
  }
};

#pragma GCC diagnostic pop
