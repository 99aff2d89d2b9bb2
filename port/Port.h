#pragma once
// The platform layer: the operating-system services that the system calls by
// their platform names, with the same constants and values, written on POSIX.
// Nothing outside port/ includes POSIX or Linux headers; everything the system
// needs of the operating system is declared here.
//
// Each section below names the file of port/posix/ that implements it.
//
// Error reporting follows the platform convention: a failing call returns its
// failure value (FALSE, INVALID_HANDLE_VALUE, 0, ...) and leaves the error code
// for GetLastError() of the calling thread. errno values are mapped to the
// platform code of the same meaning (see PortErrorFromErrno).
//
// Thread safety: every function may be called from any thread; handles may be
// shared between threads as the platform allows (events are set by one thread
// and waited on by another). A handle must not be used, or waited on, once
// it has been closed.
//
// Tests can replace the system calls underneath (port/Syscalls.h).

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types and constants
// ---------------------------------------------------------------------------
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef uintptr_t ULONG_PTR;
typedef void* HANDLE;
typedef intptr_t HINSTANCE_RESULT;  // shell results: above 32 is success

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
constexpr DWORD MAX_PATH = 260;
constexpr DWORD INFINITE = 0xFFFFFFFF;

// Wait results.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Error codes the system produces or tests for (platform values).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr DWORD ERROR_INVALID_OPERATION = 4317;
constexpr DWORD ERROR_NOT_FOUND = 1168;

// ---------------------------------------------------------------------------
// Errors: the last error of each thread (Errors.cpp)
// ---------------------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD code);
// The system call behind the calling thread's last error, for diagnostics:
// "<call> <path>: <the system's reason>" (e.g. "open /data/a.DAT: Permission
// denied"); empty when the last error did not come from a failed system call.
const char* GetLastErrorTrace();
// Maps an errno value to the platform code of the same meaning (ENOENT ERROR_FILE_NOT_FOUND,
// ENOTDIR ERROR_PATH_NOT_FOUND, EACCES/EPERM/EROFS ERROR_ACCESS_DENIED, ENOSPC ERROR_DISK_FULL, EIO
// ERROR_GEN_FAILURE, ...); a value without a counterpart maps to ERROR_GEN_FAILURE.
DWORD PortErrorFromErrno(int err);

// ---------------------------------------------------------------------------
// Heap: private heaps (Heap.cpp)
// ---------------------------------------------------------------------------
constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010;

// A growable heap whose blocks are tracked, so that HeapDestroy releases every
// block still allocated. Always serialised for use by several threads
// (HEAP_NO_SERIALIZE is accepted and ignored); the sizes given to HeapCreate
// are ignored: every heap grows as needed. Blocks are 16-byte aligned.
HANDLE HeapCreate(DWORD options, size_t initialSize, size_t maximumSize);
BOOL HeapDestroy(HANDLE heap);
// Null when the heap cannot give the block.
void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
// With HEAP_REALLOC_IN_PLACE_ONLY: succeeds (returns block) only when the block
// already holds `bytes`; otherwise null and the block is unchanged. Without the
// flag: may move the block.
void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, size_t bytes);
// The usable size of the block (at least what was asked for).
size_t HeapSize(HANDLE heap, DWORD flags, const void* block);
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);

// ---------------------------------------------------------------------------
// Sync: critical sections, events and waits (Sync.cpp)
// ---------------------------------------------------------------------------
// Critical sections are re-entrant for the owning thread.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

struct SECURITY_ATTRIBUTES;  // never used: always pass nullptr

// Manual-reset events stay signalled until ResetEvent; auto-reset events
// release one waiter and reset themselves. The name must be null.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits on an event or a thread handle (signalled once the thread has ended).
// Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. Timeout 0 tests.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// waitAll must be FALSE. Returns WAIT_OBJECT_0 + the lowest index of a
// signalled handle (consuming it when it is an auto-reset event), or
// WAIT_TIMEOUT. A wait that may block first watches the handles for a few
// microseconds before it sleeps, since answers between threads often come
// that fast.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// Closes an event, a thread handle (without ending the thread) or a file.
BOOL CloseHandle(HANDLE handle);

// ---------------------------------------------------------------------------
// Threads (Threads.cpp)
// ---------------------------------------------------------------------------
// The runtime's thread start: returns the thread handle as an integer, 0 on
// failure (GetLastError/errno tell why). initFlag must be 0 (run at once).
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned initFlag, unsigned* threadId);
// Names the calling thread for debuggers (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);
void Sleep(DWORD milliseconds);

// ---------------------------------------------------------------------------
// Files: opening, transfers, sizes, flushing (Files.cpp)
// ---------------------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;    // a folder may be opened (read only)
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;  // a link is not followed
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

struct OVERLAPPED {
  ULONG_PTR Internal;      // status of the transfer
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;            // low 32 bits of the file offset
  DWORD OffsetHigh;        // high 32 bits of the file offset
  HANDLE hEvent;           // set when the transfer completes
};

// Opens or creates a regular file (a folder, device or pipe gives
// ERROR_ACCESS_DENIED). A missing file gives ERROR_FILE_NOT_FOUND, a
// missing folder ERROR_PATH_NOT_FOUND; CREATE_NEW on an existing file
// ERROR_FILE_EXISTS. CREATE_ALWAYS and OPEN_ALWAYS on an existing file
// succeed with last error ERROR_ALREADY_EXISTS, else 0.
// Share modes hold between all openers, also across processes: an open is
// refused with ERROR_SHARING_VIOLATION when an earlier opener does not
// share the access asked for, or has an access the new opener does not
// share (so two openers for writing without FILE_SHARE_WRITE exclude each
// other). A refused open changes nothing, not even with CREATE_ALWAYS.
// Write access to a file whose write permission bits are clear (the
// read-only attribute) fails with ERROR_ACCESS_DENIED, also for root.
// CREATE_ALWAYS replaces (truncates) an existing file; with
// FILE_ATTRIBUTE_READONLY the file is read-only from the start, while this
// handle may still write to it. In a folder that every user may write to
// (sticky and world-writable, like /tmp) a creating disposition neither
// follows a symbolic link nor reuses a file of another user: both give
// ERROR_ACCESS_DENIED. CREATE_NEW never follows a link (an existing link is
// an existing file: ERROR_FILE_EXISTS). With FILE_FLAG_OPEN_REPARSE_POINT no
// disposition follows a link: a link gives ERROR_CANT_RESOLVE_FILENAME.
// With FILE_FLAG_BACKUP_SEMANTICS, GENERIC_READ and OPEN_EXISTING a
// folder opens too (for FlushFileBuffers; no share modes, no transfers).
// While a move or delete of the file is under way the open is refused with
// ERROR_SHARING_VIOLATION. Of the attributes only FILE_ATTRIBUTE_READONLY
// has an effect; FILE_FLAG_OVERLAPPED is implied. sa and templateFile must
// be null.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Overlapped transfers at the 64-bit offset in `overlapped` (Offset,
// OffsetHigh); the event in it (may be null) is reset at the start. A
// transfer may complete at once (returns TRUE, the event is set,
// *transferred holds the count), fail at once (FALSE with its code), or stay
// pending (FALSE with ERROR_IO_PENDING; the event is set on completion and
// GetOverlappedResult gives the outcome). The buffer and the OVERLAPPED must
// stay valid until the transfer has completed. A read at or past the end
// fails with ERROR_HANDLE_EOF; a read across the end returns the bytes
// up to it. A write past the end extends the file (the gap reads as zeros).
// A transfer against the handle's access gives ERROR_ACCESS_DENIED. Without
// an OVERLAPPED the transfer happens at the file pointer and advances it (a
// read at the end then succeeds with 0 bytes). Transfers here complete at
// once unless a test makes them pend (port/Syscalls.h).
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* transferred, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* transferred,
               OVERLAPPED* overlapped);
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
// The outcome of a transfer: TRUE with the count, or FALSE with its code.
// Still pending: waits when `wait` is set, else FALSE with
// ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Cancels the pending transfers on the file: they complete with
// ERROR_OPERATION_ABORTED and their events are set before it returns.
// Without pending transfers it does nothing and succeeds. CloseHandle of a
// file cancels as well.
BOOL CancelIo(HANDLE file);
// Low 32 bits returned, high 32 bits in *high; INVALID_FILE_SIZE with a last
// error on failure.
DWORD GetFileSize(HANDLE file, DWORD* high);
// Moves the file pointer (used by SetEndOfFile); returns the low part of the
// new position, INVALID_SET_FILE_POINTER with a last error on failure.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// Cuts or extends the file to the file pointer.
BOOL SetEndOfFile(HANDLE file);
// Makes the file's data durable (fsync): written on the device, not only
// queued. For a folder opened with FILE_FLAG_BACKUP_SEMANTICS, its entries
// (names created, moved or deleted in it).
BOOL FlushFileBuffers(HANDLE file);
enum FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0 };
struct FILE_BASIC_INFO {
  int64_t CreationTime;  // times are not used here
  int64_t LastAccessTime;
  int64_t LastWriteTime;
  int64_t ChangeTime;
  DWORD FileAttributes;  // 0 leaves them; else READONLY set or clear
};
// Sets or clears the read-only attribute of the open file itself (the file
// a name pointed to when it was opened, whatever the name points to now).
// Only FileBasicInfo; ERROR_INVALID_PARAMETER otherwise.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* info,
                                DWORD size);

// ---------------------------------------------------------------------------
// Files by name: attributes, moving, replacing, deleting (FilesByName.cpp)
// ---------------------------------------------------------------------------
// FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_READONLY (a file without write
// permission bits) or FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES with a
// last error (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND) when there is nothing at the path.
DWORD GetFileAttributesA(const char* path);
// Only FILE_ATTRIBUTE_READONLY has an effect on a file: set, it clears the
// write permission bits; clear, it gives write permission back to the owner
// and, as far as the creation mask allows, to those who may read. Folders
// are left as they are. The permissions change on the file opened through
// `path` (a link is followed), not through the path a second time.
BOOL SetFileAttributesA(const char* path, DWORD attributes);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
// Moves a file. An existing target gives ERROR_ALREADY_EXISTS unless
// MOVEFILE_REPLACE_EXISTING is given; a read-only target or a folder is
// never replaced (ERROR_ACCESS_DENIED). Across file systems the move fails
// with ERROR_NOT_SAME_DEVICE unless MOVEFILE_COPY_ALLOWED is given: then
// the file is copied beside the target, put in its place in one step, and
// the source deleted. A link is moved (or replaced) as the link itself.
// A file that is open (by any opener, in any process) is neither moved nor
// replaced: ERROR_SHARING_VIOLATION, as none of the system's opens lets
// others delete the file; the same share-mode locks decide (an opener
// without read permission on the file is not seen).
BOOL MoveFileExA(const char* existing, const char* target, DWORD flags);
// Deletes a file, or a link as the link itself; a read-only file or a folder
// gives ERROR_ACCESS_DENIED, an open file ERROR_SHARING_VIOLATION.
BOOL DeleteFileA(const char* path);

// Puts the file `replacement` in the place of the existing regular file
// `replaced` in one step: nobody ever sees the name missing or half
// written. The replaced file's permissions (and its owner, where the
// caller may give files away) carry over; the replacement is flushed to
// disk before the move and the folder after it. The move itself is
// MoveFileExA's with MOVEFILE_REPLACE_EXISTING (a read-only `replaced` is
// refused with ERROR_ACCESS_DENIED). `replaced` missing: ERROR_FILE_NOT_FOUND;
// not a regular file, or `replacement` a link: ERROR_ACCESS_DENIED. `backup`,
// `exclude` and `reserved` must be null and `flags` 0.
BOOL ReplaceFileA(const char* replaced, const char* replacement, const char* backup, DWORD flags,
                  void* exclude, void* reserved);

// ---------------------------------------------------------------------------
// Paths: the temporary folder, the program file, what a path names (Paths.cpp)
// ---------------------------------------------------------------------------
// $TMPDIR or /tmp, ending in "/". Returns the length without the NUL; when the
// buffer is too small, the required size including the NUL; 0 on failure.
DWORD GetTempPathA(DWORD bufferLength, char* buffer);
// module must be null (the program itself): /proc/self/exe. Returns the length
// copied; on truncation bufferLength with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size);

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
// Time (Time.cpp)
// ---------------------------------------------------------------------------
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1-12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* time);
DWORD GetTickCount();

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
// Shell: starting programs, opening documents (Shell.cpp)
// ---------------------------------------------------------------------------
// Starts `program` (a path; no search) with argv {program, document} (no
// shell, no quoting) in a session of its own and does not wait; the ended
// program is reaped in the background. FALSE with a last error when it
// cannot start (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
BOOL StartProgramOnDocument(const char* program, const char* document);
// The program that opens files like `file` (relative to `directory` when
// that is not empty): the content type of the file by its name (any case)
// and first bytes, that type's default application in the desktop's
// associations, its executable's full path into result (MAX_PATH
// characters; empty on failure). Above 32 on success; 2 when the file does
// not exist, 31 when no program is associated or its executable is not
// found.
HINSTANCE_RESULT FindExecutableA(const char* file, const char* directory, char* result);
// Opens a document (a path, relative to `directory` when that is not empty)
// or a web address ("scheme:...") with its default program; verb null or
// "open". Above 32 on success; 2 for a missing document, 31 when nothing
// opens it. parameters, window and show are not used.
HINSTANCE_RESULT ShellExecuteA(void* window, const char* verb, const char* file,
                               const char* parameters, const char* directory, int show);

// ---------------------------------------------------------------------------
// Version: the version record of a module (Version.cpp)
// ---------------------------------------------------------------------------
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
// A program carries its version record in its ".kvversion" section, put
// there by the build (kv_embed_version in cmake/KvVersion.cmake).
// The size of the program file's version record; 0 with a last error when
// the file cannot be read or has none. *handle (may be null) is set to 0.
DWORD GetFileVersionInfoSizeA(const char* file, DWORD* handle);
// Copies the record into data (at least the size above; else FALSE with
// ERROR_INSUFFICIENT_BUFFER).
BOOL GetFileVersionInfoA(const char* file, DWORD handle, DWORD size, void* data);
// Looks into a record read by GetFileVersionInfoA; value points into it.
// "\\" gives the VS_FIXEDFILEINFO (length 52); "\\VarFileInfo\\Translation"
// the language and code page pair (length 4; FALSE when the record has no
// translation); "\\StringFileInfo\\040904e4\\ProductName" a string of the
// table of that language and code page (length with the NUL). Names are
// compared without regard to case.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** value, UINT* length);

// ---------------------------------------------------------------------------
// Runtime: formatting, text, case folding, pseudo-random numbers (Runtime.cpp)
// ---------------------------------------------------------------------------
// The legacy bounded formatter: writes at most `count` characters; returns the
// number written (a NUL follows when it is below count), or a negative value
// when the text does not fit. Same bytes as the standard formatter; the
// platform's "%I64i", "%I64u", "%hs" are written "%lld", "%llu", "%s" here.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
// Orders by bytes with A-Z folded to a-z, independent of the locale.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);
constexpr UINT CP_ACP = 0;
// From the locale's charset. srcLength -1: up to and including the NUL.
// dstLength 0: returns the required length (wide characters) only.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, wchar_t* dst,
                        int dstLength);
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
// Arm and disarm from one thread.
BOOL DeleteFileOnInterrupt(const char* path);
DWORD GetCurrentProcessId();
// The standard streams IsStandardStreamTerminal takes.
constexpr DWORD STANDARD_OUTPUT = 1;
constexpr DWORD STANDARD_ERROR = 2;
// Whether the standard stream is a terminal (a person reads it), not a
// file, a pipe or the null device.
BOOL IsStandardStreamTerminal(DWORD stream);
