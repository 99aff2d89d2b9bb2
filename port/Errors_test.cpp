// Error codes: errno mapping and message texts.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/testing/TempFolderTest.h"

namespace {

// Several errno values share one code: EACCES, EPERM and EROFS all give ERROR_ACCESS_DENIED;
// ENOSPC and EDQUOT give ERROR_DISK_FULL; EIO and EHOSTDOWN give ERROR_GEN_FAILURE.
TEST(ErrorTest, ErrnoMapsToTheCodeOfTheSameMeaning) {
  struct {
    int err;
    DWORD code;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EIO, ERROR_GEN_FAILURE},
      {EEXIST, ERROR_FILE_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EPIPE, ERROR_BROKEN_PIPE},
      {EHOSTDOWN, ERROR_GEN_FAILURE},
  };
  // Streaming c.err names the errno of a failing case.
  for (const auto& c : cases) EXPECT_EQ(PortErrorFromErrno(c.err), c.code) << c.err;
}

TEST(ErrorTest, EveryCodeTheSystemProducesHasATextEndingInALineBreak) {
  const DWORD codes[] = {0,    1,    2,    3,    4,    5,    6,    8,    11,   13,   14,
                         17,   29,   30,   31,   32,   33,   38,   39,   50,   80,   87,
                         109,  112,  122,  123,  131,  145,  161,  183,  206,  223,  258,
                         259,  267,  995,  996,  997,  998,  1160, 1168, 1200, 1392, 1413,
                         1616, 1760, 1782, 1921, 2013, 4317, 5023, 8227, 8238};
  for (DWORD code : codes) {
    char buffer[512];
    DWORD n = GetSystemMessageA(code, buffer, sizeof buffer);
    // More than two characters, so there is text before the closing line break.
    ASSERT_GT(n, 2u) << code;
    // The returned count excludes the terminating NUL, as strlen does.
    EXPECT_EQ(n, std::strlen(buffer));
    EXPECT_EQ(std::string(buffer + n - 2), "\r\n") << code;
    // The first carriage return is the one before the final newline, so the text is a single line.
    EXPECT_EQ(std::string(buffer).find('\r'), n - 2) << code;  // one line
  }
  // Every errno the layer maps lands on a code with a text.
  for (int err = 0; err < 200; ++err) {
    char buffer[512];
    EXPECT_GT(GetSystemMessageA(PortErrorFromErrno(err), buffer, sizeof buffer), 0u) << err;
  }
}

TEST(ErrorTest, UnknownCodeOrSmallBufferGivesNoText) {
  char buffer[512];
  // An unknown code fails with ERROR_NOT_FOUND rather than giving a generic text.
  EXPECT_EQ(GetSystemMessageA(70000, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_EQ(GetSystemMessageA(12345, buffer, sizeof buffer), 0u);
  char small[8];
  // Eight bytes cannot hold this text, so the call fails with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetSystemMessageA(ERROR_FILE_NOT_FOUND, small, sizeof small), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  DWORD n = GetSystemMessageA(ERROR_FILE_NOT_FOUND, buffer, sizeof buffer);
  // The exact fit is n + 1 bytes, the text plus its NUL; n bytes leaves no room for the NUL and
  // fails. For example, a 20-character text needs 21 bytes.
  EXPECT_EQ(GetSystemMessageA(ERROR_FILE_NOT_FOUND, buffer, n + 1), n);
  EXPECT_EQ(GetSystemMessageA(ERROR_FILE_NOT_FOUND, buffer, n), 0u);
}

// A failed system call leaves its trace beside the code: the call, the path
// and the system's reason; a code set without a system call has none.
class ErrorTraceTest : public CTempFolderTest {};

TEST_F(ErrorTraceTest, FailedCallsLeaveTheCallThePathAndTheReason) {
  const std::string missing = Path("no/such.DAT");
  EXPECT_EQ(CreateFileA(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The parent folder is missing, so open's ENOENT is reported as ERROR_PATH_NOT_FOUND rather than
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The trace joins the system call's name, the path and the system's text for the errno.
  EXPECT_EQ(std::string(GetLastErrorTrace()), "open " + missing + ": No such file or directory");

  const std::string file = Path("a.DAT");
  Put(file, "data");
  {
    // The override lasts only for this block, so only the unlink inside it fails with EIO.
    CPortSyscallOverride o;
    o.table().unlink = [](const char*) -> int {
      errno = EIO;
      return -1;
    };
    EXPECT_FALSE(DeleteFileA(file.c_str()));
  }
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(std::string(GetLastErrorTrace()), "unlink " + file + ": Input/output error");

  HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    CPortSyscallOverride o;
    o.table().fsync = [](int) -> int {
      errno = ENOSPC;
      return -1;
    };
    EXPECT_FALSE(FlushFileBuffers(h));
  }
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // fsync works on a descriptor, so its trace carries no path.
  EXPECT_EQ(std::string(GetLastErrorTrace()), "fsync: No space left on device");
  CloseHandle(h);

  // Setting a code without a system call leaves an empty trace, replacing the one from the failed
  // fsync.
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_STREQ(GetLastErrorTrace(), "");
}

}  // namespace
