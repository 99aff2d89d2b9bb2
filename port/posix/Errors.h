#pragma once
// Internal to port/: turning the errno of a failed system call into the
// platform code, with the trace that GetLastErrorTrace gives ("<call>
// <path>: <reason>"). Every failed system call of the layer goes through
// these, so that the code and the trace always agree.

#include <cerrno>

#include "port/Port.h"

namespace kvport {

// The code of the failed system call `call` on `path` (null: no path) from
// `err` (by default errno as it is at the call), as PortErrorFromErrno maps
// it; records the trace.
DWORD ErrnoFailure(const char* call, const char* path = nullptr, int err = errno);

// The same for a call that looked `path` up: a missing folder gives
// ERROR_PATH_NOT_FOUND, a missing file in an existing folder
// ERROR_FILE_NOT_FOUND (LookupError).
DWORD LookupFailure(const char* call, const char* path, int err = errno);

// SetLastError(ErrnoFailure(call, path)); returns FALSE, for the calls that
// fail with it.
BOOL FailFromErrno(const char* call, const char* path = nullptr, int err = errno);

}  // namespace kvport
