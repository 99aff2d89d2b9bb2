/*
 * Tests the lock across threads: readers share it, writers wait for every reader and block
 * readers, upgrade and downgrade hand over correctly, and a mixed load never shows a reader a
 * half-done write. CBackground runs an operation on its own thread and judges it blocked if it has
 * not returned after a short pause.
 */
#include "lib/ThreadAccessControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs op on its own thread and tells when it has returned.
class CBackground {
 public:
  template <typename Op>
  explicit CBackground(Op op)
      : m_Thread([this, op] {
          op();
          m_bDone.store(true);
        }) {}
  ~CBackground() { Join(); }
  // Still blocked after a while?
  bool Blocked() {
    // An operation still running after this fixed 60 ms pause counts as blocked.
    std::this_thread::sleep_for(60ms);
    return !m_bDone.load();
  }
  void Join() {
    if (m_Thread.joinable()) m_Thread.join();
  }
  bool Done() {
    // Joins first, so Done waits for the operation instead of sampling it.
    Join();
    return m_bDone.load();
  }

 private:
  std::atomic<bool> m_bDone{false};
  std::thread m_Thread;
};

TEST(ThreadAccessControlTest, ReadersShareAndWriterWaitsForAll) {
  CThreadAccessControl lock;
  // The reader threads end while still holding their reads; the lock keeps only a count, so the
  // main thread can release them.
  std::thread([&] { lock.LockRead(); }).join();
  std::thread([&] { lock.LockRead(); }).join();  // both readers hold it at once
  CBackground writer([&] {
    lock.LockWrite();
    lock.UnlockWrite();
  });
  EXPECT_TRUE(writer.Blocked());
  lock.UnlockRead();
  // One reader is still registered, so the writer must keep waiting.
  EXPECT_TRUE(writer.Blocked());
  lock.UnlockRead();
  EXPECT_TRUE(writer.Done());
}

TEST(ThreadAccessControlTest, ReaderWaitsForWriter) {
  CThreadAccessControl lock;
  lock.LockWrite();
  CBackground reader([&] {
    lock.LockRead();
    lock.UnlockRead();
  });
  EXPECT_TRUE(reader.Blocked());
  lock.UnlockWrite();
  EXPECT_TRUE(reader.Done());
}

TEST(ThreadAccessControlTest, UpgradeBySoleReaderIsImmediate) {
  CThreadAccessControl lock;
  lock.LockRead();
  lock.UpgradeToWrite();  // would hang if it waited for itself
  CBackground reader([&] {
    lock.LockRead();
    lock.UnlockRead();
  });
  EXPECT_TRUE(reader.Blocked());
  lock.UnlockWrite();
  EXPECT_TRUE(reader.Done());
}

TEST(ThreadAccessControlTest, UpgradeWaitsForOtherReader) {
  CThreadAccessControl lock;
  lock.LockRead();
  CBackground upgrade([&] {
    lock.LockRead();
    lock.UpgradeToWrite();
    lock.UnlockWrite();
  });
  EXPECT_TRUE(upgrade.Blocked());
  // The upgrading thread gave up its own read inside UpgradeToWrite, so only this read kept it
  // waiting.
  lock.UnlockRead();
  EXPECT_TRUE(upgrade.Done());
}

TEST(ThreadAccessControlTest, DowngradeLetsReadersInButNotWriters) {
  CThreadAccessControl lock;
  lock.LockWrite();
  lock.DowngradeToRead();
  CBackground reader([&] { lock.LockRead(); });
  // A second reader gets in at once after the downgrade, while the downgraded holder still counts
  // as a reader.
  EXPECT_TRUE(reader.Done());
  CBackground writer([&] {
    lock.LockWrite();
    lock.UnlockWrite();
  });
  EXPECT_TRUE(writer.Blocked());
  lock.UnlockRead();
  EXPECT_TRUE(writer.Blocked());
  lock.UnlockRead();  // the other thread's registration
  EXPECT_TRUE(writer.Done());
}

TEST(ThreadAccessControlTest, WritersExcludeEveryoneUnderLoad) {
  CThreadAccessControl lock;
  long a = 0;
  long b = 0;  // a == b whenever no writer is inside
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // (i + t) % 4 splits each thread's 2000 iterations into 500 plain writes, 500 upgrades and
        // 1000 reads.
        if ((i + t) % 4 == 0) {
          lock.LockWrite();
          ++a;
          ++b;
          lock.UnlockWrite();
        } else if ((i + t) % 4 == 1) {
          lock.LockRead();
          lock.UpgradeToWrite();
          ++a;
          ++b;
          lock.DowngradeToRead();
          if (a != b) torn.fetch_add(1);
          lock.UnlockRead();
        } else {
          lock.LockRead();
          if (a != b) torn.fetch_add(1);
          lock.UnlockRead();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  // Each thread increments a 1000 times (500 writes plus 500 upgrades), so four threads give 4000.
  EXPECT_EQ(a, 4 * 1000);
}

}  // namespace
