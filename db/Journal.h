#pragma once
// CJournal: the rollback journal of a change made to a database in place
// (the compaction and the File Write Time stamps of an ExpandWrite close,
// names added, a name renamed).
// Before the change overwrites anything, base.KVJ receives the original bytes
// of every region the change will overwrite, with a checksum, and is made
// durable; the change is made and made durable; then the journal is deleted.
// A journal found beside a database therefore means that a change was
// interrupted: RollBack writes the original bytes back, and the database is
// again exactly what it was before the change.
//
// File format (little-endian):
//   "KVOODB journal\r\n"                               16 bytes
//   u32 version (1), u32 number of regions
//   u64 size of the .DAT before the change, u64 of the .KVO (all ones: none)
//   per region: u32 file (0 .DAT, 1 .KVO), u32 0, u64 offset, u64 length,
//               then `length` original bytes (within the file's size before)
//   u64 FNV-1a checksum of every byte before it, and the file ends there.
// A journal that does not check out was cut short while it was written, so
// the change had not started: it is deleted and nothing is written back.
//
// Also here: making a file or the entries of a folder durable (fsync), for
// the journal and for the new files of conversions and of create.
//
// Thread safety: none; the object and the static operations are used by the
// thread that owns the database.

#include <cstdint>

#include "io/IOFile.h"
#include "lib/ScalarArray.h"
#include "lib/ScalarMemMgr.h"
#include "lib/Str.h"
#include "port/Port.h"

// The database files cannot be written, so the journal beside them cannot
// be rolled back (read-only media or attribute).
constexpr DWORD KVOODB_ERROR_JOURNAL_PENDING = 6849;

class CJournal {
 public:
  KV_PRIVATE_HEAP_NEW

  CJournal() = default;
  CJournal(const CJournal&) = delete;
  CJournal& operator=(const CJournal&) = delete;

  // base + ".KVJ".
  static CStr<char, wchar_t> PathOf(const char* base);
  // Whether a journal lies beside the database `base`.
  static bool Exists(const char* base);

  // Notes a region of file `which` (0 .DAT, 1 .KVO) that the change will
  // overwrite. Regions may overlap; they are written back in order.
  void AddRegion(int which, uint64_t offset, uint64_t length);
  // Writes the journal of `base` with the original bytes of every region,
  // read through `dat` and `kvo` (null: none) after their queued writes, and
  // makes it durable (the file and its folder entry). 0, or the code with no
  // journal left behind; ERROR_FILE_EXISTS when a journal is there already.
  DWORD Write(const char* base, CIOFile& dat, CIOFile* kvo);
  // Deletes the journal of `base` once the change is durable, and makes the
  // deletion durable.
  static DWORD Remove(const char* base);
  // Rolls the journal of `base` back, if there is one: 0 when there is none,
  // when it was never complete (it is deleted), or when the original bytes
  // are back, durable, and the journal deleted. ERROR_SHARING_VIOLATION when a database file is
  // open (in any process: the change may be under way); KVOODB_ERROR_JOURNAL_PENDING when a
  // database file cannot be opened for writing; ERROR_INVALID_DATA when a file is smaller
  // than before the change (not the file the journal was written for:
  // nothing is written); other codes of the files.
  static DWORD RollBack(const char* base);

 private:
  struct SRegion {
    uint32_t which;
    uint64_t offset;
    uint64_t length;
    // The array's search operations need an order; regions keep theirs.
    bool operator==(const SRegion& other) const = default;
    bool operator<(const SRegion& other) const { return offset < other.offset; }
  };
  CScalarArray<SRegion> m_Regions;
};

// Makes the file at `path` durable: its data written on the device.
DWORD FlushFileToDisk(const char* path);
// Makes the entries of the folder holding `path` durable (names created,
// moved or deleted in it).
DWORD FlushFolderToDisk(const char* path);
