// Gathered writes on Windows: the segments are copied into one buffer and
// written with one WriteFile, which the system completes before this returns.

#include <cstring>
#include <vector>

#include "port/Port.h"

BOOL WriteFileSegments(HANDLE file, const FILE_WRITE_SEGMENT* segments, DWORD count,
                       DWORD* transferred, OVERLAPPED* overlapped) {
  if (transferred != nullptr) *transferred = 0;
  if (segments == nullptr || count == 0 || count > MAX_WRITE_SEGMENTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t total = 0;
  for (DWORD i = 0; i < count; ++i) total += segments[i].bytes;
  if (total > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<char> gathered;
  const void* data = segments[0].buffer;
  if (count > 1) {
    gathered.resize(static_cast<size_t>(total));
    size_t at = 0;
    for (DWORD i = 0; i < count; ++i) {
      if (segments[i].bytes == 0) continue;
      std::memcpy(gathered.data() + at, segments[i].buffer, segments[i].bytes);
      at += segments[i].bytes;
    }
    data = gathered.data();
  }
  DWORD written = 0;
  BOOL done = WriteFile(file, data, static_cast<DWORD>(total), &written, overlapped);
  if (!done && overlapped != nullptr && GetLastError() == ERROR_IO_PENDING) {
    // The gathered buffer is ours: the transfer completes before it goes.
    done = GetOverlappedResult(file, overlapped, &written, TRUE);
  }
  if (transferred != nullptr) *transferred = written;
  return done;
}
