/*
 * Implements CStream, a byte array that carries four header fields, on top of the CScalarArray
 * base. Constructors and assignment set or copy the header. Text, fill and byte routines all end
 * in AssignBytes, AppendBytes or FillBytes, which size the block through CheckedBytes before
 * copying or setting bytes. Formatting hands a producer lambda (Printer for printf-style text,
 * TimePrinter for strftime) to ProduceNarrow or ProduceWide. These call it with the room behind
 * the count and grow one block-size step per kRetry until it succeeds, gives up, or would pass a
 * room bound. Wide output goes through an aligned scratch array and is then stored with
 * AppendBytes or AssignBytes.
 */
#include "lib/Stream.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "lib/ErrorText.h"
#include "lib/Str.h"

namespace {

// Size of one wide unit in bytes, used both to scale wide lengths and as the width of a wide
// terminator.
constexpr int kWide = static_cast<int>(sizeof(wchar_t));

// Results of a producer beside the characters written.
constexpr int kRetry = -1;   // no room: try again with the next block
constexpr int kGiveUp = -2;  // failed for another reason

// Byte count of n elements of unitBytes each.
int64_t UnitBytes(int64_t n, int unitBytes) { return n * unitBytes; }

// A byte count as an int; stops the program when no stream could hold that
// many bytes.
int CheckedBytes(int64_t bytes) {
  // The base array counts in int, so any size above INT32_MAX stops the program instead of
  // wrapping; for example, appending 2^31 - 10 bytes onto 20 ends here.
  if (bytes > INT32_MAX) {
    KvFatalOutOfMemory("a stream would exceed 2^31 - 1 bytes");
  }
  return static_cast<int>(bytes);
}

// Bound on the room given to a time format that produces nothing: no
// conversion of strftime expands to more than a few dozen characters.
template <typename C>
uint64_t TimeRoomLimit(const C* format) {
  // TextLength with INT32_MAX as the cap measures the whole format; a 10-character format allows
  // 1024 + 640 = 1664 characters of room before retries stop.
  return 1024 + 64 * static_cast<uint64_t>(kvstr::TextLength(format, INT32_MAX));
}

// The current local time as the runtime's broken-down time.
tm LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  tm t{};
  // tm counts years from 1900 and months from 0, while SYSTEMTIME gives the full year and months
  // from 1.
  t.tm_year = now.wYear - 1900;
  t.tm_mon = now.wMonth - 1;
  t.tm_mday = now.wDay;
  t.tm_hour = now.wHour;
  t.tm_min = now.wMinute;
  t.tm_sec = now.wSecond;
  // -1 lets mktime decide daylight saving itself instead of trusting a guessed flag.
  t.tm_isdst = -1;
  std::mktime(&t);  // fills in the weekday, day of year and daylight saving
  return t;
}

}  // namespace

// --- Construction and header. ---

CStream::CStream() { SetDefaultHeader(); }

CStream::CStream(int initialCapacity) : Base(initialCapacity) { SetDefaultHeader(); }

// Base copies only the bytes; the header is copied here because the base has no knowledge of it.
CStream::CStream(const CStream& other) : Base(other) { CopyHeaderFrom(other); }

CStream::CStream(const void* data, int n) : Base(static_cast<const unsigned char*>(data), n) {
  SetDefaultHeader();
}

CStream::CStream(const void* data, int n, int priority)
    : Base(static_cast<const unsigned char*>(data), n) {
  SetDefaultHeader();
  Priority = priority;
}

// AppendText on the fresh empty stream takes every char up to the NUL and writes no terminator,
// unlike the capped form below.
CStream::CStream(const char* text) {
  SetDefaultHeader();
  AppendText(text);
}

CStream::CStream(const char* text, int maxLength) {
  SetDefaultHeader();
  AssignText(text, maxLength);
}

CStream::CStream(const wchar_t* text) {
  SetDefaultHeader();
  AppendText(text);
}

CStream::CStream(const wchar_t* text, int maxLength) {
  SetDefaultHeader();
  AssignText(text, maxLength);
}

CStream::~CStream() = default;

// Called by every constructor except the copy constructor, and by Reset after RemoveAll, which
// itself keeps the header.
void CStream::SetDefaultHeader() {
  Priority = kDefaultPriority;
  RequestID = kNoRequest;
  MoveMethod = kDefaultMoveMethod;
  Offset = 0;
}

void CStream::CopyHeaderFrom(const CStream& other) {
  Priority = other.Priority;
  RequestID = other.RequestID;
  MoveMethod = other.MoveMethod;
  Offset = other.Offset;
}

int CStream::Reset() {
  RemoveAll();
  SetDefaultHeader();
  return 0;
}

// --- Assignment and appending. ---

CStream& CStream::operator=(const CStream& other) {
  // The self-check leaves bytes and header untouched when other is this stream.
  if (this != &other) {
    ReserveEmpty(other.m_nCount);
    CopyIn(0, other.m_pBuffer, other.m_nCount);
    m_nCount = other.m_nCount;
    CopyHeaderFrom(other);
  }
  return *this;
}

// Only the content changes; all four header fields keep their values.
CStream& CStream::operator=(unsigned char b) {
  ReserveEmpty(1);
  m_pBuffer[0] = b;
  m_nCount = 1;
  return *this;
}

CStream& CStream::operator+=(const CStream& other) {
  // Only Priority merges, as the larger value: 2 and 5 give 5, and -3 and -8 give -3. RequestID,
  // MoveMethod and Offset keep this stream's values.
  const int32_t priority = other.Priority;
  Append(other.m_pBuffer, other.m_nCount);  // safe when other is this stream
  if (priority > Priority) {
    Priority = priority;
  }
  return *this;
}

CStream& CStream::operator+=(unsigned char b) {
  // An empty stream goes through the single-byte assignment, which reserves exactly one byte.
  if (m_nCount == 0) {
    return *this = b;
  }
  Reserve(CheckedSum(m_nCount, 1));
  m_pBuffer[m_nCount++] = b;
  return *this;
}

// --- Ranges. ---

int CStream::CopyRangeTo(CStream& dest, int index, int n) const {
  int copied = 0;
  // copied is min(n, count - index), or 0 when index lies outside [0, count] or n <= 0; with count
  // 5, index 3 and n 100 it is 2.
  if (index >= 0 && index <= m_nCount && n > 0) {
    copied = n < m_nCount - index ? n : m_nCount - index;
  }
  if (&dest == this) {
    // The range becomes this stream's content; the header is its own.
    dest.MoveIn(0, m_pBuffer + index, copied);
    dest.m_nCount = copied;
    return copied;
  }
  dest.ReserveEmpty(copied);
  // With nothing to copy the source falls back to offset 0, so an out-of-range index never forms a
  // pointer beyond the block.
  dest.CopyIn(0, m_pBuffer + (copied > 0 ? index : 0), copied);
  dest.m_nCount = copied;
  // The header is copied even when no bytes are, so dest always ends up with this stream's header.
  dest.CopyHeaderFrom(*this);
  return copied;
}

int CStream::ExtractRangeTo(CStream& dest, int index, int n) {
  const int copied = CopyRangeTo(dest, index, n);
  // A self-copy has already dropped everything outside the range, and a negative index copied
  // nothing, so neither case removes bytes.
  if (&dest != this && index >= 0) {
    RemoveAt(index, n);
  }
  return copied;
}

// --- Bytes, text and fill. ---

bool CStream::InBlock(const void* p) const {
  const auto* q = static_cast<const unsigned char*>(p);
  // std::less gives a total order over pointers, so unrelated pointers compare without undefined
  // behaviour. The whole capacity is checked, not only the count.
  return m_pBuffer != nullptr && std::less_equal<const unsigned char*>()(m_pBuffer, q) &&
         std::less<const unsigned char*>()(q, m_pBuffer + m_nCapacity);
}

void CStream::AssignBytes(const void* src, int64_t bytes, int terminatorBytes) {
  // A source in the block is first copied into a separate array, so the reserve and copy below
  // read storage the stream does not own. The recursive call then finds src outside the block and
  // takes the plain path.
  if (InBlock(src)) {
    const CScalarArray<unsigned char> copy(static_cast<const unsigned char*>(src),
                                           CheckedBytes(bytes));
    AssignBytes(copy.GetBuffer(), bytes, terminatorBytes);
    return;
  }
  const int n = CheckedBytes(bytes);
  // Data and terminator are reserved as one checked sum; 5 chars with a 1-byte terminator reserve
  // 6 and count 5, and the zero lies at offset 5.
  ReserveEmpty(CheckedBytes(bytes + terminatorBytes));
  CopyIn(0, static_cast<const unsigned char*>(src), n);
  ZeroIn(n, terminatorBytes);
  m_nCount = n;
}

void CStream::AppendBytes(const void* src, int64_t bytes, int terminatorBytes) {
  if (InBlock(src)) {
    const CScalarArray<unsigned char> copy(static_cast<const unsigned char*>(src),
                                           CheckedBytes(bytes));
    AppendBytes(copy.GetBuffer(), bytes, terminatorBytes);
    return;
  }
  const int n = CheckedBytes(bytes);
  // Both the new count and count plus terminator are summed in 64 bits, so a count near INT32_MAX
  // stops in CheckedBytes instead of overflowing.
  const int total = CheckedBytes(static_cast<int64_t>(m_nCount) + n);
  Reserve(CheckedBytes(static_cast<int64_t>(total) + terminatorBytes));
  CopyIn(m_nCount, static_cast<const unsigned char*>(src), n);
  ZeroIn(total, terminatorBytes);
  m_nCount = total;
}

void CStream::AssignText(const char* text, int maxLength) {
  AssignBytes(text, kvstr::TextLength(text, maxLength), 1);
}

void CStream::AssignText(const wchar_t* text, int maxLength) {
  // Characters times kWide bytes, followed by a zero terminator kWide bytes wide; L"abc" capped at
  // 1 stores kWide bytes.
  AssignBytes(text, UnitBytes(kvstr::TextLength(text, maxLength), kWide), kWide);
}

void CStream::AppendText(const char* text) {
  // The uncapped form passes 0 terminator bytes; null text becomes a zero-byte append.
  AppendBytes(text, text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text)), 0);
}

void CStream::AppendText(const wchar_t* text) {
  AppendBytes(text, text == nullptr ? 0 : UnitBytes(static_cast<int64_t>(std::wcslen(text)), kWide),
              0);
}

void CStream::AppendText(const char* text, int maxLength) {
  // On an empty stream the capped append is the capped assignment, which writes from offset 0.
  if (m_nCount == 0) {
    AssignText(text, maxLength);
  } else {
    AppendBytes(text, kvstr::TextLength(text, maxLength), 1);
  }
}

void CStream::AppendText(const wchar_t* text, int maxLength) {
  if (m_nCount == 0) {
    AssignText(text, maxLength);
  } else {
    AppendBytes(text, UnitBytes(kvstr::TextLength(text, maxLength), kWide), kWide);
  }
}

void CStream::FillBytes(bool append, int n, const void* unit, int unitBytes) {
  // Negative counts become 0, so AssignFill(-2, ...) leaves the stream empty.
  if (n < 0) {
    n = 0;
  }
  // With a 2-byte wchar_t, 300 wide units take 600 bytes.
  const int bytes = CheckedBytes(UnitBytes(n, unitBytes));
  int at = 0;
  // Appending onto an empty stream writes from offset 0, the same as assigning.
  if (append && m_nCount > 0) {
    at = m_nCount;
    Reserve(CheckedBytes(static_cast<int64_t>(at) + bytes));
  } else {
    ReserveEmpty(bytes);
  }
  // Single bytes use memset; wider units are copied one at a time because their bytes need not be
  // equal.
  if (unitBytes == 1) {
    std::memset(m_pBuffer + at, *static_cast<const unsigned char*>(unit), bytes);
  } else {
    for (int i = 0; i < n; ++i) {
      std::memcpy(m_pBuffer + at + static_cast<int64_t>(i) * unitBytes, unit, unitBytes);
    }
  }
  m_nCount = at + bytes;
}

void CStream::AssignFill(int n, unsigned char b) { FillBytes(false, n, &b, 1); }

void CStream::AppendFill(int n, unsigned char b) { FillBytes(true, n, &b, 1); }

void CStream::AssignFill(int n, wchar_t w) { FillBytes(false, n, &w, kWide); }

void CStream::AppendFill(int n, wchar_t w) { FillBytes(true, n, &w, kWide); }

// --- Formatting. ---

template <typename Produce>
int CStream::ProduceNarrow(bool append, Produce produce, uint64_t roomLimit) {
  // An append onto an empty stream is handled as a plain format.
  append = append && m_nCount > 0;
  const int start = append ? m_nCount : 0;
  if (append) {
    // At least one byte behind the count is reserved for the terminator the producer writes.
    Reserve(CheckedSum(m_nCount, 1));
  } else {
    ReserveEmpty(1);
  }
  // If the reserve left no block, the call returns 0 without calling produce.
  if (m_pBuffer == nullptr) {
    return 0;
  }
  for (;;) {
    // room counts all capacity behind start, including the byte kept for the terminator.
    const uint64_t room = m_nCapacity - start;
    const int r = produce(reinterpret_cast<char*>(m_pBuffer + start), room);
    if (r >= 0) {
      // Only the produced chars are counted; the terminator stays behind the count.
      m_nCount = start + r;
      return r;
    }
    // The next block of the sequence, unless it would pass the bound.
    const uint64_t next = g_ScalarMemMgr.BlockSize(m_nCapacity + 1);
    // kGiveUp stops at once. kRetry continues until the room behind start would pass roomLimit or
    // the block would leave the int range.
    if (r == kGiveUp || next - start > roomLimit || next > INT32_MAX) {
      break;
    }
    // One step up; the appended form keeps the bytes.
    const int step = static_cast<int>(m_nCapacity) + 1;
    if (append) {
      Reserve(step);
    } else {
      ReserveEmpty(step);
    }
    if (m_pBuffer == nullptr) {
      return 0;
    }
  }
  // Giving up leaves the count at start: a format ends empty, an append keeps its old bytes, and a
  // zero is put at start.
  m_nCount = start;
  m_pBuffer[start] = 0;
  return 0;
}

template <typename Produce>
int CStream::ProduceWide(bool append, Produce produce, uint64_t roomLimit) {
  append = append && m_nCount > 0;
  if (append) {
    // Ensures at least one wide unit of capacity behind the count.
    Reserve(CheckedSum(m_nCount, kWide));
  } else {
    ReserveEmpty(kWide);
  }
  if (m_pBuffer == nullptr) {
    return 0;
  }
  // The stream's block may hold the text at any byte offset, so the wide
  // formatter writes into an aligned block of the same room; the units are
  // stored behind the current count afterwards.
  const int start = append ? m_nCount : 0;
  // Scratch holds (capacity - start) / kWide units: the room behind start, rounded down to whole
  // units.
  CScalarArray<wchar_t> scratch(static_cast<int>((m_nCapacity - start) / kWide));
  for (;;) {
    const uint64_t room = scratch.GetCapacity() / kWide;
    const int r = produce(scratch.GetBuffer(), room);
    if (r >= 0) {
      // The stream's block is reserved only here, with a wide terminator behind the count, so a
      // failed wide format never grows the stream.
      if (append) {
        AppendBytes(scratch.GetBuffer(), UnitBytes(r, kWide), kWide);
      } else {
        AssignBytes(scratch.GetBuffer(), UnitBytes(r, kWide), kWide);
      }
      return r;
    }
    // Next scratch size in bytes for one unit more than the current room.
    const uint64_t next = g_ScalarMemMgr.BlockSize((room + 1) * kWide);
    if (r == kGiveUp || next > roomLimit || next > INT32_MAX) {
      break;
    }
    // Only the scratch grows; the stream block keeps its size through the retries.
    scratch.ReserveEmpty(static_cast<int>(room) + 1);
  }
  // Only the count is reset: Format ends empty, and AppendFormat keeps the bytes it had.
  m_nCount = start;
  return 0;
}

// Each variadic form collects its arguments, forwards them to the matching V form and ends the
// list after the call.
int CStream::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = FormatV(format, args);
  va_end(args);
  return r;
}

int CStream::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = AppendFormatV(format, args);
  va_end(args);
  return r;
}

int CStream::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = FormatV(format, args);
  va_end(args);
  return r;
}

int CStream::AppendFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = AppendFormatV(format, args);
  va_end(args);
  return r;
}

namespace {

// A printf-style producer: the chars written, kRetry when they do not fit,
// kGiveUp when the formatter fails for another reason.
template <typename C>
auto Printer(const C* format, va_list args) {
  // args is captured and then copied with va_copy on each call, because formatting consumes a
  // va_list and every retry must start again from the first argument. checked limits the CanFormat
  // test to the first failure.
  return [format, args, checked = false](C* at, uint64_t room) mutable {
    if (format == nullptr) {
      // A null format produces 0 chars, which counts as success: Format empties the stream and an
      // append leaves it as it was.
      return 0;
    }
    va_list copy;
    va_copy(copy, args);
    // room - 1 is the char limit, keeping the last byte of the room for the terminator.
    const int r = kvstr::FormatInto(at, room - 1, format, copy);
    va_end(copy);
    if (r >= 0) {
      return r;
    }
    if (!checked) {
      checked = true;
      // When CanFormat rejects the format with these arguments, retries end at once; any other
      // failure is taken as too little room.
      if (!kvstr::CanFormat(format, args)) {
        return kGiveUp;
      }
    }
    return kRetry;
  };
}

}  // namespace

int CStream::FormatV(const char* format, va_list args) {
  return ProduceNarrow(false, Printer(format, args), kFormatLimit);
}

int CStream::AppendFormatV(const char* format, va_list args) {
  return ProduceNarrow(true, Printer(format, args), kFormatLimit);
}

int CStream::FormatV(const wchar_t* format, va_list args) {
  return ProduceWide(false, Printer(format, args), kFormatLimit);
}

int CStream::AppendFormatV(const wchar_t* format, va_list args) {
  return ProduceWide(true, Printer(format, args), kFormatLimit);
}

namespace {

template <typename C>
auto TimePrinter(const C* format, const tm* time, const tm& now) {
  // A null time is replaced by the address of the caller's now, which outlives the whole Produce
  // call.
  return [format, time = time != nullptr ? time : &now](C* at, uint64_t room) {
    // An empty format succeeds at once with 0 chars, without retries.
    if (format == nullptr || format[0] == 0) {
      return 0;
    }
    size_t n;
    if constexpr (std::is_same_v<C, char>) {
      n = std::strftime(at, room, format, time);
    } else {
      n = std::wcsftime(at, room, format, time);
    }
    // strftime returns 0 both for too little room and for an empty result, so a non-empty format
    // whose output is empty keeps retrying until TimeRoomLimit.
    return n > 0 ? static_cast<int>(n) : kRetry;
  };
}

}  // namespace

int CStream::FormatTime(const char* format, const tm* time) {
  // LocalNow runs only for a null time; otherwise now stays unused and zeroed.
  const tm now = time == nullptr ? LocalNow() : tm{};
  return ProduceNarrow(false, TimePrinter(format, time, now), TimeRoomLimit(format));
}

int CStream::AppendTime(const char* format, const tm* time) {
  const tm now = time == nullptr ? LocalNow() : tm{};
  return ProduceNarrow(true, TimePrinter(format, time, now), TimeRoomLimit(format));
}

int CStream::FormatTime(const wchar_t* format, const tm* time) {
  const tm now = time == nullptr ? LocalNow() : tm{};
  // Wide bounds are in bytes, hence the factor kWide.
  return ProduceWide(false, TimePrinter(format, time, now), TimeRoomLimit(format) * kWide);
}

int CStream::AppendTime(const wchar_t* format, const tm* time) {
  const tm now = time == nullptr ? LocalNow() : tm{};
  return ProduceWide(true, TimePrinter(format, time, now), TimeRoomLimit(format) * kWide);
}

// --- Error texts. ---

void CStream::AppendErrorText(DWORD code, const char* text, const char* prefix) {
  // Prefix and separator appear only when a prefix is given. Null text appends nothing, and the
  // message for code always follows.
  if (prefix != nullptr) {
    AppendText(prefix);
    AppendText(": ");
  }
  AppendText(text);
  AppendText(GetErrorText(code).GetText());
}

void CStream::AppendErrorText(DWORD code, const wchar_t* text, const wchar_t* prefix) {
  if (prefix != nullptr) {
    AppendText(prefix);
    AppendText(L": ");
  }
  AppendText(text);
  AppendText(GetErrorTextW(code).GetText());
}
