/*
 * Checks g_ScalarMemMgr end to end: that it exists before other static objects, the block-size
 * sequence, Allocate, in-place and moving Reallocate, class-level new through KV_PRIVATE_HEAP_NEW,
 * and the fatal stop when the heap cannot give a block. The statistics are counters shared by the
 * whole process, so tests read a snapshot before and after the calls and compare differences,
 * never absolute counts.
 */
#include "lib/ScalarMemMgr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/Heap.h"
#include "lib/ScalarArray.h"

namespace {

// A static object of the system in another translation unit: the heap and
// the manager already exist when it is built, and still exist when it goes.
CScalarArray<int> s_earlyArray(100);

TEST(ScalarMemMgrTest, GlobalsExistBeforeOtherStaticObjects) {
  ASSERT_NE(s_earlyArray.GetBuffer(), nullptr);
  EXPECT_EQ(s_earlyArray.GetCapacity(), g_ScalarMemMgr.Size(s_earlyArray.GetBuffer()));
  EXPECT_GE(s_earlyArray.GetCapacity(), 504u);
  EXPECT_EQ(g_ScalarMemMgr.GetMinimumBlock(), 56u);
}

TEST(ScalarMemMgrTest, BlockSizesFollowTheDoublingSequence) {
  const uint64_t sizes[] = {56, 120, 248, 504, 1016, 2040, 4088, 8184, 16376, 32760, 65528, 131064};
  EXPECT_EQ(g_ScalarMemMgr.BlockSize(0), 56u);
  EXPECT_EQ(g_ScalarMemMgr.BlockSize(1), 56u);
  uint64_t previous = 0;
  for (uint64_t size : sizes) {
    // One byte past the previous block must land on the next block, e.g. 57 gives 120 and 121
    // gives 248.
    EXPECT_EQ(g_ScalarMemMgr.BlockSize(previous + 1), size) << "request " << previous + 1;
    EXPECT_EQ(g_ScalarMemMgr.BlockSize(size), size);
    previous = size;
  }
}

TEST(ScalarMemMgrTest, AllocateGivesAtLeastTheBlockSize) {
  void* p = g_ScalarMemMgr.Allocate(57);
  ASSERT_NE(p, nullptr);
  // 57 is one byte over the minimum 56, so the request takes the next block, 2*56+8 = 120.
  EXPECT_EQ(g_ScalarMemMgr.GetStats().lastBlockSize, 120u);
  EXPECT_GE(g_ScalarMemMgr.Size(p), 120u);
  std::memset(p, 0xAB, g_ScalarMemMgr.Size(p));
  g_ScalarMemMgr.Free(p);
  g_ScalarMemMgr.Free(nullptr);  // nothing happens
}

TEST(ScalarMemMgrTest, ReallocateKeepsBlockWhenItFitsElseMovesContents) {
  EXPECT_NE(g_ScalarMemMgr.Reallocate(nullptr, 10), nullptr);  // as Allocate (leaks to heap)
  auto* p = static_cast<unsigned char*>(g_ScalarMemMgr.Allocate(56));
  const size_t usable = g_ScalarMemMgr.Size(p);
  for (size_t i = 0; i < usable; ++i) p[i] = static_cast<unsigned char>(i);

  const auto before = g_ScalarMemMgr.GetStats();
  // A request no larger than the block's usable size keeps the block: the same pointer comes back,
  // counted as in place and not as a fresh allocation.
  EXPECT_EQ(g_ScalarMemMgr.Reallocate(p, usable), p);
  const auto inPlace = g_ScalarMemMgr.GetStats();
  EXPECT_EQ(inPlace.inPlace, before.inPlace + 1);
  EXPECT_EQ(inPlace.allocations, before.allocations);

  // 5000 lies between 4088 and 8184, so the block moves to 8184 bytes and the first usable bytes
  // must be copied over.
  auto* q = static_cast<unsigned char*>(g_ScalarMemMgr.Reallocate(p, 5000));
  const auto moved = g_ScalarMemMgr.GetStats();
  EXPECT_EQ(moved.lastBlockSize, 8184u);
  EXPECT_GE(g_ScalarMemMgr.Size(q), 8184u);
  for (size_t i = 0; i < usable; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i)) << i;
  g_ScalarMemMgr.Free(q);
}

struct SCounted {
  KV_PRIVATE_HEAP_NEW
  int value = 7;
};

TEST(ScalarMemMgrTest, ClassLevelNewAllocatesThroughTheManager) {
  const auto before = g_ScalarMemMgr.GetStats();
  SCounted* one = new SCounted;
  SCounted* many = new SCounted[3];
  const auto after = g_ScalarMemMgr.GetStats();
  // The single object and the array each take one block through the macro's operator new.
  EXPECT_EQ(after.allocations, before.allocations + 2);
  EXPECT_EQ(one->value, 7);
  EXPECT_EQ(many[2].value, 7);
  EXPECT_GE(HeapSize(g_Heap.GetHandle(), 0, one), sizeof(SCounted));  // a block of the heap
  delete one;
  delete[] many;
}

TEST(ScalarMemMgrDeathTest, ImpossibleRequestStopsWithMessage) {
  // No heap can give a block this large, so Allocate prints its message on standard error and
  // stops the process instead of returning null.
  EXPECT_DEATH(g_ScalarMemMgr.Allocate(SIZE_MAX - 4), "out of memory");
}

}  // namespace
