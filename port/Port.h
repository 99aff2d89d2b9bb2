#pragma once
// The platform layer: the operating-system services that the system calls by
// their platform names, with the same constants and values, and the
// project's own services beside them. Nothing outside port/ includes POSIX,
// Linux or Windows headers; everything the system needs of the operating
// system is declared here.
//
// On Windows the platform names are the real services (<windows.h> through
// port/win/Api.h); on POSIX port/posix/Api.h declares them with their
// contracts and port/posix/ implements them. The project's own services
// below exist on both platforms: their sections name the file of
// port/posix/ or port/win/ that implements them.
//
// Error reporting follows the platform convention: a failing call returns its
// failure value (FALSE, INVALID_HANDLE_VALUE, 0, ...) and leaves the error code
// for GetLastError() of the calling thread. On POSIX errno values are mapped to
// the platform code of the same meaning (see PortErrorFromErrno).
//
// Thread safety: every function may be called from any thread; handles may be
// shared between threads as the platform allows (events are set by one thread
// and waited on by another). A handle must not be used, or waited on, once
// it has been closed.
//
// Tests can replace the system calls underneath on POSIX (port/Syscalls.h).

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "port/win/Api.h"
#else
#include "port/posix/Api.h"
#endif

// ---------------------------------------------------------------------------
// Errors (Errors.cpp)
// ---------------------------------------------------------------------------
// The system call behind the calling thread's last error, for diagnostics:
// "<call> <path>: <the system's reason>" (e.g. "open /data/a.DAT: Permission
// denied"); empty when the last error did not come from a failed system call.
// On Windows the system keeps no such trace: always empty there.
const char* GetLastErrorTrace();
// Maps an errno value to the platform code of the same meaning (ENOENT ERROR_FILE_NOT_FOUND,
// ENOTDIR ERROR_PATH_NOT_FOUND, EACCES/EPERM/EROFS ERROR_ACCESS_DENIED, ENOSPC ERROR_DISK_FULL, EIO
// ERROR_GEN_FAILURE, ...); a value without a counterpart maps to ERROR_GEN_FAILURE.
DWORD PortErrorFromErrno(int err);

// ---------------------------------------------------------------------------
// Threads (Threads.cpp)
// ---------------------------------------------------------------------------
// Names the calling thread for debuggers (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);

// ---------------------------------------------------------------------------
// Files (Files.cpp)
// ---------------------------------------------------------------------------
// One buffer of WriteFileSegments.
struct FILE_WRITE_SEGMENT {
  const void* buffer;
  DWORD bytes;
};
constexpr DWORD MAX_WRITE_SEGMENTS = 64;
// Writes `count` buffers (1 to MAX_WRITE_SEGMENTS) one after the other as one
// transfer, in as few system calls as the system allows; otherwise exactly as
// WriteFile (results, codes, events, pending and cancelled transfers), with
// *transferred counting the bytes of every segment, also those written before
// a failure. ERROR_INVALID_PARAMETER for a count out of range or
// segments of more than 4 GiB - 1 bytes in all.
BOOL WriteFileSegments(HANDLE file, const FILE_WRITE_SEGMENT* segments, DWORD count,
                       DWORD* transferred, OVERLAPPED* overlapped);

// ---------------------------------------------------------------------------
// Folders: making a folder's entries durable (Folders.cpp)
// ---------------------------------------------------------------------------
// Makes the entries of the folder `folder` durable: the names created, moved
// or deleted in it are on the device, not only queued (on POSIX the folder is
// flushed as a file). Windows cannot flush a folder: there a name's change is
// made durable by the change itself (MoveFileExA with MOVEFILE_WRITE_THROUGH,
// ReplaceFileA of a replacement flushed before), and this only checks that
// the folder is there. FALSE with the look-up's code when it is not.
BOOL FlushFolderEntries(const char* folder);

// ---------------------------------------------------------------------------
// Streams: standard output as bytes (Streams.cpp)
// ---------------------------------------------------------------------------
// Makes standard output carry the bytes written to it unchanged. Windows
// opens it in text mode, which writes every LF as CR LF; on POSIX it carries
// bytes already and nothing is done. FALSE with a last error when it cannot.
BOOL SetStandardOutputBinary();

// ---------------------------------------------------------------------------
// Paths (Paths.cpp)
// ---------------------------------------------------------------------------
// Kinds of what a path names (PATH_IDENTITY::kind).
constexpr DWORD PATH_KIND_FILE = 1;            // a regular file
constexpr DWORD PATH_KIND_FOLDER = 2;          // a folder
constexpr DWORD PATH_KIND_NULL_DEVICE = 3;     // the device that discards what is written
constexpr DWORD PATH_KIND_OTHER = 4;           // another device, a pipe or a socket
constexpr DWORD PATH_KIND_MISSING_TARGET = 5;  // a symbolic link to nothing

// What a path names, symbolic links followed. `volume` and `fileIndex`
// identify the file reached: two paths name the same file (through links,
// hard links or other spellings) exactly when both numbers are equal.
// `isLink`: the path itself is a symbolic link.
struct PATH_IDENTITY {
  DWORD kind;
  BOOL isLink;
  uint64_t volume;
  uint64_t fileIndex;
};
// Fills `identity` for `path`. FALSE with ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when nothing is there, ERROR_CANT_RESOLVE_FILENAME
// for links that loop, the system's code otherwise. A link to nothing
// is no failure: kind PATH_KIND_MISSING_TARGET, volume and fileIndex 0.
BOOL GetPathIdentity(const char* path, PATH_IDENTITY* identity);
// The absolute path of the existing `path` with every symbolic link and
// "." or ".." resolved, into `buffer` of `size` characters. Returns its
// length; when it does not fit, the size it needs (with the NUL) and last
// error ERROR_INSUFFICIENT_BUFFER; 0 with the look-up's code on failure.
DWORD GetResolvedPathA(const char* path, DWORD size, char* buffer);

// ---------------------------------------------------------------------------
// Error texts (ErrorTexts.cpp)
// ---------------------------------------------------------------------------
// The system's message text for a code, ending in "\r\n" as the platform's
// message texts do (the caller drops those two characters). Every code the
// system produces has a text. Returns the length copied (a NUL follows);
// 0 when the code has no text (last error ERROR_NOT_FOUND: the caller then
// writes "Windows Error Code %u") or when the text and its NUL do not fit in
// `size` characters (last error ERROR_INSUFFICIENT_BUFFER).
DWORD GetSystemMessageA(DWORD code, char* buffer, DWORD size);

// ---------------------------------------------------------------------------
// Shell (Shell.cpp)
// ---------------------------------------------------------------------------
// Starts `program` (a path; no search) with argv {program, document} (no
// shell, no quoting) in a session of its own and does not wait; the ended
// program is reaped in the background. FALSE with a last error when it
// cannot start (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
BOOL StartProgramOnDocument(const char* program, const char* document);

// ---------------------------------------------------------------------------
// Runtime (Runtime.cpp)
// ---------------------------------------------------------------------------
// The runtime's pseudo-random generator, values 0 to 32767 (the C library's
// rand reaches 2^31 - 1 here, so these carry their own names).
void crt_srand(unsigned seed);
int crt_rand();

// ---------------------------------------------------------------------------
// Process: interrupts, its identity, terminals (Process.cpp)
// ---------------------------------------------------------------------------
// Until it is called again (with another path, or null to disarm), an
// interrupt of the process (Ctrl-C, or the signals that ask a program to
// end: SIGINT, SIGTERM, SIGHUP) deletes `path` and then ends the process as
// the interrupt would have. Signals the process was started to ignore stay
// ignored. Once armed, the handler stays installed; disarmed it only ends
// the process. The handler does nothing that is unsafe in a signal handler.
// FALSE with ERROR_FILENAME_EXCED_RANGE for a path of 4096 bytes or more.
// Arm and disarm from one thread. On Windows the interrupts are the
// console's: Ctrl-C, Ctrl-Break and the closing of the console window.
BOOL DeleteFileOnInterrupt(const char* path);
// The standard streams IsStandardStreamTerminal takes.
constexpr DWORD STANDARD_OUTPUT = 1;
constexpr DWORD STANDARD_ERROR = 2;
// Whether the standard stream is a terminal (a person reads it), not a
// file, a pipe or the null device.
BOOL IsStandardStreamTerminal(DWORD stream);
