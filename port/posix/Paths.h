#pragma once
// Internal to port/: what the file functions share about paths, namely the
// folder a path puts its file in and the code for a failed look-up.

#include <string>

#include "port/Port.h"

namespace kvport {

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string ParentFolder(const char* path);

// The code for a failed look-up of `path` that set errno `err`: a missing
// folder is ERROR_PATH_NOT_FOUND, a missing file in an existing folder
// ERROR_FILE_NOT_FOUND; any other errno maps as PortErrorFromErrno does.
DWORD LookupError(const char* path, int err);

}  // namespace kvport
