// CJournal: the rollback journal of an in-place change of a database, and
// making files and folder entries durable.
#include "db/Journal.h"

#include <cstring>

#include "lib/LittleEndian.h"
#include "lib/Stream.h"

namespace {

constexpr char kMagic[16] = {'K', 'V', 'O', 'O', 'D', 'B', ' ',  'j',
                             'o', 'u', 'r', 'n', 'a', 'l', '\r', '\n'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeadBytes = 40;    // magic, version, count, two sizes
constexpr uint32_t kRegionHead = 24;   // file, 0, offset, length
constexpr uint32_t kPiece = 1u << 16;  // bytes moved per transfer
constexpr uint64_t kNoFile = UINT64_MAX;

uint64_t Fnv(uint64_t hash, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

// A handle closed when the object goes.
class CHandle {
 public:
  explicit CHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_Handle(h) {}
  ~CHandle() { Close(); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  void Reset(HANDLE h) {
    Close();
    m_Handle = h;
  }
  bool Close() {
    bool ok = true;
    if (IsOpen()) ok = CloseHandle(m_Handle) != FALSE;
    m_Handle = INVALID_HANDLE_VALUE;
    return ok;
  }
  bool IsOpen() const { return m_Handle != INVALID_HANDLE_VALUE && m_Handle != nullptr; }
  HANDLE Get() const { return m_Handle; }

 private:
  HANDLE m_Handle;
};

// One transfer of `n` bytes at `offset`, waited for; the bytes moved in *done.
DWORD TransferAt(HANDLE h, bool write, uint64_t offset, void* buffer, DWORD n, DWORD* done) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  *done = 0;
  BOOL ok = write ? WriteFile(h, buffer, n, done, &ov) : ReadFile(h, buffer, n, done, &ov);
  if (!ok) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    if (!GetOverlappedResult(h, &ov, done, TRUE)) return GetLastError();
  }
  return 0;
}

// Reads exactly `n` bytes at `offset`; ERROR_HANDLE_EOF when the file ends first.
DWORD ReadExactly(HANDLE h, uint64_t offset, void* buffer, DWORD n) {
  DWORD done = 0;
  DWORD rc = TransferAt(h, false, offset, buffer, n, &done);
  if (rc != 0) return rc;
  return done == n ? 0 : ERROR_HANDLE_EOF;
}

DWORD WriteAll(HANDLE h, uint64_t offset, const void* buffer, DWORD n) {
  DWORD done = 0;
  DWORD rc = TransferAt(h, true, offset, const_cast<void*>(buffer), n, &done);
  if (rc != 0) return rc;
  return done == n ? 0 : ERROR_DISK_FULL;
}

uint64_t SizeOf(HANDLE h) {
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  return (static_cast<uint64_t>(high) << 32) | low;
}

// Cuts or extends an open file to `size`.
DWORD SetSize(HANDLE h, uint64_t size) {
  LONG high = static_cast<LONG>(size >> 32);
  if (SetFilePointer(h, static_cast<LONG>(size & 0xFFFFFFFF), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    return GetLastError();
  }
  return SetEndOfFile(h) ? 0 : GetLastError();
}

CStr<char, wchar_t> WithSuffix(const char* base, const char* suffix) {
  CStr<char, wchar_t> path(base);
  path += suffix;
  return path;
}

// The folder of `path`: its text up to the last "/", "." when none.
CStr<char, wchar_t> FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return CStr<char, wchar_t>(".");
  if (slash == path) return CStr<char, wchar_t>("/");
  CStr<char, wchar_t> folder;
  folder.Assign(path, static_cast<int>(slash - path));
  return folder;
}

// What a journal holds, once it has checked out.
struct SJournalHead {
  uint32_t regions;
  uint64_t sizeBefore[2];
};

// Reads and checks the journal: true when it is complete and its checksum
// matches, with its head in `head`.
bool CheckJournal(HANDLE h, SJournalHead& head) {
  uint64_t size = SizeOf(h);
  unsigned char bytes[kHeadBytes];
  if (size < kHeadBytes + 8 || ReadExactly(h, 0, bytes, kHeadBytes) != 0) return false;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 ||
      GetLittleEndian(bytes + 16, 4) != kVersion) {
    return false;
  }
  head.regions = static_cast<uint32_t>(GetLittleEndian(bytes + 20, 4));
  head.sizeBefore[0] = GetLittleEndian(bytes + 24, 8);
  head.sizeBefore[1] = GetLittleEndian(bytes + 32, 8);
  uint64_t hash = Fnv(kFnvStart, bytes, kHeadBytes);
  uint64_t at = kHeadBytes;
  CScalarArray<unsigned char> piece(static_cast<int>(kPiece));
  for (uint32_t r = 0; r < head.regions; ++r) {
    unsigned char region[kRegionHead];
    if (size - at < kRegionHead + 8 || ReadExactly(h, at, region, kRegionHead) != 0) return false;
    hash = Fnv(hash, region, kRegionHead);
    at += kRegionHead;
    uint64_t which = GetLittleEndian(region, 4);
    uint64_t offset = GetLittleEndian(region + 8, 8);
    uint64_t length = GetLittleEndian(region + 16, 8);
    if (which > 1 || length > size - at - 8) return false;
    // Only bytes the file held before the change are ever journalled.
    uint64_t before = head.sizeBefore[which];
    if (before == kNoFile || offset > before || length > before - offset) return false;
    for (uint64_t done = 0; done < length;) {
      DWORD n = static_cast<DWORD>(length - done < kPiece ? length - done : kPiece);
      if (ReadExactly(h, at + done, piece.GetBuffer(), n) != 0) return false;
      hash = Fnv(hash, piece.GetBuffer(), n);
      done += n;
    }
    at += length;
  }
  unsigned char sum[8];
  if (size - at != 8 || ReadExactly(h, at, sum, 8) != 0) return false;
  return GetLittleEndian(sum, 8) == hash;
}

}  // namespace

DWORD FlushFileToDisk(const char* path) {
  CHandle h(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr));
  if (!h.IsOpen()) return GetLastError();
  if (!FlushFileBuffers(h.Get())) return GetLastError();
  return 0;
}

DWORD FlushFolderToDisk(const char* path) {
  CStr<char, wchar_t> folder = FolderOf(path);
  CHandle h(CreateFileA(folder.GetText(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.IsOpen()) return GetLastError();
  if (!FlushFileBuffers(h.Get())) return GetLastError();
  return 0;
}

CStr<char, wchar_t> CJournal::PathOf(const char* base) { return WithSuffix(base, ".KVJ"); }

bool CJournal::Exists(const char* base) {
  // A link at the journal's name counts too, dangling or not: RollBack
  // refuses to follow it and says so.
  CStr<char, wchar_t> path = PathOf(base);
  if (GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES) return true;
  CHandle h(CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return h.IsOpen() || GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
}

void CJournal::AddRegion(int which, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  m_Regions.Add(SRegion{static_cast<uint32_t>(which), offset, length});
}

DWORD CJournal::Write(const char* base, CIOFile& dat, CIOFile* kvo) {
  CStr<char, wchar_t> path = PathOf(base);
  CHandle h(CreateFileA(path.GetText(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                        nullptr));
  if (!h.IsOpen()) return GetLastError();
  CIOFile* files[2] = {&dat, kvo};
  for (CIOFile* file : files) {
    if (file && file->IsOpen()) file->WaitForSendIdle(INFINITE);
  }

  uint64_t hash = kFnvStart;
  uint64_t at = 0;
  auto put = [&](const unsigned char* bytes, uint32_t n) {
    hash = Fnv(hash, bytes, n);
    DWORD rc = WriteAll(h.Get(), at, bytes, n);
    at += n;
    return rc;
  };
  unsigned char head[kHeadBytes];
  std::memcpy(head, kMagic, sizeof kMagic);
  PutLittleEndian(head + 16, kVersion, 4);
  PutLittleEndian(head + 20, static_cast<uint32_t>(m_Regions.GetCount()), 4);
  for (int which = 0; which < 2; ++which) {
    CIOFile* file = files[which];
    PutLittleEndian(head + 24 + 8 * which, file && file->IsOpen() ? file->FileSize.load() : kNoFile,
                    8);
  }
  DWORD rc = put(head, kHeadBytes);
  CStream piece;
  for (int r = 0; r < m_Regions.GetCount() && rc == 0; ++r) {
    const SRegion& region = m_Regions[r];
    CIOFile* file = files[region.which];
    if (!file || !file->IsOpen()) {
      rc = ERROR_INVALID_PARAMETER;
      break;
    }
    // Only bytes the file holds can be overwritten; past its end there is
    // nothing to give back (the size before the change cuts it off again).
    uint64_t size = file->FileSize;
    uint64_t length = region.offset >= size                  ? 0
                      : region.length > size - region.offset ? size - region.offset
                                                             : region.length;
    // A region that starts past the end is kept as an empty one at the end,
    // where the rollback accepts it.
    unsigned char regionHead[kRegionHead] = {};
    PutLittleEndian(regionHead, region.which, 4);
    PutLittleEndian(regionHead + 8, region.offset < size ? region.offset : size, 8);
    PutLittleEndian(regionHead + 16, length, 8);
    rc = put(regionHead, kRegionHead);
    for (uint64_t done = 0; done < length && rc == 0;) {
      DWORD n = static_cast<DWORD>(length - done < kPiece ? length - done : kPiece);
      piece.Reset();
      piece.MoveMethod = FILE_BEGIN;
      piece.Offset = static_cast<int64_t>(region.offset + done);
      rc = file->Read(piece, n);
      if (rc == 0 && static_cast<DWORD>(piece.GetCount()) != n) rc = ERROR_HANDLE_EOF;
      if (rc == 0) rc = put(piece.GetBuffer(), n);
      done += n;
    }
  }
  if (rc == 0) {
    unsigned char sum[8];
    PutLittleEndian(sum, hash, 8);
    rc = WriteAll(h.Get(), at, sum, 8);
  }
  if (rc == 0 && !FlushFileBuffers(h.Get())) rc = GetLastError();
  if (!h.Close() && rc == 0) rc = GetLastError();
  if (rc == 0) rc = FlushFolderToDisk(path.GetText());
  if (rc != 0) DeleteFileA(path.GetText());
  return rc;
}

DWORD CJournal::Remove(const char* base) {
  CStr<char, wchar_t> path = PathOf(base);
  if (!DeleteFileA(path.GetText())) return GetLastError();
  return FlushFolderToDisk(path.GetText());
}

DWORD CJournal::RollBack(const char* base) {
  if (!Exists(base)) return 0;
  CStr<char, wchar_t> path = PathOf(base);
  CHandle journal(CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!journal.IsOpen()) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;  // rolled back meanwhile
    return error == ERROR_SHARING_VIOLATION ? error : KVOODB_ERROR_JOURNAL_PENDING;
  }
  SJournalHead head{};
  if (!CheckJournal(journal.Get(), head)) {
    // Cut short while it was written: the change never started.
    journal.Close();
    return Remove(base);
  }

  // The database files, each opened for this process alone: a change under
  // way elsewhere holds them and refuses this (ERROR_SHARING_VIOLATION).
  const char* suffixes[2] = {".DAT", ".KVO"};
  CHandle files[2];
  for (int which = 0; which < 2; ++which) {
    if (head.sizeBefore[which] == kNoFile) continue;
    CStr<char, wchar_t> name = WithSuffix(base, suffixes[which]);
    files[which].Reset(CreateFileA(name.GetText(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    if (!files[which].IsOpen()) {
      DWORD error = GetLastError();
      return error == ERROR_SHARING_VIOLATION ? error : KVOODB_ERROR_JOURNAL_PENDING;
    }
    // A change in place never shrinks a file: a smaller one is not the file
    // this journal was written for, and nothing is written into it.
    if (SizeOf(files[which].Get()) < head.sizeBefore[which]) return ERROR_INVALID_DATA;
  }

  CScalarArray<unsigned char> piece(static_cast<int>(kPiece));
  uint64_t at = kHeadBytes;
  for (uint32_t r = 0; r < head.regions; ++r) {
    unsigned char region[kRegionHead];
    DWORD rc = ReadExactly(journal.Get(), at, region, kRegionHead);
    if (rc != 0) return rc;
    at += kRegionHead;
    uint32_t which = static_cast<uint32_t>(GetLittleEndian(region, 4));
    uint64_t offset = GetLittleEndian(region + 8, 8);
    uint64_t length = GetLittleEndian(region + 16, 8);
    if (!files[which].IsOpen()) return ERROR_INVALID_DATA;
    for (uint64_t done = 0; done < length;) {
      DWORD n = static_cast<DWORD>(length - done < kPiece ? length - done : kPiece);
      rc = ReadExactly(journal.Get(), at + done, piece.GetBuffer(), n);
      if (rc == 0) rc = WriteAll(files[which].Get(), offset + done, piece.GetBuffer(), n);
      if (rc != 0) return rc;
      done += n;
    }
    at += length;
  }
  for (int which = 0; which < 2; ++which) {
    if (!files[which].IsOpen()) continue;
    if (SizeOf(files[which].Get()) != head.sizeBefore[which]) {
      DWORD rc = SetSize(files[which].Get(), head.sizeBefore[which]);
      if (rc != 0) return rc;
    }
    if (!FlushFileBuffers(files[which].Get())) return GetLastError();
    files[which].Close();
  }
  journal.Close();
  return Remove(base);
}
