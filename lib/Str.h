#pragma once
// CStr<T, X>: the system's string, a CScalarArray<T> of characters that
// carries its terminating NUL inside the element count. T is the character
// type, X its counterpart: CStrA (CStr<char, wchar_t>) is the everyday
// 8-bit string (names, paths, messages, formatted lines), CStrW
// (CStr<wchar_t, char>) a wide string built from 8-bit text.
//
// Invariants:
// - A string that holds text has count = length + 1 and buffer[count - 1] is
//   NUL; the empty string with a block has count 1.
// - A string that never received text (default-constructed, or copied from
//   such a string) has no block and count 0; it reads as empty (GetText gives
//   ""). Operations that write text first give it a block.
// - The text is the characters before the first NUL; operations that copy
//   text in stop at the source's first NUL.
//
// The string overrides the array operations whose meaning changes with a
// terminator (Assign, Append, InsertAt of text, Truncate, RemoveAt,
// RemoveAll) and keeps the array's slot order. The other inherited
// operations treat the string as a plain character array and are not meant
// for strings. Because ReserveEmpty calls RemoveAll virtually, every
// assignment first makes the string empty before refilling it.
//
// A maxLength given to Assign, Append and InsertAt is a cap: at most that many
// characters are taken, never beyond the source's NUL, and only the
// characters actually taken are reserved, so a large cap (INT32_MAX) copies
// the whole text. A null text reads as the empty text. A source that lies
// inside the string itself is safe.
//
// Format grows the block one step of the block-size sequence per retry (56,
// 120, 248, ... bytes). A formatter failure that is not lack of space (an
// invalid format, a character that cannot be encoded) ends with the empty
// text; the retries stop at the latest before the block would pass
// kFormatLimit.
//
// Whole strings compare character by character as unsigned values (the order
// of strcmp); that is the equality and order the object arrays use.
//
// Thread safety: none; a string belongs to one thread at a time.

#include <compare>
#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "lib/ScalarArray.h"
#include "lib/ScalarMemMgr.h"
#include "lib/StringTable.h"
#include "port/Port.h"

namespace kvstr {

// Length of text up to its NUL, at most maxLength; 0 for null text or a
// negative cap.
template <typename T>
inline int TextLength(const T* text, int maxLength) {
  if (text == nullptr || maxLength <= 0) {
    return 0;
  }
  int n = 0;
  while (n < maxLength && text[n] != 0) {
    ++n;
  }
  return n;
}

// Compares two NUL-terminated texts character by character as unsigned
// values: negative, 0 or positive.
template <typename T>
inline int CompareText(const T* a, const T* b) {
  using U = std::make_unsigned_t<T>;
  for (;; ++a, ++b) {
    const U x = static_cast<U>(*a);
    const U y = static_cast<U>(*b);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    if (x == 0) {
      return 0;
    }
  }
}

// The runtime's bounded formatter for each width: characters written, or
// negative when the text does not fit in count characters.
inline int FormatInto(char* buffer, size_t count, const char* format, va_list args) {
  return _vsnprintf(buffer, count, format, args);
}
inline int FormatInto(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  return _vsnwprintf(buffer, count, format, args);
}

// False when the formatter fails for a reason other than space (invalid
// format, a character that cannot be encoded). The standard narrow formatter
// reports the full length, so this is known at once; the wide one cannot
// tell the two apart, so wide formatting relies on the block limit alone.
inline bool CanFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n >= 0;
}
inline bool CanFormat(const wchar_t*, va_list) { return true; }

// The largest block (bytes) formatting grows to before it gives up.
constexpr uint64_t kFormatLimit = uint64_t{64} << 20;

}  // namespace kvstr

template <typename T, typename X>
class CStr : public CScalarArray<T> {
  static_assert(std::is_same_v<T, char> || std::is_same_v<T, wchar_t>,
                "CStr holds char or wchar_t text");

 protected:
  using Base = CScalarArray<T>;
  using Base::m_nCapacity;
  using Base::m_nCount;
  using Base::m_pBuffer;

 public:
  KV_PRIVATE_HEAP_NEW

  static constexpr uint64_t kFormatLimit = kvstr::kFormatLimit;

  CStr() = default;
  // A block for length + 1 characters with the text; no block for null text.
  CStr(const T* text) : Base() {
    if (text != nullptr) {
      const size_t n = Length(text);
      if (n >= static_cast<size_t>(INT32_MAX)) {
        KvFatalOutOfMemory("a string would exceed 2^31 - 1 characters");
      }
      this->NewBlock(static_cast<int>(n + 1));
      std::memcpy(m_pBuffer, text, (n + 1) * sizeof(T));
      m_nCount = static_cast<int>(n + 1);
    }
  }
  // The other's count characters (terminator included); a string without
  // text gives a string without a block.
  CStr(const CStr& other) : Base(other) {}
  // A wide string converted from 8-bit text (AssignConverted).
  template <typename C = T>
  requires std::same_as<C, wchar_t>
  explicit CStr(const X* text) : Base() { AssignConverted(text); }

  CStr& operator=(const CStr& other) {
    if (this != &other) {
      this->ReserveEmpty(other.m_nCount);
      this->CopyIn(0, other.m_pBuffer, other.m_nCount);
      m_nCount = other.m_nCount;
    }
    return *this;
  }
  CStr& operator=(const T* text) {
    Assign(text, INT32_MAX);
    return *this;
  }

  // The text appended; unlike Append it has no length cap.
  CStr& operator+=(const T* text) {
    if (m_nCount == 0) {
      Assign(text, INT32_MAX);
      return *this;
    }
    AppendText(text, text == nullptr ? 0 : Length(text));
    return *this;
  }
  CStr& operator+=(const CStr& other) { return *this += other.GetText(); }

  // --- The array's virtual operations whose meaning the terminator changes.

  ~CStr() override = default;

  // The string becomes at most maxLength characters of text.
  void Assign(const T* text, int maxLength) override {
    const int n = kvstr::TextLength(text, maxLength);
    if (this->Inside(text)) {
      // The text stays in the block; ReserveEmpty would overwrite its first
      // character with the empty string's NUL.
      std::memmove(m_pBuffer, text, static_cast<size_t>(n) * sizeof(T));
    } else {
      this->ReserveEmpty(n + 1);
      this->CopyIn(0, text, n);
    }
    m_pBuffer[n] = 0;
    m_nCount = n + 1;
  }
  // At most maxLength characters of text appended; as Assign on a string
  // without text.
  void Append(const T* text, int maxLength) override {
    if (m_nCount == 0) {
      Assign(text, maxLength);
      return;
    }
    AppendText(text, kvstr::TextLength(text, maxLength));
  }
  // At most maxLength characters of text inserted in front of character
  // index. An index at or behind the terminator appends; returns the index
  // at which the text now stands.
  int InsertAt(int index, const T* text, int maxLength) override {
    if (index >= m_nCount - 1) {
      const int at = m_nCount > 0 ? m_nCount - 1 : 0;
      Append(text, maxLength);
      return at;
    }
    if (index < 0) {
      index = 0;
    }
    const int n = kvstr::TextLength(text, maxLength);
    if (n == 0) {
      return index;
    }
    if (this->Inside(text)) {
      const CStr copy(text, n);
      return InsertAt(index, copy.m_pBuffer, n);
    }
    this->Reserve(this->CheckedSum(m_nCount, n));
    this->MoveIn(index + n, m_pBuffer + index, m_nCount - index);
    this->CopyIn(index, text, n);
    m_nCount += n;
    return index;
  }
  using Base::InsertAt;
  // Cuts the text to at most maxLength characters; returns the new count.
  int Truncate(int maxLength) override {
    if (m_pBuffer != nullptr && m_nCount >= 1) {
      const int64_t keep = static_cast<int64_t>(maxLength < 0 ? 0 : maxLength) + 1;
      if (keep < m_nCount) {
        m_nCount = static_cast<int>(keep);
      }
      m_pBuffer[m_nCount - 1] = 0;
    }
    return m_nCount;
  }
  // Removes n characters from index on; a range that reaches the terminator
  // cuts the text at index; an index at or behind the terminator does
  // nothing.
  void RemoveAt(int index, int n) override {
    if (index >= m_nCount - 1 || index < 0 || n <= 0) {
      return;
    }
    if (static_cast<int64_t>(index) + n < m_nCount - 1) {
      this->MoveIn(index, m_pBuffer + index + n, m_nCount - index - n);
      m_nCount -= n;
    } else {
      m_pBuffer[index] = 0;
      m_nCount = index + 1;
    }
  }
  // The empty string (count 1) when there is a block; nothing without one.
  void RemoveAll() override {
    if (m_pBuffer != nullptr) {
      m_pBuffer[0] = 0;
      m_nCount = 1;
    }
  }

  // --- Formatting and conversion. ---

  // printf-style text; returns the new count (1 and the empty text when the
  // formatter fails for a reason other than space).
  template <typename C = T>
  requires std::same_as<C, char>
  __attribute__((format(PORT_PRINTF_FORMAT, 2, 3))) int Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = FormatV(format, args);
    va_end(args);
    return count;
  }
  template <typename C = T>
  requires std::same_as<C, wchar_t>
  int Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = FormatV(format, args);
    va_end(args);
    return count;
  }
  int FormatV(const T* format, va_list args) {
    this->ReserveEmpty(1);
    if (m_pBuffer == nullptr) {
      return 0;
    }
    if (format == nullptr) {
      return m_nCount;
    }
    bool checked = false;
    for (;;) {
      va_list copy;
      va_copy(copy, args);
      const int r = kvstr::FormatInto(m_pBuffer, m_nCapacity / sizeof(T) - 1, format, copy);
      va_end(copy);
      if (r >= 0) {
        m_pBuffer[r] = 0;
        m_nCount = r + 1;
        return m_nCount;
      }
      if (!checked) {
        checked = true;
        if (!kvstr::CanFormat(format, args)) {
          break;
        }
      }
      if (g_ScalarMemMgr.BlockSize(m_nCapacity + sizeof(T)) > kFormatLimit) {
        break;
      }
      // One step up the block sequence.
      this->ReserveEmpty(static_cast<int>(m_nCapacity / sizeof(T)) + 1);
      if (m_pBuffer == nullptr) {
        return 0;
      }
    }
    RemoveAll();
    return m_nCount;
  }

  // The wide string converted from 8-bit text (system code page); null or
  // unconvertible text gives the empty string.
  template <typename C = T>
  requires std::same_as<C, wchar_t>
  void AssignConverted(const X* text) {
    const int needed = text == nullptr ? 0 : MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (needed <= 0) {
      Assign(nullptr, 0);
      return;
    }
    this->ReserveEmpty(needed);
    const int got = MultiByteToWideChar(CP_ACP, 0, text, -1, m_pBuffer, needed);
    m_pBuffer[needed - 1] = 0;
    SetConvertedCount(got);
  }
  // The wide string converted from a counted block of n 8-bit characters
  // (not NUL-terminated); the text ends at the block's first NUL, if any.
  template <typename C = T>
  requires std::same_as<C, wchar_t>
  void AssignConverted(const X* text, int n) {
    if (text == nullptr || n <= 0) {
      Assign(nullptr, 0);
      return;
    }
    this->ReserveEmpty(this->CheckedSum(n, 1));
    const int got = MultiByteToWideChar(CP_ACP, 0, text, n, m_pBuffer, n + 1);
    m_pBuffer[n] = 0;
    SetConvertedCount(got);
  }

  // The text of string id of the program's string table (lib/StringTable.h);
  // false, and the empty string, when the table has no such string.
  template <typename C = T>
  requires std::same_as<C, char>
  bool LoadString(UINT id) {
    const char* text = CStringTable::Find(id);
    Assign(text, INT32_MAX);
    return text != nullptr;
  }

  // --- Reading. ---

  // The text; "" for a string without a block. Never null.
  const T* GetText() const { return m_pBuffer != nullptr && m_nCount > 0 ? m_pBuffer : Empty(); }
  // Characters before the terminator (0 without text).
  int GetLength() const { return m_nCount > 0 ? m_nCount - 1 : 0; }
  bool IsEmpty() const { return GetLength() == 0 || m_pBuffer[0] == 0; }

  // Negative, 0 or positive as this text orders before, with or after the
  // other (unsigned character values, the order of strcmp).
  int Compare(const T* text) const {
    return kvstr::CompareText(GetText(), text == nullptr ? Empty() : text);
  }
  int Compare(const CStr& other) const { return Compare(other.GetText()); }

  friend bool operator==(const CStr& a, const CStr& b) { return a.Compare(b) == 0; }
  friend bool operator==(const CStr& a, const T* b) { return a.Compare(b) == 0; }
  friend std::strong_ordering operator<=>(const CStr& a, const CStr& b) {
    return a.Compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const CStr& a, const T* b) { return a.Compare(b) <=> 0; }

 protected:
  CStr(const T* text, int n) : Base() { Assign(text, n); }

  static const T* Empty() {
    static constexpr T kEmpty[1] = {0};
    return kEmpty;
  }

  static size_t Length(const T* text) {
    if constexpr (std::is_same_v<T, char>) {
      return std::strlen(text);
    } else {
      return std::wcslen(text);
    }
  }

  // n characters of text (no NUL among them) behind the current text, which
  // has a block and count >= 1.
  void AppendText(const T* text, size_t n) {
    if (n == 0) {
      return;
    }
    if (n > static_cast<size_t>(INT32_MAX)) {
      KvFatalOutOfMemory("a string would exceed 2^31 - 1 characters");
    }
    const ptrdiff_t at = this->Inside(text) ? text - m_pBuffer : -1;
    const int length = m_nCount - 1;
    this->Reserve(this->CheckedSum(m_nCount, static_cast<int>(n)));
    const T* src = at >= 0 ? m_pBuffer + at : text;
    this->MoveIn(length, src, static_cast<int>(n));
    m_nCount = length + static_cast<int>(n) + 1;
    m_pBuffer[m_nCount - 1] = 0;
  }

  // count after a conversion that reported `got` characters: the text ends
  // at the first NUL within them (a counted block reports no terminator).
  void SetConvertedCount(int got) {
    const int limit = static_cast<int>(m_nCapacity / sizeof(T)) - 1;
    if (got < 0) {
      got = 0;
    }
    if (got > limit) {
      got = limit;
    }
    int n = 0;
    while (n < got && m_pBuffer[n] != 0) {
      ++n;
    }
    m_pBuffer[n] = 0;
    m_nCount = n + 1;
  }
};

using CStrA = CStr<char, wchar_t>;
using CStrW = CStr<wchar_t, char>;

namespace kvstr {

// Stable merge sort of n string pointers: the halves are sorted, then merged
// into the scratch block; equal texts keep their order.
template <typename S>
void MergeSort(S** items, int n, S** scratch, bool ascending) {
  if (n < 2) {
    return;
  }
  const int half = n / 2;
  MergeSort(items, half, scratch, ascending);
  MergeSort(items + half, n - half, scratch, ascending);
  int i = 0;
  int j = half;
  int k = 0;
  while (i < half && j < n) {
    const int c = items[j]->Compare(*items[i]);
    const bool takeFirst = ascending ? c >= 0 : c <= 0;
    scratch[k++] = takeFirst ? items[i++] : items[j++];
  }
  if (i < half) {
    // Second half used up: the rest of the first half goes to the end.
    std::memmove(static_cast<void*>(items + k), items + i, sizeof(S*) * (half - i));
  }
  // First half used up: the rest of the second half is already in place.
  std::memcpy(static_cast<void*>(items), scratch, sizeof(S*) * k);
}

template <typename S>
void SortStrings(S** items, int count, bool ascending) {
  if (items == nullptr || count < 2) {
    return;
  }
  auto** scratch = static_cast<S**>(g_ScalarMemMgr.Allocate(sizeof(S*) * count));
  MergeSort(items, count, scratch, ascending);
  g_ScalarMemMgr.Free(scratch);
}

}  // namespace kvstr

// Stable sort of a block of string pointers, smallest text first (the order
// of strcmp); equal texts keep their order. Sorts a CObjArray's block in
// place.
template <typename T, typename X>
void SortAscending(CStr<T, X>** items, int count) {
  kvstr::SortStrings(items, count, true);
}
// The same, largest text first; equal texts keep their order.
template <typename T, typename X>
void SortDescending(CStr<T, X>** items, int count) {
  kvstr::SortStrings(items, count, false);
}
