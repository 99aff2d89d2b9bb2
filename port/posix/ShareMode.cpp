// The share modes of open files, which hold between processes too, and the
// guard that keeps a file from being opened while it is moved or deleted.

#include "port/posix/ShareMode.h"

#include "port/posix/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "port/Syscalls.h"

namespace kvport {
namespace {

// Share modes are kept as open file description locks on four bytes far
// beyond any data: every opener holds a shared lock on the bytes of the
// access it has and of the sharing it refuses. An open is refused when
// another opener refuses what it asks for, or holds what it refuses.
//
// A move or delete of the file holds the fifth byte (kMoving) while it works
// and is refused when any opener holds one of the four; an opener that finds
// kMoving held gives its bytes back and is refused. Each side takes its own
// byte before it looks at the other's, so of an open and a move that meet
// at least one sees the other.
constexpr int64_t kLockBase = INT64_MAX - 16;
enum LockByte { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3, kMoving = 4 };

std::mutex& ShareGate() {
  static std::mutex* mu = new std::mutex;  // never destroyed: used until exit
  return *mu;
}

// The lock of `type` on one of the bytes.
struct flock ByteLock(short type, LockByte byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + byte;
  lock.l_len = 1;
  return lock;
}

bool ByteHeldByOthers(int fd, LockByte byte) {
  struct flock probe = ByteLock(F_WRLCK, byte);
  if (PortGetSyscalls().fcntl_lock(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool HoldByte(int fd, LockByte byte) {
  struct flock lock = ByteLock(F_RDLCK, byte);
  return PortGetSyscalls().fcntl_lock(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

DWORD ClaimShareMode(int fd, bool writeOnlyDescriptor, DWORD access, DWORD share) {
  bool reads = (access & GENERIC_READ) != 0;
  bool writes = (access & GENERIC_WRITE) != 0;
  bool deniesRead = (share & FILE_SHARE_READ) == 0;
  bool deniesWrite = (share & FILE_SHARE_WRITE) == 0;
  std::lock_guard<std::mutex> gate(ShareGate());
  if ((reads && ByteHeldByOthers(fd, kDeniesRead)) ||
      (writes && ByteHeldByOthers(fd, kDeniesWrite)) ||
      (deniesRead && ByteHeldByOthers(fd, kHasRead)) ||
      (deniesWrite && ByteHeldByOthers(fd, kHasWrite)))
    return ERROR_SHARING_VIOLATION;
  // A descriptor opened for writing only cannot hold shared locks; such a
  // file (no read permission for its writer) is not guarded.
  if (writeOnlyDescriptor) return ERROR_SUCCESS;
  if ((reads && !HoldByte(fd, kHasRead)) || (writes && !HoldByte(fd, kHasWrite)) ||
      (deniesRead && !HoldByte(fd, kDeniesRead)) || (deniesWrite && !HoldByte(fd, kDeniesWrite))) {
    // A byte another process holds for writing: a move of the file.
    return errno == EAGAIN || errno == EACCES ? ERROR_SHARING_VIOLATION : ErrnoFailure("fcntl");
  }
  // A move or delete of the file under way in another process refuses the
  // open (the file may be about to go under another name).
  if (ByteHeldByOthers(fd, kMoving)) return ERROR_SHARING_VIOLATION;
  return ERROR_SUCCESS;
}

int HoldAgainstOpeners(const char* path, DWORD* error) {
  *error = ERROR_SUCCESS;
  const SPortSyscalls& sys = PortGetSyscalls();
  int fd = sys.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    sys.close(fd);
    return -1;
  }
  std::lock_guard<std::mutex> gate(ShareGate());
  bool held = !HoldByte(fd, kMoving);
  for (LockByte byte : {kHasRead, kHasWrite, kDeniesRead, kDeniesWrite}) {
    held = held || ByteHeldByOthers(fd, byte);
  }
  if (held) {
    sys.close(fd);
    *error = ERROR_SHARING_VIOLATION;
    return -1;
  }
  return fd;
}

}  // namespace kvport
