// The temporary folder, the program's path, what a path names and the
// resolved path.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/testing/TempFolderTest.h"

namespace {

// Checks what a path names and how it resolves, working in a fresh temporary folder from
// CTempFolderTest (Path, Put). Each case builds real entries on disk, including files, folders, a
// pipe, and hard, dangling and looping symbolic links, then compares GetPathIdentity and
// GetResolvedPathA with what the system reports. Failures are judged by the code left for
// GetLastError, and buffer-size contracts by the length returned. One test swaps the realpath
// system call to produce errors the file system cannot easily produce.
class PathsTest : public CTempFolderTest {};

TEST_F(PathsTest, KindsAndIdentities) {
  Put(Path("file"), "x");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(link(Path("file").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(symlink("nothing", Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop2", Path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", Path("loop2").c_str()), 0);

  // Each case gives either the expected kind (ok TRUE) or the expected last error (ok FALSE) in
  // the same field.
  struct {
    std::string path;
    BOOL ok;
    DWORD kindOrError;
    BOOL isLink;
  } cases[] = {
      {Path("file"), TRUE, PATH_KIND_FILE, FALSE},
      {Path("folder"), TRUE, PATH_KIND_FOLDER, FALSE},
      {Path("folder/../file"), TRUE, PATH_KIND_FILE, FALSE},
      {"/dev/null", TRUE, PATH_KIND_NULL_DEVICE, FALSE},
      {"/dev/zero", TRUE, PATH_KIND_OTHER, FALSE},
      {Path("fifo"), TRUE, PATH_KIND_OTHER, FALSE},
      {Path("link"), TRUE, PATH_KIND_FILE, TRUE},
      {Path("dangling"), TRUE, PATH_KIND_MISSING_TARGET, TRUE},
      {Path("missing"), FALSE, ERROR_FILE_NOT_FOUND, FALSE},
      {Path("no/such"), FALSE, ERROR_PATH_NOT_FOUND, FALSE},
      {Path("file/below"), FALSE, ERROR_PATH_NOT_FOUND, FALSE},
      {Path("loop1"), FALSE, ERROR_CANT_RESOLVE_FILENAME, FALSE},
      {"", FALSE, ERROR_PATH_NOT_FOUND, FALSE},
  };
  // "missing" has an existing parent folder, so it gives ERROR_FILE_NOT_FOUND; "no/such" has none,
  // so ERROR_PATH_NOT_FOUND. "file/below" runs through a regular file, which also counts as a
  // missing path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PATH_IDENTITY id;
    ASSERT_EQ(GetPathIdentity(c.path.c_str(), &id), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.kindOrError);
      continue;
    }
    EXPECT_EQ(id.kind, c.kindOrError);
    EXPECT_EQ(id.isLink, c.isLink);
  }

  // One file under every name that reaches it; another file differs.
  PATH_IDENTITY file, other;
  ASSERT_TRUE(GetPathIdentity(Path("file").c_str(), &file));
  // A symbolic link, a hard link and a spelling with ".." must all give the same volume and
  // fileIndex as the file itself.
  for (const char* name : {"link", "hard", "folder/../file"}) {
    PATH_IDENTITY id;
    ASSERT_TRUE(GetPathIdentity(Path(name).c_str(), &id));
    EXPECT_TRUE(id.volume == file.volume && id.fileIndex == file.fileIndex) << name;
  }
  Put(Path("other"), "x");
  ASSERT_TRUE(GetPathIdentity(Path("other").c_str(), &other));
  // A second file with equal contents must still get its own fileIndex.
  EXPECT_NE(other.fileIndex, file.fileIndex);
}

TEST_F(PathsTest, ResolvedPath) {
  Put(Path("file"), "x");
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  char real[4096];
  ASSERT_NE(realpath(Path("file").c_str(), real), nullptr);
  char buffer[4096];
  // realpath gives the expected text, since the link must resolve to the file's absolute path.
  DWORD length = GetResolvedPathA(Path("link").c_str(), sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, length), real);
  // Too small: the size it needs, with the NUL.
  EXPECT_EQ(GetResolvedPathA(Path("link").c_str(), 4, buffer), length + 1);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetResolvedPathA(Path("missing").c_str(), sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A resolution the system refuses gives its reason, also where the files
// cannot produce it (a folder that may not be searched, when run as root).
TEST_F(PathsTest, ResolvedPathRefused) {
  Put(Path("file"), "x");
  struct {
    int err;
    DWORD error;
  } cases[] = {{EACCES, ERROR_ACCESS_DENIED}, {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE}};
  for (const auto& c : cases) {
    CPortSyscallOverride o;
    // The replacement is a lambda without captures, so the errno it sets is passed through a
    // static that each case assigns before the call.
    static int s_err;
    s_err = c.err;
    o.table().realpath = [](const char*) -> char* {
      errno = s_err;
      return nullptr;
    };
    // The buffer must stay untouched when the resolution fails.
    char buffer[64] = "untouched";
    EXPECT_EQ(GetResolvedPathA(Path("file").c_str(), sizeof buffer, buffer), 0u) << c.err;
    EXPECT_EQ(GetLastError(), c.error) << c.err;
    EXPECT_STREQ(buffer, "untouched");
  }
}

TEST_F(PathsTest, TemporaryFolderEndsInSlashAndProgramPathIsOurs) {
  char buffer[MAX_PATH];
  // getenv's pointer is copied into keep before setenv can change the environment it points into.
  const char* saved = getenv("TMPDIR");
  std::string keep = saved ? saved : "";
  setenv("TMPDIR", "/var/tmp", 1);
  // "/var/tmp" gains a trailing slash, giving 9 characters.
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 9u);
  EXPECT_STREQ(buffer, "/var/tmp/");
  // Five characters cannot hold "/var/tmp/", so the required size with the NUL, 10, comes back.
  EXPECT_EQ(GetTempPathA(5, buffer), 10u);  // required size with the NUL
  unsetenv("TMPDIR");
  // With TMPDIR unset the folder falls back to "/tmp/", 5 characters.
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 5u);
  EXPECT_STREQ(buffer, "/tmp/");
  if (saved) setenv("TMPDIR", keep.c_str(), 1);

  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(buffer[0], '/');
  EXPECT_NE(std::string(buffer).find("port_Paths_test"), std::string::npos) << buffer;
  // With 4 characters the name is cut to 3 plus the NUL; the result is the buffer size, and the
  // error is ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(buffer), 3u);
}

}  // namespace
