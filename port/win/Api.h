#pragma once
// The platform's own services on Windows: its headers declare every name the
// system calls by its platform name (port/posix/Api.h states what the system
// relies on of each). Included through port/Port.h only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Windows 7 and later: SetFileInformationByHandle, FILE_BASIC_INFO.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0601
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include <windows.h>
// clang-format off: the headers below need <windows.h> first.
#include <process.h>
#include <shellapi.h>
#include <stdio.h>
#include <winver.h>
// clang-format on

// The project's formatting uses the C99 formats (%zu, %lld, ...) with the
// bytes of the standard formatter. The run-time library's own _vsnprintf and
// _snprintf know them only in some versions, and the compiler checks "printf"
// formats against that library; its wide formatter reads "%s" as a wide
// text. The project's formatting takes the C99 formatters of mingw-w64's
// runtime under the legacy names and their contract (port/posix/Api.h:
// negative when the text does not fit).
#define PORT_PRINTF_FORMAT gnu_printf
int PortVsnprintf(char* buffer, size_t count, const char* format, va_list args);
__attribute__((format(gnu_printf, 3, 4))) int PortSnprintf(char* buffer, size_t count,
                                                           const char* format, ...);
int PortVsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
#undef _vsnprintf
#undef _snprintf
#undef _vsnwprintf
#define _vsnprintf PortVsnprintf
#define _snprintf PortSnprintf
#define _vsnwprintf PortVsnwprintf

// Results of FindExecutableA and ShellExecuteA as a number: above 32 is
// success (the system returns them as HINSTANCE; its callers convert).
typedef intptr_t HINSTANCE_RESULT;

// Codes that the system's classes also name as their own members
// (CIOObject::ERROR_BAD_DEVICE, ...): typed constants of the same values in
// place of the headers' macros, so that those names stay names.
#undef ERROR_SOURCE_ELEMENT_EMPTY
#undef ERROR_BAD_DEVICE
#undef RPC_X_BYTE_COUNT_TOO_SMALL
constexpr DWORD ERROR_SOURCE_ELEMENT_EMPTY = 1160;
constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD RPC_X_BYTE_COUNT_TOO_SMALL = 1782;
