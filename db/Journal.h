#pragma once
// CJournal: the rollback journal of a change made to a database in place
// (the compaction and the File Write Time stamps of an ExpandWrite close,
// names added, a name renamed).
// Before the change overwrites anything, base.KVJ receives the original bytes
// of every region the change will overwrite, is made durable, and only then
// is committed (its commit record written and made durable); the change is
// made and made durable; then the journal is deleted. A committed journal
// found beside a database therefore means that a change was interrupted:
// RollBack writes the original bytes back, and the database is again exactly
// what it was before the change.
//
// File format (little-endian):
//   "KVOODB journal\r\n"                               16 bytes
//   u32 version (2), u32 number of regions
//   u64 size of the .DAT before the change, u64 of the .KVO (all ones: none)
//   u64 length of the whole journal
//   commit record: "COMMIT\r\n" and the u64 FNV-1a checksum of every other
//                  byte of the journal; 16 zero bytes until it is committed
//   identity: per file (.DAT, .KVO) u32 length (at most 512), then the
//             file's header bytes with the values a change in place rewrites
//             (File Write, Data Start and Data End Time, the sizes and the
//             Number of Names) blanked: which database the journal is for
//   per region: u32 file (0 .DAT, 1 .KVO), u32 0, u64 offset, u64 length,
//               then `length` original bytes (within the file's size before)
// A journal without its commit record was never finished, so the change had
// not started: it is deleted and nothing is written back. A committed journal
// that does not check out (cut short, a byte changed) is damaged: the
// database may be torn, and it is neither applied nor deleted.
//
// Who may roll a journal back: only a process that holds the database files
// for itself alone. The writer holds them from before its journal is written
// until after it is deleted, so a journal whose writer is alive is never
// rolled back (nor read) by another process; the journal itself is held for
// the writer alone while it is written.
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
// The journal beside the database was committed but does not check out (cut
// short, a byte changed): the database may be torn. It is kept, unapplied.
constexpr DWORD KVOODB_ERROR_JOURNAL_DAMAGED = 6861;
// The journal beside the database was written for another database (its
// header identity differs, or a file is smaller than the journal says): it is
// kept, unapplied.
constexpr DWORD KVOODB_ERROR_JOURNAL_FOREIGN = 6862;
// A symbolic link stands at the journal's name: it is neither followed nor
// removed.
constexpr DWORD KVOODB_ERROR_JOURNAL_LINK = 6863;

class CJournal {
 public:
  KV_PRIVATE_HEAP_NEW

  CJournal() = default;
  CJournal(const CJournal&) = delete;
  CJournal& operator=(const CJournal&) = delete;

  // base + ".KVJ".
  static CStrA PathOf(const char* base);
  // Whether a journal lies beside the database `base`.
  static bool Exists(const char* base);
  // The identity a journal records for a database file from its first `n`
  // (at most 512) bytes, into out[n]: the bytes with the values that a change
  // in place rewrites blanked.
  static void HeaderIdentity(const unsigned char* bytes, uint32_t n, unsigned char* out);

  // Notes a region of file `which` (0 .DAT, 1 .KVO) that the change will
  // overwrite. Regions may overlap; they are written back in order.
  void AddRegion(int which, uint64_t offset, uint64_t length);
  // Writes the journal of `base` with the identity of the files and the
  // original bytes of every region, read through `dat` and `kvo` (null: none)
  // after their queued writes; makes it durable, then commits it (the commit
  // record written and made durable, and the folder entry). The journal is
  // held for this process alone while it is written. 0, or the code with no
  // journal left behind; ERROR_FILE_EXISTS when a journal is there already,
  // KVOODB_ERROR_JOURNAL_LINK when a link is.
  DWORD Write(const char* base, CIOFile& dat, CIOFile* kvo);
  // Deletes the journal of `base` once the change is durable, and makes the
  // deletion durable (0 when there is none). A journal that cannot be
  // deleted gets its commit record cleared, so that the completed change is
  // never rolled back; the code of the deletion is returned.
  static DWORD Remove(const char* base);
  // Rolls the journal of `base` back, if there is one. The database files
  // are first held for this process alone; while another process has them
  // open (a writer whose change is under way, readers) it waits up to five
  // seconds for the journal to go, then gives ERROR_SHARING_VIOLATION. 0 when
  // there is no journal, when it was never committed (it is deleted), or when
  // the original bytes are back, durable, and the journal deleted.
  // Refused with nothing written and the journal kept:
  // KVOODB_ERROR_JOURNAL_LINK for a link at its name, KVOODB_ERROR_JOURNAL_DAMAGED for a committed
  // journal that does not check out, KVOODB_ERROR_JOURNAL_FOREIGN for one written for another
  // database or for a larger file, KVOODB_ERROR_JOURNAL_PENDING when a database file it needs
  // cannot be opened for writing; other codes of the files.
  static DWORD RollBack(const char* base);
  // What lies at the journal's name of `base`, in one line for a person:
  // its path, then "none", "never committed", "damaged" with the reason, or
  // "committed" with, per database file, whether it belongs to it. Reads
  // only; for a report after RollBack refused a journal.
  static CStrA Describe(const char* base);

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

// Makes the entries of the folder holding `path` durable (names created,
// moved or deleted in it).
DWORD FlushFolderToDisk(const char* path);
