/*
 * Provides the fatal-stop helpers and the block manager behind CScalarArray, which takes its
 * blocks from the private heap g_Heap through the Windows heap functions. Requested sizes are
 * rounded up to a sequence that starts at the minimum block, where each step is twice the previous
 * size plus 8. Reallocate first tries to resize in place and otherwise allocates, copies and
 * frees. Relaxed atomic counters feed GetStats.
 */
#include "lib/ScalarMemMgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/Heap.h"

void KvFatalStop(const char* what) {
  std::fprintf(stderr, "Fatal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void KvFatalOutOfMemory(const char* what) {
  std::fprintf(stderr, "Fatal error: out of memory: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

CScalarMemMgr::CScalarMemMgr(uint64_t minimumBlock) : m_nMinimumBlock(minimumBlock) {}

CScalarMemMgr::~CScalarMemMgr() = default;

uint64_t CScalarMemMgr::BlockSize(uint64_t bytes) const {
  // The sequence m, 2m+8, ... overflows before it reaches a size this large;
  // no heap can give such a block anyway.
  constexpr uint64_t kLargest = UINT64_MAX / 2 - 8;
  if (bytes > kLargest) {
    KvFatalOutOfMemory("a block larger than any heap can give was requested");
  }
  uint64_t size = m_nMinimumBlock;
  // With a minimum of 56, a request for 80 bytes steps from 56 to 120 and returns 120.
  while (size < bytes) {
    size = size * 2 + 8;
  }
  return size;
}

void* CScalarMemMgr::Allocate(size_t bytes) {
  const uint64_t size = BlockSize(bytes);
  m_nLastBlockSize.store(size, std::memory_order_relaxed);
  m_nAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = HeapAlloc(g_Heap.GetHandle(), 0, size);
  if (p == nullptr) {
    KvFatalOutOfMemory("the private heap cannot give a block");
  }
  return p;
}

void* CScalarMemMgr::Reallocate(void* p, size_t bytes) {
  if (p == nullptr) {
    return Allocate(bytes);
  }
  const uint64_t size = BlockSize(bytes);
  m_nLastBlockSize.store(size, std::memory_order_relaxed);
  m_nReallocations.fetch_add(1, std::memory_order_relaxed);
  // HEAP_REALLOC_IN_PLACE_ONLY makes HeapReAlloc fail rather than move the block, so on success p
  // stays valid.
  if (HeapReAlloc(g_Heap.GetHandle(), HEAP_REALLOC_IN_PLACE_ONLY, p, size) != nullptr) {
    m_nInPlace.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  // The fallback counts as both a reallocation and an allocation.
  m_nAllocations.fetch_add(1, std::memory_order_relaxed);
  void* fresh = HeapAlloc(g_Heap.GetHandle(), 0, size);
  if (fresh == nullptr) {
    KvFatalOutOfMemory("the private heap cannot give a larger block");
  }
  // Copy what the old block holds, never more than the new one takes.
  size_t keep = Size(p);
  if (keep > size) {
    keep = size;
  }
  std::memcpy(fresh, p, keep);
  Free(p);
  return fresh;
}

void CScalarMemMgr::Free(void* p) {
  if (p != nullptr) {
    HeapFree(g_Heap.GetHandle(), 0, p);
  }
}

size_t CScalarMemMgr::Size(const void* p) const {
  // A null block has size 0, which CScalarArray uses as the capacity of an array without a block.
  return p == nullptr ? 0 : HeapSize(g_Heap.GetHandle(), 0, p);
}

CScalarMemMgr::SStats CScalarMemMgr::GetStats() const {
  return SStats{m_nAllocations.load(std::memory_order_relaxed),
                m_nReallocations.load(std::memory_order_relaxed),
                m_nInPlace.load(std::memory_order_relaxed),
                m_nLastBlockSize.load(std::memory_order_relaxed)};
}
