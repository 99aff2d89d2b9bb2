// Files: dispositions, share modes, the read-only attribute, overlapped
// transfers, size and end of file, moves and deletes, the injected failures
// and pending transfers of the system-call table.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/testing/TempFolderTest.h"

namespace {

// Fixture for every test here. Its own part is Open; the other helpers the tests call (m_Dir,
// Path, Put, Get) come from CTempFolderTest.
class FileTest : public CTempFolderTest {
 protected:
  // FILE_FLAG_OVERLAPPED is always added, so each handle from Open carries its position in an
  // OVERLAPPED per transfer, as Read, Write and WriteSegments do. Extra attributes such as
  // FILE_ATTRIBUTE_READONLY are OR-ed in and apply when the file is created. The security and
  // template arguments are always null.
  static HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                     DWORD attributes = 0) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition,
                       attributes | FILE_FLAG_OVERLAPPED, nullptr);
  }
};

// One overlapped transfer with its own event, waited for as the I/O object does.
struct Transfer {
  // Splits the 64-bit offset into its low and high 32 bits. For example, (1 << 32) + 5 gives
  // Offset 5 and OffsetHigh 1, which the far write in OverlappedReadsAndWritesAtOffsets depends
  // on.
  explicit Transfer(uint64_t offset) {
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // A manual-reset event that starts unset. Once the transfer sets it, it stays signalled, so
    // later checks with a zero timeout still see it. The destructor closes it.
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Transfer() { CloseHandle(ov.hEvent); }
  // 0 and the byte count, or the error code.
  DWORD Finish(HANDLE file, BOOL started, DWORD* count) {
    // started is the BOOL returned by the ReadFile or WriteFile call. When it is TRUE, the
    // transfer finished at once and count already holds what that call stored. Finish reads
    // GetLastError, so no call that can change the last error may run between the transfer call
    // and Finish.
    if (!started) {
      // Any failure other than ERROR_IO_PENDING is returned as it stands, e.g. ERROR_ACCESS_DENIED
      // or ERROR_DISK_FULL.
      if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
      // A transfer still pending after 10 seconds yields WAIT_TIMEOUT instead of hanging the test.
      if (WaitForSingleObject(ov.hEvent, 10000) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
      // The event is already set, so bWait FALSE is enough here. A transfer that completed with a
      // failure returns its own code here, e.g. ERROR_OPERATION_ABORTED after a cancel.
      if (!GetOverlappedResult(file, &ov, count, FALSE)) return GetLastError();
    }
    return ERROR_SUCCESS;
  }
  // Value-initialised, so every field other than the offsets and the event starts at zero.
  OVERLAPPED ov{};
};

// Returns ERROR_SUCCESS or an error code, e.g. ERROR_HANDLE_EOF at or past the end. count is
// zeroed first, so a failed call reports 0 bytes unless the transfer call stores something else.
DWORD Read(HANDLE file, uint64_t offset, void* buffer, DWORD bytes, DWORD* count) {
  Transfer t(offset);
  *count = 0;
  // ReadFile runs to completion as an argument before Finish's body starts, so the GetLastError
  // inside Finish sees ReadFile's code.
  return t.Finish(file, ReadFile(file, buffer, bytes, count, &t.ov), count);
}

// The string's length is cast to DWORD, so data must stay under 4 GiB.
DWORD Write(HANDLE file, uint64_t offset, const std::string& data, DWORD* count) {
  Transfer t(offset);
  *count = 0;
  return t.Finish(file, WriteFile(file, data.data(), static_cast<DWORD>(data.size()), count, &t.ov),
                  count);
}

DWORD WriteSegments(HANDLE file, uint64_t offset, const std::vector<std::string>& parts,
                    DWORD* count) {
  // Builds one segment per part, in the same order, pointing into the parts' own buffers. This
  // holds because the parts outlive the call, which also does its waiting inside. Empty parts
  // become zero-length segments.
  std::vector<FILE_WRITE_SEGMENT> segments;
  for (const std::string& part : parts) {
    // The brace initialiser takes the buffer pointer first and the length second, the same order
    // as one{"q", 1} further down.
    segments.push_back({part.data(), static_cast<DWORD>(part.size())});
  }
  Transfer t(offset);
  *count = 0;
  return t.Finish(
      file,
      WriteFileSegments(file, segments.data(), static_cast<DWORD>(segments.size()), count, &t.ov),
      count);
}

TEST_F(FileTest, DispositionsCreateReplaceAndFindFiles) {
  std::string p = Path("a.dat");
  // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND. A missing folder in the path
  // gives ERROR_PATH_NOT_FOUND instead.
  EXPECT_EQ(Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(Path("missing/a.dat"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS sets the last error even on success: ERROR_SUCCESS when it created the file,
  // ERROR_ALREADY_EXISTS when it opened one already there.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // created
  CloseHandle(h);
  Put(p, "old contents");
  h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(Get(p), "old contents");  // open-always keeps the data

  // CREATE_NEW on an existing file reports ERROR_FILE_EXISTS, not the ERROR_ALREADY_EXISTS that
  // OPEN_ALWAYS gives.
  EXPECT_EQ(Open(p, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  h = Open(p, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  // CREATE_ALWAYS truncates during the open itself; Get sees the empty file while the handle is
  // still open.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Get(p), "");  // replaced
  CloseHandle(h);

  EXPECT_EQ(Open(m_Dir, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder is no file
  // A FIFO with no writer; opening it for reading could wait for one, so the expectation is a
  // failed open rather than a hung test.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(Open(Path("pipe"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);  // refused, not blocked
}

// The second open succeeds only when each handle's share mode admits the other's access, checked
// both ways. For example, in the eighth case the first handle shares everything, but the second
// denies writing while the first already writes, so the second is refused.
TEST_F(FileTest, ShareModesExcludeConflictingOpeners) {
  std::string p = Path("shared.dat");
  Put(p, "x");
  const DWORD RW = GENERIC_READ | GENERIC_WRITE;
  struct {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  } cases[] = {
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},  // two writers
      {RW, FILE_SHARE_READ, RW, FILE_SHARE_READ, false},
      {RW, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},  // a reader
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, RW, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      // An opener that denies writing meets a handle already writing, one
      // that shares everything.
      {RW, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
  };
  // Each case opens the first handle, tries the second, and closes both. The reopen below then
  // shows the first handle released its hold when closed, so cases cannot leak into each other.
  for (const auto& c : cases) {
    HANDLE first = Open(p, c.access1, c.share1, OPEN_EXISTING);
    // ASSERT stops the whole test if a first open fails, e.g. because an earlier case left a hold
    // behind.
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(p, c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
        << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (second == INVALID_HANDLE_VALUE) {
      // A refusal must carry the sharing code, not some other failure such as access denied.
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
    HANDLE again = Open(p, c.access2, c.share2, OPEN_EXISTING);  // released at close
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
  // A refused replacing open leaves the other opener's data alone.
  HANDLE writer = Open(p, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  // The writer shares only reading, so the replacing open is refused before it truncates anything;
  // Get still reads "x".
  EXPECT_EQ(Open(p, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Get(p), "x");
  CloseHandle(writer);
}

TEST_F(FileTest, ReadOnlyAttributeRefusesWritersEvenForRoot) {
  std::string p = Path("ro.dat");
  Put(p, "keep");
  // A file written by Put has no attributes set and reads back as FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(GetFileAttributesA(p.c_str()), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY));
  // NORMAL combined with READONLY reads back as READONLY alone; NORMAL is reported only when
  // nothing else is set.
  EXPECT_EQ(GetFileAttributesA(p.c_str()), FILE_ATTRIBUTE_READONLY);
  // Every disposition with write access is refused, including CREATE_ALWAYS and TRUNCATE_EXISTING,
  // which would otherwise empty the file before any write.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(p, GENERIC_WRITE, FILE_SHARE_READ, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << disposition;
  }
  EXPECT_EQ(Get(p), "keep");
  HANDLE reader = Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // Deleting is refused while the attribute is set, with the same code.
  EXPECT_FALSE(DeleteFileA(p.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Setting NORMAL clears READONLY, and a writer can open the file again.
  ASSERT_TRUE(SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL));
  HANDLE writer = Open(p, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  EXPECT_EQ(GetFileAttributesA(m_Dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(Path("none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, CreatedWithReadOnlyAttributeIsWritableThroughItsHandleOnly) {
  std::string p = Path("temp.dat");
  // The attribute is given at creation, yet this handle was opened with write access and may still
  // write; the attribute shows up afterwards.
  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  EXPECT_EQ(Write(h, 0, "written", &n), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_EQ(Get(p), "written");
  EXPECT_EQ(GetFileAttributesA(p.c_str()), FILE_ATTRIBUTE_READONLY);
}

TEST_F(FileTest, OverlappedReadsAndWritesAtOffsets) {
  std::string p = Path("data.dat");
  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_EQ(Write(h, 0, "0123456789", &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 10u);

  char buffer[32] = {};
  // Four bytes from offset 4 of "0123456789" are "4567".
  EXPECT_EQ(Read(h, 4, buffer, 4, &n), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, n), "4567");
  // Asks for 20 bytes, but only the 4 bytes from offset 6 up to size 10 come back.
  EXPECT_EQ(Read(h, 6, buffer, 20, &n), ERROR_SUCCESS);  // across the end: up to it
  EXPECT_EQ(std::string(buffer, n), "6789");
  // The end shows up as ERROR_HANDLE_EOF from Finish, not as success with 0 bytes.
  EXPECT_EQ(Read(h, 10, buffer, 4, &n), ERROR_HANDLE_EOF);    // at the end
  EXPECT_EQ(Read(h, 1000, buffer, 4, &n), ERROR_HANDLE_EOF);  // past it

  // "end" at offset 14 leaves bytes 10 to 13 as zeros, giving a size of 14 + 3 = 17.
  EXPECT_EQ(Write(h, 14, "end", &n), ERROR_SUCCESS);  // past the end extends, gap of zeros
  // Preset to 7 so the check below proves GetFileSize wrote the high part, here 0.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 17u);
  EXPECT_EQ(high, 0u);
  // The explicit length 17 keeps the four embedded NUL bytes in the expected string.
  EXPECT_EQ(Get(p), std::string("0123456789\0\0\0\0end", 17));

  // Offsets above 4 GiB use the high part (a sparse file).
  const uint64_t far = (uint64_t{1} << 32) + 5;
  // far is 2^32 + 5, so after two bytes the size is 2^32 + 7. GetFileSize returns that as low part
  // 7 with high part 1.
  EXPECT_EQ(Write(h, far, "hi", &n), ERROR_SUCCESS);
  EXPECT_EQ(GetFileSize(h, &high), 7u);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(Read(h, far, buffer, 2, &n), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, n), "hi");

  // Cut back to 5 bytes through the file pointer.
  LONG moveHigh = 0;
  // With moveHigh 0, the target position is 5, and the low part 5 is returned. The last error must
  // be ERROR_SUCCESS, because only the last error tells a real low part from a failure.
  EXPECT_EQ(SetFilePointer(h, 5, &moveHigh, FILE_BEGIN), 5u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Cuts the file at the pointer, from 2^32 + 7 bytes down to 5.
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  // Six bytes back from the end of a 5-byte file is position -1. It is refused, and the pointer
  // stays at 5.
  EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Get(p), "01234");
}

TEST_F(FileTest, AccessIsCheckedPerTransfer) {
  std::string p = Path("w.dat");
  // Access is checked at each transfer, not only at open: this write-only handle opens fine, yet
  // its read is refused.
  HANDLE h = Open(p, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  char buffer[4];
  DWORD n;
  EXPECT_EQ(Read(h, 0, buffer, 4, &n), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = Open(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_EQ(Write(h, 0, "x", &n), ERROR_ACCESS_DENIED);
  // Setting the end of file also needs write access, which this handle lacks.
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
}

TEST_F(FileTest, InjectedFailuresReachTheCallerAsTheirCodes) {
  std::string p = Path("fail.dat");
  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  DWORD n;
  ASSERT_EQ(Write(h, 0, "abc", &n), ERROR_SUCCESS);
  {
    // The braces bound the override's lifetime, so the CloseHandle and Get below run after it is
    // gone.
    CPortSyscallOverride o;
    // ENOSPC must reach the caller as ERROR_DISK_FULL, and the pread failure below with EIO as
    // ERROR_GEN_FAILURE.
    o.table().pwrite = [](int, const void*, size_t, int64_t) -> long {
      errno = ENOSPC;
      return -1;
    };
    o.table().pread = [](int, void*, size_t, int64_t) -> long {
      errno = EIO;
      return -1;
    };
    EXPECT_EQ(Write(h, 0, "xyz", &n), ERROR_DISK_FULL);
    // With only pwrite replaced, segments go through it too.
    EXPECT_EQ(WriteSegments(h, 0, {"x", "yz"}, &n), ERROR_DISK_FULL);
    char buffer[3];
    EXPECT_EQ(Read(h, 0, buffer, 3, &n), ERROR_GEN_FAILURE);
  }
  CloseHandle(h);
  // The file still reads "abc", so none of the failed writes changed it.
  EXPECT_EQ(Get(p), "abc");
}

// A device that takes at most g_nDeviceBytes bytes per vectored call and
// fails with ENOSPC from g_nDeviceFullAt on.
std::atomic<int> g_nVectoredCalls{0};
// The most bytes each SmallDevicePwritev call keeps. Each test that installs the function sets it
// first.
size_t g_nDeviceBytes = 0;
// INT64_MAX means the device never fills.
int64_t g_nDeviceFullAt = INT64_MAX;
// Stands in for the table's pwritev. It joins the iovec buffers and keeps as many bytes as the
// smallest of three limits: the total, g_nDeviceBytes, and the room left before g_nDeviceFullAt.
// It then writes them with the default pwrite and returns that count. A count below the total is a
// short write the layer must continue from.
long SmallDevicePwritev(int fd, const struct iovec* v, int n, int64_t offset) {
  ++g_nVectoredCalls;
  // Offsets at or past the full point fail at once. Below it, g_nDeviceFullAt - offset is
  // positive, so the cast to size_t stays small.
  if (offset >= g_nDeviceFullAt) {
    errno = ENOSPC;
    return -1;
  }
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes.append(static_cast<const char*>(v[i].iov_base), v[i].iov_len);
  // For example, with a cap of 100, the full point at 16 and "xyzz" at offset 15, the kept length
  // is min(4, 100, 1) = 1. Only "x" is written, and the next call at 16 fails.
  bytes.resize(std::min<size_t>(
      {bytes.size(), g_nDeviceBytes, static_cast<size_t>(g_nDeviceFullAt - offset)}));
  return PortDefaultSyscalls().pwrite(fd, bytes.data(), bytes.size(), offset);
}

TEST_F(FileTest, SegmentsAreWrittenInOrderAsOneTransfer) {
  std::string p = Path("segments.dat");
  Put(p, "0123456789");
  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  DWORD n = 0;
  // The empty middle segment is skipped. The five bytes at offset 2 replace "23456" in
  // "0123456789".
  EXPECT_EQ(WriteSegments(h, 2, {"ab", "", "cde"}, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(Get(p), "01abcde789");

  // This override lasts to the end of the test, through the CloseHandle.
  CPortSyscallOverride o;
  o.table().pwritev = &SmallDevicePwritev;
  // Short writes go on where the device stopped, also inside a segment.
  g_nVectoredCalls = 0;
  // With 3 bytes per call, "ABCDEFG" goes as "ABC", "DEF", "G". The first cut falls after the C
  // inside "CDEF", so the layer must restart partway through a segment. Written at 8, the bytes
  // overwrite "89" and the file grows to 15 bytes.
  g_nDeviceBytes = 3;
  EXPECT_EQ(WriteSegments(h, 8, {"AB", "CDEF", "G"}, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(Get(p), "01abcde7ABCDEFG");
  EXPECT_GE(g_nVectoredCalls.load(), 2);
  // A failure after some bytes: its code, and the count of the bytes written.
  g_nDeviceBytes = 100;
  g_nDeviceFullAt = 16;
  // The one byte before the full point is written, then ENOSPC ends the transfer. The result is
  // ERROR_DISK_FULL with n 1, and the file grows to 16 bytes.
  EXPECT_EQ(WriteSegments(h, 15, {"xy", "zz"}, &n), ERROR_DISK_FULL);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(Get(p), "01abcde7ABCDEFGx");
  // Restores an unlimited device so that nothing else in this test is cut short.
  g_nDeviceFullAt = INT64_MAX;

  // ov has no event. These checks expect zero segments, and more than MAX_WRITE_SEGMENTS, to be
  // refused with ERROR_INVALID_PARAMETER before anything is queued.
  FILE_WRITE_SEGMENT one{"q", 1};
  OVERLAPPED ov{};
  EXPECT_FALSE(WriteFileSegments(h, &one, 0, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::vector<FILE_WRITE_SEGMENT> many(MAX_WRITE_SEGMENTS + 1, one);
  EXPECT_FALSE(WriteFileSegments(h, many.data(), MAX_WRITE_SEGMENTS + 1, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(h);
}

TEST_F(FileTest, PendingTransfersCompleteThroughTheirEventOrAreCancelled) {
  std::string p = Path("pending.dat");
  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  CPortSyscallOverride o;
  // Sets how long a transfer stays pending, given its handle and direction. Here writes complete
  // after 20 ms, and reads never complete on their own; only a cancel or a close ends them.
  o.table().pendingMs = [](HANDLE, bool isWrite, uint64_t, DWORD) -> DWORD {
    return isWrite ? 20 : INFINITE;
  };
  // A write that completes by itself after 20 ms.
  Transfer w(0);
  std::string text = "later";
  DWORD n = 99;
  EXPECT_FALSE(WriteFile(h, text.data(), 5, &n, &w.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Checked well within the 20 ms, so the write is still running and a non-waiting query gives
  // ERROR_IO_INCOMPLETE.
  EXPECT_FALSE(GetOverlappedResult(h, &w.ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(WaitForSingleObject(w.ov.hEvent, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(h, &w.ov, &n, FALSE));
  EXPECT_EQ(n, 5u);

  // A read that stays pending until cancelled.
  Transfer r(0);
  char buffer[5];
  EXPECT_FALSE(ReadFile(h, buffer, 5, &n, &r.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Reads never complete here by themselves, so a 30 ms wait must time out.
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 30), WAIT_TIMEOUT);
  // The cancel completes the read at once: the event is set with no delay, and even a waiting
  // query returns ERROR_OPERATION_ABORTED.
  EXPECT_TRUE(CancelIo(h));
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(h, &r.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(CancelIo(h));  // nothing pending: harmless

  // Waiting in GetOverlappedResult itself; closing cancels what is left.
  Transfer r2(0);
  // The new delay applies to transfers started from now on. This 10 ms read completes while
  // GetOverlappedResult waits with bWait TRUE, and returns the five bytes written above.
  o.table().pendingMs = [](HANDLE, bool, uint64_t, DWORD) -> DWORD { return 10; };
  EXPECT_FALSE(ReadFile(h, buffer, 5, &n, &r2.ov));
  EXPECT_TRUE(GetOverlappedResult(h, &r2.ov, &n, TRUE));
  EXPECT_EQ(std::string(buffer, n), "later");
  Transfer r3(0);
  o.table().pendingMs = [](HANDLE, bool, uint64_t, DWORD) -> DWORD { return INFINITE; };
  EXPECT_FALSE(ReadFile(h, buffer, 5, &n, &r3.ov));
  // r3 never completes by itself; closing the handle ends it and sets its event.
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(r3.ov.hEvent, 0), WAIT_OBJECT_0);
}

// Two workers share one handle, as the I/O object's do: one thread's CancelIo
// (after a failed transfer) leaves the other thread's transfers alone.
TEST_F(FileTest, CancelIoReachesOnlyTheCallingThreadsTransfers) {
  std::string p = Path("two.dat");
  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_EQ(Write(h, 0, "0123456789", &n), ERROR_SUCCESS);
  CPortSyscallOverride o;
  // static so the captureless lambda can read it; the test changes it between the two parts.
  static std::atomic<DWORD> writeDelay{0};
  o.table().pendingMs = [](HANDLE, bool isWrite, uint64_t, DWORD) -> DWORD {
    return isWrite ? writeDelay.load() : INFINITE;
  };

  // A read at the end gives up and cancels: the other thread's pending
  // write still reaches the file.
  writeDelay = 300;
  // The read below starts only after the writer's WriteFile is issued, so the 300 ms write is
  // pending when the main thread cancels.
  std::atomic<bool> issued{false};
  // A sentinel no real result uses, so a skipped Finish would show.
  DWORD writeResult = 0xFFFFFFFFu;
  std::thread writer([&] {
    Transfer w(10);
    BOOL started = WriteFile(h, "tail", 4, &n, &w.ov);
    issued = true;
    DWORD count = 0;
    writeResult = w.Finish(h, started, &count);
  });
  while (!issued) std::this_thread::yield();
  Transfer r(0);
  char buffer[5];
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(h, buffer, 5, &got, &r.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Cancels only the main thread's read. The writer's transfer still completes after 300 ms and
  // appends "tail" at offset 10.
  EXPECT_TRUE(CancelIo(h));
  EXPECT_EQ(WaitForSingleObject(r.ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(h, &r.ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  writer.join();
  EXPECT_EQ(writeResult, ERROR_SUCCESS);
  EXPECT_EQ(Get(p), "0123456789tail");

  // A failed write gives up and cancels: the other thread's pending read is
  // still pending, until its own thread cancels it.
  writeDelay = INFINITE;
  // A read on the main thread that never completes by itself, while another thread issues and
  // cancels its own write.
  Transfer r2(0);
  EXPECT_FALSE(ReadFile(h, buffer, 5, &got, &r2.ov));
  std::thread canceller([&] {
    Transfer w(0);
    // Writes never complete now, so "lost" never reaches the file; the final Get confirms it.
    EXPECT_FALSE(WriteFile(h, "lost", 4, &n, &w.ov));
    EXPECT_TRUE(CancelIo(h));
    DWORD count = 0;
    // Finish is told the start failed. Whether it returns the last error directly or waits for the
    // cancelled transfer, the result must be ERROR_OPERATION_ABORTED.
    EXPECT_EQ(w.Finish(h, FALSE, &count), ERROR_OPERATION_ABORTED);
  });
  canceller.join();
  // Still pending 30 ms after the other thread's cancel, so that cancel left this read alone.
  EXPECT_EQ(WaitForSingleObject(r2.ov.hEvent, 30), WAIT_TIMEOUT);
  EXPECT_TRUE(CancelIo(h));
  EXPECT_FALSE(GetOverlappedResult(h, &r2.ov, &got, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Get(p), "0123456789tail");
}

// Once a transfer's result can be seen, its event is set and the layer is
// done with it: the owner may close it at once. The owner may also close it
// while the transfer is still pending.
TEST_F(FileTest, TransferEventsMayBeClosedOnceTheResultIsSeen) {
  std::string p = Path("events.dat");
  HANDLE h = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_EQ(Write(h, 0, "abcdefgh", &n), ERROR_SUCCESS);
  CPortSyscallOverride o;
  o.table().pendingMs = [](HANDLE, bool, uint64_t, DWORD) -> DWORD { return INFINITE; };
  {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char buffer[4];
    EXPECT_FALSE(ReadFile(h, buffer, 4, &n, &ov));
    // The event is closed while the read is pending. The waiting query below must still return
    // ERROR_OPERATION_ABORTED and not hang on the closed event.
    EXPECT_TRUE(CloseHandle(ov.hEvent));
    EXPECT_TRUE(CancelIo(h));  // completes, setting the closed handle's event
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  }

  // Two threads whose transfers complete at about the same time: either may
  // be the one that joins the other's completion. Whoever sees a result sees
  // its event set, then closes the event.
  o.table().pendingMs = [](HANDLE, bool, uint64_t, DWORD) -> DWORD { return 1; };
  // Counts rounds where a result was seen before its event was set; it must stay 0.
  std::atomic<int> unset{0};
  // Each round uses a fresh event. If ReadFile did not finish at once, the round polls without
  // waiting, yielding while the result is ERROR_IO_INCOMPLETE and stopping on any other code. In
  // every case the event must already be set before it is closed.
  auto run = [&](int rounds) {
    char buffer[4];
    for (int i = 0; i < rounds; ++i) {
      OVERLAPPED ov{};
      ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      DWORD got = 0;
      if (!ReadFile(h, buffer, 4, &got, &ov)) {
        while (!GetOverlappedResult(h, &ov, &got, FALSE)) {
          if (GetLastError() != ERROR_IO_INCOMPLETE) break;
          std::this_thread::yield();
        }
      }
      if (WaitForSingleObject(ov.hEvent, 0) != WAIT_OBJECT_0) ++unset;
      CloseHandle(ov.hEvent);
    }
  };
  // Both threads share only h and unset; each run has its own buffer and events. With 1 ms delays,
  // their completions overlap often across 300 rounds.
  std::thread other(run, 300);
  run(300);
  other.join();
  EXPECT_EQ(unset.load(), 0);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileTest, MoveReplacesTargetsAndDeleteRemoves) {
  std::string a = Path("a"), b = Path("b");
  Put(a, "A");
  Put(b, "B");
  // Without MOVEFILE_REPLACE_EXISTING, an existing target is refused.
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Get(b), "A");
  EXPECT_EQ(GetFileAttributesA(a.c_str()), INVALID_FILE_ATTRIBUTES);
  // a is gone after the first move, so moving it again reports ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  Put(a, "A2");
  // A read-only target blocks a replacing move.
  SetFileAttributesA(b.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a read-only target stays
  SetFileAttributesA(a.c_str(), FILE_ATTRIBUTE_READONLY);
  // The read-only attribute is no bar to moving the source itself, and it travels with the file.
  EXPECT_TRUE(MoveFileExA(a.c_str(), Path("c").c_str(), 0));  // a read-only file moves
  EXPECT_EQ(GetFileAttributesA(Path("c").c_str()), FILE_ATTRIBUTE_READONLY);

  Put(a, "gone");
  // A second delete of the same name reports ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(DeleteFileA(a.c_str()));
  EXPECT_FALSE(DeleteFileA(a.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, AnOpenFileIsNeitherMovedNorReplacedNorDeleted) {
  std::string a = Path("a"), b = Path("b");
  Put(a, "A");
  Put(b, "B");
  // Every kind of opener holds the file: a reader sharing everything too.
  for (DWORD access : {GENERIC_READ, GENERIC_READ | GENERIC_WRITE}) {
    // Shares reading and writing but not deleting, so moving the file, replacing it and deleting
    // it are all refused while the handle is open.
    HANDLE h = Open(a, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExA(a.c_str(), Path("c").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileExA(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA(a.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Get(a), "A");
    EXPECT_EQ(Get(b), "B");
    EXPECT_TRUE(CloseHandle(h));
  }
  // Once the handles are closed, the same replacing move succeeds.
  EXPECT_TRUE(MoveFileExA(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Get(a), "B");

  // An open in another process holds it the same way.
  int ready[2], done[2];
  // The child writes to ready after its open, then blocks on done until the parent finishes its
  // checks, so its handle is held throughout.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = Open(a, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    // Reports whether the child's open succeeded: 'y' or 'n'.
    char c = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
    // Exit code 2 marks a failed pipe step. _exit skips the parent's atexit handlers and static
    // destructors in the child.
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(DeleteFileA(a.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExA(a.c_str(), Path("c").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Releases the child; once it exits, its handle is gone.
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 0 shows the child completed both pipe steps.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  // With the other process gone, the delete succeeds.
  EXPECT_TRUE(DeleteFileA(a.c_str()));
}

TEST_F(FileTest, LinksAreMovedAndDeletedAsLinksAndNeverCreatedThrough) {
  std::string victim = Path("victim"), link = Path("link");
  Put(victim, "precious");
  // Read-only so the checks at the end show the victim's attribute was not touched either.
  ASSERT_TRUE(SetFileAttributesA(victim.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The link name itself exists, so CREATE_NEW reports ERROR_FILE_EXISTS and creates nothing
  // through it.
  EXPECT_EQ(Open(link, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Opening the link itself with FILE_FLAG_OPEN_REPARSE_POINT is refused with
  // ERROR_CANT_RESOLVE_FILENAME.
  EXPECT_EQ(Open(link, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  // The move and the delete act on the link, leaving the victim's contents and attribute as they
  // were.
  EXPECT_TRUE(MoveFileExA(link.c_str(), Path("moved").c_str(), 0));
  EXPECT_TRUE(DeleteFileA(Path("moved").c_str()));
  EXPECT_EQ(Get(victim), "precious");
  EXPECT_EQ(GetFileAttributesA(victim.c_str()), FILE_ATTRIBUTE_READONLY);
}

TEST_F(FileTest, FlushAndAttributesOfTheOpenFile) {
  // static so the override lambda can count without a capture.
  static std::atomic<int> syncs{0};
  CPortSyscallOverride o;
  o.table().fsync = [](int fd) {
    ++syncs;
    return PortDefaultSyscalls().fsync(fd);
  };
  std::string a = Path("a");
  Put(a, "A");
  HANDLE h = Open(a, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FlushFileBuffers(h));
  HANDLE folder = CreateFileA(m_Dir.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FlushFileBuffers(folder));
  EXPECT_TRUE(CloseHandle(folder));
  // Two syncs, one per FlushFileBuffers, so nothing else here since the override went through
  // fsync. The read-only handle flushes, and so does the folder handle opened with backup
  // semantics.
  EXPECT_EQ(syncs.load(), 2);
  EXPECT_EQ(
      CreateFileA(m_Dir.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
      INVALID_HANDLE_VALUE);  // a folder only with backup semantics

  // The attribute goes to the file that was opened, though its name now
  // points elsewhere.
  ASSERT_EQ(rename(a.c_str(), Path("elsewhere").c_str()), 0);
  // A new file now takes the old name, unrelated to the file h still refers to.
  Put(a, "other");
  FILE_BASIC_INFO info{};
  info.FileAttributes = FILE_ATTRIBUTE_READONLY;
  EXPECT_TRUE(SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info));
  // The attribute lands on the file now named elsewhere; the new file at the old name keeps
  // NORMAL.
  EXPECT_EQ(GetFileAttributesA(Path("elsewhere").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesA(a.c_str()), FILE_ATTRIBUTE_NORMAL);
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  EXPECT_TRUE(SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info));
  EXPECT_EQ(GetFileAttributesA(Path("elsewhere").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(CloseHandle(h));
}

// The file a rename refuses to move across file systems (EXDEV), as a
// rename between two mounts does.
std::string g_CrossDeviceSource;
// What the move asked of the system: "sync PATH" (the path of the file or
// folder synced) and "unlink PATH".
std::vector<std::string> g_MoveEvents;

TEST_F(FileTest, MoveAcrossFileSystemsCopiesAndDeletes) {
  // A target on another file system: in this folder with the rename refused
  // as between two mounts, and in /dev/shm when that is another mount here.
  std::vector<std::string> targets = {Path("other_mount.dat")};
  // Compares device numbers; /dev/shm is added only when it really is another file system. The pid
  // in its name keeps separate runs apart.
  struct stat here, there;
  ASSERT_EQ(stat(m_Dir.c_str(), &here), 0);
  if (stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev)
    targets.push_back("/dev/shm/kvport_moved_" + std::to_string(getpid()));
  CPortSyscallOverride o;
  // Fails with EXDEV only for the current g_CrossDeviceSource; every other rename goes through.
  o.table().rename = [](const char* from, const char* to) -> int {
    if (g_CrossDeviceSource == from) {
      errno = EXDEV;
      return -1;
    }
    return PortDefaultSyscalls().rename(from, to);
  };
  // Records each sync by the path /proc/self/fd resolves for the descriptor. The buffer leaves
  // room for a terminator, and a failed readlink records an empty path.
  o.table().fsync = [](int fd) -> int {
    char path[4096] = {};
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    g_MoveEvents.push_back("sync " + std::string(path, n > 0 ? static_cast<size_t>(n) : 0));
    return PortDefaultSyscalls().fsync(fd);
  };
  o.table().unlink = [](const char* path) -> int {
    g_MoveEvents.push_back(std::string("unlink ") + path);
    return PortDefaultSyscalls().unlink(path);
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    std::string source = Path("moved.dat");
    // For the local target, this faked refusal stands in for two mounts; for /dev/shm, the rename
    // would cross devices anyway.
    g_CrossDeviceSource = source;
    std::string big(200000, 'q');
    Put(source, big);
    Put(target, "old");
    // Without MOVEFILE_COPY_ALLOWED, a cross-device move is refused with ERROR_NOT_SAME_DEVICE,
    // and the source stays for the next move.
    EXPECT_FALSE(MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    // Cleared so only the copying move's syncs and unlinks are recorded.
    g_MoveEvents.clear();
    EXPECT_TRUE(MoveFileExA(source.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(Get(target), big);
    EXPECT_EQ(GetFileAttributesA(source.c_str()), INVALID_FILE_ATTRIBUTES);
    // The target's folder is durable before the source goes.
    char folder[4096];
    // realpath is needed because the recorded sync paths come from /proc and are resolved, so the
    // target's folder is resolved the same way to match.
    std::string targetFolder = target.substr(0, target.rfind('/'));
    ASSERT_NE(realpath(targetFolder.c_str(), folder), nullptr);
    // Index of the first matching event, or -1 if there is none.
    auto at = [](const std::string& event) {
      auto it = std::find(g_MoveEvents.begin(), g_MoveEvents.end(), event);
      return it == g_MoveEvents.end() ? -1 : static_cast<int>(it - g_MoveEvents.begin());
    };
    int synced = at("sync " + std::string(folder)), removed = at("unlink " + source);
    EXPECT_GE(synced, 0);
    // The source's unlink must come after the target folder's sync; a missing unlink gives -1 and
    // fails here.
    EXPECT_GT(removed, synced);
    // Removes the target, which for /dev/shm lies outside the temp folder.
    unlink(target.c_str());
  }

  // No room for the copy beside the target: the move fails with the cause
  // and leaves both files as they were.
  std::string source = Path("kept.dat");
  std::string target = Path("other_mount.dat");
  g_CrossDeviceSource = source;
  Put(source, "data");
  Put(target, "old");
  // The copy's temporary file cannot be made. ENOSPC must surface as ERROR_DISK_FULL, with both
  // files left as they were.
  o.table().mkstemp = [](char*) -> int {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_FALSE(MoveFileExA(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(Get(source), "data");
  EXPECT_EQ(Get(target), "old");
  // Cleared so that no later rename matches it; the override itself ends with o.
  g_CrossDeviceSource.clear();
}

// The replacement takes the name with the replaced file's permissions;
// whatever fails leaves the replaced file as it was.
TEST_F(FileTest, ReplaceFile) {
  Put(Path("old"), "old");
  // 0640 on the replaced file lets the mode check below show that the replacement took these
  // permissions.
  ASSERT_EQ(chmod(Path("old").c_str(), 0640), 0);
  Put(Path("new"), "new");
  // The replaced name comes first, then the replacement; there is no backup and the flags are 0.
  ASSERT_TRUE(ReplaceFileA(Path("old").c_str(), Path("new").c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(Get(Path("old")), "new");
  EXPECT_EQ(access(Path("new").c_str(), F_OK), -1);
  struct stat st;
  ASSERT_EQ(stat(Path("old").c_str(), &st), 0);
  // The 07777 mask keeps the permission and special bits: exactly 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  Put(Path("readonly"), "keep");
  ASSERT_EQ(chmod(Path("readonly").c_str(), 0444), 0);
  // The relative target "old" resolves inside the same folder.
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
    // A fresh replacement for each case; every refusal must leave it in place with its contents.
    Put(Path("new"), "new");
    EXPECT_FALSE(
        ReplaceFileA(Path(c.replaced).c_str(), Path("new").c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Get(Path("new")), "new");
  }
  EXPECT_EQ(Get(Path("readonly")), "keep");
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  // The 0222 mask keeps the write bits. 0200 means the owner-write bit from the replacement's own
  // mode survived; taking 0444 from "readonly" would have left 0.
  EXPECT_EQ(st.st_mode & 0222, 0200u) << "a refused replacement keeps its own permissions";

  // The replacement cannot be made durable: the name keeps the old file.
  Put(Path("old"), "old");
  Put(Path("new"), "new");
  {
    CPortSyscallOverride o;
    // Any fsync fails with EIO inside this block.
    o.table().fsync = [](int) -> int {
      errno = EIO;
      return -1;
    };
    EXPECT_FALSE(
        ReplaceFileA(Path("old").c_str(), Path("new").c_str(), nullptr, 0, nullptr, nullptr));
  }
  // Read after the block ends, so ending the override must leave the last error as ReplaceFileA
  // set it: the code mapped from EIO.
  EXPECT_EQ(GetLastError(), PortErrorFromErrno(EIO));
  EXPECT_EQ(Get(Path("old")), "old");
}

}  // namespace
