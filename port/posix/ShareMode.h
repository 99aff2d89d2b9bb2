#pragma once
// Internal to port/: the share modes of open files, kept as open file
// description locks so that they hold between processes too.

#include "port/Port.h"

namespace kvport {

// Takes the share-mode locks of a new opener of `fd` that asks for `access`
// and allows `share`, or refuses it with ERROR_SHARING_VIOLATION. A
// descriptor opened for writing only cannot hold the locks: it is checked
// against the others but does not guard the file.
DWORD ClaimShareMode(int fd, bool writeOnlyDescriptor, DWORD access, DWORD share);

// Holds `path` against openers while a move or delete of it works: opens it
// without following a link and takes the moving lock. -1 when there is
// nothing to guard (no such file, a link, not a regular file, no read
// permission): the caller goes on. -1 with *error = ERROR_SHARING_VIOLATION
// when an open of it exists (in any process). Otherwise the descriptor;
// closing it ends the guard.
int HoldAgainstOpeners(const char* path, DWORD* error);

}  // namespace kvport
