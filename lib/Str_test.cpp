#include "lib/Str.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The text, and a check of the invariant: count = length + 1 with the NUL at
// count - 1 (or no block and count 0).
std::string Text(const CStrA& s) {
  if (s.GetCount() == 0) {
    return std::string();
  }
  EXPECT_NE(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetBuffer()[s.GetCount() - 1], '\0') << "terminator outside count";
  EXPECT_EQ(std::strlen(s.GetBuffer()), static_cast<size_t>(s.GetCount() - 1));
  return std::string(s.GetBuffer(), s.GetCount() - 1);
}

uint64_t Allocations() { return g_ScalarMemMgr.GetStats().allocations; }

struct SCutCase {
  const char* name;
  const char* start;  // null: a string that never received text
  std::function<int(CStrA&)> op;
  const char* text;
  int count;
  int result;  // returned value, where the operation returns one
};

TEST(StrTest, CutsKeepTheTerminatorInsideCount) {
  const std::vector<SCutCase> cases = {
      {"Assign caps", "zz",
       [](CStrA& s) {
         s.Assign("abcdef", 3);
         return 0;
       },
       "abc", 4, 0},
      {"Assign whole", "zz",
       [](CStrA& s) {
         s.Assign("abcdef", INT_MAX);
         return 0;
       },
       "abcdef", 7, 0},
      {"Assign null", "zz",
       [](CStrA& s) {
         s.Assign(nullptr, 5);
         return 0;
       },
       "", 1, 0},
      {"Append on no text", nullptr,
       [](CStrA& s) {
         s.Append("xyz", 2);
         return 0;
       },
       "xy", 3, 0},
      {"Append caps", "ab",
       [](CStrA& s) {
         s.Append("xyz", 2);
         return 0;
       },
       "abxy", 5, 0},
      {"Append stops at NUL", "ab",
       [](CStrA& s) {
         s.Append("x\0yz", 9);
         return 0;
       },
       "abx", 4, 0},
      {"InsertAt inside", "abc", [](CStrA& s) { return s.InsertAt(1, "XY", 9); }, "aXYbc", 6, 1},
      {"InsertAt front", "abc", [](CStrA& s) { return s.InsertAt(0, "XY", 1); }, "Xabc", 5, 0},
      {"InsertAt at end", "abc", [](CStrA& s) { return s.InsertAt(3, "XY", 9); }, "abcXY", 6, 3},
      {"InsertAt beyond", "abc", [](CStrA& s) { return s.InsertAt(9, "XY", 9); }, "abcXY", 6, 3},
      {"InsertAt nothing", "abc", [](CStrA& s) { return s.InsertAt(1, "", 9); }, "abc", 4, 1},
      {"InsertAt on no text", nullptr, [](CStrA& s) { return s.InsertAt(0, "XY", 9); }, "XY", 3, 0},
      {"RemoveAt one", "abcd",
       [](CStrA& s) {
         s.RemoveAt(1, 1);
         return 0;
       },
       "acd", 4, 0},
      {"RemoveAt to end", "abcd",
       [](CStrA& s) {
         s.RemoveAt(1, 3);
         return 0;
       },
       "a", 2, 0},
      {"RemoveAt past end", "abcd",
       [](CStrA& s) {
         s.RemoveAt(2, INT_MAX);
         return 0;
       },
       "ab", 3, 0},
      {"RemoveAt at NUL", "abcd",
       [](CStrA& s) {
         s.RemoveAt(4, 1);
         return 0;
       },
       "abcd", 5, 0},
      {"Truncate", "abcd", [](CStrA& s) { return s.Truncate(2); }, "ab", 3, 3},
      {"Truncate longer", "abcd", [](CStrA& s) { return s.Truncate(10); }, "abcd", 5, 5},
      {"Truncate INT_MAX", "abcd", [](CStrA& s) { return s.Truncate(INT_MAX); }, "abcd", 5, 5},
      {"Truncate negative", "abcd", [](CStrA& s) { return s.Truncate(-3); }, "", 1, 1},
      {"RemoveAll", "abcd",
       [](CStrA& s) {
         s.RemoveAll();
         return 0;
       },
       "", 1, 0},
      {"RemoveAll no text", nullptr,
       [](CStrA& s) {
         s.RemoveAll();
         return 0;
       },
       "", 0, 0},
      {"Truncate no text", nullptr, [](CStrA& s) { return s.Truncate(3); }, "", 0, 0},
      {"+= on no text", nullptr,
       [](CStrA& s) {
         s += "abc";
         return 0;
       },
       "abc", 4, 0},
      {"+= behind text", "ab",
       [](CStrA& s) {
         s += "cde";
         return 0;
       },
       "abcde", 6, 0},
  };
  for (const SCutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CStrA s;
    if (c.start != nullptr) {
      s = c.start;
    }
    EXPECT_EQ(c.op(s), c.result);
    EXPECT_EQ(Text(s), c.text);
    EXPECT_EQ(s.GetCount(), c.count);
  }
}

TEST(StrTest, StringWithoutTextReadsAsEmpty) {
  CStrA none;
  EXPECT_EQ(none.GetBuffer(), nullptr);
  EXPECT_STREQ(none.GetText(), "");
  EXPECT_TRUE(none.IsEmpty());
  CStrA copy(none);
  EXPECT_EQ(copy.GetBuffer(), nullptr);
  EXPECT_EQ(copy.GetCount(), 0);

  // Assigning it to a string with text leaves that one empty too.
  CStrA text("abc");
  text = none;
  EXPECT_STREQ(text.GetText(), "");
  EXPECT_EQ(none, text);

  CStrA fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.GetCount(), 0);
}

TEST(StrTest, CopiesAreIndependent) {
  CStrA a("hello");
  CStrA b(a);
  CStrA c;
  c = a;
  a.Truncate(1);
  EXPECT_EQ(Text(b), "hello");
  EXPECT_EQ(Text(c), "hello");
  const CStrA& same = c;
  c = same;
  EXPECT_EQ(Text(c), "hello");
}

TEST(StrTest, TextFromTheStringItself) {
  CStrA s("abcdef");
  s.Assign(s.GetBuffer() + 2, 3);
  EXPECT_EQ(Text(s), "cde");

  s = "abc";
  s.Assign(s.GetBuffer(), INT_MAX);
  EXPECT_EQ(Text(s), "abc");

  // Appending the string to itself across a block boundary: the source moves
  // with the block.
  s = std::string(40, 'x').c_str();
  s.Append(s.GetBuffer(), INT_MAX);
  EXPECT_EQ(Text(s), std::string(80, 'x'));
  s += s.GetText();
  EXPECT_EQ(Text(s), std::string(160, 'x'));

  s = "abc";
  EXPECT_EQ(s.InsertAt(1, s.GetBuffer(), INT_MAX), 1);
  EXPECT_EQ(Text(s), "aabcbc");
}

TEST(StrTest, ACapReservesOnlyTheTextTaken) {
  // A large cap copies the whole text and asks for the smallest block only.
  CStrA s;
  s.Assign("abc", INT_MAX);
  EXPECT_EQ(g_ScalarMemMgr.GetStats().lastBlockSize, 56u);
  s.Append("def", INT_MAX);
  EXPECT_EQ(Text(s), "abcdef");
  EXPECT_EQ(s.GetCapacity(), g_ScalarMemMgr.Size(s.GetBuffer()));
  EXPECT_LT(s.GetCapacity(), 1024u);
}

TEST(StrTest, FormatGrowsAlongTheBlockSequence) {
  // A fresh string starts from the 56-byte block; each retry takes the next
  // block of the sequence until the text fits.
  CStrA s;
  const std::string long200(200, 'q');
  const uint64_t before = Allocations();
  EXPECT_EQ(s.Format("%s", long200.c_str()), 201);
  EXPECT_EQ(Text(s), long200);
  // One block per step: 56, 120, 248 (fewer when the heap gives more room).
  const uint64_t steps = Allocations() - before;
  EXPECT_GE(steps, 1u);
  EXPECT_LE(steps, 3u);
  EXPECT_EQ(g_ScalarMemMgr.GetStats().lastBlockSize, g_ScalarMemMgr.BlockSize(201));
  EXPECT_EQ(g_ScalarMemMgr.BlockSize(201), 248u);

  // Exactly capacity - 1 characters fit without growing; one more takes
  // exactly one step.
  CStrA t;
  t.Format("x");
  const uint64_t capacity = t.GetCapacity();
  const std::string fits(capacity - 1, 'f');
  const uint64_t mark = Allocations();
  EXPECT_EQ(t.Format("%s", fits.c_str()), static_cast<int>(capacity));
  EXPECT_EQ(Allocations(), mark);
  EXPECT_EQ(Text(t), fits);
  const std::string over(capacity, 'o');
  EXPECT_EQ(t.Format("%s", over.c_str()), static_cast<int>(capacity) + 1);
  EXPECT_EQ(Allocations(), mark + 1);
  EXPECT_EQ(g_ScalarMemMgr.GetStats().lastBlockSize, g_ScalarMemMgr.BlockSize(capacity + 1));
  EXPECT_EQ(Text(t), over);

  // Ordinary conversions and the empty result.
  t.Format("%d-%s-%05.1f-%llu", -7, "ab", 2.25, 18446744073709551615ull);
  EXPECT_EQ(Text(t), "-7-ab-002.2-18446744073709551615");
  EXPECT_EQ(t.Format("%s", ""), 1);
  EXPECT_EQ(Text(t), "");
}

TEST(StrTest, FormatThatCannotSucceedEndsEmpty) {
  // A wide character the narrow formatter cannot encode: the formatter fails
  // for a reason other than space, and the string ends empty at once.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  CStrA s("old text");
  const uint64_t before = Allocations();
  EXPECT_EQ(s.Format("%ls", bad), 1);
  EXPECT_EQ(Text(s), "");
  EXPECT_LE(Allocations() - before, 1u);

  // The wide formatter cannot tell the two failures apart: the retries end
  // at the block limit.
  CStrW w(L"old");
  EXPECT_EQ(w.Format(L"%s", "\xff\xfe"), 1);
  EXPECT_STREQ(w.GetText(), L"");
  EXPECT_LE(w.GetCapacity(), 2 * CStrW::kFormatLimit);
}

TEST(StrTest, WideStringFromNarrowText) {
  CStrW w("abc");
  EXPECT_STREQ(w.GetText(), L"abc");
  EXPECT_EQ(w.GetCount(), 4);

  // A counted block: the terminator is added inside count.
  const char block[] = {'x', 'y', 'z', 'w'};
  w.AssignConverted(block, 3);
  EXPECT_STREQ(w.GetText(), L"xyz");
  EXPECT_EQ(w.GetCount(), 4);
  EXPECT_EQ(w.GetBuffer()[3], L'\0');
  // A block padded with NULs ends at the first of them.
  const char padded[] = {'a', 'b', '\0', '\0', 'c'};
  w.AssignConverted(padded, 5);
  EXPECT_STREQ(w.GetText(), L"ab");
  EXPECT_EQ(w.GetCount(), 3);

  w.AssignConverted(nullptr);
  EXPECT_STREQ(w.GetText(), L"");
  w.AssignConverted(block, 0);
  EXPECT_EQ(w.GetCount(), 1);

  // The wide string's own text operations and formatting.
  w = L"ab";
  w += L"cd";
  w.InsertAt(2, L"XY", 9);
  EXPECT_STREQ(w.GetText(), L"abXYcd");
  w.RemoveAt(1, 4);
  EXPECT_STREQ(w.GetText(), L"ad");
  w.Format(L"%ls=%d", L"n", 42);
  EXPECT_STREQ(w.GetText(), L"n=42");
  EXPECT_EQ(w.GetCount(), 5);
  const std::wstring longer(100, L'w');
  w.Format(L"%ls", longer.c_str());
  EXPECT_EQ(std::wstring(w.GetText()), longer);
}

TEST(StrTest, ComparesTextsAsUnsignedCharacters) {
  EXPECT_LT(CStrA("B"), CStrA("a"));
  EXPECT_LT(CStrA("a"), CStrA("\x80"));  // unsigned: 0x80 orders after 'a'
  EXPECT_LT(CStrA("ab"), CStrA("abc"));
  EXPECT_EQ(CStrA("abc"), "abc");
  EXPECT_NE(CStrA("abc"), "abd");
  EXPECT_EQ(CStrA(), CStrA(""));
  // wchar_t is signed here; the order takes it as unsigned.
  const wchar_t high[] = {static_cast<wchar_t>(0x80000000u), 0};
  EXPECT_LT(CStrW(L"a"), CStrW(high));
  EXPECT_EQ(CStrA("x").Compare(nullptr), 1);
}

// Sorting keeps equal texts in their order: the items carry their original
// position so stability is visible.
TEST(StrTest, MergeSortsAreStable) {
  std::vector<CStrA> texts = {CStrA("b"), CStrA("a"), CStrA("B"), CStrA("a")};
  std::vector<CStrA*> items;
  for (CStrA& t : texts) {
    items.push_back(&t);
  }
  SortAscending(items.data(), 4);
  EXPECT_EQ(items, (std::vector<CStrA*>{&texts[2], &texts[1], &texts[3], &texts[0]}));
  SortDescending(items.data(), 4);
  EXPECT_EQ(items, (std::vector<CStrA*>{&texts[0], &texts[1], &texts[3], &texts[2]}));

  // Against the library's stable sort over many lists with duplicates.
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int n = 0; n <= 70; ++n) {
    std::vector<CStrA> pool;
    for (int i = 0; i < n; ++i) {
      const char text[3] = {static_cast<char>('a' + next() % 3),
                            static_cast<char>(next() % 2 ? '\xe9' : 'z'), 0};
      pool.emplace_back(text);
    }
    std::vector<CStrA*> list;
    for (CStrA& t : pool) {
      list.push_back(&t);
    }
    for (bool ascending : {true, false}) {
      std::vector<CStrA*> expected = list;
      std::stable_sort(expected.begin(), expected.end(),
                       [ascending](CStrA* a, CStrA* b) { return ascending ? *a < *b : *b < *a; });
      std::vector<CStrA*> got = list;
      if (ascending) {
        SortAscending(got.data(), n);
      } else {
        SortDescending(got.data(), n);
      }
      ASSERT_EQ(got, expected) << "n = " << n << (ascending ? " ascending" : " descending");
    }
  }
}

TEST(StrTest, ObjectsLiveOnThePrivateHeap) {
  const uint64_t before = Allocations();
  CStrA* s = new CStrA("abc");
  CStrW* w = new CStrW(L"abc");
  EXPECT_EQ(Allocations(), before + 4);  // two objects, two text blocks
  delete s;
  delete w;
}

}  // namespace
