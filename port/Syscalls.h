#pragma once
// The system calls underneath the platform layer, reached through one table
// of function pointers so that tests can make them fail for real.
//
// Every entry follows the POSIX convention of the call it stands for: it
// returns -1 (or an error number, for thread_create) and sets errno on
// failure. The types are plain ones so that this header can be included
// anywhere; `mode` is a permission mode, offsets are 64-bit.
//
// The real calls that a signal can interrupt (open, pread, pwrite, pwritev,
// ftruncate, fsync, mkstemp, the locks) retry on EINTR inside the table, so
// callers never see EINTR from them and never retry themselves. close is not
// retried: the descriptor is gone even when it reports EINTR.
//
// Tests replace entries with a CPortSyscallOverride, which restores the table
// when it goes out of scope:
//
//   CPortSyscallOverride o;
//   o.table().pwrite = [](int, const void*, size_t, int64_t) -> long {
//     errno = ENOSPC;  // reaches the caller of WriteFile as ERROR_DISK_FULL
//     return -1;
//   };
//
// Thread safety: the table is read without a lock by every thread. Replace
// entries only while no other thread uses the layer (before the threads of a
// test start, or after they have been joined).

#include <cstddef>
#include <cstdint>

#include "port/Port.h"

#if defined(_WIN32)
// The segment of a vectored write (Windows has none of its own): the table
// exists there so that the tests that use it build; nothing reads it.
struct iovec {
  void* iov_base;
  size_t iov_len;
};
#else
#include <sys/uio.h>
#endif
struct stat;

struct SPortSyscalls {
  int (*open)(const char* path, int flags, unsigned mode);
  int (*close)(int fd);
  long (*pread)(int fd, void* buffer, size_t bytes, int64_t offset);
  long (*pwrite)(int fd, const void* buffer, size_t bytes, int64_t offset);
  // Writes `count` buffers one after the other at `offset` (a vectored write).
  // The layer uses it only while pwrite is the real one or pwritev itself is
  // replaced, so a test that replaces pwrite alone sees every byte written.
  long (*pwritev)(int fd, const struct iovec* segments, int count, int64_t offset);
  // The size of the open file into *size.
  int (*fsize)(int fd, int64_t* size);
  int (*ftruncate)(int fd, int64_t length);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // fcntl with a struct flock argument (the open file description locks).
  int (*fcntl_lock)(int fd, int command, void* flock);
  // The status flags of the open file (fcntl F_GETFL): its access mode and
  // the O_ flags it was opened with.
  int (*fcntl_flags)(int fd);
  // The status of the open file, of the file at `path` (symbolic links
  // followed) and of the name `path` itself (a symbolic link not followed).
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  // The absolute form of `path` with every symbolic link resolved, in memory
  // from malloc that the caller frees; null and errno when it cannot be
  // resolved (a missing part, a link loop, a folder it may not search).
  char* (*realpath)(const char* path);
  // Sets the permission bits of the open file or of the file at `path`.
  int (*fchmod)(int fd, unsigned mode);
  int (*chmod)(const char* path, unsigned mode);
  // Gives the open file to the owner and group `uid` and `gid`.
  int (*fchown)(int fd, unsigned uid, unsigned gid);
  // Creates a new file of a unique name from `pathTemplate` (ending in six X,
  // replaced in place) and opens it for reading and writing, closed on exec.
  int (*mkstemp)(char* pathTemplate);
  // Starts start(arg) on a new thread with the given stack size (0: the
  // default); stores its identity in *thread. Returns 0 or an errno value.
  int (*thread_create)(unsigned long* thread, size_t stackSize, void* (*start)(void*), void* arg);

  // Hook of the overlapped transfers (ReadFile/WriteFile with an OVERLAPPED).
  // null, or a return of 0: the transfer is done at once. Otherwise the
  // transfer is left pending (FALSE with ERROR_IO_PENDING) and completes by
  // itself after the returned number of milliseconds, setting its event;
  // INFINITE keeps it pending until CancelIo or CloseHandle, which complete
  // it with ERROR_OPERATION_ABORTED.
  DWORD (*pendingMs)(HANDLE file, bool isWrite, uint64_t offset, DWORD bytes);
};

// The live table.
SPortSyscalls& PortGetSyscalls();
// The table of the real calls.
const SPortSyscalls& PortDefaultSyscalls();

// Replaces entries of the live table for its lifetime (table() is the live
// table) and restores the whole table when destroyed. Not nestable across
// threads.
class CPortSyscallOverride {
 public:
  CPortSyscallOverride() : m_Saved(PortGetSyscalls()) {}
  ~CPortSyscallOverride() { PortGetSyscalls() = m_Saved; }
  CPortSyscallOverride(const CPortSyscallOverride&) = delete;
  CPortSyscallOverride& operator=(const CPortSyscallOverride&) = delete;
  SPortSyscalls& table() { return PortGetSyscalls(); }

 private:
  SPortSyscalls m_Saved;
};
