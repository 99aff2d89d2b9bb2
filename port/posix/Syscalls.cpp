// The table of the real system calls.

#include "port/Syscalls.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

// pthread_t must be unsigned long, so the table's thread_create can take an unsigned long* and
// pass it straight to pthread_create.
static_assert(std::is_same_v<pthread_t, unsigned long>);

namespace {

// Repeats a call that a signal interrupted (-1 with EINTR) until it completes:
// the one place that retries, so that no caller needs its own loop.
template <class Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) r;
  // Only -1 with errno EINTR repeats the call; any other failure or any success returns at once,
  // with errno left as the call set it.
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

// Every descriptor opened here gets O_CLOEXEC added to the caller's flags, so child processes do
// not inherit it across exec.
int RealOpen(const char* path, int flags, unsigned mode) {
  return RetryOnInterrupt(
      [&] { return ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
}

int RealClose(int fd) { return ::close(fd); }

long RealPread(int fd, void* buffer, size_t bytes, int64_t offset) {
  return RetryOnInterrupt([&] { return ::pread(fd, buffer, bytes, static_cast<off_t>(offset)); });
}

long RealPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  return RetryOnInterrupt([&] { return ::pwrite(fd, buffer, bytes, static_cast<off_t>(offset)); });
}

long RealPwritev(int fd, const struct iovec* segments, int count, int64_t offset) {
  return RetryOnInterrupt(
      [&] { return ::pwritev(fd, segments, count, static_cast<off_t>(offset)); });
}

// Reports the size through *size and returns 0, or returns -1 with errno from fstat and leaves
// *size untouched.
int RealFsize(int fd, int64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  *size = st.st_size;
  return 0;
}

int RealFtruncate(int fd, int64_t length) {
  return RetryOnInterrupt([&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
}

int RealFsync(int fd) {
  return RetryOnInterrupt([&] { return ::fsync(fd); });
}

int RealRename(const char* from, const char* to) { return ::rename(from, to); }

int RealUnlink(const char* path) { return ::unlink(path); }

// lock is a struct flock*; the retry means a waiting lock command that a signal interrupts waits
// again instead of failing.
int RealFcntlLock(int fd, int command, void* lock) {
  return RetryOnInterrupt([&] { return ::fcntl(fd, command, static_cast<struct flock*>(lock)); });
}

int RealFcntlFlags(int fd) { return ::fcntl(fd, F_GETFL); }

int RealFstat(int fd, struct stat* status) { return ::fstat(fd, status); }

int RealStat(const char* path, struct stat* status) { return ::stat(path, status); }

int RealLstat(const char* path, struct stat* status) { return ::lstat(path, status); }

// With a null buffer, realpath allocates the result with malloc, so the caller frees it; the
// result is null on failure.
char* RealRealpath(const char* path) { return ::realpath(path, nullptr); }

int RealFchmod(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }

int RealChmod(const char* path, unsigned mode) { return ::chmod(path, static_cast<mode_t>(mode)); }

int RealFchown(int fd, unsigned uid, unsigned gid) {
  return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

// mkostemp rewrites the template's trailing XXXXXX in place and opens the new file with O_CLOEXEC,
// like RealOpen.
int RealMkstemp(char* pathTemplate) {
  return RetryOnInterrupt([&] { return ::mkostemp(pathTemplate, O_CLOEXEC); });
}

// Returns 0 or a pthread error number, not -1 with errno. A stackSize of 0 keeps the default
// stack, and a nonzero size below PTHREAD_STACK_MIN is raised to it. The attribute is destroyed on
// every path after a successful init.
int RealThreadCreate(unsigned long* thread, size_t stackSize, void* (*start)(void*), void* arg) {
  pthread_attr_t attr;
  int r = pthread_attr_init(&attr);
  if (r != 0) return r;
  if (stackSize != 0) {
    if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
    r = pthread_attr_setstacksize(&attr, stackSize);
  }
  if (r == 0) r = pthread_create(thread, &attr, start, arg);
  pthread_attr_destroy(&attr);
  return r;
}

// pendingMs starts null.
const SPortSyscalls kDefault = {
    .open = RealOpen,
    .close = RealClose,
    .pread = RealPread,
    .pwrite = RealPwrite,
    .pwritev = RealPwritev,
    .fsize = RealFsize,
    .ftruncate = RealFtruncate,
    .fsync = RealFsync,
    .rename = RealRename,
    .unlink = RealUnlink,
    .fcntl_lock = RealFcntlLock,
    .fcntl_flags = RealFcntlFlags,
    .fstat = RealFstat,
    .stat = RealStat,
    .lstat = RealLstat,
    .realpath = RealRealpath,
    .fchmod = RealFchmod,
    .chmod = RealChmod,
    .fchown = RealFchown,
    .mkstemp = RealMkstemp,
    .thread_create = RealThreadCreate,
    .pendingMs = nullptr,
};

}  // namespace

// A function-local static copied from kDefault on first use, so every caller shares one mutable
// table whose entries can be repointed one by one; PortDefaultSyscalls keeps the originals for
// putting entries back.
SPortSyscalls& PortGetSyscalls() {
  static SPortSyscalls table = kDefault;
  return table;
}

const SPortSyscalls& PortDefaultSyscalls() { return kDefault; }
