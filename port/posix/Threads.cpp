// Threads: the runtime's thread start, thread handles, names, sleeping.

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/posix/Errors.h"
#include "port/posix/Object.h"

namespace kvport {
namespace {

// A thread handle. Signalled when the thread's function has returned. The
// running thread holds a reference of its own, so the handle may be closed
// while it runs; closing joins a thread that has ended and detaches one that
// still runs.
class CThread : public CWaitable {
 public:
  CThread(unsigned (*start)(void*), void* arg)
      : CWaitable(Kind::kThread, true, false), m_Start(start), m_Arg(arg) {}

  static void* Run(void* p) {
    CThread* t = static_cast<CThread*>(p);
    t->m_Start(t->m_Arg);
    {
      std::lock_guard<std::mutex> lock(WaitMutex());
      t->SignalLocked();
      t->m_Ended = true;
    }
    t->Release();
    return nullptr;
  }

  BOOL Close() override {
    bool ended;
    {
      std::lock_guard<std::mutex> lock(WaitMutex());
      ended = m_Ended;
    }
    int r = ended ? pthread_join(m_Pthread, nullptr) : pthread_detach(m_Pthread);
    return r == 0 ? TRUE : FALSE;
  }

  unsigned long m_Pthread = 0;

 private:
  unsigned (*m_Start)(void*);
  void* m_Arg;
  bool m_Ended = false;  // guarded by WaitMutex()
};

std::atomic<unsigned> g_nextThreadId{1};

}  // namespace
}  // namespace kvport

using namespace kvport;

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned initFlag, unsigned* threadId) {
  if (start == nullptr || initFlag != 0) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CThread* t = new (std::nothrow) CThread(start, arg);
  if (t == nullptr) {
    errno = ENOMEM;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  t->AddRef();  // the running thread's reference
  int r = PortGetSyscalls().thread_create(&t->m_Pthread, stackSize, &CThread::Run, t);
  if (r != 0) {
    t->Release();
    t->Release();
    errno = r;
    SetLastError(kvport::ErrnoFailure("pthread_create", nullptr, r));
    return 0;
  }
  if (threadId != nullptr) *threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<uintptr_t>(static_cast<CObject*>(t));
}

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  shortName[sizeof shortName - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
}

void Sleep(DWORD milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
