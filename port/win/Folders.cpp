// Making a folder's entries durable on Windows: a folder cannot be flushed
// (FlushFileBuffers on a folder's handle is refused), and the changes of
// names are made durable by the moves themselves (MOVEFILE_WRITE_THROUGH).

#include "port/Port.h"

BOOL FlushFolderEntries(const char* folder) {
  const DWORD attributes = GetFileAttributesA(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  return TRUE;
}
