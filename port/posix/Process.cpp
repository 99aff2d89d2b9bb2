// The process: removing a file when it is interrupted, its identity, and
// whether a standard stream is a terminal.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/Port.h"
#include "port/posix/Errors.h"

namespace {

// The path to delete on an interrupt, armed while g_InterruptArmed is set.
// Written only while disarmed, read only by the handler while armed.
char g_InterruptPath[4096];
volatile sig_atomic_t g_InterruptArmed = 0;
bool g_InterruptHandlerInstalled = false;

// Only calls that are safe in a signal handler: unlink, sigaction, raise.
void OnInterrupt(int signal) {
  const int savedErrno = errno;
  if (g_InterruptArmed) {
    g_InterruptArmed = 0;
    unlink(g_InterruptPath);
  }
  // The default action ends the process once the handler returns (the
  // signal stays blocked until then).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = savedErrno;
}

const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool InstallInterruptHandler() {
  for (int signal : kInterruptSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return false;
    // A signal the process was started to ignore (a background job, nohup)
    // stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnInterrupt;
    sigemptyset(&handler.sa_mask);
    for (int other : kInterruptSignals) sigaddset(&handler.sa_mask, other);
    if (sigaction(signal, &handler, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace

BOOL DeleteFileOnInterrupt(const char* path) {
  g_InterruptArmed = 0;
  if (path == nullptr) return TRUE;
  const size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof g_InterruptPath) {
    SetLastError(length == 0 ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (!g_InterruptHandlerInstalled) {
    if (!InstallInterruptHandler()) return kvport::FailFromErrno("sigaction");
    g_InterruptHandlerInstalled = true;
  }
  std::memcpy(g_InterruptPath, path, length + 1);
  // The path is complete before the handler may read it.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  g_InterruptArmed = 1;
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL IsStandardStreamTerminal(DWORD stream) {
  int fd = stream == STANDARD_OUTPUT ? 1 : stream == STANDARD_ERROR ? 2 : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return isatty(fd) ? TRUE : FALSE;
}
