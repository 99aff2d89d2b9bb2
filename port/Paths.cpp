// The folder part of a path and the code for a failed look-up, shared by the
// file functions.

#include "port/Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "port/Syscalls.h"

namespace kvport {

std::string ParentFolder(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, slash);
}

DWORD LookupError(const char* path, int err) {
  if (err == ENOENT) {
    struct stat st;
    if (PortGetSyscalls().stat(ParentFolder(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  return PortErrorFromErrno(err);
}

}  // namespace kvport
