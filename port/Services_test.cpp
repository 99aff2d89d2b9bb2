// The project's own services of Port.h, on POSIX and on Windows alike: the
// tests that the Windows build runs for port/win/ (the POSIX implementation
// has its own, deeper tests beside it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port/Port.h"
#include "port/testing/TempFolderTest.h"

namespace {

// Runs the project's own Port.h services on both platforms, so that the Windows build checks
// port/win/ against the same expectations. The tests cover segmented overlapped writes at an
// offset, path identities and resolution, flushing folder entries, the seeded random sequence,
// message texts and binary standard output. Where the platforms report a missing path with
// different codes, either code is accepted.
class ServicesTest : public CTempFolderTest {};

TEST_F(ServicesTest, SegmentsAreWrittenInOrderAtTheOffset) {
  const std::string path = Path("segments");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The empty middle segment adds no bytes, so 3 + 0 + 5 = 8 are expected in all.
  const FILE_WRITE_SEGMENT segments[] = {{"abc", 3}, {"", 0}, {"defgh", 5}};
  OVERLAPPED ov{};
  // Writing at offset 2 leaves two zero bytes ahead of the data, as the final contents check
  // shows.
  ov.Offset = 2;
  // The event is manual-reset, so it stays signalled after completion for the zero-timeout wait
  // below.
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  BOOL done = WriteFileSegments(h, segments, 3, &written, &ov);
  // The write may complete at once or report ERROR_IO_PENDING; only in the second case is the
  // result awaited.
  if (!done && GetLastError() == ERROR_IO_PENDING)
    done = GetOverlappedResult(h, &ov, &written, TRUE);
  EXPECT_TRUE(done);
  EXPECT_EQ(8u, written);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ov.hEvent, 0));

  // A count of 0 and a count of MAX_WRITE_SEGMENTS + 1 are both outside the range 1 to 64.
  EXPECT_FALSE(WriteFileSegments(h, segments, 0, &written, &ov));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(WriteFileSegments(h, segments, MAX_WRITE_SEGMENTS + 1, &written, &ov));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  CloseHandle(ov.hEvent);
  CloseHandle(h);
  EXPECT_EQ(std::string("\0\0abcdefgh", 10), Get(path));
}

TEST_F(ServicesTest, TwoSpellingsOfAFileHaveOneIdentity) {
  Put(Path("a"), "x");
  Put(Path("b"), "x");
  PATH_IDENTITY a{}, again{}, b{}, folder{};
  ASSERT_TRUE(GetPathIdentity(Path("a").c_str(), &a));
  // "/./a" is a second spelling of the same file and must give the same volume and fileIndex.
  ASSERT_TRUE(GetPathIdentity((m_Dir + "/./a").c_str(), &again));
  ASSERT_TRUE(GetPathIdentity(Path("b").c_str(), &b));
  ASSERT_TRUE(GetPathIdentity(m_Dir.c_str(), &folder));
  EXPECT_EQ(PATH_KIND_FILE, a.kind);
  EXPECT_FALSE(a.isLink);
  EXPECT_EQ(PATH_KIND_FOLDER, folder.kind);
  EXPECT_TRUE(a.volume == again.volume && a.fileIndex == again.fileIndex);
  EXPECT_FALSE(a.volume == b.volume && a.fileIndex == b.fileIndex);

  PATH_IDENTITY missing{};
  EXPECT_FALSE(GetPathIdentity(Path("none").c_str(), &missing));
  const DWORD code = GetLastError();
  EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << code;
}

TEST_F(ServicesTest, ResolvedPathNamesTheSameFile) {
  Put(Path("a"), "x");
  char resolved[4096];
  const DWORD n = GetResolvedPathA((m_Dir + "/./a").c_str(), sizeof resolved, resolved);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(resolved));
  PATH_IDENTITY a{}, r{};
  ASSERT_TRUE(GetPathIdentity(Path("a").c_str(), &a));
  ASSERT_TRUE(GetPathIdentity(resolved, &r));
  EXPECT_TRUE(a.volume == r.volume && a.fileIndex == r.fileIndex) << resolved;

  char tiny[2];
  // A 2-character buffer gives back n + 1, the resolved length with its NUL.
  EXPECT_EQ(n + 1, GetResolvedPathA(Path("a").c_str(), sizeof tiny, tiny));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(0u, GetResolvedPathA(Path("none").c_str(), sizeof resolved, resolved));
}

TEST_F(ServicesTest, FolderEntriesOfAFolderThatIsThere) {
  EXPECT_TRUE(FlushFolderEntries(m_Dir.c_str()));
  // A missing folder fails with a look-up code.
  EXPECT_FALSE(FlushFolderEntries(Path("none").c_str()));
  const DWORD code = GetLastError();
  EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << code;
}

TEST(ServicesRandomTest, TheSequenceIsTheSameOnEveryPlatform) {
  // Names of fallback outputs come from it: both builds make the same ones.
  crt_srand(1);
  const int first[] = {crt_rand(), crt_rand(), crt_rand()};
  crt_srand(1);
  for (int value : first) EXPECT_EQ(value, crt_rand());
  crt_srand(12345);
  int values[4];
  for (int& value : values) value = crt_rand();
  // Recomputes the sequence independently: state = state * 1664525 + 1013904223 modulo 2^32, and
  // each value is bits 16 to 30. For seed 12345 the first state is 87628868, giving the value
  // 1337.
  uint32_t state = 12345;
  for (int value : values) {
    state = state * 1664525u + 1013904223u;
    EXPECT_EQ(static_cast<int>((state >> 16) & 0x7FFF), value);
  }
}

TEST(ServicesMessageTest, OwnCodesHaveTheSameTexts) {
  char text[512];
  // The text must end in "\r\n"; n > 2 keeps text + n - 2 inside what was copied.
  const DWORD n = GetSystemMessageA(6850, text, sizeof text);
  ASSERT_GT(n, 2u);
  EXPECT_EQ(0, std::strcmp(text + n - 2, "\r\n"));
  EXPECT_NE(nullptr, std::strstr(text, "kvoodb recover"));
}

// Only success is checked; the bytes themselves are not examined.
TEST(ServicesStreamTest, StandardOutputCarriesBytes) { EXPECT_TRUE(SetStandardOutputBinary()); }

}  // namespace
