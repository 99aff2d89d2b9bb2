// Formatting, case folding, text conversion, pseudo-random numbers, time.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/Port.h"

namespace {

// Checks the runtime replacements of Port.h against the platform contracts the code depends on.
// The narrow and wide bounded formatters must give the standard formatter's bytes, and return a
// negative value on overflow. Case-insensitive comparison folds only ASCII letters. Text
// conversion follows the LC_CTYPE locale. The pseudo-random generator is bounded and repeatable
// per seed. Local time and tick counts must give sane fields and real elapsed time.
TEST(FormatTest, SameBytesAsTheStandardFormatterWhenItFits) {
  char ours[64];
  char standard[64];
  // INT64_MIN is written as -max - 1 because 9223372036854775808 does not fit in a long long
  // literal.
  const long long big = -9223372036854775807LL - 1;
  const unsigned long long ubig = 18446744073709551615ULL;
  int n = _snprintf(ours, sizeof ours, "%lld|%llu|%s|%5.2f|%08X|%c", big, ubig, "txt", 3.14159,
                    0xBEEFu, 'z');
  std::snprintf(standard, sizeof standard, "%lld|%llu|%s|%5.2f|%08X|%c", big, ubig, "txt", 3.14159,
                0xBEEFu, 'z');
  ASSERT_GE(n, 0);
  EXPECT_EQ(n, static_cast<int>(std::strlen(standard)));
  EXPECT_STREQ(ours, standard);
}

TEST(FormatTest, NegativeWhenTheTextDoesNotFitExactFitHasNoTerminator) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // Six characters in a count of 5 do not fit, so the result is negative.
  EXPECT_LT(_snprintf(buffer, 5, "%s", "123456"), 0);
  EXPECT_LT(_snprintf(buffer, 0, "x"), 0);
  // An empty result fits even a zero count and returns 0.
  EXPECT_EQ(_snprintf(buffer, 0, "%s", ""), 0);

  std::memset(buffer, '#', sizeof buffer);
  // An exact fit writes all 6 characters and returns 6, but leaves no terminator; byte 6 keeps its
  // '#'.
  EXPECT_EQ(_snprintf(buffer, 6, "%d", 123456), 6);
  EXPECT_EQ(std::string(buffer, 7), "123456#");  // all six written, no NUL

  EXPECT_EQ(_snprintf(buffer, 7, "%d", 123456), 6);
  EXPECT_STREQ(buffer, "123456");
}

// Wraps _vsnwprintf so the wide formatter can be called with a variable argument list.
int WideFormat(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

TEST(FormatTest, WideFormatterFollowsTheSameContract) {
  wchar_t buffer[16];
  // "Code 42: ab" is 11 characters, which fits in 16 with its NUL.
  EXPECT_EQ(WideFormat(buffer, 16, L"Code %u: %ls", 42u, L"ab"), 11);
  EXPECT_STREQ(buffer, L"Code 42: ab");
  std::wmemset(buffer, L'#', 16);
  // An exact fit again: four digits in a count of 4, with no NUL written at index 4.
  EXPECT_EQ(WideFormat(buffer, 4, L"%d", 1234), 4);
  EXPECT_EQ(buffer[4], L'#');
  EXPECT_LT(WideFormat(buffer, 3, L"%d", 1234), 0);
}

// The sign of the result is reduced to -1, 0 or 1 so only the order is compared. Letters fold to
// lower case: "Z" becomes 'z' (122), which sorts after '[' (91), and '_' (95) sorts before 'a'
// (97).
TEST(CaseFoldTest, FoldsAsciiLettersOnly) {
  struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Station", "STATION", 0},
      {"abc", "abd", -1},
      {"ABD", "abc", 1},
      {"a", "ab", -1},
      {"", "", 0},
      {"_", "a", -1},  // '_' sorts before letters
      {"Z", "[", 1},
      {"\xC4", "\xE4", -1},  // bytes above 127 not folded
  };
  for (const auto& c : cases) {
    int r = _stricmp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // The first 7 characters match without regard to case; the 8th, '1' against '2', decides.
  EXPECT_EQ(_strnicmp("LOOP0001", "loop0002", 7), 0);
  EXPECT_LT(_strnicmp("LOOP0001", "loop0002", 8), 0);
}

TEST(TextTest, ConvertsFromTheLocaleCharsetAndKeepsUndecodableBytes) {
  // Without a locale the charset is ASCII: bytes above 127 keep their value.
  const char* text = "Gr\xFC\xDF";
  // With a null buffer the call returns the size needed: 4 bytes plus the NUL gives 5.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 5);
  wchar_t wide[5];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 5), 5);
  EXPECT_STREQ(wide, L"Gr\u00FC\u00DF");
  // With an explicit length of 2, no terminator is counted or written.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 2, wide, 2), 2);  // counted: no terminator
  // Three characters cannot hold 5, so the call returns 0 with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Runs only where a UTF-8 locale exists. There the two bytes form one character, so three
  // characters including the NUL come back. The "C" locale is then restored for later tests.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xBC!", -1, wide, 5), 3);
    EXPECT_STREQ(wide, L"\u00FC!");
    std::setlocale(LC_CTYPE, "C");
  }
}

TEST(RandomTest, StaysInRangeAndRepeatsPerSeed) {
  crt_srand(12345);
  int first[50];
  for (int& v : first) v = crt_rand();
  crt_srand(12345);
  int distinct = 0;
  for (int i = 0; i < 50; ++i) {
    int v = crt_rand();
    EXPECT_EQ(v, first[i]);
    // Counts how often a value differs from the one before it; a stuck generator would leave this
    // near zero.
    if (i > 0 && v != first[i - 1]) ++distinct;
  }
  EXPECT_GT(distinct, 40);
  // low and high start at opposite ends so that the first draw replaces both.
  int low = 32767, high = 0;
  for (int i = 0; i < 100000; ++i) {
    int v = crt_rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // Across 100000 draws the values must come within 100 of both ends of 0 to 32767.
  EXPECT_LT(low, 100);
  EXPECT_GT(high, 32667);
  crt_srand(1);
  int a = crt_rand();
  crt_srand(2);
  EXPECT_NE(crt_rand(), a);
}

TEST(TimeTest, LocalTimeHasMillisecondsAndSaneFields) {
  SYSTEMTIME st;
  bool sawNonZeroMs = false;
  // A single read can land on exactly 0 ms, so up to 20 reads, 3 ms apart, are given a chance to
  // show a nonzero value.
  for (int i = 0; i < 20 && !sawNonZeroMs; ++i) {
    GetLocalTime(&st);
    EXPECT_GE(st.wYear, 2020);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
    EXPECT_LE(st.wDayOfWeek, 6);
    EXPECT_LE(st.wHour, 23);
    EXPECT_LE(st.wMilliseconds, 999);
    sawNonZeroMs = st.wMilliseconds != 0;
    Sleep(3);
  }
  EXPECT_TRUE(sawNonZeroMs);
  DWORD t0 = GetTickCount();
  Sleep(20);
  // The limit is 19 rather than 20 to allow for tick rounding; unsigned subtraction also survives
  // a wrap of the counter.
  EXPECT_GE(GetTickCount() - t0, 19u);
}

}  // namespace
