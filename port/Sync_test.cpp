// Events, waits, critical sections and thread handles.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "port/Port.h"
#include "port/Syscalls.h"

namespace {

// A zero timeout only polls and never blocks. A manual-reset event stays signalled through any
// number of satisfied waits and is cleared only by ResetEvent.
TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

// The third argument (TRUE) creates the auto-reset event already signalled. The first satisfied
// wait clears it, so the second zero-timeout poll times out.
TEST(EventTest, AutoResetReleasesOneWaitAndResets) {
  HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(EventTest, TimeoutGives258AfterWaiting) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
  // The tick counts are unsigned DWORDs, so the difference stays right even if the counter wraps.
  // The bound of 45 rather than 50 leaves 5 ms of slack for the tick granularity.
  EXPECT_GE(GetTickCount() - start, 45u);
  CloseHandle(e);
}

TEST(EventTest, WaitForSeveralReturnsLowestSignalledIndexAndConsumesOnlyIt) {
  HANDLE e[3];
  for (HANDLE& h : e) h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e[2]);
  SetEvent(e[1]);
  // e[1] and e[2] are both signalled here. The poll reports the lowest index, 1, and clears only
  // that event, so the next poll reports 2 and the one after it finds nothing.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : e) CloseHandle(h);

  // Manual-reset and auto-reset mixed: a signalled manual-reset event stays
  // the answer until reset, an auto-reset one before it still comes first.
  HANDLE mixed[3] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                     CreateEventA(nullptr, TRUE, FALSE, nullptr),
                     CreateEventA(nullptr, FALSE, TRUE, nullptr)};
  SetEvent(mixed[1]);
  // mixed[2] has been signalled since its creation and mixed[1] is now set, so the lowest index,
  // 1, wins and INFINITE returns at once. mixed[1] is manual-reset and is not consumed, so the
  // next poll gives 1 again.
  EXPECT_EQ(WaitForMultipleObjects(3, mixed, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, mixed, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(mixed[0]);
  // The auto-reset mixed[0] now comes first and is consumed by this wait, after which the
  // still-signalled mixed[1] is the answer again.
  EXPECT_EQ(WaitForMultipleObjects(3, mixed, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, mixed, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(mixed[1]);
  // Once mixed[1] is reset, the auto-reset mixed[2], signalled since creation, is finally reported
  // and cleared.
  EXPECT_EQ(WaitForMultipleObjects(3, mixed, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, mixed, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : mixed) CloseHandle(h);
}

TEST(EventTest, BadArgumentsFail) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Waiting for all handles (TRUE) is refused even for a single handle.
  EXPECT_EQ(WaitForMultipleObjects(1, &e, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A named event cannot be created, so CreateEventA gives null.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
  CloseHandle(e);
}

// The two auto-reset events pass control back and forth between the test and RelayThread. rounds
// is atomic because both threads touch it.
struct Relay {
  HANDLE go;
  HANDLE done;
  std::atomic<int> rounds{0};
};

// Runs the same 200 rounds as the test's loop, and returns 1 as soon as a wait does not succeed.
unsigned RelayThread(void* p) {
  auto* r = static_cast<Relay*>(p);
  for (int i = 0; i < 200; ++i) {
    if (WaitForSingleObject(r->go, INFINITE) != WAIT_OBJECT_0) return 1;
    r->rounds.fetch_add(1);
    SetEvent(r->done);
  }
  return 0;
}

TEST(EventTest, EventsHandOverBetweenThreads) {
  Relay r;
  r.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  r.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // _beginthreadex returns an integer that is used as a HANDLE. That handle becomes signalled when
  // the thread ends.
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RelayThread, &r, 0, nullptr));
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 200; ++i) {
    SetEvent(r.go);
    // The thread's handle second: after the last round both are signalled.
    HANDLE both[2] = {r.done, t};
    // Each round must end with done, index 0. If the thread had ended early, only its handle would
    // be signalled, and the wait would return index 1 and fail the assertion instead of hanging.
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(r.rounds.load(), 200);
  CloseHandle(t);
  CloseHandle(r.go);
  CloseHandle(r.done);
}

unsigned SleepThenEnd(void* p) {
  // The 30 ms sleep makes the test's INFINITE wait actually block before the flag is stored.
  Sleep(30);
  static_cast<std::atomic<bool>*>(p)->store(true);
  return 0;
}

TEST(ThreadTest, WaitOnHandleReturnsWhenThreadEnds) {
  std::atomic<bool> ended{false};
  unsigned id = 0;
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SleepThenEnd, &ended, 0, &id));
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(t));
}

TEST(ThreadTest, HandleClosedWhileThreadRuns) {
  std::atomic<bool> ended{false};
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SleepThenEnd, &ended, 0, nullptr));
  ASSERT_NE(t, nullptr);
  // Closing the handle of a running thread succeeds, and the thread keeps running until it sets
  // the flag.
  EXPECT_TRUE(CloseHandle(t));
  while (!ended.load()) Sleep(5);
  Sleep(20);  // let the detached thread finish its last steps
}

unsigned NeverRuns(void*) { return 0; }

TEST(ThreadTest, ThreadThatCannotStartReportsNotEnoughMemory) {
  CPortSyscallOverride o;
  // The replaced thread_create fails with EAGAIN, and the override restores the real table at the
  // end of the test.
  o.table().thread_create = [](unsigned long*, size_t, void* (*)(void*), void*) { return EAGAIN; };
  errno = 0;
  EXPECT_EQ(_beginthreadex(nullptr, 0, NeverRuns, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EAGAIN);
  // EAGAIN maps to ERROR_NOT_ENOUGH_MEMORY through PortErrorFromErrno.
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(ThreadTest, LastErrorIsPerThread) {
  // The new thread sets its own code. The main thread's ERROR_DISK_FULL must survive that, which
  // shows each thread keeps its own last error.
  SetLastError(ERROR_DISK_FULL);
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void*) -> unsigned {
        unsigned seen = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
        return seen;
      },
      nullptr, 0, nullptr));
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST(ThreadTest, NameIsKeptUpTo15Characters) {
  char name[32] = {};
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void* p) -> unsigned {
        // The 22-character name is cut to its first 15 characters, which fits the 16-byte pthread
        // name limit including the terminator.
        SetCurrentThreadName("CIOFile::ReceiveThread");
        pthread_getname_np(pthread_self(), static_cast<char*>(p), 32);
        return 0;
      },
      name, 0, nullptr));
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_STREQ(name, "CIOFile::Receiv");
}

struct Counter {
  CRITICAL_SECTION cs;
  long value = 0;  // guarded by cs
};

unsigned AddMany(void* p) {
  auto* c = static_cast<Counter*>(p);
  for (int i = 0; i < 10000; ++i) {
    EnterCriticalSection(&c->cs);
    // The owner enters a second time without deadlocking. It must leave as often as it entered
    // before other threads can get in.
    EnterCriticalSection(&c->cs);  // re-entered by its owner
    ++c->value;
    LeaveCriticalSection(&c->cs);
    LeaveCriticalSection(&c->cs);
  }
  return 0;
}

TEST(CriticalSectionTest, ReentrantForOwnerAndExcludesOthers) {
  Counter c;
  InitializeCriticalSection(&c.cs);
  HANDLE t[4];
  for (HANDLE& h : t)
    h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AddMany, &c, 0, nullptr));
  // The thread handle stays signalled after the thread ends, so waiting on t[0] again in the loop
  // below returns at once.
  EXPECT_EQ(WaitForSingleObject(t[0], INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : t) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  // 4 threads times 10000 increments gives 40000. Any lost update or broken exclusion would give a
  // smaller value.
  EXPECT_EQ(c.value, 40000);
  DeleteCriticalSection(&c.cs);
}

}  // namespace
