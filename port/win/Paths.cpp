// What a path names, and its resolved form, on Windows: the file's volume
// serial number and file index identify it.

#include <cstring>

#include "port/Port.h"

namespace {

// An optional "\\.\" prefix is stripped, then NUL or NUL: matches ignoring case, so "\\.\nul"
// counts.
bool IsNullDeviceName(const char* path) {
  const char* name = path;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  return _stricmp(name, "NUL") == 0 || _stricmp(name, "NUL:") == 0;
}

// Access 0 asks for no read or write rights, full sharing keeps the open from conflicting with
// other handles, and FILE_FLAG_BACKUP_SEMANTICS lets it open folders too.
HANDLE OpenForQuery(const char* path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

BOOL GetPathIdentity(const char* path, PATH_IDENTITY* identity) {
  if (path == nullptr || identity == nullptr || *path == '\0') {
    // An empty path reports ERROR_PATH_NOT_FOUND; a null argument reports ERROR_INVALID_PARAMETER.
    SetLastError(path != nullptr && *path == '\0' ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *identity = PATH_IDENTITY{};
  if (IsNullDeviceName(path)) {
    identity->kind = PATH_KIND_NULL_DEVICE;
    return TRUE;
  }
  const DWORD attributes = GetFileAttributesA(path);
  identity->isLink =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  HANDLE h = OpenForQuery(path);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The open follows a reparse point, so a link whose target is gone fails as not found; that
    // case is reported as TRUE with PATH_KIND_MISSING_TARGET.
    if (identity->isLink && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      identity->kind = PATH_KIND_MISSING_TARGET;
      return TRUE;
    }
    SetLastError(code);
    return FALSE;
  }
  BOOL ok = TRUE;
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
      identity->kind =
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PATH_KIND_FOLDER : PATH_KIND_FILE;
      identity->volume = info.dwVolumeSerialNumber;
      // e.g. high 1 and low 2 give 0x100000002; with the volume serial number it identifies the
      // file.
      identity->fileIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else {
      ok = FALSE;
    }
  } else {
    identity->kind = PATH_KIND_OTHER;
  }
  // The error is taken before CloseHandle, which may set its own, and restored afterwards.
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(code);
  return ok;
}

DWORD GetResolvedPathA(const char* path, DWORD size, char* buffer) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  HANDLE h = OpenForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char resolved[32768];
  DWORD length = GetFinalPathNameByHandleA(h, resolved, sizeof resolved, FILE_NAME_NORMALIZED);
  const DWORD code = length == 0 ? GetLastError() : 0;
  CloseHandle(h);
  // When the buffer is too small, GetFinalPathNameByHandleA returns the size it needs, so a length
  // at or past the buffer's size means the path is too long.
  if (length == 0 || length >= sizeof resolved) {
    SetLastError(length == 0 ? code : ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // "\\?\C:\..." is "C:\..."; "\\?\UNC\server\..." is "\\server\...".
  const char* text = resolved;
  // For "\\?\UNC\srv\x" the text starts at the C, which becomes a backslash, giving "\\srv\x".
  if (std::strncmp(text, "\\\\?\\UNC\\", 8) == 0) {
    text += 6;
    resolved[6] = '\\';
  } else if (std::strncmp(text, "\\\\?\\", 4) == 0) {
    text += 4;
  }
  const DWORD n = static_cast<DWORD>(std::strlen(text));
  // On success the result is the length without the NUL; a null or short buffer gets the size
  // needed with the NUL, e.g. 11 for a 10-character path.
  if (buffer == nullptr || n >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return n + 1;
  }
  std::memcpy(buffer, text, n + 1);
  return n;
}
