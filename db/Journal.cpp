// CJournal: the rollback journal of an in-place change of a database, and
// making files and folder entries durable.
#include "db/Journal.h"

#include <cstdio>
#include <cstring>

#include "db/KVOODB.h"
#include "lib/ErrorText.h"
#include "lib/LittleEndian.h"
#include "lib/Stream.h"

namespace {

constexpr char kMagic[16] = {'K', 'V', 'O', 'O', 'D', 'B', ' ',  'j',
                             'o', 'u', 'r', 'n', 'a', 'l', '\r', '\n'};
constexpr char kCommitMark[8] = {'C', 'O', 'M', 'M', 'I', 'T', '\r', '\n'};
constexpr uint32_t kVersion = 2;
constexpr uint32_t kCommitAt = 48;     // the commit record: mark and checksum
constexpr uint32_t kHeadBytes = 64;    // magic, version, count, two sizes, length, commit
constexpr uint32_t kRegionHead = 24;   // file, 0, offset, length
constexpr uint32_t kPiece = 1u << 16;  // bytes moved per transfer
constexpr uint64_t kNoFile = UINT64_MAX;
// How long a rollback waits for another process to let go of the database.
constexpr DWORD kWaitForOthersMs = 5000;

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

CStrA WithSuffix(const char* base, const char* suffix) {
  CStrA path(base);
  path += suffix;
  return path;
}

// The folder of `path`: its text up to the last "/", "." when none.
CStrA FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return CStrA(".");
  if (slash == path) return CStrA("/");
  CStrA folder;
  folder.Assign(path, static_cast<int>(slash - path));
  return folder;
}

// The identity of a database file: its header bytes (`n`, at most 512) with
// the values that a change in place rewrites blanked, so that the header of
// the same database reads alike before, during and after the change. A header
// that does not parse is taken as it is.
void Identity(const unsigned char* bytes, uint32_t n, unsigned char* out) {
  if (n > kHeaderSize) n = kHeaderSize;
  std::memcpy(out, bytes, n);
  char text[kHeaderSize + 1];
  std::memcpy(text, bytes, n);
  text[n] = '\0';
  int32_t format = -1;
  int32_t offsets[kHeaderFieldSlots] = {};
  if (CKVOODB::ParseHeader(text, static_cast<int32_t>(n), format, offsets) != 0) return;
  for (int32_t slot : {FieldFileWriteTime, FieldDataStartTime, FieldDataEndTime, FieldNumberOfNames,
                       FieldNameListSize, FieldDataSize, FieldFileSize}) {
    int32_t width = CKVOODB::FieldWidth(format, slot);
    if (offsets[slot] <= 0 || width <= 0) continue;
    uint32_t from = static_cast<uint32_t>(offsets[slot]);
    uint32_t to = from + static_cast<uint32_t>(width);
    for (uint32_t i = from; i < to && i < n; ++i) out[i] = '*';
  }
}

// The identity of the open file `h` as it is now, into out[512]; its length.
uint32_t IdentityOf(HANDLE h, unsigned char* out) {
  unsigned char bytes[kHeaderSize];
  DWORD done = 0;
  if (TransferAt(h, false, 0, bytes, kHeaderSize, &done) != 0) return 0;
  Identity(bytes, done, out);
  return done;
}

// What a journal holds, once it has checked out.
struct SJournalHead {
  uint32_t regions = 0;
  uint64_t sizeBefore[2] = {kNoFile, kNoFile};
  uint32_t identityLength[2] = {};
  unsigned char identity[2][kHeaderSize] = {};
  uint64_t regionsAt = 0;  // where the first region starts
};

enum class EJournal { kUnfinished, kCommitted, kDamaged };

// Reads and checks the journal: kUnfinished when it was never committed (its
// head, or its commit record, not yet written), kCommitted when it is whole
// and its checksum matches (its head in `head`), kDamaged otherwise.
EJournal CheckJournal(HANDLE h, SJournalHead& head, const char** why = nullptr) {
  const char* ignored = nullptr;
  if (!why) why = &ignored;
  *why = "a record of it is damaged";
  uint64_t size = SizeOf(h);
  unsigned char bytes[kHeadBytes] = {};
  uint32_t n = size < kHeadBytes ? static_cast<uint32_t>(size) : kHeadBytes;
  if (n > 0 && ReadExactly(h, 0, bytes, n) != 0) {
    *why = "it cannot be read";
    return EJournal::kDamaged;
  }
  if (std::memcmp(bytes, kMagic, n < sizeof kMagic ? n : sizeof kMagic) != 0) {
    *why = "it does not begin as a journal does";
    return EJournal::kDamaged;
  }
  // The commit record is written after everything else is durable: without
  // it, nothing of the change has been written yet.
  static const unsigned char kZeros[16] = {};
  if (n < kHeadBytes || std::memcmp(bytes + kCommitAt, kZeros, 16) == 0) {
    return EJournal::kUnfinished;
  }
  if (std::memcmp(bytes + kCommitAt, kCommitMark, sizeof kCommitMark) != 0 ||
      GetLittleEndian(bytes + 16, 4) != kVersion) {
    *why = "its head is damaged";
    return EJournal::kDamaged;
  }
  if (GetLittleEndian(bytes + 40, 8) != size) {
    *why = "it is cut short or grown: its length is not the one it records";
    return EJournal::kDamaged;
  }
  head.regions = static_cast<uint32_t>(GetLittleEndian(bytes + 20, 4));
  head.sizeBefore[0] = GetLittleEndian(bytes + 24, 8);
  head.sizeBefore[1] = GetLittleEndian(bytes + 32, 8);
  uint64_t hash = Fnv(kFnvStart, bytes, kCommitAt);
  uint64_t at = kHeadBytes;
  for (int which = 0; which < 2; ++which) {
    unsigned char length[4];
    if (size - at < 4 || ReadExactly(h, at, length, 4) != 0) return EJournal::kDamaged;
    hash = Fnv(hash, length, 4);
    at += 4;
    uint32_t n = static_cast<uint32_t>(GetLittleEndian(length, 4));
    bool none = head.sizeBefore[which] == kNoFile;
    if (n > kHeaderSize || (none && n != 0) || (!none && n > head.sizeBefore[which]) ||
        n > size - at) {
      return EJournal::kDamaged;
    }
    if (n > 0 && ReadExactly(h, at, head.identity[which], n) != 0) return EJournal::kDamaged;
    hash = Fnv(hash, head.identity[which], n);
    head.identityLength[which] = n;
    at += n;
  }
  head.regionsAt = at;
  CScalarArray<unsigned char> piece(static_cast<int>(kPiece));
  for (uint32_t r = 0; r < head.regions; ++r) {
    unsigned char region[kRegionHead];
    if (size - at < kRegionHead || ReadExactly(h, at, region, kRegionHead) != 0) {
      return EJournal::kDamaged;
    }
    hash = Fnv(hash, region, kRegionHead);
    at += kRegionHead;
    uint64_t which = GetLittleEndian(region, 4);
    uint64_t offset = GetLittleEndian(region + 8, 8);
    uint64_t length = GetLittleEndian(region + 16, 8);
    if (which > 1 || GetLittleEndian(region + 4, 4) != 0 || length > size - at) {
      return EJournal::kDamaged;
    }
    // Only bytes the file held before the change are ever journalled.
    uint64_t before = head.sizeBefore[which];
    if (before == kNoFile || offset > before || length > before - offset) {
      return EJournal::kDamaged;
    }
    for (uint64_t done = 0; done < length;) {
      DWORD n = static_cast<DWORD>(length - done < kPiece ? length - done : kPiece);
      if (ReadExactly(h, at + done, piece.GetBuffer(), n) != 0) return EJournal::kDamaged;
      hash = Fnv(hash, piece.GetBuffer(), n);
      done += n;
    }
    at += length;
  }
  if (at != size) return EJournal::kDamaged;
  if (GetLittleEndian(bytes + kCommitAt + 8, 8) == hash) return EJournal::kCommitted;
  *why = "its checksum does not match: bytes of it were changed";
  return EJournal::kDamaged;
}

// Opens each database file of `base` for this process alone (.DAT, .KVO):
// for writing, or for reading when it cannot be written (`writable` says
// which). A missing file stays closed, its code in `missing`. 0, or
// ERROR_SHARING_VIOLATION as soon as one is open elsewhere (none is held then).
DWORD HoldDatabaseFiles(const char* base, CHandle files[2], bool writable[2], DWORD missing[2]) {
  const char* suffixes[2] = {".DAT", ".KVO"};
  for (int which = 0; which < 2; ++which) {
    CStrA name = WithSuffix(base, suffixes[which]);
    writable[which] = true;
    missing[which] = 0;
    files[which].Reset(CreateFileA(name.GetText(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    DWORD error = files[which].IsOpen() ? 0 : GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      // Read-only: held all the same, so that nobody else has it meanwhile.
      writable[which] = false;
      files[which].Reset(
          CreateFileA(name.GetText(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      error = files[which].IsOpen() ? 0 : GetLastError();
    }
    if (error == ERROR_SHARING_VIOLATION) {
      files[0].Close();
      files[1].Close();
      return error;
    }
    missing[which] = error;
  }
  return 0;
}

}  // namespace

DWORD FlushFolderToDisk(const char* path) {
  CStrA folder = FolderOf(path);
  return FlushFolderEntries(folder.GetText()) ? 0 : GetLastError();
}

CStrA CJournal::PathOf(const char* base) { return WithSuffix(base, ".KVJ"); }

void CJournal::HeaderIdentity(const unsigned char* bytes, uint32_t n, unsigned char* out) {
  Identity(bytes, n, out);
}

bool CJournal::Exists(const char* base) {
  // A link at the journal's name counts too, dangling or not: RollBack
  // refuses to follow it and says so.
  CStrA path = PathOf(base);
  if (GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES) return true;
  CHandle h(CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return h.IsOpen() || GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
}

void CJournal::AddRegion(int which, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  m_Regions.Add(SRegion{static_cast<uint32_t>(which), offset, length});
}

namespace {

// Whether a symbolic link stands at `path`.
bool IsLink(const char* path) {
  PATH_IDENTITY identity{};
  return GetPathIdentity(path, &identity) && identity.isLink;
}

}  // namespace

DWORD CJournal::Write(const char* base, CIOFile& dat, CIOFile* kvo) {
  CStrA path = PathOf(base);
  // For this process alone while it is written: nobody reads or deletes a
  // journal that is not committed yet.
  CHandle h(CreateFileA(path.GetText(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                        nullptr));
  if (!h.IsOpen()) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS && IsLink(path.GetText())) return KVOODB_ERROR_JOURNAL_LINK;
    // A read-only folder: say which file could not be made there.
    if (error == ERROR_ACCESS_DENIED)
      SetErrorDetailF(error, "%s could not be created.", path.GetText());
    return error;
  }
  CIOFile* files[2] = {&dat, kvo};
  for (CIOFile* file : files) {
    if (file && file->IsOpen()) file->WaitForSendIdle(INFINITE);
  }

  // What each file holds: its size, its identity, and the regions within it.
  uint64_t sizes[2] = {kNoFile, kNoFile};
  unsigned char identity[2][kHeaderSize] = {};
  uint32_t identityLength[2] = {};
  DWORD rc = 0;
  for (int which = 0; which < 2 && rc == 0; ++which) {
    CIOFile* file = files[which];
    if (!file || !file->IsOpen()) continue;
    sizes[which] = file->FileSize.load();
    CStream header;
    header.MoveMethod = FILE_BEGIN;
    header.Offset = 0;
    uint32_t n = sizes[which] < kHeaderSize ? static_cast<uint32_t>(sizes[which]) : kHeaderSize;
    if (n > 0) rc = file->Read(header, n);
    if (rc == 0 && static_cast<uint32_t>(header.GetCount()) != n) rc = ERROR_HANDLE_EOF;
    if (rc == 0 && n > 0) Identity(header.GetBuffer(), n, identity[which]);
    identityLength[which] = n;
  }
  // Only bytes the file holds can be overwritten; past its end there is
  // nothing to give back (the size before the change cuts it off again). A
  // region that starts past the end is kept as an empty one at the end,
  // where the rollback accepts it.
  int count = m_Regions.GetCount();
  CScalarArray<uint64_t> starts(count), lengths(count);
  uint64_t total = kHeadBytes + 8 + identityLength[0] + identityLength[1];
  for (int r = 0; r < count && rc == 0; ++r) {
    const SRegion& region = m_Regions[r];
    uint64_t size = sizes[region.which];
    if (size == kNoFile) {
      rc = ERROR_INVALID_PARAMETER;
      break;
    }
    starts[r] = region.offset < size ? region.offset : size;
    lengths[r] = region.offset >= size                  ? 0
                 : region.length > size - region.offset ? size - region.offset
                                                        : region.length;
    total += kRegionHead + lengths[r];
  }

  // Every byte but the commit record goes into the checksum.
  uint64_t hash = kFnvStart;
  uint64_t at = 0;
  auto put = [&](const unsigned char* bytes, uint32_t n) {
    hash = Fnv(hash, bytes, n);
    DWORD code = WriteAll(h.Get(), at, bytes, n);
    at += n;
    return code;
  };
  unsigned char head[kHeadBytes] = {};
  std::memcpy(head, kMagic, sizeof kMagic);
  PutLittleEndian(head + 16, kVersion, 4);
  PutLittleEndian(head + 20, static_cast<uint32_t>(count), 4);
  PutLittleEndian(head + 24, sizes[0], 8);
  PutLittleEndian(head + 32, sizes[1], 8);
  PutLittleEndian(head + 40, total, 8);
  if (rc == 0) {
    rc = WriteAll(h.Get(), 0, head, kHeadBytes);
    hash = Fnv(hash, head, kCommitAt);
    at = kHeadBytes;
  }
  for (int which = 0; which < 2 && rc == 0; ++which) {
    unsigned char length[4];
    PutLittleEndian(length, identityLength[which], 4);
    rc = put(length, 4);
    if (rc == 0 && identityLength[which] > 0) rc = put(identity[which], identityLength[which]);
  }
  CStream piece;
  for (int r = 0; r < count && rc == 0; ++r) {
    const SRegion& region = m_Regions[r];
    CIOFile* file = files[region.which];
    unsigned char regionHead[kRegionHead] = {};
    PutLittleEndian(regionHead, region.which, 4);
    PutLittleEndian(regionHead + 8, starts[r], 8);
    PutLittleEndian(regionHead + 16, lengths[r], 8);
    rc = put(regionHead, kRegionHead);
    for (uint64_t done = 0; done < lengths[r] && rc == 0;) {
      DWORD n = static_cast<DWORD>(lengths[r] - done < kPiece ? lengths[r] - done : kPiece);
      piece.Reset();
      piece.MoveMethod = FILE_BEGIN;
      piece.Offset = static_cast<int64_t>(starts[r] + done);
      rc = file->Read(piece, n);
      if (rc == 0 && static_cast<DWORD>(piece.GetCount()) != n) rc = ERROR_HANDLE_EOF;
      if (rc == 0) rc = put(piece.GetBuffer(), n);
      done += n;
    }
  }
  if (rc == 0 && at != total) rc = ERROR_INVALID_DATA;
  // The body is durable before the commit record says that it is whole, and
  // the commit record is durable before the change starts.
  if (rc == 0 && !FlushFileBuffers(h.Get())) rc = GetLastError();
  if (rc == 0) {
    unsigned char commit[16];
    std::memcpy(commit, kCommitMark, sizeof kCommitMark);
    PutLittleEndian(commit + 8, hash, 8);
    rc = WriteAll(h.Get(), kCommitAt, commit, sizeof commit);
  }
  if (rc == 0 && !FlushFileBuffers(h.Get())) rc = GetLastError();
  if (!h.Close() && rc == 0) rc = GetLastError();
  if (rc == 0) rc = FlushFolderToDisk(path.GetText());
  if (rc != 0) DeleteFileA(path.GetText());
  return rc;
}

DWORD CJournal::Remove(const char* base) {
  CStrA path = PathOf(base);
  if (DeleteFileA(path.GetText())) return FlushFolderToDisk(path.GetText());
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return 0;
  // It stays: its commit record is cleared, so that what it would undo is
  // kept and the next open deletes it as a journal never committed.
  CHandle h(CreateFileA(path.GetText(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  static const unsigned char kZeros[16] = {};
  if (h.IsOpen() && WriteAll(h.Get(), kCommitAt, kZeros, sizeof kZeros) == 0) {
    FlushFileBuffers(h.Get());
  }
  return error;
}

CStrA CJournal::Describe(const char* base) {
  CStrA path = PathOf(base);
  CStrA text(path);
  if (IsLink(path.GetText())) {
    text += ": a symbolic link, not a journal";
    return text;
  }
  CHandle journal(CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!journal.IsOpen()) {
    text += GetLastError() == ERROR_FILE_NOT_FOUND ? ": none" : ": cannot be opened";
    return text;
  }
  SJournalHead head;
  const char* why = nullptr;
  EJournal state = CheckJournal(journal.Get(), head, &why);
  if (state == EJournal::kUnfinished) {
    text += ": never committed (the change it was written for never started)";
    return text;
  }
  if (state == EJournal::kDamaged) {
    text += ": damaged, ";
    text += why;
    text += " (the change it records may have been made in part)";
    return text;
  }
  char line[160];
  std::snprintf(line, sizeof line, ": committed, %u regions to put back", head.regions);
  text += line;
  const char* suffixes[2] = {".DAT", ".KVO"};
  for (int which = 0; which < 2; ++which) {
    if (head.sizeBefore[which] == kNoFile) continue;
    CStrA name = WithSuffix(base, suffixes[which]);
    CHandle file(CreateFileA(name.GetText(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsOpen()) {
      std::snprintf(line, sizeof line, "; the %s cannot be opened", suffixes[which]);
    } else {
      unsigned char now[kHeaderSize];
      uint32_t n = IdentityOf(file.Get(), now);
      uint64_t size = SizeOf(file.Get());
      if (n != head.identityLength[which] || std::memcmp(now, head.identity[which], n) != 0) {
        std::snprintf(line, sizeof line, "; written for another %s (its header differs)",
                      suffixes[which]);
      } else if (size < head.sizeBefore[which]) {
        std::snprintf(line, sizeof line,
                      "; the %s has %llu bytes, fewer than the %llu it was written for",
                      suffixes[which], static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(head.sizeBefore[which]));
      } else {
        std::snprintf(line, sizeof line, "; belongs to the %s", suffixes[which]);
      }
    }
    text += line;
  }
  return text;
}

DWORD CJournal::RollBack(const char* base) {
  if (!Exists(base)) return 0;
  CStrA path = PathOf(base);
  if (IsLink(path.GetText())) return KVOODB_ERROR_JOURNAL_LINK;

  // The database files, for this process alone: a writer whose change is
  // under way holds them until its journal is gone, so the journal is not
  // even read while it may still be in use. Wait a little for that.
  CHandle files[2];
  bool writable[2] = {};
  DWORD missing[2] = {};
  DWORD started = GetTickCount();
  for (;;) {
    DWORD rc = HoldDatabaseFiles(base, files, writable, missing);
    if (rc == 0) break;
    if (!Exists(base)) return 0;  // the writer finished meanwhile
    if (GetTickCount() - started >= kWaitForOthersMs) return rc;
    Sleep(20);
  }

  CHandle journal(CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!journal.IsOpen()) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;  // rolled back meanwhile
    return error == ERROR_CANT_RESOLVE_FILENAME ? KVOODB_ERROR_JOURNAL_LINK : error;
  }
  SJournalHead head;
  EJournal state = CheckJournal(journal.Get(), head);
  if (state == EJournal::kUnfinished) {
    // Never committed: the change never started.
    journal.Close();
    return Remove(base);
  }
  if (state == EJournal::kDamaged) return KVOODB_ERROR_JOURNAL_DAMAGED;

  // The journal must be the one of these files: the same database (its
  // identity), and files at least as large as before the change, which
  // never shrinks a file. Anything else is not written into.
  for (int which = 0; which < 2; ++which) {
    if (head.sizeBefore[which] == kNoFile) continue;
    if (!files[which].IsOpen()) {
      DWORD error = missing[which];
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? error
                 : KVOODB_ERROR_JOURNAL_PENDING;
    }
    unsigned char now[kHeaderSize];
    uint32_t n = IdentityOf(files[which].Get(), now);
    if (n != head.identityLength[which] || std::memcmp(now, head.identity[which], n) != 0 ||
        SizeOf(files[which].Get()) < head.sizeBefore[which]) {
      return KVOODB_ERROR_JOURNAL_FOREIGN;
    }
  }
  for (int which = 0; which < 2; ++which) {
    if (head.sizeBefore[which] != kNoFile && !writable[which]) return KVOODB_ERROR_JOURNAL_PENDING;
  }

  CScalarArray<unsigned char> piece(static_cast<int>(kPiece));
  uint64_t at = head.regionsAt;
  for (uint32_t r = 0; r < head.regions; ++r) {
    unsigned char region[kRegionHead];
    DWORD rc = ReadExactly(journal.Get(), at, region, kRegionHead);
    if (rc != 0) return rc;
    at += kRegionHead;
    uint32_t which = static_cast<uint32_t>(GetLittleEndian(region, 4));
    uint64_t offset = GetLittleEndian(region + 8, 8);
    uint64_t length = GetLittleEndian(region + 16, 8);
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
    if (head.sizeBefore[which] == kNoFile) continue;
    if (SizeOf(files[which].Get()) != head.sizeBefore[which]) {
      DWORD rc = SetSize(files[which].Get(), head.sizeBefore[which]);
      if (rc != 0) return rc;
    }
    if (!FlushFileBuffers(files[which].Get())) return GetLastError();
  }
  // The files stay held until the journal is gone.
  journal.Close();
  return Remove(base);
}
