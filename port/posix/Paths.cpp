// Paths: the two folders the system asks for (temporary folder, program
// file), what a path names and its resolved form; and, for the file
// functions, the folder part of a path and the code for a failed look-up.

#include "port/posix/Paths.h"

#include "port/posix/Errors.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "port/Syscalls.h"

namespace kvport {

// Cuts at the last slash, so "a/b/c" gives "a/b" and "dir/" gives "dir".
std::string ParentFolder(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, slash);
}

DWORD LookupError(const char* path, int err) {
  if (err == ENOENT) {
    struct stat st;
    // stat follows links, so a parent that is a link to a folder counts as existing, while one
    // that exists but is no folder also gives ERROR_PATH_NOT_FOUND; for "/no/such/x" the stat of
    // "/no/such" fails.
    if (PortGetSyscalls().stat(ParentFolder(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  return PortErrorFromErrno(err);
}

}  // namespace kvport

namespace {

// The null device is a character device with the numbers of /dev/null
// (under any name).
bool IsNullDevice(const struct stat& st) {
  // Only character devices pay for the extra stat of /dev/null, and the device numbers decide, not
  // the path.
  if (!S_ISCHR(st.st_mode)) return false;
  struct stat null;
  return PortGetSyscalls().stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_rdev == st.st_rdev;
}

}  // namespace

// A short or null buffer gets the size needed counting the NUL, a success the length without it:
// TMPDIR="/var/t" becomes "/var/t/", so bufferLength 7 returns 8 and bufferLength 8 copies and
// returns 7. An empty TMPDIR counts as unset.
DWORD GetTempPathA(DWORD bufferLength, char* buffer) {
  const char* tmp = getenv("TMPDIR");
  std::string folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  if (folder.size() + 1 > bufferLength || buffer == nullptr)
    return static_cast<DWORD>(folder.size() + 1);
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<DWORD>(folder.size());
}

DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size) {
  if (module != nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char path[4096];
  // readlink writes no NUL, so one byte is kept back for the one added below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) {
    SetLastError(kvport::ErrnoFailure("readlink", "/proc/self/exe"));
    return 0;
  }
  path[n] = '\0';
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name that does not fit is cut to size-1 bytes plus a NUL and size is returned: n=10, size=4
  // gives three bytes and returns 4.
  if (static_cast<size_t>(n) >= size) {
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path, static_cast<size_t>(n) + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(n);
}

BOOL GetPathIdentity(const char* path, PATH_IDENTITY* identity) {
  if (path == nullptr || *path == '\0' || identity == nullptr) {
    SetLastError(path != nullptr && *path == '\0' ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *identity = PATH_IDENTITY{};
  struct stat own;
  // lstat looks at the path itself, to tell a link; the stat below looks at what it names.
  if (PortGetSyscalls().lstat(path, &own) != 0) {
    SetLastError(kvport::LookupFailure("lstat", path));
    return FALSE;
  }
  identity->isLink = S_ISLNK(own.st_mode) ? TRUE : FALSE;
  struct stat st;
  if (PortGetSyscalls().stat(path, &st) != 0) {
    // A link whose target is missing still succeeds, with volume and fileIndex left zero by the
    // reset above.
    if (errno == ENOENT && identity->isLink) {
      identity->kind = PATH_KIND_MISSING_TARGET;
      return TRUE;
    }
    SetLastError(kvport::LookupFailure("stat", path));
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
    SetLastError(kvport::LookupFailure("realpath", path));
    return 0;
  }
  const size_t length = std::strlen(resolved);
  // The realpath result is freed on each way out; too small a buffer returns the size needed
  // counting the NUL.
  if (length >= size) {
    free(resolved);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(length + 1);
  }
  std::memcpy(buffer, resolved, length + 1);
  free(resolved);
  return static_cast<DWORD>(length);
}
