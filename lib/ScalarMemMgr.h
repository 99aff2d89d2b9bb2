#pragma once
// CScalarMemMgr: the memory manager through which the system's own code takes
// every block from the private heap (g_Heap). Blocks are handed out in a fixed
// sequence of sizes: starting from the minimum block, the size is doubled plus
// 8 until the request fits (56, 120, 248, 504, ... for the minimum 56), so an
// array that grows one element at a time is reallocated only when it crosses
// a block boundary. Reallocation is tried in place first.
//
// When the heap cannot give a block the program stops with a message on
// standard error: no caller ever receives a null block, so no caller can
// write into a missing one.
//
// Thread safety: all operations may be called from any thread (the heap is
// serialised); the statistics are atomic counters.
//
// KV_PRIVATE_HEAP_NEW, placed in a class body, gives the class (and the
// classes derived from it) operator new and delete, plain and array forms,
// that allocate through g_ScalarMemMgr. The global operator new stays the C++
// library's. The macro leaves the class body in public access.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

class CScalarMemMgr {
 public:
  explicit CScalarMemMgr(uint64_t minimumBlock);
  virtual ~CScalarMemMgr();

  CScalarMemMgr(const CScalarMemMgr&) = delete;
  CScalarMemMgr& operator=(const CScalarMemMgr&) = delete;

  // A block of BlockSize(bytes) bytes (at least `bytes`); never null.
  void* Allocate(size_t bytes);
  // Grows (or keeps) block p to BlockSize(bytes): in place when the heap can,
  // else a new block receives p's contents and p is freed. p null: Allocate.
  // Never null.
  void* Reallocate(void* p, size_t bytes);
  // Frees a block of this manager; nothing for null.
  void Free(void* p);
  // The usable size of block p (at least the size it was allocated with).
  size_t Size(const void* p) const;

  // The block-size rule: the smallest of minimum, 2*minimum+8, ... that
  // holds `bytes`.
  uint64_t BlockSize(uint64_t bytes) const;
  uint64_t GetMinimumBlock() const { return m_nMinimumBlock; }

  // Counters of the calls that reached the heap, for tests and benchmarks.
  struct SStats {
    uint64_t allocations;    // fresh blocks (Allocate and moving Reallocate)
    uint64_t reallocations;  // calls of Reallocate with a block
    uint64_t inPlace;        // of those, the ones that kept the block
    uint64_t lastBlockSize;  // block size of the latest request
  };
  SStats GetStats() const;

 private:
  uint64_t m_nMinimumBlock;
  std::atomic<uint64_t> m_nAllocations{0};
  std::atomic<uint64_t> m_nReallocations{0};
  std::atomic<uint64_t> m_nInPlace{0};
  std::atomic<uint64_t> m_nLastBlockSize{0};
};

// The memory manager of the system (minimum block 56); constructed right
// after g_Heap and destroyed right before it.
extern CScalarMemMgr g_ScalarMemMgr;

// Stops the program with a message on standard error naming what failed:
// for resources without which the system cannot go on (a block of the
// private heap, the event of a lock).
[[noreturn]] void KvFatalOutOfMemory(const char* what);
[[noreturn]] void KvFatalStop(const char* what);

#define KV_PRIVATE_HEAP_NEW                                                                 \
 public:                                                                                    \
  static void* operator new(std::size_t bytes) { return g_ScalarMemMgr.Allocate(bytes); }   \
  static void* operator new[](std::size_t bytes) { return g_ScalarMemMgr.Allocate(bytes); } \
  static void* operator new(std::size_t, void* where) noexcept { return where; }            \
  static void operator delete(void* p) noexcept { g_ScalarMemMgr.Free(p); }                 \
  static void operator delete[](void* p) noexcept { g_ScalarMemMgr.Free(p); }               \
  static void operator delete(void*, void*) noexcept {}
