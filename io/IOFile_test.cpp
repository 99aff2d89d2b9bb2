#include "io/IOFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "port/Syscalls.h"

namespace {

namespace fs = std::filesystem;

// Opens to the object's protected state.
class CTestFile : public CIOFile {
 public:
  using CIOFile::NextRequestID;
  int QueuedReadRequests() {
    ReadRequests.Lock();
    const int n = ReadRequests.GetCount();
    ReadRequests.Unlock();
    return n;
  }
};

CStream MakeStream(const std::string& bytes, DWORD method = FILE_CURRENT, int64_t offset = 0) {
  // As bytes, not as text (which would end at a NUL).
  CStream s(static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()));
  s.MoveMethod = method;
  s.Offset = offset;
  return s;
}

std::string Bytes(const CStream& s) {
  return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetCount());
}

class IOFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    m_Dir =
        fs::temp_directory_path() / ("kvio_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_Dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_Dir, ec);
  }
  std::string PathOf(const std::string& name) { return (m_Dir / name).string(); }
  // In one read: a byte-by-byte copy of a file of tens of megabytes is slow
  // under the thread checker.
  std::string Contents(const std::string& name) {
    std::ifstream in(PathOf(name), std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  void WriteFileBytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  DWORD OpenNew(CIOFile& file, const std::string& name) {
    return file.Open(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                     FILE_SHARE_READ, 0);
  }

  fs::path m_Dir;
};

TEST_F(IOFileTest, OpenAndCloseFollowTheirRules) {
  CTestFile file;
  // Closed: every operation refuses.
  CStream s = MakeStream("abc");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(file.Read(s, 1), CIOObject::ERROR_BAD_DEVICE);
  EXPECT_EQ(file.Send(s), CIOObject::ERROR_BAD_DEVICE);
  EXPECT_EQ(file.SetLength(0), CIOObject::ERROR_BAD_DEVICE);
  EXPECT_EQ(file.NextRequestID, 0xFFFFFFFFu);

  EXPECT_EQ(file.Open(PathOf("missing").c_str(), GENERIC_READ, OPEN_EXISTING,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(file.IsOpen());

  // Flag bits in the attributes are dropped; the file opens for overlapped
  // transfers all the same.
  ASSERT_EQ(file.Open(PathOf("a").c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                      FILE_SHARE_READ, 0x80000000u | 0x08000000u | FILE_ATTRIBUTE_NORMAL),
            0u);
  EXPECT_EQ(file.FileSize, 0u);
  const uint32_t firstId = file.NextRequestID;
  // An empty file cannot be read; an empty stream is not sent.
  EXPECT_EQ(file.Read(s, 10), CIOObject::ERROR_SOURCE_ELEMENT_EMPTY);
  EXPECT_EQ(file.Send(CStream(0)), CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL);
  ASSERT_EQ(file.Send(MakeStream("hello")), 0u);
  EXPECT_EQ(file.Read(s, 0), CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL);
  EXPECT_EQ(file.QueuedReadRequests(), 0);

  // Open on an open object writes out its queued streams first.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(file.Send(MakeStream(std::string(1000, static_cast<char>('a' + i % 26)))), 0u);
  }
  ASSERT_EQ(OpenNew(file, "b"), 0u);
  EXPECT_EQ(Contents("a").size(), 5u + 50u * 1000u);
  EXPECT_NE(file.NextRequestID, firstId);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close());

  DWORD result = 1;
  CIOFile constructed(PathOf("a").c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0,
                      &result);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(constructed.FileSize, 50005u);
}

TEST_F(IOFileTest, ReadsSeeEarlierWritesAndStopAtTheEnd) {
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "f"), 0u);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string chunk(100 + i * 37, static_cast<char>('A' + i));
    expected += chunk;
    ASSERT_EQ(file.Send(MakeStream(chunk)), 0u);
  }
  // No flush: the read waits for the queued writes.
  CStream s = MakeStream("", FILE_BEGIN, 0);
  ASSERT_EQ(file.Read(s, static_cast<DWORD>(expected.size())), 0u);
  EXPECT_EQ(Bytes(s), expected);
  EXPECT_EQ(s.MoveMethod, static_cast<DWORD>(FILE_BEGIN));
  EXPECT_EQ(s.Offset, 0);
  EXPECT_EQ(file.FileSize, expected.size());

  // Request identifiers count up from one read to the next.
  const int first = s.RequestID;
  CStream across = MakeStream("", FILE_END, -10);
  ASSERT_EQ(file.Read(across, 100), 0u);  // more than remains: the bytes up to the end
  EXPECT_EQ(Bytes(across), expected.substr(expected.size() - 10));
  EXPECT_EQ(across.RequestID, first + 1);
  EXPECT_EQ(across.Offset, -10);
  EXPECT_EQ(file.ReadPosition, expected.size());

  // At the end (also any later position, clamped to the size): end of file.
  CStream atEnd = MakeStream("keep");
  EXPECT_EQ(file.Read(atEnd, 1), static_cast<DWORD>(ERROR_HANDLE_EOF));
  CStream beyond = MakeStream("", FILE_BEGIN, 1 << 30);
  EXPECT_EQ(file.Read(beyond, 5), static_cast<DWORD>(ERROR_HANDLE_EOF));
  // A request far larger than the file takes no block of that size.
  CStream huge = MakeStream("", FILE_BEGIN, 5);
  ASSERT_EQ(file.Read(huge, 0x7FFF0000u), 0u);
  EXPECT_EQ(Bytes(huge), expected.substr(5));
  EXPECT_LT(huge.GetCapacity(), 2 * expected.size() + 64);
  EXPECT_EQ(file.Read(huge, 0x80000000u), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The worker goes on after an error.
  CStream again = MakeStream("", FILE_BEGIN, 3);
  ASSERT_EQ(file.Read(again, 4), 0u);
  EXPECT_EQ(Bytes(again), expected.substr(3, 4));
  EXPECT_EQ(file.ReadPosition, 7u);
}

TEST_F(IOFileTest, SeekReadClampsToTheFile) {
  WriteFileBytes("fifty", std::string(50, 'x'));
  CIOFile file;
  ASSERT_EQ(file.Open(PathOf("fifty").c_str(), GENERIC_READ, OPEN_EXISTING,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0),
            0u);
  const struct {
    int64_t offset;
    DWORD method;
    uint64_t expected;
  } cases[] = {
      {100, FILE_BEGIN, 50},
      {-10, FILE_END, 40},
      {10, FILE_END, 50},
      {-5, FILE_BEGIN, 0},
      {20, FILE_BEGIN, 20},
      {5, FILE_CURRENT, 25},
      {100, FILE_CURRENT, 50},
      {-100, FILE_CURRENT, 0},
      {-500, FILE_END, 0},
      {12, FILE_BEGIN, 12},
      {7, 9, 12},
      {INT64_MAX, FILE_CURRENT, 50},
      {INT64_MIN, FILE_CURRENT, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file.SeekRead(c.offset, c.method), c.expected)
        << "offset " << c.offset << " method " << c.method;
  }
  // Reads at the current position advance it.
  EXPECT_EQ(file.SeekRead(12, FILE_BEGIN), 12u);
  CStream s;
  ASSERT_EQ(file.Read(s, 8), 0u);
  EXPECT_EQ(file.ReadPosition, 20u);
  ASSERT_EQ(file.Read(s, 8), 0u);
  EXPECT_EQ(file.ReadPosition, 28u);
}

TEST_F(IOFileTest, WritesFollowTheWriteRuleAndExtendTheFile) {
  WriteFileBytes("w", std::string(50, '.'));
  CIOFile file;
  ASSERT_EQ(file.Open(PathOf("w").c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                      FILE_SHARE_READ, 0),
            0u);
  ASSERT_EQ(file.Send(MakeStream("AB")), 0u);                       // at 0, then 2
  ASSERT_EQ(file.Send(MakeStream("CD")), 0u);                       // at 2
  ASSERT_EQ(file.Send(MakeStream("EF", FILE_BEGIN, 100)), 0u);      // beyond the end
  ASSERT_EQ(file.Send(MakeStream("GH", FILE_END, -4)), 0u);         // at 98
  ASSERT_EQ(file.Send(MakeStream("IJ", FILE_CURRENT, -1000)), 0u);  // clamped to 0
  ASSERT_EQ(file.Send(MakeStream("KL", FILE_BEGIN, -7)), 0u);       // clamped to 0, again
  ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u);
  EXPECT_EQ(file.FileSize, 102u);
  EXPECT_EQ(file.WritePosition, 2u);

  std::string expected = "KLCD" + std::string(46, '.') + std::string(48, '\0') + "GHEF";
  EXPECT_EQ(Contents("w"), expected);

  file.SeekWrite(-2, FILE_END);
  EXPECT_EQ(file.WritePosition, 100u);
  file.SeekWrite(10, FILE_CURRENT);
  EXPECT_EQ(file.WritePosition, 110u);  // writes are not clamped to the size
  file.SeekWrite(-500, FILE_CURRENT);
  EXPECT_EQ(file.WritePosition, 0u);
  file.SeekWrite(5, 3);
  EXPECT_EQ(file.WritePosition, 0u);
  file.SeekWrite(-1, FILE_BEGIN);
  EXPECT_EQ(file.WritePosition, 0u);
}

TEST_F(IOFileTest, SetLengthCutsAndLowersBothPositions) {
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "cut"), 0u);
  ASSERT_EQ(file.Send(MakeStream(std::string(200, 'z'))), 0u);
  ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u);  // a seek does not wait for writes
  EXPECT_EQ(file.SeekRead(150, FILE_BEGIN), 150u);
  EXPECT_EQ(file.WritePosition, 200u);
  ASSERT_EQ(file.SetLength(64), 0u);
  EXPECT_EQ(file.FileSize, 64u);
  EXPECT_EQ(file.ReadPosition, 64u);
  EXPECT_EQ(file.WritePosition, 64u);
  EXPECT_EQ(Contents("cut"), std::string(64, 'z'));

  // Growing keeps the positions.
  ASSERT_EQ(file.SetLength(100), 0u);
  EXPECT_EQ(file.FileSize, 100u);
  EXPECT_EQ(file.ReadPosition, 64u);
  EXPECT_EQ(file.WritePosition, 64u);
  ASSERT_EQ(file.Send(MakeStream("!")), 0u);
  CStream s = MakeStream("", FILE_BEGIN, 60);
  ASSERT_EQ(file.Read(s, 100), 0u);
  EXPECT_EQ(Bytes(s), std::string(4, 'z') + "!" + std::string(35, '\0'));
}

// --- Failures injected underneath the platform layer. ---

// Writes of the byte '#' fail with the errno that the byte after it names
// ('N': disk full, 'I': input/output error); reads of offsets at or above
// g_nFailReadFrom fail with EIO.
std::atomic<int64_t> g_nFailReadFrom{INT64_MAX};
long FailingPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  const char* b = static_cast<const char*>(buffer);
  if (bytes >= 2 && b[0] == '#') {
    errno = b[1] == 'N' ? ENOSPC : EIO;
    return -1;
  }
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}
long FailingPread(int fd, void* buffer, size_t bytes, int64_t offset) {
  if (offset >= g_nFailReadFrom) {
    errno = EIO;
    return -1;
  }
  return PortDefaultSyscalls().pread(fd, buffer, bytes, offset);
}

TEST_F(IOFileTest, WriteErrorsReachTheFlushOldestFirst) {
  CPortSyscallOverride o;
  o.table().pwrite = &FailingPwrite;
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "full"), 0u);
  ASSERT_EQ(file.Send(MakeStream("#N")), 0u);
  ASSERT_EQ(file.Send(MakeStream("good")), 0u);
  ASSERT_EQ(file.Send(MakeStream("#I")), 0u);
  ASSERT_EQ(file.Send(MakeStream("more")), 0u);
  // A read in between flushes without taking the errors.
  CStream s = MakeStream("", FILE_BEGIN, 0);
  ASSERT_EQ(file.Read(s, 100), 0u);
  EXPECT_EQ(Bytes(s), "goodmore");  // the failed writes did not move the position
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), PortErrorFromErrno(EIO));
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), 0u);

  // Codes of a closed file do not follow the object to the next one.
  ASSERT_EQ(file.Send(MakeStream("#N")), 0u);
  file.Close();
  EXPECT_EQ(file.PopSendError(), static_cast<DWORD>(ERROR_DISK_FULL));
  ASSERT_EQ(file.Send(MakeStream("#N")), CIOObject::ERROR_BAD_DEVICE);
  ASSERT_EQ(OpenNew(file, "full"), 0u);
  ASSERT_EQ(file.Send(MakeStream("#N")), 0u);
  ASSERT_EQ(OpenNew(file, "full2"), 0u);
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), 0u);
}

// A vectored write that, like a device, writes the segments in front of the
// first stream beginning with '#' and fails at that stream (FailingPwrite).
std::atomic<int> g_nMostSegments{0};
long FailingPwritev(int fd, const struct iovec* v, int n, int64_t offset) {
  g_nMostSegments = std::max(g_nMostSegments.load(), n);
  long total = 0;
  for (int i = 0; i < n; ++i) {
    const char* b = static_cast<const char*>(v[i].iov_base);
    if (v[i].iov_len >= 2 && b[0] == '#') {
      return total > 0 ? total : FailingPwrite(fd, b, v[i].iov_len, offset);
    }
    const long w = PortDefaultSyscalls().pwrite(fd, b, v[i].iov_len, offset + total);
    if (w < 0) return total > 0 ? total : w;
    total += w;
  }
  return total;
}
// The write at offset 0 stays pending for 100 ms.
std::atomic<bool> g_bFirstWriteStarted{false};
DWORD PendFirstWrite(HANDLE, bool isWrite, uint64_t offset, DWORD) {
  if (!isWrite || offset != 0) return 0;
  g_bFirstWriteStarted = true;
  return 100;
}

// Streams queued behind each other reach the system in one transfer; a
// failure inside it costs only the stream it falls in, with that stream's
// code, and the streams behind it are still written, where they belong.
TEST_F(IOFileTest, FailureInAGatheredWriteCostsOnlyItsStream) {
  CPortSyscallOverride o;
  o.table().pwrite = &FailingPwrite;
  o.table().pwritev = &FailingPwritev;
  o.table().pendingMs = &PendFirstWrite;
  g_nMostSegments = 0;
  g_bFirstWriteStarted = false;
  CTestFile file;
  ASSERT_EQ(OpenNew(file, "gathered"), 0u);
  ASSERT_EQ(file.Send(MakeStream("zz")), 0u);
  while (!g_bFirstWriteStarted) Sleep(1);
  // Queued while the first write is in flight.
  for (const char* part : {"aa", "#N", "bb", "cc", "#I", "dd"}) {
    ASSERT_EQ(file.Send(MakeStream(part)), 0u);
  }
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), PortErrorFromErrno(EIO));
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), 0u);
  EXPECT_EQ(g_nMostSegments.load(), 6);  // "aa" to "dd" in one transfer
  EXPECT_EQ(file.WritePosition, 10u);
  file.Close();
  EXPECT_EQ(Contents("gathered"), "zzaabbccdd");
}

// A failed read returns its error and the worker goes on. Reads queued
// ahead are answered in order: a failed one gets its own error even when
// later results are already queued, and the others their bytes.
TEST_F(IOFileTest, ReadErrorsReachTheirOwnReadsAlsoWhenQueuedAhead) {
  WriteFileBytes("r", "0123456789");
  CPortSyscallOverride o;
  o.table().pread = &FailingPread;
  g_nFailReadFrom = 5;
  CIOFile file;
  ASSERT_EQ(file.Open(PathOf("r").c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0), 0u);
  CStream s = MakeStream("", FILE_BEGIN, 6);
  EXPECT_EQ(file.Read(s, 2), PortErrorFromErrno(EIO));
  EXPECT_EQ(s.GetCount(), 0);
  s = MakeStream("", FILE_BEGIN, 1);
  ASSERT_EQ(file.Read(s, 3), 0u);
  EXPECT_EQ(Bytes(s), "123");

  const struct {
    int64_t offset;
    DWORD size;
    DWORD code;
    const char* bytes;
  } reads[] = {
      {0, 2, 0, "01"}, {6, 2, PortErrorFromErrno(EIO), ""}, {2, 3, 0, "234"},
      {3, 1, 0, "3"},  {7, 1, PortErrorFromErrno(EIO), ""}, {9, 1, PortErrorFromErrno(EIO), ""},
      {1, 1, 0, "1"},
  };
  for (int round = 0; round < 20; ++round) {
    int ids[std::size(reads)];
    for (size_t i = 0; i < std::size(reads); ++i) {
      ASSERT_EQ(file.QueueRead(MakeStream("", FILE_BEGIN, reads[i].offset), reads[i].size, &ids[i]),
                0u);
    }
    if (round % 2) Sleep(2);  // every result and error queued before the first is taken
    for (size_t i = 0; i < std::size(reads); ++i) {
      s = MakeStream("");
      EXPECT_EQ(file.WaitRead(s, ids[i]), reads[i].code) << round << " " << i;
      EXPECT_EQ(Bytes(s), reads[i].bytes) << round << " " << i;
    }
  }
  EXPECT_EQ(file.PopReceiveError(), 0u);
  file.Close();
  g_nFailReadFrom = INT64_MAX;
}

// Transfers stay pending: for g_nPendingMs, or until cancelled (INFINITE).
std::atomic<DWORD> g_nPendingMs{0};
std::atomic<int> g_nPendingReads{0};
std::atomic<uint64_t> g_nPendingWriteBytes{0};
DWORD PendingTransfers(HANDLE, bool isWrite, uint64_t, DWORD bytes) {
  if (isWrite) {
    g_nPendingWriteBytes += bytes;
  } else {
    ++g_nPendingReads;
  }
  return g_nPendingMs;
}

TEST_F(IOFileTest, PendingTransfersCompleteThroughTheirEvents) {
  CPortSyscallOverride o;
  o.table().pendingMs = &PendingTransfers;
  g_nPendingMs = 3;
  g_nPendingReads = 0;
  g_nPendingWriteBytes = 0;
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "p"), 0u);
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    const std::string chunk(300, static_cast<char>('a' + i));
    expected += chunk;
    ASSERT_EQ(file.Send(MakeStream(chunk)), 0u);
  }
  EXPECT_EQ(file.WaitForSendIdle(0), static_cast<DWORD>(WAIT_TIMEOUT));
  CStream s = MakeStream("", FILE_BEGIN, 250);
  ASSERT_EQ(file.Read(s, 100), 0u);
  EXPECT_EQ(Bytes(s), expected.substr(250, 100));
  EXPECT_EQ(file.ReadPosition, 350u);
  EXPECT_EQ(file.WritePosition, 3000u);
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), 0u);
  EXPECT_EQ(g_nPendingReads.load(), 1);
  EXPECT_EQ(g_nPendingWriteBytes.load(), 3000u);  // every byte in a pending write
  file.Close();
  EXPECT_EQ(Contents("p"), expected);
}

TEST_F(IOFileTest, StopWhileAReadWaitsAnswersAborted) {
  WriteFileBytes("s", "some bytes");
  CPortSyscallOverride o;
  o.table().pendingMs = &PendingTransfers;
  g_nPendingMs = INFINITE;
  g_nPendingReads = 0;
  CIOFile file;
  ASSERT_EQ(file.Open(PathOf("s").c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0), 0u);
  std::atomic<DWORD> result{0xFFFFFFFFu};
  std::thread owner([&] {
    CStream s;
    result = file.Read(s, 4);
  });
  for (int i = 0; i < 10000 && g_nPendingReads == 0; ++i) {
    Sleep(1);
  }
  ASSERT_EQ(g_nPendingReads.load(), 1);  // the read is in flight
  Sleep(10);
  EXPECT_EQ(result.load(), 0xFFFFFFFFu);
  file.StopThreads();  // cancels the transfer
  owner.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_TRUE(file.Close());
}

// A stop while a write is in flight cancels that write at once; it counts
// as neither written nor failed, and the streams queued behind it are
// written after a restart.
TEST_F(IOFileTest, StopWhileAWriteIsPendingCancelsOnlyThatWrite) {
  CPortSyscallOverride o;
  o.table().pendingMs = &PendingTransfers;
  g_nPendingMs = INFINITE;
  g_nPendingWriteBytes = 0;
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "stopped"), 0u);
  ASSERT_EQ(file.Send(MakeStream("first")), 0u);
  for (int i = 0; i < 10000 && g_nPendingWriteBytes == 0; ++i) Sleep(1);
  ASSERT_EQ(g_nPendingWriteBytes.load(), 5u);  // in flight, and stays so
  ASSERT_EQ(file.Send(MakeStream("second")), 0u);
  file.StopThreads();
  EXPECT_EQ(file.WritePosition, 0u);
  EXPECT_EQ(file.FileSize, 0u);
  EXPECT_EQ(file.PopSendError(), 0u);
  EXPECT_EQ(file.GetSendQueueBytes(), 6u);
  EXPECT_EQ(file.WaitForSendIdle(0), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(Contents("stopped"), "");

  g_nPendingMs = 0;
  ASSERT_EQ(file.RestartThreads(), 0u);
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), 0u);
  EXPECT_EQ(file.WritePosition, 6u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Contents("stopped"), "second");
}

// SeekRead comes after every read queued before it: it waits until the
// queue is empty, and the read taken last holds the read lock until its
// transfer (pending here) is done and its position advanced.
TEST_F(IOFileTest, SeekReadComesAfterTheQueuedReads) {
  WriteFileBytes("seek", "0123456789");
  CPortSyscallOverride o;
  o.table().pendingMs = &PendingTransfers;
  g_nPendingMs = 20;
  CIOFile file;
  ASSERT_EQ(file.Open(PathOf("seek").c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0), 0u);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(file.SeekRead(0, FILE_BEGIN), 0u);
    int ids[3];
    for (int& id : ids) ASSERT_EQ(file.QueueRead(MakeStream(""), 2, &id), 0u);
    EXPECT_EQ(file.SeekRead(1, FILE_CURRENT), 7u) << round;
    for (int i = 0; i < 3; ++i) {
      CStream s;
      ASSERT_EQ(file.WaitRead(s, ids[i]), 0u);
      EXPECT_EQ(Bytes(s), std::string("012345").substr(2 * i, 2)) << round;
    }
    EXPECT_EQ(file.ReadPosition, 7u);
  }
  g_nPendingMs = 0;
}

// A device slower than its producer: writes are held back until the
// producer has filled the send queue beyond its limit, then go until the
// queue is down to the level at which a waiting Send goes on, and so on
// (until the producer has sent all).
std::atomic<CIOObject*> g_pSlowFile{nullptr};
std::atomic<bool> g_bProducerDone{false};
std::atomic<bool> g_bDraining{false};
long SlowPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  for (int i = 0; i < 10000 && !g_bProducerDone; ++i) {
    const uint64_t queued = g_pSlowFile.load()->GetSendQueueBytes();
    if (queued > CIOObject::kSendQueueLimit) {
      g_bDraining = true;
    } else if (queued <= CIOObject::kSendQueueResume) {
      g_bDraining = false;
    }
    if (g_bDraining) {
      break;
    }
    Sleep(1);
  }
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}

TEST_F(IOFileTest, SendWaitsWhileTheQueueIsFullAndKeepsTheOrder) {
  constexpr int kStream = static_cast<int>(CIOObject::kSendQueueLimit / 64);
  constexpr int kStreams = 128;  // twice the limit: the queue fills and drains four times
  CPortSyscallOverride o;
  o.table().pwrite = &SlowPwrite;
  g_bProducerDone = false;
  g_bDraining = false;
  // Lets the held writes go however the test ends (before the file closes).
  struct SRelease {
    ~SRelease() { g_bProducerDone = true; }
  };
  CIOFile file;
  g_pSlowFile = &file;
  SRelease release;
  ASSERT_EQ(OpenNew(file, "slow"), 0u);
  std::string block(kStream, '\0');
  uint64_t peak = 0;
  for (int i = 0; i < kStreams; ++i) {
    std::fill(block.begin(), block.end(), static_cast<char>('A' + i % 50));
    ASSERT_EQ(file.Send(MakeStream(block)), 0u);
    const uint64_t queued = file.GetSendQueueBytes();
    EXPECT_LE(queued, CIOObject::kSendQueueLimit + kStream) << i;
    peak = std::max(peak, queued);
  }
  g_bProducerDone = true;
  EXPECT_GT(peak, CIOObject::kSendQueueResume);  // the queue did fill up
  ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u);
  EXPECT_EQ(file.GetSendQueueBytes(), 0u);
  file.Close();
  const std::string onDisk = Contents("slow");
  ASSERT_EQ(onDisk.size(), static_cast<size_t>(kStream) * kStreams);
  for (int i = 0; i < kStreams; ++i) {
    std::fill(block.begin(), block.end(), static_cast<char>('A' + i % 50));
    ASSERT_EQ(onDisk.compare(static_cast<size_t>(i) * kStream, kStream, block), 0) << i;
  }
}

TEST_F(IOFileTest, FullQueueDoesNotHoldSendAfterTheThreadsStopped) {
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "stopped"), 0u);
  file.StopThreads();
  // Nobody drains the queue any more: every Send returns at once.
  const std::string block(static_cast<size_t>(CIOObject::kSendQueueLimit / 4), 'x');
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(file.Send(MakeStream(block)), 0u);
  }
  EXPECT_EQ(file.GetSendQueueBytes(), 6 * block.size());
  EXPECT_EQ(file.WaitForSendIdle(0), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  file.Close();
  EXPECT_EQ(file.GetSendQueueBytes(), 0u);
}

// A file whose send worker ends on its own at a stream starting with '~'.
class CFragileFile : public CIOFile {
 public:
  bool SendOne(CStream& stream) override {
    if (stream.GetCount() > 0 && stream[0] == '~') {
      return false;
    }
    return CIOFile::SendOne(stream);
  }
};

TEST_F(IOFileTest, ReadAfterAWorkerEndedAnswersAbortedInsteadOfWaiting) {
  CFragileFile file;
  ASSERT_EQ(OpenNew(file, "fragile"), 0u);
  ASSERT_EQ(file.Send(MakeStream("data")), 0u);
  ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u);
  ASSERT_EQ(file.Send(MakeStream("~")), 0u);
  // The send worker ends; the receive worker follows at its next wait.
  EXPECT_EQ(file.WaitForSendIdle(INFINITE), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  CStream s = MakeStream("", FILE_BEGIN, 0);
  EXPECT_EQ(file.Read(s, 4), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  const uint64_t position = file.SeekRead(2, FILE_BEGIN);  // returns, moved or not
  EXPECT_TRUE(position == 0 || position == 2) << position;
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Contents("fragile"), "data");
}

std::atomic<int> g_nThreadCalls{0};
int FailSecondThread(unsigned long* thread, size_t stack, void* (*start)(void*), void* arg) {
  if (++g_nThreadCalls >= 2) {
    return EAGAIN;
  }
  return PortDefaultSyscalls().thread_create(thread, stack, start, arg);
}

TEST_F(IOFileTest, ThreadThatCannotStartLeavesTheFileClosed) {
  CIOFile file;
  {
    CPortSyscallOverride o;
    o.table().thread_create = &FailSecondThread;
    g_nThreadCalls = 0;
    EXPECT_EQ(OpenNew(file, "t"), PortErrorFromErrno(EAGAIN));
  }
  EXPECT_FALSE(file.IsOpen());
  // The handle is gone: a writer that shares nothing can open the file.
  CIOFile other;
  EXPECT_EQ(other.Open(PathOf("t").c_str(), GENERIC_WRITE, OPEN_EXISTING, 0, 0), 0u);
}

// Many writes of varied sizes and places, reads and seeks, compared with
// the same operations done on a byte vector.
TEST_F(IOFileTest, StressMatchesAPlainModel) {
  std::mt19937 random(20240601);
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "stress"), 0u);
  std::vector<unsigned char> model;
  uint64_t readPos = 0, writePos = 0;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int sent = 0;
  for (int op = 0; op < 2500; ++op) {
    const int kind = pick(0, 99);
    if (kind < 60) {
      const int size = pick(0, 3) == 0 ? pick(1, 20000) : pick(1, 300);
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(pick(0, 255));
      const DWORD method = static_cast<DWORD>(pick(0, 3));
      const int64_t offset = method == FILE_BEGIN ? pick(-10, static_cast<int>(model.size()) + 500)
                             : method == FILE_CURRENT ? pick(-300, 300)
                                                      : pick(-400, 100);
      ASSERT_EQ(file.Send(MakeStream(bytes, method, offset)), 0u);
      ++sent;
      writePos = CIOFile::ApplyWriteRule(writePos, model.size(), offset, method);
      if (model.size() < writePos + size) model.resize(writePos + size, 0);
      std::copy(bytes.begin(), bytes.end(), model.begin() + writePos);
      writePos += size;
    } else if (kind < 85) {
      const DWORD method = static_cast<DWORD>(pick(0, 2));
      const int64_t offset =
          method == FILE_BEGIN ? pick(0, static_cast<int>(model.size()) + 10) : pick(-200, 50);
      const DWORD size = static_cast<DWORD>(pick(1, 5000));
      CStream s = MakeStream("stale", method, offset);
      const DWORD r = file.Read(s, size);
      if (model.empty()) {
        ASSERT_EQ(r, CIOObject::ERROR_SOURCE_ELEMENT_EMPTY);
        continue;
      }
      readPos = CIOFile::ApplyReadRule(readPos, model.size(), offset, method);
      if (readPos == model.size()) {
        ASSERT_EQ(r, static_cast<DWORD>(ERROR_HANDLE_EOF)) << op;
        continue;
      }
      ASSERT_EQ(r, 0u) << op;
      const uint64_t n = std::min<uint64_t>(size, model.size() - readPos);
      ASSERT_EQ(static_cast<uint64_t>(s.GetCount()), n) << op;
      ASSERT_TRUE(std::equal(model.begin() + readPos, model.begin() + readPos + n, s.GetBuffer()))
          << op;
      readPos += n;
    } else if (kind < 93) {
      ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u);  // the size a seek clamps to
      const int64_t offset = pick(-100, static_cast<int>(model.size()) + 100);
      const DWORD method = static_cast<DWORD>(pick(0, 2));
      readPos = CIOFile::ApplyReadRule(readPos, model.size(), offset, method);
      ASSERT_EQ(file.SeekRead(offset, method), readPos) << op;
    } else if (kind < 98) {
      ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u);
      EXPECT_EQ(file.FileSize, model.size());
      const int64_t offset = pick(-100, 100);
      const DWORD method = static_cast<DWORD>(pick(0, 2));
      file.SeekWrite(offset, method);
      writePos = CIOFile::ApplyWriteRule(writePos, model.size(), offset, method);
      ASSERT_EQ(file.WritePosition, writePos);
    } else {
      const uint64_t length = static_cast<uint64_t>(pick(0, static_cast<int>(model.size()) + 50));
      ASSERT_EQ(file.SetLength(length), 0u);
      model.resize(length, 0);
      readPos = std::min(readPos, length);
      writePos = std::min(writePos, length);
    }
  }
  ASSERT_GT(sent, 1000);
  ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u);
  EXPECT_EQ(file.FileSize, model.size());
  EXPECT_EQ(file.ReadPosition, readPos);
  EXPECT_EQ(file.WritePosition, writePos);
  file.Close();
  const std::string onDisk = Contents("stress");
  ASSERT_EQ(onDisk.size(), model.size());
  EXPECT_TRUE(std::equal(model.begin(), model.end(), onDisk.begin(), [](unsigned char m, char d) {
    return m == static_cast<unsigned char>(d);
  }));
}

// --- A round shaped like the extraction: one buffer filled with text and
// handed over whenever it is full (SendAndReset), every stream continuing
// the one before; a device that writes less than asked, keeps some writes
// pending and refuses a few streams; flushes now and then, reads rare. ---

// A stream whose first byte is '!' is refused by the device (disk full):
// the segments in front of it are written, it is not.
std::atomic<int> g_nDeviceCalls{0};
std::atomic<int> g_nShortWrites{0};
std::atomic<int> g_nGatheredCalls{0};
std::atomic<int> g_nPendingWrites{0};
// Of every call, a pseudo-random share of the bytes asked (at least one),
// for one call in three.
size_t ShortenTo(size_t bytes) {
  const uint32_t call = static_cast<uint32_t>(++g_nDeviceCalls) * 2654435761u;
  if (bytes < 2 || call % 3 != 0) return bytes;
  ++g_nShortWrites;
  return 1 + (call >> 8) % (bytes - 1);
}
long ShortPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  if (bytes > 0 && *static_cast<const char*>(buffer) == '!') {
    errno = ENOSPC;
    return -1;
  }
  return PortDefaultSyscalls().pwrite(fd, buffer, ShortenTo(bytes), offset);
}
long ShortPwritev(int fd, const struct iovec* v, int n, int64_t offset) {
  if (n > 1) ++g_nGatheredCalls;
  struct iovec cut[MAX_WRITE_SEGMENTS];
  int k = 0;
  size_t bytes = 0;
  for (; k < n; ++k) {
    if (v[k].iov_len > 0 && *static_cast<const char*>(v[k].iov_base) == '!') break;
    cut[k] = v[k];
    bytes += v[k].iov_len;
  }
  if (k == 0) return ShortPwrite(fd, v[0].iov_base, v[0].iov_len, offset);
  size_t keep = ShortenTo(bytes);
  for (int i = 0; i < k; ++i) {
    cut[i].iov_len = std::min(cut[i].iov_len, keep);
    keep -= cut[i].iov_len;
  }
  return PortDefaultSyscalls().pwritev(fd, cut, k, offset);
}
// One write in five stays pending for a millisecond: the streams sent
// meanwhile queue up behind it and go out gathered.
DWORD PendSomeWrites(HANDLE, bool isWrite, uint64_t offset, DWORD bytes) {
  if (!isWrite || (offset * 31 + bytes) % 5 != 0) return 0;
  ++g_nPendingWrites;
  return 1;
}

TEST_F(IOFileTest, ExtractionShapedRoundMatchesAPlainModel) {
  CPortSyscallOverride o;
  o.table().pwrite = &ShortPwrite;
  o.table().pwritev = &ShortPwritev;
  o.table().pendingMs = &PendSomeWrites;
  g_nDeviceCalls = g_nShortWrites = g_nGatheredCalls = g_nPendingWrites = 0;
  std::mt19937 random(20261213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  auto letters = [&](int n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + pick(0, 25));
    return s;
  };
  CIOFile file;
  ASSERT_EQ(OpenNew(file, "extract"), 0u);
  std::string model;
  uint64_t writePos = 0, readPos = 0;
  int refused = 0, streams = 0;
  CStream text;  // the buffer the text is formatted into
  auto write = [&](const std::string& bytes, DWORD method, int64_t offset) {
    writePos = CIOFile::ApplyWriteRule(writePos, model.size(), offset, method);
    if (bytes[0] == '!') {
      ++refused;
      return;
    }
    if (model.size() < writePos + bytes.size()) model.resize(writePos + bytes.size(), '\0');
    model.replace(writePos, bytes.size(), bytes);
    writePos += bytes.size();
  };
  auto flush = [&](int op) {
    for (; refused > 0; --refused) {
      ASSERT_EQ(file.WaitForSendIdle(INFINITE), static_cast<DWORD>(ERROR_DISK_FULL)) << op;
    }
    ASSERT_EQ(file.WaitForSendIdle(INFINITE), 0u) << op;
    ASSERT_EQ(file.FileSize, model.size()) << op;
    ASSERT_EQ(file.WritePosition, writePos) << op;
  };
  for (int op = 0; op < 5000; ++op) {
    const int kind = pick(0, 999);
    if (kind < 930) {
      // A record's text; the buffer goes when it holds a few kilobytes.
      const std::string line = letters(pick(0, 9) == 0 ? pick(1, 6000) : pick(1, 120)) + "\n";
      text.AppendText(line.c_str());
      if (text.GetCount() >= pick(256, 4096)) {
        write(Bytes(text), FILE_CURRENT, 0);
        ASSERT_EQ(file.SendAndReset(text), 0u);
        EXPECT_EQ(text.GetCount(), 0);
        ++streams;
      }
    } else if (kind < 945) {
      std::string bad(1, '!');
      bad += letters(pick(0, 50));
      write(bad, FILE_CURRENT, 0);
      ASSERT_EQ(file.Send(MakeStream(bad)), 0u);
    } else if (kind < 960) {
      // A stream with a place of its own (a header rewritten, a jump back).
      const DWORD method = static_cast<DWORD>(pick(0, 2));
      const int64_t offset = method == FILE_BEGIN ? pick(0, static_cast<int>(model.size()))
                                                  : -pick(0, std::min<int>(5000, model.size()));
      const std::string bytes = letters(pick(1, 300));
      write(bytes, method, offset);
      ASSERT_EQ(file.Send(MakeStream(bytes, method, offset)), 0u);
    } else if (kind < 990) {
      flush(op);
    } else {
      // A rare read, after the queued writes.
      const DWORD method = static_cast<DWORD>(pick(0, 1));
      const int64_t offset =
          method == FILE_BEGIN ? pick(0, static_cast<int>(model.size())) : pick(-2000, 2000);
      CStream s = MakeStream("", method, offset);
      const DWORD size = static_cast<DWORD>(pick(1, 3000));
      const DWORD r = file.Read(s, size);
      if (model.empty()) {
        ASSERT_EQ(r, CIOObject::ERROR_SOURCE_ELEMENT_EMPTY) << op;
        continue;
      }
      readPos = CIOFile::ApplyReadRule(readPos, model.size(), offset, method);
      if (readPos == model.size()) {
        ASSERT_EQ(r, static_cast<DWORD>(ERROR_HANDLE_EOF)) << op;
        continue;
      }
      ASSERT_EQ(r, 0u) << op;
      ASSERT_EQ(Bytes(s), model.substr(readPos, size)) << op;
      readPos += s.GetCount();
      ASSERT_EQ(file.ReadPosition, readPos) << op;
    }
  }
  if (text.GetCount() > 0) {
    write(Bytes(text), FILE_CURRENT, 0);
    ASSERT_EQ(file.SendAndReset(text), 0u);
  }
  flush(-1);
  EXPECT_EQ(file.ReadPosition, readPos);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Contents("extract"), model);
  // The round did what it is for: gathered transfers, short and pending
  // writes in numbers.
  EXPECT_GT(streams, 500);
  EXPECT_GT(g_nGatheredCalls.load(), 50);
  EXPECT_GT(g_nShortWrites.load(), 100);
  EXPECT_GT(g_nPendingWrites.load(), 50);
}

}  // namespace
