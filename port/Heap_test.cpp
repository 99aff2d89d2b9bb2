// Private heaps.

#include <gtest/gtest.h>

#include <cstring>

#include "port/Port.h"

namespace {

// Exercises the private heaps of Port.h through their platform contract: each test creates a heap,
// allocates, resizes and frees blocks in it, then destroys it. HeapSize reports what a block
// really holds, which may exceed the request, and the tests rely on that whole size being
// writable. Failures show as a null result, with the code left for GetLastError.
TEST(HeapTest, BlockHoldsAtLeastTheRequestAndIsZeroedOnRequest) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  // Sizes run from one byte to 1 MiB (1 << 20), so both small and large requests are covered.
  for (size_t n : {size_t{1}, size_t{56}, size_t{120}, size_t{4088}, size_t{1} << 20}) {
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, n));
    ASSERT_NE(p, nullptr);
    size_t size = HeapSize(heap, 0, p);
    EXPECT_GE(size, n);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << n;
    std::memset(p, 0xAB, size);  // the whole reported size is usable
    // Every block, whatever its size, must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(HeapFree(heap, 0, p));
  }
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(HeapTest, InPlaceReallocationOnlyWhenTheBlockAlreadyHoldsTheSize) {
  HANDLE heap = HeapCreate(0, 0, 0);
  auto* p = static_cast<char*>(HeapAlloc(heap, 0, 56));
  std::memcpy(p, "contents", 9);
  size_t size = HeapSize(heap, 0, p);
  // With HEAP_REALLOC_IN_PLACE_ONLY, any size up to what HeapSize reported keeps the same address,
  // including shrinking to 8; one byte more must fail rather than move the block.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, size), p);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 8), p);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, size + 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_STREQ(p, "contents");  // unchanged after the failed attempt
  EXPECT_EQ(HeapSize(heap, 0, p), size);

  // Without the flag the block may move, and the bytes it held come along.
  auto* q = static_cast<char*>(HeapReAlloc(heap, 0, p, 100000));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "contents");
  EXPECT_GE(HeapSize(heap, 0, q), 100000u);
  EXPECT_TRUE(HeapFree(heap, 0, q));
  // Freeing null succeeds and does nothing.
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  HeapDestroy(heap);
}

TEST(HeapTest, DestroyReleasesEveryBlockLeft) {
  // Run under AddressSanitizer: a block not released shows as a leak.
  HANDLE heap = HeapCreate(0, 0, 0);
  void* kept[100];
  // Sizes are 16, 53, 90 and so on up to 16 + 99 * 37 = 3679; then every third block is freed and
  // another third grown, so HeapDestroy meets freed, moved and untouched blocks.
  for (int i = 0; i < 100; ++i) kept[i] = HeapAlloc(heap, 0, 16 + i * 37);
  for (int i = 0; i < 100; i += 3) HeapFree(heap, 0, kept[i]);
  for (int i = 1; i < 100; i += 3) kept[i] = HeapReAlloc(heap, 0, kept[i], 5000);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(HeapTest, HugeRequestFailsWithoutCrashing) {
  HANDLE heap = HeapCreate(0, 0, 0);
  // SIZE_MAX - 8 cannot be served; the call must fail with ERROR_NOT_ENOUGH_MEMORY instead of
  // wrapping its size arithmetic.
  EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  void* p = HeapAlloc(heap, 0, 10);
  // Growing an existing block to that size fails as well.
  EXPECT_EQ(HeapReAlloc(heap, 0, p, SIZE_MAX - 8), nullptr);
  HeapDestroy(heap);
}

}  // namespace
