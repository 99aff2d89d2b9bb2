// The process on Windows: removing a file when the console interrupts it,
// and whether a standard stream is a console.

#include <cstring>

#include "port/Port.h"

namespace {

// The path to delete on an interrupt, armed while g_InterruptArmed is set.
// Written only while disarmed; the console's handler runs on a thread of its
// own and reads it only while armed.
char g_InterruptPath[4096];
volatile LONG g_InterruptArmed = 0;
bool g_InterruptHandlerInstalled = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (InterlockedExchange(&g_InterruptArmed, 0) != 0) DeleteFileA(g_InterruptPath);
      break;
    default:
      break;
  }
  // Not handled: the next handler, in the end the system's, ends the process.
  return FALSE;
}

}  // namespace

BOOL DeleteFileOnInterrupt(const char* path) {
  InterlockedExchange(&g_InterruptArmed, 0);
  if (path == nullptr) return TRUE;
  const size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof g_InterruptPath) {
    SetLastError(length == 0 ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (!g_InterruptHandlerInstalled) {
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return FALSE;
    g_InterruptHandlerInstalled = true;
  }
  std::memcpy(g_InterruptPath, path, length + 1);
  InterlockedExchange(&g_InterruptArmed, 1);
  return TRUE;
}

BOOL IsStandardStreamTerminal(DWORD stream) {
  const DWORD which = stream == STANDARD_OUTPUT  ? STD_OUTPUT_HANDLE
                      : stream == STANDARD_ERROR ? STD_ERROR_HANDLE
                                                 : 0;
  if (which == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  // A console answers GetConsoleMode; a file, a pipe or NUL does not.
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
                 GetConsoleMode(h, &mode)
             ? TRUE
             : FALSE;
}
