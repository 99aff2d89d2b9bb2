#pragma once
// CObjArray<T>: an array that owns its objects. Everything put into it is
// copied into a new object (created with new, so T's class-level allocation
// applies); everything that leaves it is deleted through T's virtual
// destructor. T can be created as a default T and as a copy, assigned, and
// compared (operator== and operator<, see CAdrArray).
//
// Assignments reuse the objects already present (copy with reuse): up to the
// smaller count the existing objects are overwritten by assignment, then the
// surplus is deleted or the missing objects are created as copies; assigning
// a list of the same length creates no object.
//
// Objects are taken out as copies with CopyObjectsTo, ExtractObjectsTo and
// RemoveHead(T&). The pointer-level ExtractRange and RemoveHead(T*&) cannot
// be called on an owning array (a compile-time error); reached through a
// base class they hand the pointers, and with them the ownership, to the
// caller. The pointer-level Assign and Append adopt the pointers they are
// given.
//
// Thread safety: none (CObjMThreadArray is the locked variant).

#include "lib/AdrArray.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"

template <typename T>
class CObjArray : public CAdrArray<T> {
 protected:
  using Adr = CAdrArray<T>;
  using Base = typename Adr::Base;
  using Base::m_nCount;
  using Base::m_pBuffer;

 public:
  CObjArray() = default;
  CObjArray(const CObjArray& src) : Adr() { AppendCopies(src.m_pBuffer + 0, src.m_nCount); }
  CObjArray& operator=(const CObjArray& src) {
    operator=(static_cast<const Adr&>(src));
    return *this;
  }

  // Deletes the objects from the last to the first, then the block goes.
  ~CObjArray() override { DeleteFrom(0); }

  // n default objects, reusing those present.
  void AssignZeroed(int n) override {
    n = Base::NonNegative(n);
    const T fresh{};
    AssignWithReuse(n, [&](int) -> const T& { return fresh; });
  }
  void AppendZeroed(int n) override {
    n = Base::NonNegative(n);
    this->Reserve(Base::CheckedSum(m_nCount, n));
    for (int i = 0; i < n; ++i) {
      m_pBuffer[m_nCount++] = new T;
    }
  }
  int InsertZeroedAt(int index) override { return Base::InsertAt(index, new T); }
  int InsertZeroedAt(int index, int n) override {
    n = Base::NonNegative(n);
    CObjArray fresh;
    fresh.AppendZeroed(n);
    return Adopt(index, fresh);
  }
  // Objects behind n deleted from the end; returns the new count.
  int Truncate(int n) override {
    DeleteFrom(Base::NonNegative(n));
    return m_nCount;
  }
  int AddZeroed() override { return Base::Add(new T); }
  // The n (clamped) objects from index on deleted, then the gap closed.
  void RemoveAt(int index, int n) override {
    if (n > m_nCount - index) {
      n = m_nCount - index;
    }
    if (n <= 0) {
      return;
    }
    for (int i = index; i < index + n; ++i) {
      delete m_pBuffer[i];
    }
    Base::RemoveAt(index, n);
  }
  void RemoveAll() override { DeleteFrom(0); }

  // src is this array: the objects outside the range are removed (first
  // those behind it, then those in front). Otherwise copies of the range.
  void AssignRange(const Adr& src, int index, int n) override {
    n = Adr::Clamp(src, index, n);
    if (&src == this) {
      this->RemoveAt(index + n, m_nCount - index - n);
      this->RemoveAt(0, index);
      return;
    }
    T* const* from = src.GetBuffer() + index;
    AssignWithReuse(n, [&](int i) -> const T& { return *from[i]; });
  }
  // Element i becomes a copy of src's object i, reusing the objects present.
  Adr& operator=(const Adr& src) override {
    if (&src != this) {
      T* const* from = src.GetBuffer();
      AssignWithReuse(src.GetCount(), [&](int i) -> const T& { return *from[i]; });
    }
    return *this;
  }
  void AssignObjects(T* objects, int n) override {
    AssignWithReuse(Base::NonNegative(n), [&](int i) -> const T& { return objects[i]; });
  }
  void AppendRange(const Adr& src, int index, int n) override {
    n = Adr::Clamp(src, index, n);
    AppendCopies(src.GetBuffer() + index, n);
  }
  Adr& operator+=(const Adr& src) override {
    AppendRange(src, 0, src.GetCount());
    return *this;
  }
  void AppendObjects(T* objects, int n) override {
    n = Base::NonNegative(n);
    this->Reserve(Base::CheckedSum(m_nCount, n));
    for (int i = 0; i < n; ++i) {
      m_pBuffer[m_nCount++] = new T(objects[i]);
    }
  }
  // Copies of the objects inserted; copies are made into a temporary owning
  // array first, so the source may be this array.
  int InsertRange(int index, const Adr& src, int srcIndex, int n) override {
    n = Adr::Clamp(src, srcIndex, n);
    if (n == 0) {
      return index;
    }
    CObjArray copies;
    copies.AppendCopies(src.GetBuffer() + srcIndex, n);
    return Adopt(index, copies);
  }
  int InsertAt(int index, const Adr& src) override {
    return InsertRange(index, src, 0, src.GetCount());
  }
  int InsertObjects(int index, T* objects, int n) override {
    n = Base::NonNegative(n);
    if (n == 0) {
      return index;
    }
    CObjArray copies;
    copies.AppendObjects(objects, n);
    return Adopt(index, copies);
  }
  // A copy of *object inserted or appended.
  int InsertAt(int index, T* object) override { return Adr::InsertAt(index, new T(*object)); }
  int Add(T* object) override { return Adr::Add(new T(*object)); }

  using Adr::RemoveHead;

  // --- Added after the inherited operations. ---

  // n <= count: Truncate(n); otherwise n - count default objects appended.
  virtual void SetCount(int n) {
    if (n <= m_nCount) {
      this->Truncate(n);
    } else {
      this->AppendZeroed(n - m_nCount);
    }
  }

 private:
  // Pointer-level removals hand their pointers, and the ownership of the
  // objects, to the caller; private so an owning array cannot call them.
  int ExtractRange(T** dest, int index, int n) override {
    const int copied = this->CopyRange(dest, index, n);
    Base::RemoveAt(index, n);
    return copied;
  }
  bool RemoveHead(T*& out) override {
    if (m_nCount < 1) {
      return false;
    }
    out = m_pBuffer[0];
    Base::RemoveAt(0, 1);
    return true;
  }

  // Deletes the objects from index on, last first; count is lowered before
  // each deletion so the array never lists a deleted object.
  void DeleteFrom(int index) {
    while (m_nCount > index) {
      --m_nCount;
      delete m_pBuffer[m_nCount];
    }
  }
  // Copy with reuse: the array ends with n objects equal to source(i).
  template <typename Source>
  void AssignWithReuse(int n, Source source) {
    const int reuse = n < m_nCount ? n : m_nCount;
    for (int i = 0; i < reuse; ++i) {
      *m_pBuffer[i] = source(i);
    }
    DeleteFrom(n);
    this->Reserve(n);
    while (m_nCount < n) {
      m_pBuffer[m_nCount] = new T(source(m_nCount));
      ++m_nCount;
    }
  }
  // Copies of the n objects at from appended; from may point into this
  // array's block, so it is read again after Reserve.
  void AppendCopies(T* const* from, int n) {
    if (n <= 0) {
      return;
    }
    const ptrdiff_t at = this->Inside(from) ? from - m_pBuffer : -1;
    this->Reserve(Base::CheckedSum(m_nCount, n));
    if (at >= 0) {
      from = m_pBuffer + at;
    }
    for (int i = 0; i < n; ++i) {
      T* copy = new T(*from[i]);
      m_pBuffer[m_nCount++] = copy;
    }
  }
  // Moves the objects of `from` into this array at index.
  int Adopt(int index, CObjArray& from) {
    if (from.m_nCount == 0) {
      return index;
    }
    index = Base::InsertAt(index, from.m_pBuffer, from.m_nCount);
    from.m_nCount = 0;
    return index;
  }
};

#pragma GCC diagnostic pop
