#pragma once
// The one rule by which an error code becomes a message text. Codes are
// unsigned 32-bit values, 0 for success:
// - below 65536: the system's message text for the code without the line
//   break the system ends it with; "Windows Error Code %u" when the system
//   has no text for it;
// - KV_ERROR_FRAMING to KV_ERROR_DATA_TRUNCATED (65536 to 65540): the
//   library's own five texts (line and data conditions);
// - above KV_ERROR_DATA_TRUNCATED: "Windows Error Code %u" filled with the code.
// The wide form gives the same texts, converted from the system code page.
//
// A code says what kind of failure it was, not which check or which file
// failed: a layer that knows (the database's open checks, a file that
// cannot be created) records a detail with the code it returns
// (SetErrorDetail). The next message made for that code on the same thread
// ends with it ("A parameter is not valid. File Size (4096) differs from
// the file's size (600)."), once; the code itself stays what files and
// callers rely on.
//
// Thread safety: every function may be called from any thread; none changes
// the thread's last error. Details are kept per thread.

#include "lib/Str.h"
#include "port/Port.h"

// The library's own codes.
constexpr DWORD KV_ERROR_FRAMING = 0x10000;         // 65536
constexpr DWORD KV_ERROR_OVERRUN = 0x10001;         // 65537
constexpr DWORD KV_ERROR_PARITY = 0x10002;          // 65538
constexpr DWORD KV_ERROR_WARNING = 0x10003;         // 65539
constexpr DWORD KV_ERROR_DATA_TRUNCATED = 0x10004;  // 65540

// The library's own text for KV_ERROR_FRAMING to KV_ERROR_DATA_TRUNCATED;
// null for every other code.
const char* GetLibraryErrorText(DWORD code);

// The message for code (never empty), with the detail recorded for code on
// this thread, which it takes.
CStrA GetErrorText(DWORD code);
CStrW GetErrorTextW(DWORD code);

// Records `detail` (a sentence) for the next message of `code` on this
// thread, in place of any detail recorded before. Returns `code`.
DWORD SetErrorDetail(DWORD code, const char* detail);
// The same with a printf format.
__attribute__((format(PORT_PRINTF_FORMAT, 2, 3))) DWORD SetErrorDetailF(DWORD code,
                                                                        const char* format, ...);
// Drops the recorded detail (an operation that starts over).
void ClearErrorDetail();
// The detail recorded for `code` on this thread, without taking it; null
// when there is none.
const char* PeekErrorDetail(DWORD code);

// The message for code appended to text (as operator+=).
void AppendErrorText(CStrA& text, DWORD code);
void AppendErrorText(CStrW& text, DWORD code);
