// The 15-bit pseudo-random generator: the same sequence as on POSIX, so
// that names made from it match between the builds.

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "port/Port.h"

namespace {
// Per thread, as the runtime keeps it.
thread_local uint32_t t_randState = 1;
}  // namespace

void crt_srand(unsigned seed) { t_randState = seed; }

int crt_rand() {
  t_randState = t_randState * 1664525u + 1013904223u;
  return static_cast<int>((t_randState >> 16) & 0x7FFF);
}

// mingw-w64's C99 formatter (the standard's bytes whatever the run-time
// library's version) with the legacy formatter's result: negative when the
// text does not fit in `count` characters, `count` (and no NUL) when it fits
// exactly.
int PortVsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = __mingw_vsnprintf(buffer, count, format, args);
  if (n < 0 || static_cast<size_t>(n) > count) {
    va_end(again);
    return -1;
  }
  if (static_cast<size_t>(n) == count && count > 0) {
    // Exactly fits without its NUL: the formatter has cut the last
    // character to make room for one, so format again into a larger buffer.
    std::vector<char> full(count + 1);
    __mingw_vsnprintf(full.data(), full.size(), format, again);
    std::memcpy(buffer, full.data(), count);
  }
  va_end(again);
  return n;
}

int PortSnprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = PortVsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

int PortVsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  // One character more than allowed tells "exactly fits" from "too long".
  std::vector<wchar_t> full(count + 1);
  int n = __mingw_vsnwprintf(full.data(), full.size(), format, args);
  if (n < 0 || static_cast<size_t>(n) > count) return -1;
  std::memcpy(buffer, full.data(), static_cast<size_t>(n) * sizeof(wchar_t));
  if (static_cast<size_t>(n) < count) buffer[n] = L'\0';
  return n;
}
