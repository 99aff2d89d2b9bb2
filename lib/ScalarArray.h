#pragma once
// CScalarArray<T>: the growable array on which every container, string and
// byte buffer of the system is built.
//
// Elements are plain values: they are copied with byte copies, "zero" means
// all bytes 0, and no element constructor or destructor ever runs (T must be
// trivially copyable). Equality and order are those of T: operator== and
// operator< (through std::equal_to and std::less, so pointers compare by
// address). A record type supplies its ordering by defining both operators,
// e.g. `bool operator==(const SRec&, const SRec&)` and
// `bool operator<(const SRec&, const SRec&)`, consistent with each other.
//
// Memory: blocks come from g_ScalarMemMgr (fixed block-size sequence,
// reallocation in place first); the capacity is the usable size of the block
// in bytes. The block is never shrunk; only the destructor frees it.
//
// The 29 virtual operations stand in a fixed order that every derived class
// keeps, appending its own after RemoveAll. Every operation that adds
// elements reaches the block only through GrowByOne, Reserve and
// ReserveEmpty, and the composite operations (AddUnique, InsertSorted,
// InsertSortedUnique, ExtractRange, RemoveHead, Reset, ReserveEmpty) call the
// primitive ones through the virtual table, so overriding a primitive (e.g.
// RemoveAll or RemoveAt) changes them as well.
//
// Indices are not validated: the caller keeps 0 <= index <= count for
// insertions (an index at or beyond count appends), 0 <= index < count for
// access, swaps and removal starts, and gives a destination large enough for
// CopyRange/ExtractRange. Negative counts are treated as 0. A source that lies
// inside the array itself (Add(a[0]), Append(a.GetBuffer(), n), ...) is safe.
//
// Thread safety: none; one thread at a time, or guarded by the owner
// (CScalarMThreadArray is the locked variant).

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "lib/ScalarMemMgr.h"
#include "lib/SortedSearch.h"

template <typename T>
class CScalarArray {
  static_assert(std::is_trivially_copyable_v<T>, "CScalarArray holds plain values only");

 public:
  KV_PRIVATE_HEAP_NEW

  CScalarArray() : m_pBuffer(nullptr), m_nCount(0), m_nCapacity(0) {}
  // Empty, with a block for n elements when n >= 1.
  explicit CScalarArray(int n) : CScalarArray() {
    if (n >= 1) {
      NewBlock(n);
    }
  }
  // The n elements at src (empty when n < 1).
  CScalarArray(const T* src, int n) : CScalarArray() {
    if (n >= 1) {
      NewBlock(n);
      std::memcpy(static_cast<void*>(m_pBuffer), src, Bytes(n));
      m_nCount = n;
    }
  }
  CScalarArray(const CScalarArray& other) : CScalarArray(other.m_pBuffer, other.m_nCount) {}

  // ReserveEmpty(other count), then the other's elements; nothing for self.
  CScalarArray& operator=(const CScalarArray& other) {
    if (this != &other) {
      ReserveEmpty(other.m_nCount);
      CopyIn(0, other.m_pBuffer, other.m_nCount);
      m_nCount = other.m_nCount;
    }
    return *this;
  }

  // --- The 29 virtual operations, in their fixed order. ---

  virtual ~CScalarArray() { g_ScalarMemMgr.Free(m_pBuffer); }

  // The array becomes the n elements at src.
  virtual void Assign(const T* src, int n) {
    n = NonNegative(n);
    if (Inside(src)) {
      // The source stays in the block: ReserveEmpty only empties it, since
      // n elements of the array itself fit.
      const ptrdiff_t at = src - m_pBuffer;
      ReserveEmpty(n);
      MoveIn(0, m_pBuffer + at, n);
    } else {
      ReserveEmpty(n);
      CopyIn(0, src, n);
    }
    m_nCount = n;
  }
  // The n elements at src appended.
  virtual void Append(const T* src, int n) {
    n = NonNegative(n);
    const int count = m_nCount;
    const int total = CheckedSum(count, n);
    if (Inside(src)) {
      const ptrdiff_t at = src - m_pBuffer;
      Reserve(total);
      MoveIn(count, m_pBuffer + at, n);
    } else {
      Reserve(total);
      CopyIn(count, src, n);
    }
    m_nCount = total;
  }
  // e stored at index (count when index is beyond it); returns that index.
  virtual int InsertAt(int index, const T& e) {
    const T copy = e;  // e may lie in the block that GrowByOne moves
    GrowByOne();
    index = OpenGap(index, 1);
    m_pBuffer[index] = copy;
    return index;
  }
  // The n elements at src stored from index on; n = 0 changes nothing.
  virtual int InsertAt(int index, const T* src, int n) {
    n = NonNegative(n);
    if (n == 0) {
      return index;
    }
    if (Inside(src)) {
      const CScalarArray copy(src, n);
      return InsertAt(index, copy.m_pBuffer, n);
    }
    Reserve(CheckedSum(m_nCount, n));
    index = OpenGap(index, n);
    CopyIn(index, src, n);
    return index;
  }
  // The array becomes n zero elements.
  virtual void AssignZeroed(int n) {
    n = NonNegative(n);
    ReserveEmpty(n);
    ZeroIn(0, n);
    m_nCount = n;
  }
  // n zero elements appended.
  virtual void AppendZeroed(int n) {
    n = NonNegative(n);
    const int total = CheckedSum(m_nCount, n);
    Reserve(total);
    ZeroIn(m_nCount, n);
    m_nCount = total;
  }
  virtual int InsertZeroedAt(int index) {
    GrowByOne();
    index = OpenGap(index, 1);
    ZeroIn(index, 1);
    return index;
  }
  virtual int InsertZeroedAt(int index, int n) {
    n = NonNegative(n);
    if (n == 0) {
      return index;
    }
    Reserve(CheckedSum(m_nCount, n));
    index = OpenGap(index, n);
    ZeroIn(index, n);
    return index;
  }
  // Back to the freshly constructed content (the block stays); returns 0.
  virtual int Reset() {
    RemoveAll();
    return 0;
  }
  // count = n; with zeroFill, elements newly exposed are zeroed, without it
  // they hold whatever the block held.
  virtual void SetSize(int n, bool zeroFill) {
    n = NonNegative(n);
    Reserve(n);
    if (zeroFill && m_nCount < n) {
      ZeroIn(m_nCount, n - m_nCount);
    }
    m_nCount = n;
  }
  // count = min(n, count); returns the new count.
  virtual int Truncate(int n) {
    n = NonNegative(n);
    if (n < m_nCount) {
      m_nCount = n;
    }
    return m_nCount;
  }
  // e appended; returns its index.
  virtual int Add(const T& e) {
    const T copy = e;  // e may lie in the block that GrowByOne moves
    GrowByOne();
    m_pBuffer[m_nCount] = copy;
    return m_nCount++;
  }
  virtual int AddZeroed() {
    GrowByOne();
    ZeroIn(m_nCount, 1);
    return m_nCount++;
  }
  // The index of the first element equal to e, else Add(e).
  virtual int AddUnique(const T& e) {
    for (int i = 0; i < m_nCount; ++i) {
      if (Equal(m_pBuffer[i], e)) {
        return i;
      }
    }
    return Add(e);
  }
  // Binary search; among equal elements the first one the probes meet.
  // Descending arrays run from largest to smallest. -1 when absent.
  virtual int FindSorted(const T& key, bool ascending) {
    int lo = 0;
    int hi = m_nCount - 1;
    while (hi >= lo) {
      const int mid = lo + (hi - lo) / 2;
      const T& e = m_pBuffer[mid];
      if (Equal(key, e)) {
        return mid;
      }
      if (Less(e, key) == ascending) {  // ascending: key greater
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return -1;
  }
  // Where key goes: ascending behind all equal elements, descending in front
  // of them.
  virtual int FindInsertPosition(const T& key, bool ascending) {
    return SortedPosition(0, m_nCount, [&](int i) { return Less(key, m_pBuffer[i]) == ascending; });
  }
  virtual int InsertSorted(const T& e, bool ascending) {
    return InsertAt(FindInsertPosition(e, ascending), e);
  }
  // An equal element found: its index, nothing inserted; else e inserted at
  // its position.
  virtual int InsertSortedUnique(const T& e, bool ascending) {
    bool found = false;
    const int i = SortedFindOrPosition(
        0, m_nCount, [&](int k) { return Equal(e, m_pBuffer[k]); },
        [&](int k) { return Less(e, m_pBuffer[k]) == ascending; }, &found);
    return found ? i : InsertAt(i, e);
  }
  // Removes min(n, count - index) elements from index on.
  virtual void RemoveAt(int index, int n) {
    if (n > m_nCount - index) {
      n = m_nCount - index;
    }
    if (n <= 0) {
      return;
    }
    m_nCount -= n;
    MoveIn(index, m_pBuffer + index + n, m_nCount - index);
  }
  // Copies min(n, count - index) elements from index on to dest.
  virtual int CopyRange(T* dest, int index, int n) {
    if (n > m_nCount - index) {
      n = m_nCount - index;
    }
    if (n <= 0) {
      return 0;
    }
    std::memcpy(static_cast<void*>(dest), m_pBuffer + index, Bytes(n));
    return n;
  }
  virtual int ExtractRange(T* dest, int index, int n) {
    const int copied = CopyRange(dest, index, n);
    RemoveAt(index, n);
    return copied;
  }
  virtual bool RemoveHead(T& out) {
    if (m_nCount < 1) {
      return false;
    }
    out = m_pBuffer[0];
    RemoveAt(0, 1);
    return true;
  }
  // Swaps elements index and index - 1.
  virtual bool MoveUp(int index) {
    if (index < 1) {
      return false;
    }
    Swap(index, index - 1);
    return true;
  }
  // Swaps elements index and index + 1.
  virtual bool MoveDown(int index) {
    if (index + 1 >= m_nCount) {
      return false;
    }
    Swap(index, index + 1);
    return true;
  }
  // Room for count + 1 elements, contents kept.
  virtual void GrowByOne() { Reserve(CheckedSum(m_nCount, 1)); }
  // Room for n elements, contents kept.
  virtual void Reserve(int n) {
    if (Fits(n)) {
      return;
    }
    m_pBuffer = static_cast<T*>(g_ScalarMemMgr.Reallocate(m_pBuffer, Bytes(n)));
    m_nCapacity = g_ScalarMemMgr.Size(m_pBuffer);
  }
  // RemoveAll(), then room for n elements; contents are not kept.
  virtual void ReserveEmpty(int n) {
    RemoveAll();
    if (Fits(n)) {
      return;
    }
    g_ScalarMemMgr.Free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nCapacity = 0;
    NewBlock(n);
  }
  // count = 0; the block stays.
  virtual void RemoveAll() { m_nCount = 0; }

  // --- Accessors (not virtual, no index checks). ---

  int GetCount() const { return m_nCount; }
  T* GetBuffer() { return m_pBuffer; }
  const T* GetBuffer() const { return m_pBuffer; }
  // Usable size of the block in bytes; 0 without a block.
  uint64_t GetCapacity() const { return m_nCapacity; }
  T& operator[](int index) { return m_pBuffer[index]; }
  const T& operator[](int index) const { return m_pBuffer[index]; }

 protected:
  static bool Equal(const T& a, const T& b) { return std::equal_to<T>()(a, b); }
  static bool Less(const T& a, const T& b) { return std::less<T>()(a, b); }
  static int NonNegative(int n) { return n < 0 ? 0 : n; }
  static uint64_t Bytes(int n) {
    return static_cast<uint64_t>(static_cast<int64_t>(n)) * sizeof(T);
  }
  // count + n, stopping the program when no array could hold that many.
  static int CheckedSum(int count, int n) {
    const int64_t total = static_cast<int64_t>(count) + n;
    if (total > INT32_MAX) {
      KvFatalOutOfMemory("an array would exceed 2^31 - 1 elements");
    }
    return static_cast<int>(total);
  }
  // Room for n elements without a new block?
  bool Fits(int n) const { return n <= 0 || Bytes(n) <= m_nCapacity; }
  // Is p an element of this array's block?
  bool Inside(const T* p) const {
    return m_nCount > 0 && std::less_equal<const T*>()(m_pBuffer, p) &&
           std::less<const T*>()(p, m_pBuffer + m_nCount);
  }
  void NewBlock(int n) {
    m_pBuffer = static_cast<T*>(g_ScalarMemMgr.Allocate(Bytes(n)));
    m_nCapacity = g_ScalarMemMgr.Size(m_pBuffer);
  }
  void CopyIn(int index, const T* src, int n) {
    if (n > 0) {
      std::memcpy(static_cast<void*>(m_pBuffer + index), src, Bytes(n));
    }
  }
  void MoveIn(int index, const T* src, int n) {
    if (n > 0) {
      std::memmove(static_cast<void*>(m_pBuffer + index), src, Bytes(n));
    }
  }
  void ZeroIn(int index, int n) {
    if (n > 0) {
      std::memset(static_cast<void*>(m_pBuffer + index), 0, Bytes(n));
    }
  }
  // With room already made: moves the elements from index on up n places
  // (index beyond count becomes count), raises count; returns the index.
  int OpenGap(int index, int n) {
    if (index < m_nCount) {
      MoveIn(index + n, m_pBuffer + index, m_nCount - index);
    } else {
      index = m_nCount;
    }
    m_nCount += n;
    return index;
  }
  void Swap(int a, int b) {
    const T t = m_pBuffer[a];
    m_pBuffer[a] = m_pBuffer[b];
    m_pBuffer[b] = t;
  }

  T* m_pBuffer;          // first element; null until a block is allocated
  int m_nCount;          // elements in use
  uint64_t m_nCapacity;  // usable bytes of the block; 0 without a block
};
