// Runtime services: the legacy bounded formatters, ASCII case folding,
// narrow-to-wide conversion and the 15-bit pseudo-random generator.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "port/Port.h"

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(buffer, count, format, args);
  if (n < 0 || static_cast<size_t>(n) > count) {
    va_end(again);
    return -1;
  }
  if (static_cast<size_t>(n) == count && count > 0) {
    // Exactly fits without its NUL: the standard formatter has cut the last
    // character to make room for one, so format again into a larger buffer.
    std::vector<char> full(count + 1);
    std::vsnprintf(full.data(), full.size(), format, again);
    std::memcpy(buffer, full.data(), count);
  }
  va_end(again);
  return n;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  // The wide standard formatter only says "does not fit" (-1), so format into
  // one more character than allowed to tell "exactly fits" from "too long".
  std::vector<wchar_t> full(count + 1);
  int n = std::vswprintf(full.data(), full.size(), format, args);
  if (n < 0 || static_cast<size_t>(n) > count) return -1;
  std::memcpy(buffer, full.data(), static_cast<size_t>(n) * sizeof(wchar_t));
  if (static_cast<size_t>(n) < count) buffer[n] = L'\0';
  return n;
}

namespace {
inline int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
}  // namespace

int _stricmp(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    if (*p == *q) {
      if (*p == 0) return 0;
      continue;  // equal bytes need no folding (names share long prefixes)
    }
    int d = FoldAscii(*p) - FoldAscii(*q);
    if (d != 0) return d;
  }
}

int _strnicmp(const char* a, const char* b, size_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++p, ++q) {
    int d = FoldAscii(*p) - FoldAscii(*q);
    if (d != 0 || *p == 0) return d;
  }
  return 0;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, wchar_t* dst,
                        int dstLength) {
  if (src == nullptr || srcLength < -1 || dstLength < 0 || (dstLength > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
  std::mbstate_t state{};
  size_t i = 0;
  int produced = 0;
  while (i < length) {
    wchar_t wc;
    size_t used;
    if (src[i] == '\0') {
      wc = L'\0';
      used = 1;
    } else {
      used = std::mbrtowc(&wc, src + i, length - i, &state);
      if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
        // A byte the locale's charset cannot decode (or a cut sequence)
        // stands for the character of the same value, so no text is lost.
        wc = static_cast<wchar_t>(static_cast<unsigned char>(src[i]));
        used = 1;
        state = std::mbstate_t{};
      }
    }
    if (dstLength > 0) {
      if (produced >= dstLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      dst[produced] = wc;
    }
    ++produced;
    i += used;
  }
  if (produced == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return produced;
}

namespace {
// Per thread, as the runtime keeps it. A 32-bit linear congruential state of
// our own; the value is taken from its upper bits, which have the longest
// period.
thread_local uint32_t t_randState = 1;
}  // namespace

void crt_srand(unsigned seed) { t_randState = seed; }

int crt_rand() {
  t_randState = t_randState * 1664525u + 1013904223u;
  return static_cast<int>((t_randState >> 16) & 0x7FFF);
}
