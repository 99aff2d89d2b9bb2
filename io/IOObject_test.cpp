#include "io/IOObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/ErrorText.h"
#include "port/Syscalls.h"

namespace {

CStream MakeStream(const std::string& bytes, int priority = 0) {
  return CStream(bytes.data(), static_cast<int>(bytes.size()), priority);
}

// The bytes of a stream the memory device refuses with `code` ("!" then the
// code's digits).
std::string FailingStream(DWORD code) {
  std::string bytes(1, '!');
  bytes += std::to_string(code);
  return bytes;
}

std::string Bytes(const CStream& s) {
  return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetCount());
}

// The base object with a valid-looking handle: its workers do nothing.
class CBareObject : public CIOObject {
 public:
  void MarkOpen() { Handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(1)); }
  // Waits until a worker has ended.
  bool WaitWorkerEnded() { return WaitForSingleObject(ThreadExitEvent, 10000) == WAIT_OBJECT_0; }
  bool ThreadsGone() {
    return SendThreadHandle == INVALID_HANDLE_VALUE && ReceiveThreadHandle == INVALID_HANDLE_VALUE;
  }
  bool EventsGone() {
    return SendStopEvent == INVALID_HANDLE_VALUE && SendIdleEvent == INVALID_HANDLE_VALUE &&
           ThreadExitEvent == INVALID_HANDLE_VALUE && ReceiveStopEvent == INVALID_HANDLE_VALUE;
  }
};

// A device in memory. SendOne records each stream (bytes and header); it
// passes only while the gate allows (Allow(n): n more streams, -1 without
// limit) and otherwise waits for the gate or the stop event. A stream whose
// first byte is '!' is a failed send: the code in the rest of its bytes goes
// to the error list. The receive side delivers the streams handed to Deliver.
class CMemoryDevice : public CIOObject {
 public:
  CMemoryDevice() {
    m_hGate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    m_hBlocked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hDeliver = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(1));
  }
  ~CMemoryDevice() override {
    Shutdown();
    CloseHandle(m_hGate);
    CloseHandle(m_hBlocked);
    CloseHandle(m_hDeliver);
  }

  void Allow(int n) {
    m_nAllowance = n;
    SetEvent(m_hGate);
  }
  void CloseGate() { Allow(0); }
  void OpenGate() { Allow(-1); }
  // Waits until the worker is held at the gate with a stream in hand.
  void WaitBlocked() {
    ASSERT_EQ(WaitForSingleObject(m_hBlocked, 10000), WAIT_OBJECT_0);
    ResetEvent(m_hBlocked);
  }
  std::vector<CStream> Sent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sent;
  }
  void Deliver(const CStream& s) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ToDeliver.push_back(s);
    SetEvent(m_hDeliver);
  }
  // Waits until `n` streams are queued for the owner.
  void WaitReceived(int n) {
    for (int i = 0; i < 10000; ++i) {
      if (ReceivedCount() >= n) return;
      Sleep(1);
    }
    FAIL() << "received streams not queued";
  }
  int ReceivedCount() {
    ReceiveQueue.Lock();
    const int n = ReceiveQueue.GetCount();
    ReceiveQueue.Unlock();
    return n;
  }
  bool AvailableSet() { return WaitForSingleObject(ReceiveAvailableEvent, 0) == WAIT_OBJECT_0; }
  bool SendErrorSet() { return WaitForSingleObject(SendErrorEvent, 0) == WAIT_OBJECT_0; }

  bool WaitForReceiveWork() override {
    const HANDLE handles[] = {ReceiveStopEvent, m_hDeliver, ThreadExitEvent};
    return WaitAny(handles, 3, INFINITE) == 1;
  }
  bool ReceiveOne() override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_ToDeliver.empty()) {
      ResetEvent(m_hDeliver);
      return true;
    }
    ReceiveBuffer = m_ToDeliver.front();
    m_ToDeliver.erase(m_ToDeliver.begin());
    return true;
  }
  bool SendOne(CStream& stream) override {
    for (;;) {
      int allowance = m_nAllowance;
      if (allowance < 0) {
        break;
      }
      if (allowance > 0) {
        if (m_nAllowance.compare_exchange_strong(allowance, allowance - 1)) {
          break;
        }
        continue;
      }
      ResetEvent(m_hGate);
      if (m_nAllowance != 0) {
        continue;  // allowed between the test and the reset
      }
      SetEvent(m_hBlocked);
      const HANDLE handles[] = {SendStopEvent, m_hGate};
      if (WaitAny(handles, 2, INFINITE) != 1) {
        return false;
      }
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.push_back(stream);
    if (stream.GetCount() > 1 && stream[0] == '!') {
      PushSendError(static_cast<DWORD>(std::stoul(Bytes(stream).substr(1))));
    }
    return true;
  }

 private:
  HANDLE m_hGate;
  HANDLE m_hBlocked;
  HANDLE m_hDeliver;
  std::atomic<int> m_nAllowance{-1};
  std::mutex m_Mutex;
  std::vector<CStream> m_Sent;
  std::vector<CStream> m_ToDeliver;
};

TEST(IOObjectTest, BaseWorkersEndAtOnceAndFlushAnswersAborted) {
  CBareObject object;
  CStream data = MakeStream("abc");
  // Not open yet.
  EXPECT_EQ(object.Send(data), CIOObject::ERROR_BAD_DEVICE);
  EXPECT_EQ(object.WaitForSendIdle(0), CIOObject::ERROR_BAD_DEVICE);
  EXPECT_STREQ(object.GetSendThreadName(), "CIOObject::SendThread");
  EXPECT_STREQ(object.GetReceiveThreadName(), "CIOObject::ReceiveThread");

  object.MarkOpen();
  ASSERT_EQ(object.StartThreads(), 0u);
  ASSERT_TRUE(object.WaitWorkerEnded());
  // The receive wait of the base answers false, its worker ends, and that
  // ends the send worker: the flush can never complete.
  EXPECT_EQ(object.WaitForSendIdle(INFINITE), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(object.WaitForSendIdle(0), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(object.Send(CStream(0)), CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL);
  object.Shutdown();
  EXPECT_TRUE(object.ThreadsGone());
  EXPECT_TRUE(object.EventsGone());
}

TEST(IOObjectTest, QueueKeepsPriorityOrderAndCopiesTheStream) {
  CMemoryDevice device;
  ASSERT_EQ(device.StartThreads(), 0u);
  // A freshly started object is idle.
  EXPECT_EQ(device.WaitForSendIdle(0), 0u);

  device.CloseGate();
  ASSERT_EQ(device.Send(MakeStream("first", 3)), 0u);
  device.WaitBlocked();  // the worker holds "first"
  const struct {
    const char* bytes;
    int priority;
  } sends[] = {{"5a", 5}, {"1", 1}, {"5b", 5}, {"0", 0}};
  CStream reused(0);
  for (const auto& s : sends) {
    reused = MakeStream(s.bytes, s.priority);
    reused.MoveMethod = 0;
    reused.Offset = 1000 + s.priority;
    ASSERT_EQ(device.Send(reused), 0u);
  }
  reused.Assign(reinterpret_cast<const unsigned char*>("XXXX"), 4);  // the queue holds copies
  EXPECT_EQ(device.WaitForSendIdle(0), static_cast<DWORD>(WAIT_TIMEOUT));
  device.OpenGate();
  EXPECT_EQ(device.WaitForSendIdle(INFINITE), 0u);

  const std::vector<CStream> sent = device.Sent();
  ASSERT_EQ(sent.size(), 5u);
  const char* expected[] = {"first", "0", "1", "5a", "5b"};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(Bytes(sent[i]), expected[i]) << i;
  }
  EXPECT_EQ(sent[3].Priority, 5);
  EXPECT_EQ(sent[3].MoveMethod, 0u);
  EXPECT_EQ(sent[3].Offset, 1005);
}

// SendAndReset queues the stream's bytes and header as Send does and leaves
// the stream empty with the default header, also when it refuses.
TEST(IOObjectTest, SendAndResetQueuesTheStreamAndEmptiesIt) {
  CMemoryDevice device;
  ASSERT_EQ(device.StartThreads(), 0u);
  CStream buffer(0);
  buffer.Priority = 2;
  EXPECT_EQ(device.SendAndReset(buffer), CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL);
  EXPECT_EQ(buffer.Priority, CStream::kDefaultPriority);

  device.CloseGate();
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    const std::string bytes(static_cast<size_t>(1 + i * 37 % 300), static_cast<char>('a' + i % 26));
    buffer.Append(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
    buffer.MoveMethod = 0;
    buffer.Offset = i;
    ASSERT_EQ(device.SendAndReset(buffer), 0u);
    EXPECT_EQ(buffer.GetCount(), 0);
    EXPECT_EQ(buffer.MoveMethod, CStream::kDefaultMoveMethod);
    EXPECT_EQ(buffer.Offset, 0);
    expected.push_back(bytes);
    if (i == 50) device.OpenGate();  // later buffers reuse the blocks sent
  }
  ASSERT_EQ(device.WaitForSendIdle(INFINITE), 0u);
  const std::vector<CStream> sent = device.Sent();
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(Bytes(sent[i]), expected[i]) << i;
    EXPECT_EQ(sent[i].MoveMethod, 0u);
    EXPECT_EQ(sent[i].Offset, static_cast<int64_t>(i));
  }
}

// A long queue drained in part, then sent to again: every stream leaves once,
// in priority order, equal priorities in the order they were sent.
TEST(IOObjectTest, LongQueueKeepsItsOrderWhileTheWorkerDrainsIt) {
  CMemoryDevice device;
  ASSERT_EQ(device.StartThreads(), 0u);
  device.CloseGate();
  std::vector<std::pair<int, int>> queue;  // (priority, number), the expected queue
  auto send = [&](int number, int priority) {
    ASSERT_EQ(device.Send(MakeStream(std::to_string(number), priority)), 0u);
    auto at = std::upper_bound(queue.begin(), queue.end(), priority,
                               [](int p, const std::pair<int, int>& e) { return p < e.first; });
    queue.insert(at, {priority, number});
  };
  send(0, 9);
  device.WaitBlocked();  // holds stream 0
  std::vector<int> expected = {0};
  queue.clear();
  for (int i = 1; i < 400; ++i) send(i, i * 7 % 5);
  // Stream 0 and 249 more pass; the worker then holds the 250th.
  device.Allow(250);
  device.WaitBlocked();
  for (int i = 0; i < 250; ++i) expected.push_back(queue[i].second);
  queue.erase(queue.begin(), queue.begin() + 250);
  for (int i = 400; i < 500; ++i) send(i, i * 3 % 5);
  for (const auto& e : queue) expected.push_back(e.second);
  device.OpenGate();
  ASSERT_EQ(device.WaitForSendIdle(INFINITE), 0u);
  const std::vector<CStream> sent = device.Sent();
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(Bytes(sent[i]), std::to_string(expected[i])) << i;
  }
}

TEST(IOObjectTest, SendErrorsComeBackOldestFirst) {
  CMemoryDevice device;
  ASSERT_EQ(device.StartThreads(), 0u);
  ASSERT_EQ(device.Send(MakeStream(FailingStream(ERROR_DISK_FULL))), 0u);
  ASSERT_EQ(device.Send(MakeStream("ok")), 0u);
  ASSERT_EQ(device.Send(MakeStream(FailingStream(ERROR_ACCESS_DENIED))), 0u);
  EXPECT_EQ(device.WaitForSendIdle(INFINITE), ERROR_DISK_FULL);
  EXPECT_TRUE(device.SendErrorSet());
  EXPECT_EQ(device.WaitForSendIdle(INFINITE), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(device.SendErrorSet());
  EXPECT_EQ(device.WaitForSendIdle(INFINITE), 0u);
  // The worker went on after each error.
  EXPECT_EQ(device.Sent().size(), 3u);

  // Pushed and popped directly.
  device.PushReceiveError(ERROR_HANDLE_EOF);
  device.PushReceiveError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(device.PopReceiveError(), ERROR_HANDLE_EOF);
  EXPECT_EQ(device.PopReceiveError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(device.PopReceiveError(), 0u);
  EXPECT_EQ(device.PopSendError(), 0u);
}

TEST(IOObjectTest, TakeReceivedFindsByIdentifierAndLeavesOthers) {
  CMemoryDevice device;
  ASSERT_EQ(device.StartThreads(), 0u);
  CStream a = MakeStream("seven", 4);
  a.RequestID = 7;
  a.MoveMethod = 2;
  a.Offset = -3;
  CStream b = MakeStream("nine");
  b.RequestID = 9;
  CStream empty(0);  // an empty buffer queues nothing
  empty.RequestID = 8;
  device.Deliver(a);
  device.Deliver(empty);
  device.Deliver(b);
  device.WaitReceived(2);
  Sleep(5);
  EXPECT_EQ(device.ReceivedCount(), 2);

  CStream out = MakeStream("old contents");
  EXPECT_EQ(device.TakeReceived(out, 8), static_cast<DWORD>(ERROR_INVALID_OPERATION));
  EXPECT_EQ(Bytes(out), "old contents");
  EXPECT_EQ(device.ReceivedCount(), 2);
  EXPECT_TRUE(device.AvailableSet());

  ASSERT_EQ(device.TakeReceived(out, 9), 0u);
  EXPECT_EQ(Bytes(out), "nine");
  EXPECT_EQ(out.RequestID, 9);
  EXPECT_TRUE(device.AvailableSet());
  ASSERT_EQ(device.TakeReceived(out, 7), 0u);
  EXPECT_EQ(Bytes(out), "seven");
  EXPECT_EQ(out.Priority, 4);
  EXPECT_EQ(out.MoveMethod, 2u);
  EXPECT_EQ(out.Offset, -3);
  EXPECT_FALSE(device.AvailableSet());
  EXPECT_EQ(device.TakeReceived(out, 7), static_cast<DWORD>(ERROR_INVALID_OPERATION));
}

TEST(IOObjectTest, StopWhileTheOwnerWaitsAnswersAborted) {
  CMemoryDevice device;
  ASSERT_EQ(device.StartThreads(), 0u);
  device.CloseGate();
  ASSERT_EQ(device.Send(MakeStream("held")), 0u);
  device.WaitBlocked();
  std::atomic<DWORD> result{0xFFFFFFFFu};
  std::thread owner([&] { result = device.WaitForSendIdle(INFINITE); });
  Sleep(20);
  EXPECT_EQ(result.load(), 0xFFFFFFFFu);  // still waiting
  device.StopThreads();
  owner.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  // Started again, the worker sends what is queued.
  device.OpenGate();
  ASSERT_EQ(device.Send(MakeStream("after")), 0u);
  ASSERT_EQ(device.RestartThreads(), 0u);
  EXPECT_EQ(device.WaitForSendIdle(INFINITE), 0u);
  const std::vector<CStream> sent = device.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0]), "after");
}

// Thread starts fail from the n-th call on (counted from 1).
std::atomic<int> g_nThreadCalls{0};
std::atomic<int> g_nFailFrom{0};
int FailingThreadCreate(unsigned long* thread, size_t stack, void* (*start)(void*), void* arg) {
  if (++g_nThreadCalls >= g_nFailFrom) {
    return EAGAIN;
  }
  return PortDefaultSyscalls().thread_create(thread, stack, start, arg);
}

TEST(IOObjectTest, ThreadThatCannotStartIsReportedAndCleanedUp) {
  for (int failFrom : {1, 2}) {
    SCOPED_TRACE(failFrom);
    CMemoryDevice device;
    {
      CPortSyscallOverride o;
      g_nThreadCalls = 0;
      g_nFailFrom = failFrom;
      o.table().thread_create = &FailingThreadCreate;
      EXPECT_EQ(device.StartThreads(), PortErrorFromErrno(EAGAIN));
    }
    // Shut down: no event is left to wait on.
    EXPECT_EQ(device.WaitForSendIdle(0), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    ASSERT_EQ(device.StartThreads(), 0u);
    EXPECT_EQ(device.Send(MakeStream("x")), 0u);
    EXPECT_EQ(device.WaitForSendIdle(INFINITE), 0u);
  }

  // A restart whose send worker cannot start leaves the object stopped.
  CMemoryDevice device;
  ASSERT_EQ(device.StartThreads(), 0u);
  device.StopThreads();
  {
    CPortSyscallOverride o;
    g_nThreadCalls = 0;
    g_nFailFrom = 1;
    o.table().thread_create = &FailingThreadCreate;
    EXPECT_EQ(device.RestartThreads(), PortErrorFromErrno(EAGAIN));
  }
  EXPECT_EQ(device.WaitForSendIdle(0), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  ASSERT_EQ(device.RestartThreads(), 0u);
  EXPECT_EQ(device.Send(MakeStream("y")), 0u);
  EXPECT_EQ(device.WaitForSendIdle(INFINITE), 0u);
}

TEST(IOObjectTest, ErrorTextFollowsTheRule) {
  EXPECT_EQ(std::string(CIOObject::GetErrorText(KV_ERROR_PARITY).GetText()),
            "The hardware detected a parity error.");
  EXPECT_EQ(std::string(CIOObject::GetErrorText(KV_ERROR_FRAMING).GetText()),
            "The hardware detected a framing error.");
  EXPECT_EQ(std::string(CIOObject::GetErrorText(70000).GetText()), "Windows Error Code 70000");
  EXPECT_EQ(std::string(CIOObject::GetErrorText(65541).GetText()), "Windows Error Code 65541");

  char system[512];
  const DWORD n = GetSystemMessageA(ERROR_FILE_NOT_FOUND, system, sizeof system);
  ASSERT_GT(n, 2u);
  const std::string missing(CIOObject::GetErrorText(ERROR_FILE_NOT_FOUND).GetText());
  EXPECT_EQ(missing, std::string(system, n - 2));
  ASSERT_FALSE(missing.empty());
  EXPECT_NE(missing.back(), '\n');
  EXPECT_NE(missing.back(), '\r');

  EXPECT_EQ(std::string(CIOObject::GetErrorText(KV_ERROR_DATA_TRUNCATED, "Writing: ").GetText()),
            "Writing: Non-blank data was truncated.");
}

}  // namespace
