// Standard output as bytes on Windows: the run-time library's binary mode,
// so that an LF is not written as CR LF.

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "port/Port.h"

BOOL SetStandardOutputBinary() {
  std::fflush(stdout);
  if (_setmode(_fileno(stdout), _O_BINARY) == -1) {
    SetLastError(PortErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
