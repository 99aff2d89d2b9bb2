// Private heaps: blocks from malloc, linked into their heap so that
// HeapDestroy releases every block still allocated.

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "port/Port.h"

namespace {

constexpr uint32_t kHeapMagic = 0x4B564850;  // "KVHP"

// Precedes every block; 32 bytes keep the block 16-byte aligned.
struct SBlockHeader {
  // The header size must be a multiple of 16 so that the block after it keeps malloc's alignment;
  // with 8-byte pointers and size_t, the four fields make 32 bytes.
  SBlockHeader* prev;
  SBlockHeader* next;
  size_t size;  // usable bytes of the block
  size_t unused;
};
static_assert(sizeof(SBlockHeader) % 16 == 0);

struct SHeap {
  uint32_t magic = kHeapMagic;
  std::mutex mu;
  // Sentinel of a circular doubly linked list: both links point at head itself when the heap holds
  // no blocks, so linking and unlinking never check for null.
  SBlockHeader head{&head, &head, 0, 0};  // ring of the blocks, guarded by mu

  // Inserts `b` right after the sentinel; the caller must hold `mu`.
  void LinkLocked(SBlockHeader* b) {
    b->next = head.next;
    b->prev = &head;
    head.next->prev = b;
    head.next = b;
  }
  // Needs no heap pointer because the ring's links are enough, but the caller must still hold the
  // owning heap's `mu`.
  static void Unlink(SBlockHeader* b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
  }
};

SHeap* HeapFromHandle(HANDLE h) {
  SHeap* heap = static_cast<SHeap*>(h);
  // A null handle, or one whose magic no longer matches because HeapDestroy cleared it, is
  // rejected here.
  if (heap == nullptr || heap->magic != kHeapMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return heap;
}

SBlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<SBlockHeader*>(static_cast<char*>(const_cast<void*>(block)) -
                                         sizeof(SBlockHeader));
}

void* BlockOf(SBlockHeader* b) { return reinterpret_cast<char*>(b) + sizeof(SBlockHeader); }

// The recorded size is what malloc actually made usable, which may exceed the request: if malloc
// gives 56 usable bytes for a 42-byte request (32 header + 10), `size` is 24.
size_t UsableSize(SBlockHeader* b) { return malloc_usable_size(b) - sizeof(SBlockHeader); }

// Keeps the header plus `bytes` from overflowing when the malloc or realloc argument is computed.
bool TooLarge(size_t bytes) { return bytes > PTRDIFF_MAX - sizeof(SBlockHeader); }

}  // namespace

HANDLE HeapCreate(DWORD options, size_t initialSize, size_t maximumSize) {
  SHeap* heap = new (std::nothrow) SHeap;
  if (heap == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return heap;
}

BOOL HeapDestroy(HANDLE h) {
  SHeap* heap = HeapFromHandle(h);
  if (heap == nullptr) return FALSE;
  SBlockHeader* b = heap->head.next;
  while (b != &heap->head) {
    SBlockHeader* next = b->next;
    std::free(b);
    b = next;
  }
  heap->magic = 0;
  delete heap;
  return TRUE;
}

void* HeapAlloc(HANDLE h, DWORD flags, size_t bytes) {
  SHeap* heap = HeapFromHandle(h);
  if (heap == nullptr) return nullptr;
  if (TooLarge(bytes)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = static_cast<SBlockHeader*>(std::malloc(sizeof(SBlockHeader) + bytes));
  if (b == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->size = UsableSize(b);
  b->unused = 0;
  // Zeroes the whole usable size, not just `bytes`, so the spare tail reported by HeapSize is zero
  // as well.
  if (flags & HEAP_ZERO_MEMORY) std::memset(BlockOf(b), 0, b->size);
  std::lock_guard<std::mutex> lock(heap->mu);
  heap->LinkLocked(b);
  return BlockOf(b);
}

void* HeapReAlloc(HANDLE h, DWORD flags, void* block, size_t bytes) {
  SHeap* heap = HeapFromHandle(h);
  if (heap == nullptr) return nullptr;
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SBlockHeader* b = HeaderOf(block);
  // Shrinking keeps the block and its recorded size unchanged, so HeapSize still reports the
  // larger size.
  if (bytes <= b->size) return block;  // the block already holds the size
  if ((flags & HEAP_REALLOC_IN_PLACE_ONLY) || TooLarge(bytes)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t oldSize = b->size;
  std::lock_guard<std::mutex> lock(heap->mu);
  // The neighbour is saved because, if realloc fails, `b` is still valid and must go back into the
  // same place in the ring.
  SBlockHeader* prev = b->prev;
  SHeap::Unlink(b);
  auto* moved = static_cast<SBlockHeader*>(std::realloc(b, sizeof(SBlockHeader) + bytes));
  if (moved == nullptr) {
    // The old block is untouched: put it back where it was.
    b->prev = prev;
    b->next = prev->next;
    prev->next->prev = b;
    prev->next = b;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  moved->size = UsableSize(moved);
  heap->LinkLocked(moved);
  // Only the bytes past the old size are zeroed; realloc already copied the contents below it.
  if (flags & HEAP_ZERO_MEMORY)
    std::memset(static_cast<char*>(BlockOf(moved)) + oldSize, 0, moved->size - oldSize);
  return BlockOf(moved);
}

size_t HeapSize(HANDLE h, DWORD flags, const void* block) {
  if (HeapFromHandle(h) == nullptr || block == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<size_t>(-1);
  }
  return HeaderOf(block)->size;
}

BOOL HeapFree(HANDLE h, DWORD flags, void* block) {
  SHeap* heap = HeapFromHandle(h);
  if (heap == nullptr) return FALSE;
  // Freeing null succeeds without touching the heap.
  if (block == nullptr) return TRUE;
  SBlockHeader* b = HeaderOf(block);
  {
    std::lock_guard<std::mutex> lock(heap->mu);
    SHeap::Unlink(b);
  }
  std::free(b);
  return TRUE;
}
