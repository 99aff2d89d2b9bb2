#pragma once
// CStream: the library's byte buffer, a CScalarArray<unsigned char> with four
// header fields that travel with the bytes:
//   Priority   (default 0)  ordering key of a send queue, smaller leaves first
//   RequestID  (default -1) the read request whose result the stream carries
//   MoveMethod (default 1)  origin of Offset: 0 start of file, 1 current
//                           position, 2 end of file
//   Offset     (default 0)  position relative to that origin
// Every constructor sets the defaults unless it says otherwise. Copies
// (copy constructor, assignment, CopyRangeTo, the copies the owning arrays and
// queues make) carry the bytes and all four fields. Reset empties the stream
// and restores the defaults; RemoveAll empties it and keeps the header.
//
// Text in a stream never counts a terminator: counts are always in bytes.
// Narrow text is stored as its chars, wide text as its wchar_t units
// (sizeof(wchar_t) bytes each, so a wide text of n characters counts
// n * sizeof(wchar_t) bytes). Where a terminator is written after the data it
// lies inside the block but outside count. A maxLength is a cap: at most that
// many characters, never beyond the text's NUL, and only the characters
// actually taken are reserved. Null text reads as empty text. A source that
// lies inside the stream's own block is safe.
//
// Formatting (Format, AppendFormat, FormatTime, AppendTime) writes behind
// the current count and grows the block one step of the block-size sequence
// (56, 120, 248, ... bytes) per retry (wide text is formatted into an
// aligned scratch block that grows the same way, then stored). When the formatter fails for a
// reason other than space (an invalid format, a character that cannot be encoded, a time format
// whose output is empty) the retries stop before the room behind count would pass a bound
// (kFormatLimit bytes for printf-style text; 1024 + 64 x the format's length characters for time),
// and the operation adds nothing: Format and FormatTime leave the stream empty, AppendFormat and
// AppendTime leave it as it was; they return 0. Arguments must not point into the stream's own
// block.
//
// Equality and order of streams (used by the object arrays and the send
// queue) are those of Priority alone.
//
// Thread safety: none. Streams cross threads only as copies placed in and
// taken from the thread-safe queues.

#include <compare>
#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "lib/ScalarArray.h"
#include "lib/ScalarMemMgr.h"
#include "port/Port.h"

class CStream : public CScalarArray<unsigned char> {
 protected:
  using Base = CScalarArray<unsigned char>;

 public:
  KV_PRIVATE_HEAP_NEW

  static constexpr int32_t kDefaultPriority = 0;
  static constexpr int32_t kNoRequest = -1;
  static constexpr DWORD kDefaultMoveMethod = 1;  // from the current position
  static constexpr uint64_t kFormatLimit = uint64_t{64} << 20;

  CStream();
  // Empty, with a block for initialCapacity bytes when it is at least 1.
  explicit CStream(int initialCapacity);
  // The other's bytes (no block when it is empty) and its header.
  CStream(const CStream& other);
  // n bytes of data (empty when n < 1).
  CStream(const void* data, int n);
  // n bytes of data with the given Priority.
  CStream(const void* data, int n, int priority);
  // The text's chars without its terminator. Note that a char pointer
  // always selects the text forms, which stop at the first NUL; pass
  // unsigned char or void pointers for raw bytes.
  explicit CStream(const char* text);
  CStream(const char* text, int maxLength);  // as AssignText
  // The text's wchar_t units without the terminator.
  explicit CStream(const wchar_t* text);
  CStream(const wchar_t* text, int maxLength);  // as AssignText

  // Bytes and all four header fields (unchanged for self-assignment).
  CStream& operator=(const CStream& other);
  // The one byte b.
  CStream& operator=(unsigned char b);
  // The other's bytes appended; Priority becomes the larger of the two, the
  // other header fields stay.
  CStream& operator+=(const CStream& other);
  // The byte b appended.
  CStream& operator+=(unsigned char b);

  // --- Virtual operations overridden (the array's slot order is kept). ---

  ~CStream() override;
  // Empties the stream and restores the header defaults; returns 0.
  int Reset() override;

  // --- Ranges into another stream. ---

  // min(n, count - index) bytes from index on become dest's bytes; dest also
  // gets this stream's four header fields. Returns the bytes copied.
  int CopyRangeTo(CStream& dest, int index, int n) const;
  // As CopyRangeTo, then those bytes are removed from this stream.
  int ExtractRangeTo(CStream& dest, int index, int n);

  // --- Text and fill. ---

  // At most maxLength characters of text; a terminator after them.
  void AssignText(const char* text, int maxLength);
  void AssignText(const wchar_t* text, int maxLength);
  // The whole text appended, no terminator written.
  void AppendText(const char* text);
  void AppendText(const wchar_t* text);
  // At most maxLength characters of text appended, a terminator after them.
  void AppendText(const char* text, int maxLength);
  void AppendText(const wchar_t* text, int maxLength);
  // n copies of b (narrow) or of w's units (wide). A plain int value
  // selects no overload: cast it to the width meant.
  void AssignFill(int n, unsigned char b);
  void AssignFill(int n, char b) { AssignFill(n, static_cast<unsigned char>(b)); }
  void AssignFill(int n, wchar_t w);
  void AppendFill(int n, unsigned char b);
  void AppendFill(int n, char b) { AppendFill(n, static_cast<unsigned char>(b)); }
  void AppendFill(int n, wchar_t w);

  // --- Formatted text. Return the characters written. ---

  __attribute__((format(PORT_PRINTF_FORMAT, 2, 3))) int Format(const char* format, ...);
  __attribute__((format(PORT_PRINTF_FORMAT, 2, 3))) int AppendFormat(const char* format, ...);
  int Format(const wchar_t* format, ...);
  int AppendFormat(const wchar_t* format, ...);
  int FormatV(const char* format, va_list args);
  int AppendFormatV(const char* format, va_list args);
  int FormatV(const wchar_t* format, va_list args);
  int AppendFormatV(const wchar_t* format, va_list args);

  // The time formatted with strftime (wide: wcsftime); a null time stands
  // for the current local time.
  int FormatTime(const char* format, const tm* time);
  int AppendTime(const char* format, const tm* time);
  int FormatTime(const wchar_t* format, const tm* time);
  int AppendTime(const wchar_t* format, const tm* time);

  // Appends, when given, prefix and ": ", then text, then the message for
  // code by the one error-text rule (lib/ErrorText.h).
  void AppendErrorText(DWORD code, const char* text = nullptr, const char* prefix = nullptr);
  void AppendErrorText(DWORD code, const wchar_t* text, const wchar_t* prefix = nullptr);

  friend bool operator==(const CStream& a, const CStream& b) { return a.Priority == b.Priority; }
  friend std::strong_ordering operator<=>(const CStream& a, const CStream& b) {
    return a.Priority <=> b.Priority;
  }

  int32_t Priority;
  int32_t RequestID;
  DWORD MoveMethod;
  int64_t Offset;

 private:
  void SetDefaultHeader();
  void CopyHeaderFrom(const CStream& other);
  // Is p inside this stream's block?
  bool InBlock(const void* p) const;
  // bytes of src (followed by terminatorBytes zero bytes outside count)
  // become the content, or are appended.
  void AssignBytes(const void* src, int64_t bytes, int terminatorBytes);
  void AppendBytes(const void* src, int64_t bytes, int terminatorBytes);
  void FillBytes(bool append, int n, const void* unit, int unitBytes);

  // Narrow text produced into the block behind `start` by produce(at, room),
  // which returns the chars written or a negative value to retry with the
  // next block. Returns the chars written, 0 when it gave up.
  template <typename Produce>
  int ProduceNarrow(bool append, Produce produce, uint64_t roomLimit);
  // Wide text produced into an aligned scratch block, then its units stored.
  template <typename Produce>
  int ProduceWide(bool append, Produce produce, uint64_t roomLimit);
};
