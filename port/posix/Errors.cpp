// The calling thread's last error, the trace of the system call behind it,
// and the mapping of errno values.

#include "port/posix/Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/posix/Paths.h"

namespace {

// thread_local gives each thread its own last error, starting at ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// The trace of the last failed system call and the code it was given.
thread_local char t_trace[512];
// t_traceCode is the code that t_trace was written for. It lets GetLastErrorTrace tell whether the
// trace still describes the last error.
thread_local DWORD t_traceCode = ERROR_SUCCESS;

// Writes "<call> <path>: <reason>", or "<call>: <reason>" when no path is given, cut to fit 512
// bytes. It returns code unchanged so that callers can pass it straight on.
DWORD Traced(DWORD code, const char* call, const char* path, int err) {
  char reason[128];
  // The GNU strerror_r returns its text, which need not be in `reason`.
  const char* text = strerror_r(err, reason, sizeof reason);
  if (path != nullptr) {
    std::snprintf(t_trace, sizeof t_trace, "%s %s: %s", call, path, text);
  } else {
    std::snprintf(t_trace, sizeof t_trace, "%s: %s", call, text);
  }
  t_traceCode = code;
  return code;
}

}  // namespace

namespace kvport {

DWORD ErrnoFailure(const char* call, const char* path, int err) {
  return Traced(PortErrorFromErrno(err), call, path, err);
}

// Lets LookupError choose between ERROR_PATH_NOT_FOUND and ERROR_FILE_NOT_FOUND for path.
DWORD LookupFailure(const char* call, const char* path, int err) {
  return Traced(LookupError(path, err), call, path, err);
}

BOOL FailFromErrno(const char* call, const char* path, int err) {
  SetLastError(ErrnoFailure(call, path, err));
  return FALSE;
}

}  // namespace kvport

DWORD GetLastError() { return t_lastError; }

// If another code was set after the trace, for example ERROR_INVALID_PARAMETER after a traced
// ERROR_FILE_NOT_FOUND, the codes differ and the result is an empty string.
const char* GetLastErrorTrace() {
  return t_traceCode == t_lastError && t_lastError != ERROR_SUCCESS ? t_trace : "";
}

void SetLastError(DWORD code) { t_lastError = code; }

// Maps errno values to platform codes, with 0 mapping to ERROR_SUCCESS.
DWORD PortErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EIO:
      return ERROR_GEN_FAILURE;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EAGAIN:
      // EAGAIN from thread creation reaches callers as ERROR_NOT_ENOUGH_MEMORY.
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
    case ESPIPE:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EFAULT:
      return ERROR_NOACCESS;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    // Any errno not listed, EINTR included, becomes ERROR_GEN_FAILURE.
    default:
      return ERROR_GEN_FAILURE;
  }
}
