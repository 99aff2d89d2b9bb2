// What a path names, the resolved path, replacing a file in one step and
// removing a file when the process is interrupted.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/testing/TempFolderTest.h"

namespace {

class FileIdTest : public CTempFolderTest {};

TEST_F(FileIdTest, KindsAndIdentities) {
  Put(Path("file"), "x");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // A symbolic link's target is read relative to the link's own folder, so link reaches file.
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(link(Path("file").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(symlink("nothing", Path("dangling").c_str()), 0);
  // Two links that point at each other make resolution fail with a loop error.
  ASSERT_EQ(symlink("loop2", Path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", Path("loop2").c_str()), 0);

  // kindOrError holds the expected kind when the call succeeds and the expected last error when it
  // fails.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PATH_IDENTITY id;
    // Failures differ by where the path breaks: a missing last name gives ERROR_FILE_NOT_FOUND,
    // while a missing parent or a file used as a folder gives ERROR_PATH_NOT_FOUND; a dangling
    // link still succeeds, as PATH_KIND_MISSING_TARGET.
    ASSERT_EQ(GetPathIdentity(c.path.c_str(), &id), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.kindOrError);
      continue;
    }
    EXPECT_EQ(id.kind, c.kindOrError);
    // isLink describes the name itself (lstat) while kind describes what the name reaches (stat),
    // so link is a FILE with isLink set.
    EXPECT_EQ(id.isLink, c.isLink);
  }

  // One file under every name that reaches it; another file differs.
  PATH_IDENTITY file, other;
  ASSERT_TRUE(GetPathIdentity(Path("file").c_str(), &file));
  // A symbolic link, a hard link and a path through .. all reach the same device and inode
  // numbers.
  for (const char* name : {"link", "hard", "folder/../file"}) {
    PATH_IDENTITY id;
    ASSERT_TRUE(GetPathIdentity(Path(name).c_str(), &id));
    EXPECT_TRUE(id.volume == file.volume && id.fileIndex == file.fileIndex) << name;
  }
  Put(Path("other"), "x");
  ASSERT_TRUE(GetPathIdentity(Path("other").c_str(), &other));
  // Only fileIndex is compared, since both files are in the same folder.
  EXPECT_NE(other.fileIndex, file.fileIndex);
}

TEST_F(FileIdTest, ResolvedPath) {
  Put(Path("file"), "x");
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  char real[4096];
  // The C library's realpath gives the expected answer.
  ASSERT_NE(realpath(Path("file").c_str(), real), nullptr);
  char buffer[4096];
  DWORD length = GetResolvedPathA(Path("link").c_str(), sizeof buffer, buffer);
  // The returned length excludes the NUL, so the expected string is built from exactly length
  // bytes.
  EXPECT_EQ(std::string(buffer, length), real);
  // Too small: the size it needs, with the NUL.
  EXPECT_EQ(GetResolvedPathA(Path("link").c_str(), 4, buffer), length + 1);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetResolvedPathA(Path("missing").c_str(), sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A resolution the system refuses gives its reason, also where the files
// cannot produce it (a folder that may not be searched, when run as root).
TEST_F(FileIdTest, ResolvedPathRefused) {
  Put(Path("file"), "x");
  struct {
    int err;
    DWORD error;
  } cases[] = {{EACCES, ERROR_ACCESS_DENIED}, {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE}};
  for (const auto& c : cases) {
    CPortSyscallOverride o;
    // A captureless lambda cannot see c, so the errno to report passes through a static.
    static int s_err;
    s_err = c.err;
    o.table().realpath = [](const char*) -> char* {
      errno = s_err;
      return nullptr;
    };
    char buffer[64] = "untouched";
    EXPECT_EQ(GetResolvedPathA(Path("file").c_str(), sizeof buffer, buffer), 0u) << c.err;
    EXPECT_EQ(GetLastError(), c.error) << c.err;
    // A failed resolution leaves the caller's buffer unchanged.
    EXPECT_STREQ(buffer, "untouched");
  }
}

// The replacement takes the name with the replaced file's permissions;
// whatever fails leaves the replaced file as it was.
TEST_F(FileIdTest, ReplaceFile) {
  Put(Path("old"), "old");
  ASSERT_EQ(chmod(Path("old").c_str(), 0640), 0);
  Put(Path("new"), "new");
  // The mode of old (0640) is given to new before the rename, so old ends up with new's text and
  // mode 0640, and the name new is gone.
  ASSERT_TRUE(ReplaceFileA(Path("old").c_str(), Path("new").c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(Get(Path("old")), "new");
  EXPECT_EQ(access(Path("new").c_str(), F_OK), -1);
  struct stat st;
  ASSERT_EQ(stat(Path("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  Put(Path("readonly"), "keep");
  // 0444 has no write bit, so ReplaceFileA refuses this file as read-only.
  ASSERT_EQ(chmod(Path("readonly").c_str(), 0444), 0);
  // The link is refused although it reaches a regular file, because the replaced name is checked
  // with lstat.
  ASSERT_EQ(symlink("old", Path("link").c_str()), 0);
  struct {
    const char* replaced;
    DWORD error;
  } refused[] = {{"missing", ERROR_FILE_NOT_FOUND},
                 {"folder", ERROR_ACCESS_DENIED},
                 {"link", ERROR_ACCESS_DENIED},
                 {"readonly", ERROR_ACCESS_DENIED}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.replaced);
    // The replacement is rewritten each round, so every case starts with it present.
    Put(Path("new"), "new");
    EXPECT_FALSE(
        ReplaceFileA(Path(c.replaced).c_str(), Path("new").c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Get(Path("new")), "new");
  }
  EXPECT_EQ(Get(Path("readonly")), "keep");
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0200u) << "a refused replacement keeps its own permissions";

  // The replacement cannot be made durable: the name keeps the old file.
  Put(Path("old"), "old");
  Put(Path("new"), "new");
  {
    CPortSyscallOverride o;
    // The replacement's fsync fails before the rename, so MoveFileExA is never reached and old
    // keeps its text.
    o.table().fsync = [](int) -> int {
      errno = EIO;
      return -1;
    };
    EXPECT_FALSE(
        ReplaceFileA(Path("old").c_str(), Path("new").c_str(), nullptr, 0, nullptr, nullptr));
  }
  // The reported error is whatever EIO maps to, ERROR_GEN_FAILURE by the mapping tests.
  EXPECT_EQ(GetLastError(), PortErrorFromErrno(EIO));
  EXPECT_EQ(Get(Path("old")), "old");
}

// An interrupt removes the armed file and ends the process as the signal
// would; a disarmed one leaves it.
TEST_F(FileIdTest, DeleteFileOnInterrupt) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed);
    const std::string path = Path(armed ? "armed.tmp" : "disarmed.tmp");
    Put(path, "partial");
    // The interrupt ends the process, so it is raised in a child; the parent checks how the child
    // ended and whether the file remains.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Restores the default action, because a SIGINT that is already ignored would be skipped
      // when the handler is installed.
      signal(SIGINT, SIG_DFL);
      if (!DeleteFileOnInterrupt(path.c_str())) _exit(3);
      // A null path disarms but keeps the handler, so SIGINT still ends the child but leaves the
      // file.
      if (!armed) DeleteFileOnInterrupt(nullptr);
      raise(SIGINT);
      // Exit codes 3 and 4 tell a failed arming apart from a handler that returned; the parent
      // would see either as not signalled.
      _exit(4);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // When armed, the handler unlinked the file before re-raising the signal; when disarmed, the
    // file stays.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, !armed);
  }
  // 5000 characters do not fit the 4096-byte interrupt path buffer, so arming is refused.
  EXPECT_FALSE(DeleteFileOnInterrupt(std::string(5000, 'x').c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
