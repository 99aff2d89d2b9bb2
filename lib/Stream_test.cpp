/*
 * Google Test cases for CStream that check content and the four header fields together. Helpers
 * read a stream's bytes as a std::string or a std::wstring, read the byte behind the count, and
 * take the header as an SHeader to compare with kDefaults or kCustom. The cases cover
 * construction, copying, Reset versus RemoveAll, appending with the Priority merge, ranges, text,
 * fills, printf-style and time formatting with growth and failure, error texts, ordering and
 * private-heap allocation. Several checks read g_ScalarMemMgr statistics and block sizes, so they
 * depend on that manager's counters.
 */
#include "lib/Stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib/ErrorText.h"

namespace {

std::string Bytes(const CStream& s) {
  // Passing the count keeps embedded NULs that a C-string constructor would cut off.
  return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetCount());
}

std::wstring Wide(const CStream& s) {
  // Wide text must be a whole number of units; memcpy is used because the units may stand at any
  // byte offset and need not be aligned.
  EXPECT_EQ(s.GetCount() % sizeof(wchar_t), 0u);
  std::wstring w(s.GetCount() / sizeof(wchar_t), L'\0');
  std::memcpy(w.data(), s.GetBuffer(), s.GetCount());
  return w;
}

// The byte just behind count (where a terminator is written).
unsigned char Behind(const CStream& s) { return s.GetBuffer()[s.GetCount()]; }

struct SHeader {
  int32_t priority;
  int32_t requestId;
  DWORD moveMethod;
  int64_t offset;
  bool operator==(const SHeader&) const = default;
};

SHeader HeaderOf(const CStream& s) { return {s.Priority, s.RequestID, s.MoveMethod, s.Offset}; }

// Mirrors the CStream default constants field by field.
constexpr SHeader kDefaults{0, -1, 1, 0};
// Every field differs from its default, and Offset sits beyond 32 bits, so a lost or truncated
// field shows up.
constexpr SHeader kCustom{7, 42, 0, int64_t{1} << 40};

void SetHeader(CStream& s, const SHeader& h) {
  s.Priority = h.priority;
  s.RequestID = h.requestId;
  s.MoveMethod = h.moveMethod;
  s.Offset = h.offset;
}

// Text content with the custom header, so copies are easy to tell apart from defaults.
CStream Custom(const char* bytes) {
  CStream s(bytes);
  SetHeader(s, kCustom);
  return s;
}

TEST(StreamTest, ConstructorsSetContentAndDefaultHeader) {
  const unsigned char raw[] = {1, 0, 2, 3};
  struct SCase {
    const char* name;
    CStream stream;
    std::string bytes;
    SHeader header;
  };
  std::vector<SCase> cases;
  cases.push_back({"default", CStream(), "", kDefaults});
  cases.push_back({"capacity", CStream(100), "", kDefaults});
  // The void-pointer constructor copies raw bytes, so the inner zero is kept; a count of -1 gives
  // an empty stream.
  cases.push_back({"bytes keep NULs", CStream(raw, 4), std::string("\1\0\2\3", 4), kDefaults});
  cases.push_back({"no bytes", CStream(raw, -1), "", kDefaults});
  cases.push_back({"bytes and priority", CStream(raw, 1, 9), "\1", {9, -1, 1, 0}});
  cases.push_back({"text", CStream("abc"), "abc", kDefaults});
  cases.push_back({"capped text", CStream("abcdef", 2), "ab", kDefaults});
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bytes(c.stream), c.bytes);
    EXPECT_EQ(HeaderOf(c.stream), c.header);
  }
  // A capacity of 0 allocates no block at all.
  EXPECT_EQ(CStream(0).GetBuffer(), nullptr);
  EXPECT_GE(CStream(100).GetCapacity(), 100u);

  CStream wide(L"ab");
  // Count is in bytes: 2 characters times sizeof(wchar_t).
  EXPECT_EQ(wide.GetCount(), static_cast<int>(2 * sizeof(wchar_t)));
  EXPECT_EQ(Wide(wide), L"ab");
  CStream cappedWide(L"abc", 1);
  EXPECT_EQ(Wide(cappedWide), L"a");
  EXPECT_EQ(HeaderOf(cappedWide), kDefaults);
}

TEST(StreamTest, CopiesCarryTheHeader) {
  const CStream source = Custom("data");
  CStream copy(source);
  EXPECT_EQ(Bytes(copy), "data");
  EXPECT_EQ(HeaderOf(copy), kCustom);
  // The copy owns a separate block.
  EXPECT_NE(copy.GetBuffer(), source.GetBuffer());

  CStream assigned("other bytes");
  assigned = source;
  EXPECT_EQ(Bytes(assigned), "data");
  EXPECT_EQ(HeaderOf(assigned), kCustom);

  // An empty stream's header travels as well.
  CStream empty;
  // A non-default field on an empty source proves the header is copied even with no bytes.
  empty.RequestID = 3;
  assigned = empty;
  EXPECT_EQ(assigned.GetCount(), 0);
  EXPECT_EQ(assigned.RequestID, 3);

  CStream self = Custom("same");
  const CStream& alias = self;
  // Assigning through a const alias exercises the self-assignment check.
  self = alias;
  EXPECT_EQ(Bytes(self), "same");
  EXPECT_EQ(HeaderOf(self), kCustom);
}

TEST(StreamTest, ResetRestoresTheHeaderRemoveAllKeepsIt) {
  CStream s = Custom("abc");
  s.RemoveAll();
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_EQ(HeaderOf(s), kCustom);

  s = Custom("abc");
  EXPECT_EQ(s.Reset(), 0);
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_EQ(HeaderOf(s), kDefaults);
  EXPECT_NE(s.GetBuffer(), nullptr);  // the block stays

  // Reset through the base class reaches the stream's override.
  s = Custom("abc");
  CScalarArray<unsigned char>& base = s;
  base.Reset();
  EXPECT_EQ(HeaderOf(s), kDefaults);

  // Assigning bytes or a single byte keeps the header.
  s = Custom("abc");
  s = static_cast<unsigned char>('z');
  EXPECT_EQ(Bytes(s), "z");
  EXPECT_EQ(HeaderOf(s), kCustom);
}

TEST(StreamTest, AppendingStreamsTakesTheLargerPriority) {
  struct SCase {
    int left;
    int right;
    int expected;
  };
  // Right larger, left larger, and both negative.
  for (const SCase& c : {SCase{2, 5, 5}, SCase{5, 2, 5}, SCase{-3, -8, -3}}) {
    CStream left = Custom("ab");
    left.Priority = c.left;
    CStream right("cd");
    right.Priority = c.right;
    right.RequestID = 99;
    right.MoveMethod = 2;
    right.Offset = 5;
    left += right;
    EXPECT_EQ(Bytes(left), "abcd");
    EXPECT_EQ(left.Priority, c.expected);
    EXPECT_EQ(left.RequestID, kCustom.requestId);
    EXPECT_EQ(left.MoveMethod, kCustom.moveMethod);
    EXPECT_EQ(left.Offset, kCustom.offset);
  }

  // A stream appended to itself, across a block boundary.
  CStream twice(std::string(40, 'x').c_str());
  // 40 bytes doubled to 80 passes the 56-byte first block, so the source lies in the block being
  // grown.
  twice += twice;
  EXPECT_EQ(Bytes(twice), std::string(80, 'x'));

  CStream bytes;
  bytes += static_cast<unsigned char>(7);
  EXPECT_EQ(bytes.GetCount(), 1);
  // 200 more appends step through several block sizes; index 200 holds the last value, 199.
  for (int i = 0; i < 200; ++i) {
    bytes += static_cast<unsigned char>(i);
  }
  EXPECT_EQ(bytes.GetCount(), 201);
  EXPECT_EQ(bytes[200], 199);
}

TEST(StreamTest, RangesCopyTheHeader) {
  CStream s = Custom("01234");
  CStream dest("old");
  // Index 3 of 5 bytes leaves 2 to copy, whatever n asks for.
  EXPECT_EQ(s.CopyRangeTo(dest, 3, 100), 2);
  EXPECT_EQ(Bytes(dest), "34");
  EXPECT_EQ(HeaderOf(dest), kCustom);
  EXPECT_EQ(Bytes(s), "01234");

  CStream out;
  // Removing indexes 1 and 2 from "01234" leaves "034".
  EXPECT_EQ(s.ExtractRangeTo(out, 1, 2), 2);
  EXPECT_EQ(Bytes(out), "12");
  EXPECT_EQ(HeaderOf(out), kCustom);
  EXPECT_EQ(Bytes(s), "034");

  // Out-of-range starts copy nothing, and a stream copied into itself keeps
  // only the range.
  EXPECT_EQ(s.CopyRangeTo(dest, 9, 1), 0);
  // Copying nothing still empties dest.
  EXPECT_EQ(dest.GetCount(), 0);
  EXPECT_EQ(s.CopyRangeTo(dest, -1, 1), 0);
  // From "034", index 1 and n 5 give min(5, 3 - 1) = 2 bytes, "34".
  EXPECT_EQ(s.CopyRangeTo(s, 1, 5), 2);
  EXPECT_EQ(Bytes(s), "34");
}

TEST(StreamTest, TextCountsNoTerminator) {
  // The unsigned char cast selects the raw-bytes constructor, not the text one.
  CStream s(reinterpret_cast<const unsigned char*>("\1\2"), 2);
  s.AppendText("abc");
  // 2 raw bytes plus 3 chars, and no terminator counted.
  EXPECT_EQ(s.GetCount(), 5);
  EXPECT_EQ(Bytes(s), "\1\2abc");

  // The capped forms write a terminator behind count.
  CStream capped;
  capped.AppendText("xyz", 2);
  EXPECT_EQ(Bytes(capped), "xy");
  EXPECT_EQ(Behind(capped), 0);
  capped.AppendText("pqrs", 3);
  EXPECT_EQ(Bytes(capped), "xypqr");
  EXPECT_EQ(Behind(capped), 0);
  capped.AssignText("hello", INT_MAX);
  EXPECT_EQ(Bytes(capped), "hello");
  EXPECT_LT(capped.GetCapacity(), 1024u);  // the cap reserves nothing extra
  // Null text adds nothing in both the capped and uncapped forms.
  capped.AppendText(static_cast<const char*>(nullptr));
  capped.AppendText(static_cast<const char*>(nullptr), 4);
  EXPECT_EQ(Bytes(capped), "hello");

  // Wide text: sizeof(wchar_t) bytes a character, a wide NUL behind.
  CStream w;
  w.AppendText(L"ab");
  w.AppendText(L"cde", 2);
  EXPECT_EQ(Wide(w), L"abcd");
  wchar_t behind = 1;
  // Read with memcpy, because the wide terminator may be unaligned.
  std::memcpy(&behind, w.GetBuffer() + w.GetCount(), sizeof(behind));
  EXPECT_EQ(behind, L'\0');
  // A narrow byte in front: wide text stands at any byte offset.
  CStream mixed("!");
  mixed.AppendText(L"xy", 5);
  // The cap of 5 stops at the NUL after 2 characters, behind one narrow byte.
  EXPECT_EQ(mixed.GetCount(), static_cast<int>(1 + 2 * sizeof(wchar_t)));

  // Text taken from the stream's own block.
  CStream own("abcdef");
  // The source lies inside the stream's own block; its first 3 bytes are appended.
  own.AppendText(reinterpret_cast<const char*>(own.GetBuffer()), 3);
  EXPECT_EQ(Bytes(own), "abcdefabc");
  // Offset 6 points at the appended "abc", of which 2 chars are kept.
  own.AssignText(reinterpret_cast<const char*>(own.GetBuffer()) + 6, 2);
  EXPECT_EQ(Bytes(own), "ab");
}

TEST(StreamTest, Fills) {
  CStream s;
  s.AppendFill(3, 'x');
  EXPECT_EQ(Bytes(s), "xxx");
  // Zero bytes are content and are counted.
  s.AppendFill(2, static_cast<unsigned char>(0));
  EXPECT_EQ(Bytes(s), std::string("xxx\0\0", 5));
  s.AssignFill(1, 'y');
  EXPECT_EQ(Bytes(s), "y");
  s.AssignFill(-2, 'y');
  EXPECT_EQ(s.GetCount(), 0);
  // The stream is empty after the negative fill, so the wide units start at offset 0.
  s.AppendFill(2, L'w');
  s.AppendFill(1, L'v');
  EXPECT_EQ(Wide(s), L"wwv");
  // 300 units need several growth steps in a single fill.
  s.AssignFill(300, L'z');
  EXPECT_EQ(Wide(s), std::wstring(300, L'z'));
}

TEST(StreamTest, FormatGrowsAndAppendFormatKeepsTheBytes) {
  CStream s = Custom("old");
  // "n=42" is 4 chars; formatting replaces the bytes but keeps the header.
  EXPECT_EQ(s.Format("%s=%d", "n", 42), 4);
  EXPECT_EQ(Bytes(s), "n=42");
  EXPECT_EQ(Behind(s), 0);
  EXPECT_EQ(HeaderOf(s), kCustom);

  // Longer than the block: grows one step at a time, keeps what was there.
  const std::string line(150, 'l');
  // A comma plus 150 chars is 151; the block must hold 4 + 151 + 1 bytes including the terminator.
  EXPECT_EQ(s.AppendFormat(",%s", line.c_str()), 151);
  EXPECT_EQ(Bytes(s), "n=42," + line);
  EXPECT_EQ(g_ScalarMemMgr.GetStats().lastBlockSize, g_ScalarMemMgr.BlockSize(4 + 151 + 1));

  // Exactly filling the room behind count needs no new block.
  CStream exact;
  exact.Format("ab");
  // Room left behind the count, minus one byte for the terminator.
  const int room = static_cast<int>(exact.GetCapacity()) - 2 - 1;
  const std::string fill(room, 'r');
  const auto before = g_ScalarMemMgr.GetStats();
  EXPECT_EQ(exact.AppendFormat("%s", fill.c_str()), room);
  // Unchanged allocation and reallocation counts prove no block was requested.
  EXPECT_EQ(g_ScalarMemMgr.GetStats().allocations, before.allocations);
  EXPECT_EQ(g_ScalarMemMgr.GetStats().reallocations, before.reallocations);
  EXPECT_EQ(exact.GetCount(), 2 + room);

  // Appending onto an empty stream formats it.
  CStream empty;
  // AppendFormat on an empty stream behaves as Format.
  EXPECT_EQ(empty.AppendFormat("%05u", 12u), 5);
  EXPECT_EQ(Bytes(empty), "00012");

  // Wide text.
  CStream w("#");
  // "w7" is 2 characters, stored behind the single narrow byte.
  EXPECT_EQ(w.AppendFormat(L"%ls%d", L"w", 7), 2);
  EXPECT_EQ(w.GetCount(), static_cast<int>(1 + 2 * sizeof(wchar_t)));
  EXPECT_EQ(w.Format(L"%ls", std::wstring(100, L'q').c_str()), 100);
  EXPECT_EQ(Wide(w), std::wstring(100, L'q'));
}

TEST(StreamTest, FormatThatCannotSucceedAddsNothing) {
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  CStream s("keep");
  // The formatter cannot convert this argument, so the call returns 0 and the append keeps "keep".
  EXPECT_EQ(s.AppendFormat("%ls", bad), 0);
  EXPECT_EQ(Bytes(s), "keep");
  // The same failure through Format leaves the stream empty.
  EXPECT_EQ(s.Format("%ls", bad), 0);
  EXPECT_EQ(s.GetCount(), 0);

  CStream w("keep");
  EXPECT_EQ(w.AppendFormat(L"%s", "\xff\xfe"), 0);
  EXPECT_EQ(Bytes(w), "keep");
  EXPECT_LT(w.GetCapacity(), 1024u);  // the scratch block grew, not the stream
}

TEST(StreamTest, FormatsTime) {
  tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  CStream s = Custom("x");
  // The format yields 19 chars; FormatTime replaces the text and keeps the header.
  EXPECT_EQ(s.FormatTime("%Y-%m-%d %H:%M:%S", &t), 19);
  EXPECT_EQ(Bytes(s), "2024-03-05 07:08:09");
  EXPECT_EQ(HeaderOf(s), kCustom);
  EXPECT_EQ(s.AppendTime(",%H", &t), 3);
  EXPECT_EQ(Bytes(s), "2024-03-05 07:08:09,07");

  // A long result grows the block step by step.
  std::string longFormat;
  for (int i = 0; i < 40; ++i) {
    longFormat += "%Y";
  }
  // 40 four-digit years give 160 chars, past the first block.
  EXPECT_EQ(s.FormatTime(longFormat.c_str(), &t), 160);
  EXPECT_EQ(s.GetCount(), 160);

  // A format that produces nothing ends with nothing after bounded retries.
  CStream none("keep");
  // An empty format yields 0 chars and adds nothing.
  EXPECT_EQ(none.AppendTime("", &t), 0);
  EXPECT_EQ(Bytes(none), "keep");
  EXPECT_EQ(none.FormatTime("", &t), 0);
  EXPECT_EQ(none.GetCount(), 0);

  CStream w;
  // Wide time text of 10 characters.
  EXPECT_EQ(w.FormatTime(L"%d.%m.%Y", &t), 10);
  EXPECT_EQ(Wide(w), L"05.03.2024");
  EXPECT_EQ(w.AppendTime(L" %H", &t), 3);
  EXPECT_EQ(Wide(w), L"05.03.2024 07");

  // A null time is the current local time.
  SYSTEMTIME now;
  GetLocalTime(&now);
  CStream year;
  year.FormatTime("%Y", nullptr);
  // The test allows the next year in case the year changes between the two readings.
  const int got = std::stoi(Bytes(year));
  EXPECT_GE(got, now.wYear);
  EXPECT_LE(got, now.wYear + 1);
}

TEST(StreamTest, AppendsErrorTexts) {
  struct SCase {
    DWORD code;
    const char* text;
    const char* prefix;
  };
  // No text or prefix; text with a code that has no named message; then both text and prefix.
  for (const SCase& c :
       {SCase{KV_ERROR_PARITY, nullptr, nullptr}, SCase{70000, "Reading ", nullptr},
        SCase{ERROR_FILE_NOT_FOUND, "text ", "C:/data/a.DAT"}}) {
    CStream s("#");
    s.AppendErrorText(c.code, c.text, c.prefix);
    std::string expected = "#";
    if (c.prefix != nullptr) {
      expected += std::string(c.prefix) + ": ";
    }
    if (c.text != nullptr) {
      expected += c.text;
    }
    // Expected text is built from GetErrorText itself, so the case checks how the parts are put
    // together rather than the message wording.
    expected += GetErrorText(c.code).GetText();
    EXPECT_EQ(Bytes(s), expected);
  }
  CStream parity;
  parity.AppendErrorText(KV_ERROR_PARITY);
  EXPECT_EQ(Bytes(parity), "The hardware detected a parity error.");

  CStream w;
  w.AppendErrorText(70000, L"t ", L"p");
  EXPECT_EQ(Wide(w), L"p: t Windows Error Code 70000");
  CStream wp;
  wp.AppendErrorText(KV_ERROR_FRAMING, static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(Wide(wp), L"The hardware detected a framing error.");
}

TEST(StreamTest, OrdersByPriorityAndLivesOnThePrivateHeap) {
  CStream a("zzz");
  CStream b("aaa");
  a.Priority = 1;
  b.Priority = 2;
  // The bytes say the opposite order; only Priority decides.
  EXPECT_LT(a, b);
  b.Priority = 1;
  EXPECT_EQ(a, b);

  const uint64_t before = g_ScalarMemMgr.GetStats().allocations;
  CStream* heap = new CStream("x");
  // new is expected to allocate through the same manager as the stream's bytes.
  EXPECT_EQ(g_ScalarMemMgr.GetStats().allocations, before + 2);  // object and bytes
  delete heap;
}

}  // namespace
