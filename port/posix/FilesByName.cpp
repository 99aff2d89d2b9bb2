// Operations on files by name: attributes, moves, deletes, and replacing a
// file by another in one step.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/posix/Errors.h"
#include "port/posix/FilesByName.h"
#include "port/posix/Paths.h"
#include "port/posix/ShareMode.h"

namespace {

bool IsReadOnly(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

// The process's file creation mask, read without changing it.
mode_t CurrentUmask() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned value;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

// Holds a file against openers for the lifetime of the object (see
// HoldAgainstOpeners); `error` is ERROR_SHARING_VIOLATION when it is open.
class CFileGuard {
 public:
  explicit CFileGuard(const char* path) : fd(kvport::HoldAgainstOpeners(path, &error)) {}
  ~CFileGuard() {
    if (fd >= 0) PortGetSyscalls().close(fd);
  }
  CFileGuard(const CFileGuard&) = delete;
  CFileGuard& operator=(const CFileGuard&) = delete;
  DWORD error = ERROR_SUCCESS;
  int fd;
};

// Makes the entries of the folder holding `path` durable.
DWORD SyncFolderOf(const char* path) {
  const SPortSyscalls& sys = PortGetSyscalls();
  const std::string folder = kvport::ParentFolder(path);
  int fd = sys.open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return kvport::ErrnoFailure("open", folder.c_str());
  DWORD error = sys.fsync(fd) == 0 ? ERROR_SUCCESS : kvport::ErrnoFailure("fsync", folder.c_str());
  sys.close(fd);
  return error;
}

// Copies `from` over `to` through a temporary file in the target's folder,
// which then replaces the target in one step; the target's folder is made
// durable before `from` is removed, so that a power loss never leaves
// neither file.
DWORD CopyAndDelete(const char* from, const char* to) {
  const SPortSyscalls& sys = PortGetSyscalls();
  int in = sys.open(from, O_RDONLY, 0);
  if (in < 0) return kvport::LookupFailure("open", from);
  struct stat st;
  if (sys.fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    sys.close(in);
    return ERROR_ACCESS_DENIED;
  }
  std::string temp = std::string(to) + ".XXXXXX";
  int out = sys.mkstemp(temp.data());
  if (out < 0) {
    DWORD e = kvport::ErrnoFailure("mkstemp", temp.c_str());
    sys.close(in);
    return e;
  }
  DWORD error = ERROR_SUCCESS;
  char buffer[65536];
  for (int64_t offset = 0;;) {
    long n = sys.pread(in, buffer, sizeof buffer, offset);
    if (n < 0) {
      error = kvport::ErrnoFailure("read", from);
      break;
    }
    if (n == 0) break;
    for (long done = 0; done < n;) {
      long w = sys.pwrite(out, buffer + done, static_cast<size_t>(n - done), offset + done);
      if (w <= 0) {
        error = w < 0 ? kvport::ErrnoFailure("write", temp.c_str()) : ERROR_DISK_FULL;
        break;
      }
      done += w;
    }
    if (error != ERROR_SUCCESS) break;
    offset += n;
  }
  sys.close(in);
  if (error == ERROR_SUCCESS && sys.fchmod(out, st.st_mode & 07777) != 0)
    error = kvport::ErrnoFailure("fchmod", temp.c_str());
  if (error == ERROR_SUCCESS && sys.fsync(out) != 0)
    error = kvport::ErrnoFailure("fsync", temp.c_str());
  if (sys.close(out) != 0 && error == ERROR_SUCCESS)
    error = kvport::ErrnoFailure("close", temp.c_str());
  if (error == ERROR_SUCCESS && sys.rename(temp.c_str(), to) != 0)
    error = kvport::ErrnoFailure("rename", to);
  if (error != ERROR_SUCCESS) {
    sys.unlink(temp.c_str());
    return error;
  }
  error = SyncFolderOf(to);
  if (error != ERROR_SUCCESS) return error;
  if (sys.unlink(from) != 0) return kvport::ErrnoFailure("unlink", from);
  return SyncFolderOf(from);
}

}  // namespace

namespace kvport {

DWORD ChangeReadOnly(int fd, DWORD attributes) {
  struct stat st;
  if (PortGetSyscalls().fstat(fd, &st) != 0) return ErrnoFailure("fstat");
  if (!S_ISREG(st.st_mode)) return ERROR_SUCCESS;  // folders keep their permissions
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    // Give write permission back to those who may read, as far as the
    // creation mask allows; the owner always gets it.
    mode_t write = static_cast<mode_t>(((mode & 0444) >> 1) & ~CurrentUmask()) | 0200;
    mode |= write;
  }
  if (mode != (st.st_mode & 07777) && PortGetSyscalls().fchmod(fd, mode) != 0)
    return ErrnoFailure("fchmod");
  return ERROR_SUCCESS;
}

}  // namespace kvport

DWORD GetFileAttributesA(const char* path) {
  struct stat st;
  if (path == nullptr || PortGetSyscalls().stat(path, &st) != 0) {
    SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : kvport::LookupFailure("stat", path));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnly(st)) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesA(const char* path, DWORD attributes) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The permissions change on the file opened here, never through a path
  // that may have been swapped since it was looked at.
  const SPortSyscalls& sys = PortGetSyscalls();
  int fd = sys.open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    if (err != EACCES || sys.stat(path, &st) != 0) {
      SetLastError(kvport::LookupFailure("open", path, err));
      return FALSE;
    }
    // No read permission: the path is all there is to go by.
    if (!S_ISREG(st.st_mode)) return TRUE;
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY)
                      ? (st.st_mode & 07777 & ~static_cast<mode_t>(0222))
                      : (st.st_mode & 07777) | 0200;
    if (sys.chmod(path, mode) != 0) return kvport::FailFromErrno("chmod", path);
    return TRUE;
  }
  DWORD error = kvport::ChangeReadOnly(fd, attributes);
  sys.close(fd);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExA(const char* existing, const char* target, DWORD flags) {
  if (existing == nullptr || target == nullptr || *existing == '\0' || *target == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat from;
  if (PortGetSyscalls().lstat(existing, &from) != 0) {
    SetLastError(kvport::LookupFailure("lstat", existing));
    return FALSE;
  }
  struct stat to;
  if (PortGetSyscalls().lstat(target, &to) == 0) {
    if (from.st_dev == to.st_dev && from.st_ino == to.st_ino) return TRUE;  // same file
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // A read-only file or a folder is never replaced.
    if (S_ISDIR(to.st_mode) || IsReadOnly(to)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // A file that is open (in any process) is neither moved nor replaced.
  CFileGuard source(existing), replaced(target);
  if (source.error != ERROR_SUCCESS || replaced.error != ERROR_SUCCESS) {
    SetLastError(source.error != ERROR_SUCCESS ? source.error : replaced.error);
    return FALSE;
  }
  if (PortGetSyscalls().rename(existing, target) == 0) return TRUE;
  int err = errno;
  if (err == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
    DWORD error = CopyAndDelete(existing, target);
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
  }
  SetLastError(err == ENOENT ? kvport::LookupFailure("rename", target, err)
                             : kvport::ErrnoFailure("rename", existing, err));
  return FALSE;
}

BOOL DeleteFileA(const char* path) {
  struct stat st;
  if (path == nullptr || PortGetSyscalls().lstat(path, &st) != 0) {
    SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : kvport::LookupFailure("lstat", path));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  CFileGuard guard(path);  // a file that is open (in any process) stays
  if (guard.error != ERROR_SUCCESS) {
    SetLastError(guard.error);
    return FALSE;
  }
  if (PortGetSyscalls().unlink(path) != 0) return kvport::FailFromErrno("unlink", path);
  return TRUE;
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
    SetLastError(kvport::LookupFailure("lstat", replaced));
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
    SetLastError(kvport::LookupFailure("open", replacement));
    return FALSE;
  }
  struct stat st;
  DWORD error = ERROR_SUCCESS;
  if (sys.fstat(fd, &st) != 0) {
    error = kvport::ErrnoFailure("fstat", replacement);
  } else if (!S_ISREG(st.st_mode)) {
    error = ERROR_ACCESS_DENIED;
  }
  // The replaced file's owner (where allowed) and permissions carry over.
  if (error == ERROR_SUCCESS && (st.st_uid != old.st_uid || st.st_gid != old.st_gid)) {
    if (sys.fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not allowed to give the file away: it stays the caller's.
    }
  }
  if (error == ERROR_SUCCESS && sys.fchmod(fd, old.st_mode & 07777) != 0)
    error = kvport::ErrnoFailure("fchmod", replacement);
  if (error == ERROR_SUCCESS && sys.fsync(fd) != 0)
    error = kvport::ErrnoFailure("fsync", replacement);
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
