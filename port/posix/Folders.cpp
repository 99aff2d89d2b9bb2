// Making a folder's entries durable: the folder is opened and flushed as a
// file is.

#include "port/Port.h"

BOOL FlushFolderEntries(const char* folder) {
  HANDLE h = CreateFileA(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  const BOOL flushed = FlushFileBuffers(h);
  const DWORD code = flushed ? 0 : GetLastError();
  CloseHandle(h);
  if (!flushed) SetLastError(code);
  return flushed;
}
