// Critical sections, events, waits and CloseHandle.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "port/Port.h"
#include "port/posix/Object.h"

namespace kvport {

CObject::~CObject() = default;

CObject* FromHandleAnyKind(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  CObject* o = static_cast<CObject*>(handle);
  Kind k = o->kind();
  if (k != Kind::kEvent && k != Kind::kThread && k != Kind::kFile) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return o;
}

CObject* FromHandle(HANDLE handle, Kind kind) {
  CObject* o = FromHandleAnyKind(handle);
  if (o != nullptr && o->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return o;
}

std::mutex& WaitMutex() {
  static std::mutex* mu = new std::mutex;  // never destroyed: used until exit
  return *mu;
}

void CWaitable::SignalLocked() {
  m_Signalled = true;
  for (SWaiter* w : m_Waiters) w->cv.notify_one();
}

bool CWaitable::TryConsumeLocked() {
  if (!m_Signalled) return false;
  if (!m_ManualReset) m_Signalled = false;
  return true;
}

void CWaitable::RemoveWaiterLocked(SWaiter* w) {
  auto it = std::find(m_Waiters.begin(), m_Waiters.end(), w);
  if (it != m_Waiters.end()) m_Waiters.erase(it);
}

void SignalWaitable(CWaitable* w) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  w->SignalLocked();
}

namespace {

class CEvent : public CWaitable {
 public:
  CEvent(bool manualReset, bool initial) : CWaitable(Kind::kEvent, manualReset, initial) {}
};

CWaitable* WaitableFromHandle(HANDLE h) {
  CObject* o = FromHandleAnyKind(h);
  if (o == nullptr) return nullptr;
  if (o->kind() != Kind::kEvent && o->kind() != Kind::kThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<CWaitable*>(o);
}

// Handing work to another thread and getting the answer back is the common
// wait of the worker threads, and the answer often comes within a few
// microseconds. Putting a thread to sleep and waking it costs more than that
// (two system calls and a switch on each side), so a wait first watches the
// objects' states for a short while without the mutex. Longer spins only
// take processor time from the thread being waited for.
constexpr long kSpinNs = 5000;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void SpinUntilAnySignalled(CWaitable* const* objects, DWORD count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinNs);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      for (DWORD k = 0; k < count; ++k)
        if (objects[k]->IsSignalled()) return;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

std::recursive_mutex* CsMutex(CRITICAL_SECTION* cs) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->opaque));
}

}  // namespace
}  // namespace kvport

using namespace kvport;

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

void InitializeCriticalSection(CRITICAL_SECTION* cs) { new (cs->opaque) std::recursive_mutex; }

void DeleteCriticalSection(CRITICAL_SECTION* cs) { CsMutex(cs)->~recursive_mutex(); }

void EnterCriticalSection(CRITICAL_SECTION* cs) { CsMutex(cs)->lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { CsMutex(cs)->unlock(); }

HANDLE CreateEventA(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState,
                    const char* name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  CEvent* e = new (std::nothrow) CEvent(manualReset != FALSE, initialState != FALSE);
  if (e == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<CObject*>(e);
}

// Setting a set event and resetting a clear one change nothing, so both
// return without the mutex when the state already is the wanted one. The
// fence orders the caller's earlier writes before the look at the state: a
// waiter that clears the event (under the mutex) and then looks at those
// writes sees them, or this call sees the event clear and sets it.
BOOL SetEvent(HANDLE event) {
  CObject* o = FromHandle(event, Kind::kEvent);
  if (o == nullptr) return FALSE;
  CWaitable* w = static_cast<CWaitable*>(o);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (w->IsSignalled()) return TRUE;
  SignalWaitable(w);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  CObject* o = FromHandle(event, Kind::kEvent);
  if (o == nullptr) return FALSE;
  CWaitable* w = static_cast<CWaitable*>(o);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!w->IsSignalled()) return TRUE;
  std::lock_guard<std::mutex> lock(WaitMutex());
  w->ResetLocked();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  CWaitable* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = WaitableFromHandle(handles[i]);
    if (objects[i] == nullptr) return WAIT_FAILED;
  }
  // The lowest signalled object decides. A manual-reset one is not consumed,
  // so when it is the first signalled it is the answer without the mutex;
  // an auto-reset one (or none) takes the locked path.
  for (DWORD i = 0; i < count; ++i) {
    if (!objects[i]->IsSignalled()) continue;
    if (objects[i]->IsManualReset()) return WAIT_OBJECT_0 + i;
    break;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (milliseconds != 0) SpinUntilAnySignalled(objects, count);
  std::unique_lock<std::mutex> lock(WaitMutex());
  auto tryAll = [&]() -> DWORD {
    for (DWORD i = 0; i < count; ++i)
      if (objects[i]->TryConsumeLocked()) return WAIT_OBJECT_0 + i;
    return WAIT_TIMEOUT;
  };
  DWORD result = tryAll();
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  SWaiter waiter;
  for (DWORD i = 0; i < count; ++i) objects[i]->AddWaiterLocked(&waiter);
  for (;;) {
    if (milliseconds == INFINITE) {
      waiter.cv.wait(lock);
    } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      result = tryAll();
      break;
    }
    result = tryAll();
    if (result != WAIT_TIMEOUT) break;
  }
  for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiterLocked(&waiter);
  return result;
}

BOOL CloseHandle(HANDLE handle) {
  CObject* o = FromHandleAnyKind(handle);
  if (o == nullptr) return FALSE;
  BOOL ok = o->Close();
  o->Release();
  return ok;
}
