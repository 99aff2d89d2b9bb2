/*
 * Tests CObjMThreadArray as a priority queue. Locked sorted insertion stores copies ordered by
 * priority, locked RemoveHead hands out the lowest priority as a copy, and the destructor deletes
 * what is left. CMessage counts live objects atomically and compares by priority only, with tag
 * marking each message. One test runs three sender threads against a single receiver that polls
 * the queue. Another repeats the ordering with streams that carry bytes and offsets.
 */
#include "lib/ObjMThreadArray.h"

#include "lib/Stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A queued message ordered by its priority, as streams are.
class CMessage {
 public:
  KV_PRIVATE_HEAP_NEW
  static inline std::atomic<int> alive{0};
  CMessage() { ++alive; }
  CMessage(int priority, int tag) : priority(priority), tag(tag) { ++alive; }
  CMessage(const CMessage& o) : priority(o.priority), tag(o.tag) { ++alive; }
  CMessage& operator=(const CMessage&) = default;
  virtual ~CMessage() { --alive; }
  bool operator==(const CMessage& o) const { return priority == o.priority; }
  bool operator<(const CMessage& o) const { return priority < o.priority; }
  int priority = 0;
  int tag = -1;
};

TEST(ObjMThreadArrayTest, SortedQueueTakesCopiesAndHandsOutCopies) {
  const int before = CMessage::alive.load();
  {
    CObjMThreadArray<CMessage> queue;
    CMessage out;
    EXPECT_FALSE(queue.LockedRemoveHead(out));
    CMessage sent[] = {{2, 0}, {1, 1}, {2, 2}, {0, 3}};
    for (auto& m : sent) queue.LockedInsertSorted(&m, true);
    ASSERT_EQ(queue.GetCount(), 4);
    EXPECT_NE(queue[0], &sent[3]);  // a copy
    const int expected[] = {3, 1, 0, 2};
    for (int tag : expected) {
      ASSERT_TRUE(queue.LockedRemoveHead(out));
      EXPECT_EQ(out.tag, tag);
    }
    // Alive now are out and the four sent messages; the four queued copies were deleted as they
    // were removed.
    EXPECT_EQ(CMessage::alive.load(), before + 5);  // the queued copies are gone

    queue.LockedAdd(CMessage(5, 5));
    queue.LockedInsertAt(0, CMessage(4, 4));
    // Priority 5 already sits at index 1, so that index is returned.
    EXPECT_EQ(queue.LockedAddUnique(CMessage(5, 9)), 1);
    // Priority 2 is not in [4, 5], so it goes to index 0.
    EXPECT_EQ(queue.LockedInsertSortedUnique(&sent[0], true), 0);
    queue.LockedAddZeroed();
    queue.LockedInsertZeroedAt(0);
    // Two default messages bring the count to 5. Truncating to 4 deletes the last one, leaving
    // priorities 0, 2, 4, 5.
    EXPECT_EQ(queue.LockedTruncate(4), 4);
    CMessage two[2];
    EXPECT_EQ(queue.LockedExtractObjectsTo(two, 2, 2), 2);
    EXPECT_EQ(two[0].tag, 4);
    EXPECT_EQ(two[1].tag, 5);
    queue.LockedAppendObjects(sent, 4);
    queue.LockedRemoveAt(0, 2);
    EXPECT_EQ(queue.GetCount(), 4);
  }
  EXPECT_EQ(CMessage::alive.load(), before);  // the destructor deleted the rest
}

TEST(ObjMThreadArrayTest, ConcurrentSendersAndOneReceiver) {
  CObjMThreadArray<CMessage> queue;
  constexpr int kPerSender = 2000;
  std::atomic<int> sending{3};
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        CMessage m(i % 7, s);
        queue.LockedInsertSorted(&m, true);
      }
      sending.fetch_sub(1);
    });
  }
  int received = 0;
  int perSender[3] = {};
  CMessage m;
  for (;;) {
    // The flag is read before the removal attempt. If it was already zero, every send finished
    // before this removal, so a failed removal means the queue is empty. Reading it after a failed
    // removal could miss a message sent in between.
    const bool finished = sending.load() == 0;  // every send happened before
    if (queue.LockedRemoveHead(m)) {
      ++received;
      ++perSender[m.tag];
    } else if (finished) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(received, 3 * kPerSender);
  for (int n : perSender) EXPECT_EQ(n, kPerSender);
}

TEST(ObjMThreadArrayTest, StreamQueueInPriorityOrder) {
  CObjMThreadArray<CStream> queue;
  CStream out;
  EXPECT_FALSE(queue.LockedRemoveHead(out));
  int id = 0;
  for (int priority : {2, 1, 2, 0}) {
    CStream s("block", 5, priority);
    s.RequestID = id++;
    // Offset is set after id is incremented, so each stream's offset is 4096 times its RequestID
    // plus one.
    s.Offset = 4096 * id;
    queue.LockedInsertSorted(&s, true);
  }
  const int order[] = {3, 1, 0, 2};  // 0, 1, 2 (first), 2 (second)
  for (int expected : order) {
    ASSERT_TRUE(queue.LockedRemoveHead(out));
    EXPECT_EQ(out.RequestID, expected);
    EXPECT_EQ(out.Offset, 4096 * (expected + 1));
    EXPECT_EQ(out.GetCount(), 5);
    EXPECT_EQ(std::memcmp(out.GetBuffer(), "block", 5), 0);
  }
  EXPECT_EQ(queue.GetCount(), 0);
}

}  // namespace
