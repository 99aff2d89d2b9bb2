#pragma once
// Internal to port/: the kernel objects behind HANDLE values (events,
// threads, files) and the wait machinery they share.
//
// Every handle points at a CObject. CWaitable objects (events and threads)
// keep their signalled state under one process-wide mutex, WaitMutex(); a
// waiting thread registers an SWaiter on every object it waits for, and
// signalling an object wakes exactly the waiters registered on it. The state
// is also readable without the mutex (IsSignalled), so that setting a set
// event or resetting a clear one takes no lock.
//
// Lifetime: an object is reference counted. The handle holds one reference;
// whoever else needs the object past a CloseHandle (a running thread, a
// pending transfer) holds its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "port/Port.h"

namespace kvport {

enum class Kind : uint32_t {
  kEvent = 0x4B564556,   // "KVEV"
  kThread = 0x4B565448,  // "KVTH"
  kFile = 0x4B564649,    // "KVFI"
};

class CObject {
 public:
  explicit CObject(Kind kind) : m_Kind(kind) {}
  virtual ~CObject();
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  Kind kind() const { return m_Kind; }
  void AddRef() { m_Refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Called by CloseHandle before the handle's reference is dropped.
  virtual BOOL Close() { return TRUE; }

 private:
  Kind m_Kind;
  std::atomic<int> m_Refs{1};
};

// The object behind a handle when it is of `kind`, else null (last error
// ERROR_INVALID_HANDLE). Handles must be live: a closed handle is not
// detected.
CObject* FromHandle(HANDLE handle, Kind kind);
CObject* FromHandleAnyKind(HANDLE handle);

std::mutex& WaitMutex();

struct SWaiter {
  std::condition_variable cv;
};

class CWaitable : public CObject {
 public:
  CWaitable(Kind kind, bool manualReset, bool signalled)
      : CObject(kind), m_ManualReset(manualReset), m_Signalled(signalled) {}

  // The state without the mutex: a snapshot that SetEvent and ResetEvent use
  // to skip an object already in the state they want. The state changes
  // only under WaitMutex(); reading it needs no lock.
  bool IsSignalled() const { return m_Signalled.load(std::memory_order_seq_cst); }
  bool IsManualReset() const { return m_ManualReset; }

  // All of these require WaitMutex() to be held.
  void SignalLocked();
  void ResetLocked() { m_Signalled = false; }
  // True when signalled; an auto-reset object is reset by the test.
  bool TryConsumeLocked();
  void AddWaiterLocked(SWaiter* w) { m_Waiters.push_back(w); }
  void RemoveWaiterLocked(SWaiter* w);

 private:
  const bool m_ManualReset;
  std::atomic<bool> m_Signalled;
  std::vector<SWaiter*> m_Waiters;
};

// Sets an event (or any waitable object) from inside the layer.
void SignalWaitable(CWaitable* w);

}  // namespace kvport
