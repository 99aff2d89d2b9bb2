#pragma once
// Internal to port/: what the operations on files by name offer the open
// files.

#include "port/Port.h"

namespace kvport {

// Sets or clears the read-only attribute (the write permission bits) of the
// open file `fd`; a folder keeps its permissions.
DWORD ChangeReadOnly(int fd, DWORD attributes);

}  // namespace kvport
