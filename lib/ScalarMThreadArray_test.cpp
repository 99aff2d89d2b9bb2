/*
 * Checks that CScalarMThreadArray's Locked operations give the same results as the base
 * operations, that the owning thread may call them while holding the lock, and that concurrent
 * producers and consumers using LockedAdd and LockedRemoveHead neither lose nor duplicate
 * elements.
 */
#include "lib/ScalarMThreadArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A read request as the file object queues it: ordered by its first field.
struct SRequest {
  int id;
  int bytes;
};
bool operator==(const SRequest& a, const SRequest& b) { return a.id == b.id; }
bool operator<(const SRequest& a, const SRequest& b) { return a.id < b.id; }

TEST(ScalarMThreadArrayTest, LockedOperationsAreTheBaseOperations) {
  CScalarMThreadArray<unsigned long> codes;
  unsigned long out = 0;
  EXPECT_FALSE(codes.LockedRemoveHead(out));
  EXPECT_EQ(codes.LockedAdd(5), 0);
  EXPECT_EQ(codes.LockedAddUnique(5), 0);
  EXPECT_EQ(codes.LockedInsertSorted(3, true), 0);
  EXPECT_EQ(codes.LockedInsertSortedUnique(4, true), 1);
  EXPECT_EQ(codes.LockedInsertZeroedAt(0), 0);
  EXPECT_TRUE(codes.LockedMoveDown(0));
  EXPECT_EQ(codes.LockedTruncate(3), 3);  // 3 0 4
  unsigned long range[2];
  // The array {3, 0, 4} has only two elements from index 1, so 0 and 4 are extracted and 3
  // remains.
  EXPECT_EQ(codes.LockedExtractRange(range, 1, 5), 2);
  EXPECT_EQ(range[1], 4ul);
  EXPECT_TRUE(codes.LockedRemoveHead(out));
  EXPECT_EQ(out, 3ul);
  EXPECT_EQ(codes.GetCount(), 0);

  CScalarMThreadArray<SRequest> requests;
  for (int id : {7, 2, 9, 2}) requests.LockedInsertSorted(SRequest{id, id * 10}, true);
  EXPECT_EQ(requests[0].id, 2);
  EXPECT_EQ(requests[3].id, 9);
  // The ids sort to 2, 2, 7, 9; id 7 is found at index 2, nothing is inserted, and its bytes field
  // plays no part.
  EXPECT_EQ(requests.LockedInsertSortedUnique(SRequest{7, 0}, true), 2);
}

TEST(ScalarMThreadArrayTest, OwnerMayCallLockedOperationsWhileHoldingTheLock) {
  CScalarMThreadArray<int> a;
  a.Lock();
  a.LockedAdd(1);  // re-entrant for the owner
  // RemoveAt is called directly because the lock is already held.
  const bool becameEmpty = (a.RemoveAt(0, 1), a.GetCount() == 0);
  a.Unlock();
  EXPECT_TRUE(becameEmpty);
}

TEST(ScalarMThreadArrayTest, ProducersAndConsumersLoseNothing) {
  CScalarMThreadArray<unsigned long> queue;
  constexpr int kPerProducer = 5000;
  std::atomic<int> producing{3};
  std::atomic<unsigned long> sum{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 1; i <= kPerProducer; ++i) queue.LockedAdd(static_cast<unsigned long>(i + p));
      producing.fetch_sub(1);
    });
  }
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&] {
      unsigned long v;
      for (;;) {
        // Read before the removal attempt: if it was already 0, a failed removal means the queue
        // is empty for good.
        const bool finished = producing.load() == 0;  // every add happened before
        if (queue.LockedRemoveHead(v)) {
          sum.fetch_add(v);
          taken.fetch_add(1);
        } else if (finished) {
          return;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const unsigned long n = kPerProducer;
  EXPECT_EQ(taken.load(), 3 * kPerProducer);
  // Producer p adds i + p for i = 1..n, so each one contributes n(n+1)/2 + p·n.
  EXPECT_EQ(sum.load(), 3 * n * (n + 1) / 2 + n * (0 + 1 + 2));
}

}  // namespace
