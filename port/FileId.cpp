// What a path names (kind and identity), replacing a file by another in one
// step, removing a file when the process is interrupted, the process's
// identity and whether a standard stream is a terminal.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "port/Paths.h"
#include "port/Port.h"
#include "port/Syscalls.h"

namespace {

// The null device is a character device with the numbers of /dev/null
// (under any name).
bool IsNullDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  struct stat null;
  return PortGetSyscalls().stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_rdev == st.st_rdev;
}

// The path to delete on an interrupt, armed while g_InterruptArmed is set.
// Written only while disarmed, read only by the handler while armed.
char g_InterruptPath[4096];
volatile sig_atomic_t g_InterruptArmed = 0;
bool g_InterruptHandlerInstalled = false;

// Only calls that are safe in a signal handler: unlink, sigaction, raise.
void OnInterrupt(int signal) {
  const int savedErrno = errno;
  if (g_InterruptArmed) {
    g_InterruptArmed = 0;
    unlink(g_InterruptPath);
  }
  // The default action ends the process once the handler returns (the
  // signal stays blocked until then).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = savedErrno;
}

const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool InstallInterruptHandler() {
  for (int signal : kInterruptSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return false;
    // A signal the process was started to ignore (a background job, nohup)
    // stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnInterrupt;
    sigemptyset(&handler.sa_mask);
    for (int other : kInterruptSignals) sigaddset(&handler.sa_mask, other);
    if (sigaction(signal, &handler, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace

BOOL GetPathIdentity(const char* path, PATH_IDENTITY* identity) {
  if (path == nullptr || *path == '\0' || identity == nullptr) {
    SetLastError(path != nullptr && *path == '\0' ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *identity = PATH_IDENTITY{};
  struct stat own;
  if (PortGetSyscalls().lstat(path, &own) != 0) {
    SetLastError(kvport::LookupError(path, errno));
    return FALSE;
  }
  identity->isLink = S_ISLNK(own.st_mode) ? TRUE : FALSE;
  struct stat st;
  if (PortGetSyscalls().stat(path, &st) != 0) {
    if (errno == ENOENT && identity->isLink) {
      identity->kind = PATH_KIND_MISSING_TARGET;
      return TRUE;
    }
    SetLastError(kvport::LookupError(path, errno));
    return FALSE;
  }
  identity->volume = static_cast<uint64_t>(st.st_dev);
  identity->fileIndex = static_cast<uint64_t>(st.st_ino);
  if (S_ISREG(st.st_mode)) {
    identity->kind = PATH_KIND_FILE;
  } else if (S_ISDIR(st.st_mode)) {
    identity->kind = PATH_KIND_FOLDER;
  } else if (IsNullDevice(st)) {
    identity->kind = PATH_KIND_NULL_DEVICE;
  } else {
    identity->kind = PATH_KIND_OTHER;
  }
  return TRUE;
}

DWORD GetResolvedPathA(const char* path, DWORD size, char* buffer) {
  if (path == nullptr || buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char* resolved = PortGetSyscalls().realpath(path);
  if (resolved == nullptr) {
    SetLastError(kvport::LookupError(path, errno));
    return 0;
  }
  const size_t length = std::strlen(resolved);
  if (length >= size) {
    free(resolved);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(length + 1);
  }
  std::memcpy(buffer, resolved, length + 1);
  free(resolved);
  return static_cast<DWORD>(length);
}

BOOL ReplaceFileA(const char* replaced, const char* replacement, const char* backup, DWORD flags,
                  void* exclude, void* reserved) {
  if (replaced == nullptr || replacement == nullptr || backup != nullptr || flags != 0 ||
      exclude != nullptr || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat old;
  if (PortGetSyscalls().lstat(replaced, &old) != 0) {
    SetLastError(kvport::LookupError(replaced, errno));
    return FALSE;
  }
  // Folders, links and devices are not replaced, nor a read-only file (no
  // write permission bit); refused before the replacement is touched.
  if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const SPortSyscalls& sys = PortGetSyscalls();
  int fd = sys.open(replacement, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) {
    SetLastError(kvport::LookupError(replacement, errno));
    return FALSE;
  }
  struct stat st;
  DWORD error = ERROR_SUCCESS;
  if (sys.fstat(fd, &st) != 0) {
    error = PortErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = ERROR_ACCESS_DENIED;
  }
  // The replaced file's owner (where allowed) and permissions carry over.
  if (error == ERROR_SUCCESS && (st.st_uid != old.st_uid || st.st_gid != old.st_gid)) {
    if (sys.fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not allowed to give the file away: it stays the caller's.
    }
  }
  if (error == ERROR_SUCCESS && sys.fchmod(fd, old.st_mode & 07777) != 0) {
    error = PortErrorFromErrno(errno);
  }
  if (error == ERROR_SUCCESS && sys.fsync(fd) != 0) error = PortErrorFromErrno(errno);
  sys.close(fd);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (!MoveFileExA(replacement, replaced, MOVEFILE_REPLACE_EXISTING)) return FALSE;
  // The new name is made durable with its folder.
  int folder = sys.open(kvport::ParentFolder(replaced).c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (folder >= 0) {
    sys.fsync(folder);
    sys.close(folder);
  }
  return TRUE;
}

BOOL DeleteFileOnInterrupt(const char* path) {
  g_InterruptArmed = 0;
  if (path == nullptr) return TRUE;
  const size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof g_InterruptPath) {
    SetLastError(length == 0 ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (!g_InterruptHandlerInstalled) {
    if (!InstallInterruptHandler()) {
      SetLastError(PortErrorFromErrno(errno));
      return FALSE;
    }
    g_InterruptHandlerInstalled = true;
  }
  std::memcpy(g_InterruptPath, path, length + 1);
  // The path is complete before the handler may read it.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  g_InterruptArmed = 1;
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL IsStandardStreamTerminal(DWORD stream) {
  int fd = stream == STANDARD_OUTPUT ? 1 : stream == STANDARD_ERROR ? 2 : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return isatty(fd) ? TRUE : FALSE;
}
