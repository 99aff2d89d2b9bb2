#pragma once
// CKVOODB: one KVOODB database, a day of fixed-size records for a list of
// named elements, kept in base.DAT (header, name list in the FIXED
// organisation, data area) and, in the EXPAND organisation, base.KVO (header
// copy and name list). The object opens, reads, creates and writes such a
// database, and moves it between the four on-disk states (FIXED or EXPAND,
// read-only or writable).
//
// File layout (every file):
//   [512-byte text header][name list or data area ...][1 to 512 zero bytes]
// The header is CR LF lines: a title, a format line ("Primary Copy",
// "NG.1 Format", "NG.2 Format"), one "%18.18s =" field line per field of the
// format, the line "The remainder of this file is packed binary" and BEL
// fill. fieldOffset[slot] is the byte position of a field's value; a value
// is exactly FieldWidth(format, slot) characters. Name-list entries are
// name, NUL, 16-bit type, 16-bit record size, 32-bit data offset (NG1/NG2)
// or at most 15 name characters, NUL, 8-bit type, 8-bit record size, 32-bit
// offset (PrimaryCopy), little-endian. An element's block is recordSize x
// columnCount bytes at its dataOffset in the .DAT; blocks lie back to back in
// name-list order.
//
// Results: unsigned 32-bit codes, 0 for success; nothing is thrown. A failed
// Open always leaves the object closed; a failing reader leaves the database
// open and unchanged.
//
// Thread safety: none of the operations takes a lock. The object derives from
// CThreadAccessControl so that a caller who shares it between threads can
// hold its reader/writer lock around each call. The files' own worker threads
// are those of CIOFile.
//
// Where the code lives:
//   KVOODB.cpp         construction, Open (and LoadDatabase, the part of Open
//                      after the .DAT is opened), Close, FindName,
//                      ReadElementData, ReadField, the typed readers,
//                      GetTitle, SortElements, MakeBasePath
//   KVOODB_Format.cpp  the on-disk format, each encoder beside its decoder:
//                      the header layout (field tables, ParseHeader,
//                      BuildHeader, BuildNewHeader, ReadHeaderValues), the
//                      value texts (numbers, times, DB Mode), the name-list
//                      entries (DecodeEntry, AppendEntry, EntryLength),
//                      ZeroFillSize
//   KVOODB_Write.cpp   Create, OpenOrCreate, the writers, AddNames,
//                      DeleteName, RenameName, the close-time actions of a
//                      writable database (CloseWritable, Compact)
//   KVOODB_Mode.cpp    ChangeMode, ChangeAccess and Convert,
//                      RenameDatabase, CreateAndSwap, Recover and the file
//                      swap they share with the conversions
//   Journal.cpp        the rollback journal of a change made in place
//
// Crash safety: at every instant a database is either the old one or the new
// one, whole, under its own name, or can be made so by Open or Recover. A
// change in place (the close of an ExpandWrite database) is journalled: its
// journal base.KVJ holds the bytes it overwrites, and Open rolls a journal
// left behind back first. Whole new files (conversions, CreateAndSwap) are
// built under the _TEMP names, made durable, marked whole (base_TEMP.END),
// and only then swapped in by renames in a fixed order that Recover can
// complete or undo.

#include <cstdint>

#include "db/Journal.h"
#include "db/KVOO.h"
#include "io/IOFile.h"
#include "lib/AdrArray.h"
#include "lib/ObjArray.h"
#include "lib/ScalarMemMgr.h"
#include "lib/Str.h"
#include "lib/Stream.h"
#include "lib/ThreadAccessControl.h"
#include "port/Port.h"

// How a database is opened. The organisation part is only a wish: Open adopts
// the organisation written in the file. Modes 1 and 3 are writable.
enum DbOpenMode : int32_t {
  FixedRead = 0,
  FixedWrite = 1,
  ExpandRead = 2,
  ExpandWrite = 3,
};

// The header format of a database.
enum DbFormat : int32_t {
  PrimaryCopy = 0,  // read only; 11 fields; 1-byte type and record size
  NG1 = 1,          // 12 fields; numeric values 8 characters wide
  NG2 = 2,          // 12 fields; numeric values 11 characters wide
};

// Header field slots; slot 0 is not used by any format.
enum HeaderField : int32_t {
  FieldFileName = 1,         // PrimaryCopy only
  FieldVersion = 2,          // NG1/NG2 only
  FieldDbMode = 3,           // NG1/NG2 only: " FIXED " or " EXPAND"
  FieldCreationTime = 4,     // to the second
  FieldFileWriteTime = 5,    // with hundredths
  FieldDataStartTime = 6,    // with hundredths
  FieldDataEndTime = 7,      // with hundredths
  FieldNumberOfNames = 8,    // entries in the name list, deleted ones included
  FieldNumberOfColumns = 9,  // records per element
  FieldHeaderSize = 10,      // always 512
  FieldNameListSize = 11,    // bytes of name list, without zero fill
  FieldDataSize = 12,        // bytes of data area
  FieldFileSize = 13,        // size of the file that holds this header
};

constexpr int32_t kHeaderFieldSlots = 14;  // slots 0 to 13
constexpr uint32_t kHeaderSize = 512;

// The platform's broken-down local time: year, month (1-12), day of week
// (0 = Sunday), day, hour, minute, second, milliseconds.
using KvoodbTime = SYSTEMTIME;

// Error codes of the database (platform values).
constexpr DWORD KVOODB_ERROR_BAD_HEADER_TEXT = 8227;  // NUL in header; header too long;
                                                      // stream of the wrong length
constexpr DWORD KVOODB_ERROR_BAD_FORMAT = 1392;       // missing CR LF, "=" or format line
constexpr DWORD KVOODB_ERROR_NO_SUCH_FIELD = 2013;    // label missing; field not in format
constexpr DWORD KVOODB_ERROR_WRONG_MODE = 5023;       // mode does not allow the operation
constexpr DWORD KVOODB_ERROR_OUT_OF_RANGE = 1413;     // index, first column or slot
constexpr DWORD KVOODB_ERROR_BAD_COUNT = 1616;        // column count; deleted element
constexpr DWORD KVOODB_ERROR_NAME_NOT_FOUND = 1168;   // no element of that name
constexpr DWORD KVOODB_ERROR_DUPLICATE_NAME = 1760;   // name already present
constexpr DWORD KVOODB_ERROR_COPIES_DIFFER = 8238;    // .DAT and .KVO header bytes differ
constexpr DWORD KVOODB_ERROR_BAD_FORMAT_NUMBER = 11;  // Create with a format other than NG1/NG2
// The .DAT is missing, but _TEMP or _BACKUP files of an interrupted
// conversion (or replacement) are there: Recover completes or undoes it.
constexpr DWORD KVOODB_ERROR_CONVERSION_INTERRUPTED = 6848;
// A _TEMP file of the database is there already (left by an interrupted
// conversion, or a link): a conversion does not overwrite or delete it.
constexpr DWORD KVOODB_ERROR_STALE_TEMP = 6850;
// The close of an ExpandWrite database did not remove its deleted elements:
// another program had the database open, and blocks are never moved under an
// open handle. The database is whole; the next close that has it alone
// removes them.
constexpr DWORD KVOODB_ERROR_NOT_COMPACTED = 6864;

// What Recover did (bits of its *actions).
enum RecoverAction : uint32_t {
  RecoverRolledBack = 1,   // a journal was rolled back
  RecoverCompleted = 2,    // an interrupted swap was completed: the new database
  RecoverRestored = 4,     // an interrupted swap was undone: the previous database
  RecoverRemovedTemp = 8,  // stale _TEMP files were removed
  RecoverRenameCompleted =
      16,                    // an interrupted rename was completed: the database is at its new name
  RecoverRenameUndone = 32,  // an interrupted rename was undone: the database is at its old name
};

// A file of a database: a CIOFile that can also be made durable through its
// own handle (which may hold the file for its owner alone, so that no other
// handle could be opened to do it).
class CDbFile : public CIOFile {
 public:
  // Waits for the queued writes, then makes the file durable: 0, or the
  // first write error or the code of the flush.
  DWORD FlushToDisk();
};

class CKVOODB : public CThreadAccessControl {
 public:
  KV_PRIVATE_HEAP_NEW

  // A closed object: format = mode = -1, columnCount 0, fieldOffset all 0.
  CKVOODB();
  // Close, then the members go.
  virtual ~CKVOODB();

  CKVOODB(const CKVOODB&) = delete;
  CKVOODB& operator=(const CKVOODB&) = delete;

  // ---- Opening and reading ------------------------------------------------

  // Opens the database at `path` (any extension, or none: the base is the path without the
  // extension of its file name). An open database is closed first. The file's organisation decides
  // between FixedRead and ExpandRead; a writable mode of the other organisation, a writable mode on
  // a PrimaryCopy database and a mode above 3 give KVOODB_ERROR_WRONG_MODE. Header faults give
  // KVOODB_ERROR_BAD_HEADER_TEXT, KVOODB_ERROR_BAD_FORMAT or KVOODB_ERROR_NO_SUCH_FIELD; failed
  // checks ERROR_INVALID_PARAMETER; file errors their code. A Number of Names above 1048576 (far
  // above any real archive) gives KVOODB_ERROR_BAD_HEADER_TEXT before the name list is read, so
  // what a header can make the reader allocate stays bounded. A journal beside the database is
  // rolled back first (ERROR_SHARING_VIOLATION when the database is in use elsewhere,
  // KVOODB_ERROR_JOURNAL_PENDING when its files cannot be written; a damaged journal, one of other
  // files and a link at its name are refused with their codes, see CJournal::RollBack). A
  // read-only open waits up to five seconds while another program holds the database for itself
  // (a close that compacts) before it gives ERROR_SHARING_VIOLATION. A missing .DAT beside the
  // files of an interrupted conversion gives KVOODB_ERROR_CONVERSION_INTERRUPTED. Any failure
  // leaves the object closed.
  DWORD Open(const char* path, int32_t openMode);
  // Closes the files and forgets the database. A writable database is first stamped with its File
  // Write Time (and an ExpandWrite one compacted, when no other program has it open). Failures of
  // those writes are not reported. Nothing when closed.
  void Close();
  // Close, reporting the close-time steps of a writable database: 0 when each was done (or the
  // database was not writable or not open). Otherwise the code of the first step left undone, the
  // database closed and whole either way: KVOODB_ERROR_NOT_COMPACTED when other programs had it
  // open (it is stamped all the same); the journal's code when the journal could not be written
  // (ERROR_DISK_FULL, ERROR_ACCESS_DENIED: then nothing was written); a write's code (the change
  // rolled back). closeProblemFile names the file the failed step concerns (the journal), empty
  // when none.
  DWORD CloseChecked();

  // The element of that name (case-insensitive), or null. Binary search of sortedElements; when
  // several names compare equal, one of them.
  CKVOO* FindName(const char* elementName) const;

  // Fills `stream` with `count` records from column `first` of the element `elementName`, checked
  // in this order: KVOODB_ERROR_OUT_OF_RANGE when first is outside 0..columnCount-1,
  // KVOODB_ERROR_BAD_COUNT when count is negative or runs beyond the last column,
  // KVOODB_ERROR_NAME_NOT_FOUND when the name is unknown, KVOODB_ERROR_BAD_COUNT when the element
  // is deleted; then CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL for count 0, and file errors. A block
  // that runs past the end of the .DAT yields fewer bytes.
  DWORD ReadElementData(CStream& stream, const char* elementName, int32_t first, int32_t count);
  // The first half of ReadElementData, for a reader that asks for the next elements while it works
  // on the current one: the same checks, then the read queued, its identifier in *requestId and
  // the bytes asked for in *size.
  DWORD QueueElementData(const char* elementName, int32_t first, int32_t count, int* requestId,
                         uint32_t* size);
  // The second half: waits for the read `requestId` and fills `stream`, or returns the read's
  // error. Queued reads are taken in the order they were queued; Close drops those never taken.
  DWORD TakeElementData(CStream& stream, int requestId);
  // Fills `stream` with the value text of header field `slot` in its full width:
  // KVOODB_ERROR_OUT_OF_RANGE for a slot outside 0..13, KVOODB_ERROR_NO_SUCH_FIELD for a field
  // this format lacks. In an EXPAND mode the .KVO copy must hold the same bytes
  // (KVOODB_ERROR_COPIES_DIFFER), except for File Size, which each file gives for itself and is
  // read from the .DAT.
  DWORD ReadField(CStream& stream, int32_t slot);
  // Time fields, read as ReadField reads them: with hundredths (File Write, Data Start, Data End
  // Time) and to the second (Creation Time). The day of week is computed from the date. A text
  // that does not give every part is refused with ERROR_INVALID_DATA and `time` is left unchanged.
  DWORD GetTimeField(int32_t slot, KvoodbTime& time);
  DWORD GetSecondsTimeField(int32_t slot, KvoodbTime& time);
  // Decimal values, read as ReadField reads them: leading blanks skipped (GetIntField then takes
  // an optional sign), digits up to the first non-digit (0 without digits), saturating at the
  // limits of the type. `value` is left unchanged on failure.
  DWORD GetIntField(int32_t slot, int32_t& value);
  DWORD GetUIntField(int32_t slot, uint32_t& value);
  DWORD GetUInt64Field(int32_t slot, uint64_t& value);
  // The title line of the header, without its CR LF: KVOODB_ERROR_COPIES_DIFFER when the .KVO copy
  // differs, KVOODB_ERROR_NO_SUCH_FIELD when no database is open. The wide form gives the same
  // text converted to a wide string.
  DWORD GetTitle(CStrA& title);
  DWORD GetTitle(CStrW& title);

  // ---- Creating and writing ---------------------------------------------

  // Creates base.DAT (and base.KVO for ExpandWrite) with the given elements
  // (names refused as duplicates, case-insensitively, are copied into
  // `duplicates` when given, and the result is KVOODB_ERROR_DUPLICATE_NAME), `columns` records per
  // element, `title`, `version` and format NG1 or NG2. Mode must be 1 or 3
  // (KVOODB_ERROR_WRONG_MODE), format 1 or 2 (KVOODB_ERROR_BAD_FORMAT_NUMBER). Everything is
  // checked before a file is touched: a title, version, column count or size that does not fit its
  // header field (a title with a line break, an NG1 file of nine digits of
  // bytes, data beyond 4 GiB) gives KVOODB_ERROR_BAD_HEADER_TEXT and writes nothing. Waits for its
  // writes: a failed one gives its code (ERROR_DISK_FULL for a full disk) and the
  // database closed. On success the database is open in `openMode`.
  DWORD Create(const char* path, int32_t openMode, const CAdrArray<CKVOO>& names, uint32_t columns,
               const char* title, int32_t version, int32_t dbFormat,
               CObjArray<CKVOO>* duplicates = nullptr);
  // Modes 0 and 2: Open. Modes 1 and 3: opens an existing database, or
  // creates it as Create does when the .DAT is missing or empty (a .DAT this
  // call created is removed again when the creation is refused).
  DWORD OpenOrCreate(const char* path, int32_t openMode, const CAdrArray<CKVOO>& names,
                     uint32_t columns, const char* title, int32_t version, int32_t dbFormat,
                     CObjArray<CKVOO>* duplicates = nullptr);
  // Queues `count` records from column `first` of the element, checked in
  // this order: KVOODB_ERROR_WRONG_MODE outside the writable modes; by index
  // KVOODB_ERROR_OUT_OF_RANGE for an index outside the elements; KVOODB_ERROR_OUT_OF_RANGE for
  // first outside 0..columnCount-1; KVOODB_ERROR_BAD_COUNT for a negative count or one beyond the
  // last column; by name KVOODB_ERROR_NAME_NOT_FOUND for an unknown name; KVOODB_ERROR_BAD_COUNT
  // for a deleted element; KVOODB_ERROR_BAD_HEADER_TEXT for a stream that is not recordSize x count
  // bytes; ERROR_INVALID_PARAMETER when the records would lie outside the data area of the .DAT (a
  // damaged name list). The write itself is queued, not waited for.
  DWORD WriteElementData(const CStream& stream, const char* elementName, int32_t first,
                         int32_t count);
  DWORD WriteElementData(const CStream& stream, int32_t index, int32_t first, int32_t count);
  // Queues a field value text, exactly the field's width (else KVOODB_ERROR_BAD_HEADER_TEXT), into
  // the header(s); KVOODB_ERROR_WRONG_MODE outside the writable modes, KVOODB_ERROR_OUT_OF_RANGE
  // for a slot outside 0..13, KVOODB_ERROR_NO_SUCH_FIELD for a field the format lacks. The typed
  // writers format the value with the slot's value format: ERROR_INVALID_PARAMETER for a slot that
  // holds no time (or no number), KVOODB_ERROR_BAD_HEADER_TEXT for a value that does not fit the
  // field. SetTimeField writes hundredths where the field has them; SetSecondsTimeField writes 0
  // hundredths. SetIntField takes the bits as signed where the slot's value
  // format is signed.
  DWORD WriteField(const CStream& stream, int32_t slot);
  DWORD SetTimeField(const KvoodbTime& time, int32_t slot);
  DWORD SetSecondsTimeField(const KvoodbTime& time, int32_t slot);
  DWORD SetIntField(uint32_t value, int32_t slot);
  DWORD SetUInt64Field(uint64_t value, int32_t slot);
  // ExpandWrite only (KVOODB_ERROR_WRONG_MODE): appends elements (duplicates of present names,
  // deleted ones included, or of earlier names refused as in Create), their
  // blocks after the last one; KVOODB_ERROR_BAD_HEADER_TEXT and nothing added when a size would not
  // fit the header. Waits for its writes and reports a failed one.
  DWORD AddNames(const CAdrArray<CKVOO>& names, CObjArray<CKVOO>* duplicates = nullptr);
  // ExpandWrite only (KVOODB_ERROR_WRONG_MODE): marks the element deleted
  // (KVOODB_ERROR_OUT_OF_RANGE for an index outside the elements, KVOODB_ERROR_NAME_NOT_FOUND for
  // an unknown name); nothing is written. The element can no longer be read, written or renamed
  // (KVOODB_ERROR_BAD_COUNT); the next Close removes it.
  DWORD DeleteName(int32_t index);
  DWORD DeleteName(const char* elementName);
  // Renames an element: KVOODB_ERROR_WRONG_MODE outside the writable modes,
  // KVOODB_ERROR_NAME_NOT_FOUND unknown, KVOODB_ERROR_BAD_COUNT deleted,
  // KVOODB_ERROR_DUPLICATE_NAME when another element has the new name (an element may change the
  // case of its own name), KVOODB_ERROR_BAD_HEADER_TEXT for another length in FixedWrite. The same
  // length rewrites the entry in place; another length rewrites the rest of the name list in the
  // .KVO and cuts it to its new end. Waits for its writes and reports a failed one.
  DWORD RenameName(const char* oldName, const char* newName);

  // ---- Mode changes -------------------------------------------------------

  // Moves the open database to the state `newMode` and leaves it closed;
  // KVOODB_ERROR_WRONG_MODE when closed. The same mode or a value outside 0..3 only closes. The
  // other access of the same organisation sets or clears the read-only
  // attribute (on both files of an EXPAND database). The other organisation
  // converts: the complete new database is built in base_TEMP.DAT (and
  // base_TEMP.KVO), deleted elements included; then the old files become
  // base_BACKUP.* (older backups they replace are removed first) and the
  // new ones take their names. Until the renames any failure (KVOODB_ERROR_NO_SUCH_FIELD for a
  // PrimaryCopy database, KVOODB_ERROR_BAD_HEADER_TEXT for a header that does not fit, a failed
  // write) leaves the database open and unchanged and removes the _TEMP
  // files; a failed rename returns its code and restores nothing.
  DWORD ChangeMode(int32_t newMode);
  // Moves base.DAT (and base.KVO when there is one) of `oldPath` to the base
  // of `newPath`, replacing a database there, across file systems too. A
  // journal beside the database is rolled back first. The move is whole at
  // every stop: both bases keep a record (base_RENAME.END) until it is done,
  // the files go to the new base's _TEMP names (renamed, or copied and made
  // durable across file systems) and are swapped in as a conversion swaps
  // its files; Recover of either name completes or undoes a stopped move.
  // Refused before anything moves, with the file's path in *inTheWay (may be
  // null): ERROR_ALREADY_EXISTS for a journal, _TEMP, _BACKUP or rename
  // record file of the new base (or a rename record of the old one);
  // ERROR_ACCESS_DENIED for a read-only file of the database to be replaced.
  // A failure before the swap moves everything back to the old name.
  static DWORD RenameDatabase(const char* oldPath, const char* newPath, CStrA* inTheWay = nullptr);
  // Create without ever leaving a half-built database under the name: the
  // new database is built in base_TEMP.DAT (and base_TEMP.KVO), made durable
  // and then swapped in as a conversion swaps its files; a database there
  // before goes to base_BACKUP.* (`replace`), or the result is ERROR_ALREADY_EXISTS and the
  // files stay as they were (without `replace`). Until the swap every
  // failure leaves the previous database as it was and removes the _TEMP
  // files this call created; KVOODB_ERROR_STALE_TEMP when _TEMP files are there already. On
  // success (0 or KVOODB_ERROR_DUPLICATE_NAME) the database is open in `openMode`.
  DWORD CreateAndSwap(const char* path, int32_t openMode, const CAdrArray<CKVOO>& names,
                      uint32_t columns, const char* title, int32_t version, int32_t dbFormat,
                      CObjArray<CKVOO>* duplicates, bool replace);
  // Brings the database at `path` back to a whole state after a stop: rolls
  // back a journal; completes a swap of files that was interrupted when the
  // new files are whole (the empty file base_TEMP.END, made durable before
  // the first rename and removed after the last, says so), or else undoes it
  // from the _BACKUP files; removes _TEMP files nobody uses once the
  // database opens, and a _TEMP.END without them. A rename stopped half way
  // (a base_RENAME.END record at either of its names) is resolved first:
  // completed when the moved files are marked whole at the new name,
  // otherwise moved back; *databaseAt (may be null) then gets the .DAT that
  // holds the database, *otherName (may be null) the .DAT of the rename's
  // other name. *actions (may be null) gets the RecoverAction bits of
  // what was done. 0 when the database opens afterwards, or when nothing is
  // left under the name after a clean-up (the database moved to the other
  // name of its rename, or a first create was stopped); otherwise the code of
  // opening it (ERROR_FILE_NOT_FOUND when there is none).
  static DWORD Recover(const char* path, uint32_t* actions, CStrA* databaseAt = nullptr,
                       CStrA* otherName = nullptr);
  // Whether a swap of new files (a conversion, a create that replaces) or a
  // rename of the database at `path` is under way in a program that is
  // still running: its mark or record is held open. Such files are in use,
  // not interrupted; Recover leaves them (ERROR_SHARING_VIOLATION).
  static bool ChangeUnderWay(const char* path);
  // Whether the paths `a` and `b` name the same database (the same base in
  // the same folder, links of the folders resolved), whether it exists or not.
  static bool SameDatabaseName(const char* a, const char* b);

  // `base` = `path` without the extension of its file name: cut at the last
  // "." of the last path component; a file name without "." is used whole.
  static void MakeBasePath(CStrA& base, const char* path);
  // True for FixedWrite and ExpandWrite.
  static bool IsWritableMode(int32_t openMode) {
    return openMode == FixedWrite || openMode == ExpandWrite;
  }

  // ---- The on-disk format (KVOODB_Format.cpp) -------------------------------

  // The field's label in `dbFormat` ("Version", "JVDB Creation Time", ...),
  // null when the format lacks the field (or format/slot are out of range).
  static const char* FieldLabel(int32_t dbFormat, int32_t slot);
  // Exact number of value characters; 0 when the format lacks the field.
  static int32_t FieldWidth(int32_t dbFormat, int32_t slot);
  // The printf format that writes the field's value ("%8i", "%11llu",
  // " %-6.6s", " %02hu/%02hu/%04hu %02hu:%02hu:%02hu.%02hu", ...); null
  // when the format lacks the field.
  static const char* FieldValueFormat(int32_t dbFormat, int32_t slot);
  // "Primary Copy", "NG.1 Format", "NG.2 Format"; null for other numbers.
  static const char* FormatLineText(int32_t dbFormat);
  // Parses a 512-byte header (NUL-terminated at 512; `length` = bytes read).
  // Sets `dbFormat` and offsets[0..13] (0 = absent). KVOODB_ERROR_BAD_HEADER_TEXT when the header
  // is not 512 characters (short or with a NUL), KVOODB_ERROR_BAD_FORMAT for a missing CR LF, "="
  // or format line, KVOODB_ERROR_NO_SUCH_FIELD for a field line without its label.
  static DWORD ParseHeader(const char* header, int32_t length, int32_t& dbFormat,
                           int32_t offsets[kHeaderFieldSlots]);
  // Builds the 512-byte header text of `dbFormat` with `title`: every value
  // blank, then the marker line and BEL fill (the marker cut when the lines
  // before it take more than 467 bytes). Sets offsets[0..13]. KVOODB_ERROR_BAD_HEADER_TEXT when the
  // lines before the marker take more than 510 bytes (no room for the
  // marker's CR LF) or the format is not 0, 1, 2.
  static DWORD BuildHeader(CStream& header, const char* title, int32_t dbFormat,
                           int32_t offsets[kHeaderFieldSlots]);
  // Decimal number at `text`: leading blanks skipped, digits up to the first
  // non-digit, saturating at UINT64_MAX; 0 without digits.
  static uint64_t ParseDecimal(const char* text);
  // Bytes of zero fill after a file end: 512 - end mod 512 (1 to 512).
  static uint32_t ZeroFillSize(uint64_t end);
  // Bytes of the element's name-list entry in `dbFormat` (name + 9 for NG1
  // and NG2, name + 7 for PrimaryCopy).
  static uint32_t EntryLength(int32_t dbFormat, const CKVOO& element);

  // ---- Members (read directly by callers) ---------------------------------

  int32_t format;                          // DbFormat; -1 when closed
  int32_t mode;                            // DbOpenMode; -1 when closed
  CStrA basePath;                          // path of the last open/create without extension
  CDbFile kvoFile;                         // base.KVO; open only in EXPAND
  CDbFile datFile;                         // base.DAT; open whenever the database is
  int32_t fieldOffset[kHeaderFieldSlots];  // value position per slot; 0 = absent
  CObjArray<CKVOO> elements;               // name-list entries in file order (owning)
  CAdrArray<CKVOO> sortedElements;         // the same, ordered by name (referring)
  uint32_t columnCount;                    // Number of Columns
  // The file the last close-time step that failed concerns (the journal's
  // path when it could not be written); empty when none. Set by CloseChecked
  // and the mode changes that close.
  CStrA closeProblemFile;

  // Brings the two files of the EXPAND database at `path` to one access
  // state after a stop between their permission changes: the .DAT takes the
  // state of the .KVO (the .KVO changes first). *changed (may be null) tells
  // whether a file was changed. 0, nothing for a FIXED database or files
  // already alike; the code of the change otherwise.
  static DWORD MatchFileAccess(const char* path, bool* changed);

 private:
  // ---- The on-disk format (KVOODB_Format.cpp) ----
  // The values of one header that the open checks, read from its text.
  struct SHeaderValues {
    int32_t numberOfNames;
    int32_t numberOfColumns;
    int32_t headerSize;
    uint32_t nameListSize;
    uint32_t dataSize;
    uint64_t fileSize;
  };
  // Reads those values at `offsets` of a parsed header text.
  static SHeaderValues ReadHeaderValues(const char* text, const int32_t offsets[kHeaderFieldSlots]);
  // The header text of a new file of this database (title, format, column
  // count of the object) with every value but File Size filled in; the
  // Version and time values are the value texts in `valueTexts` by slot.
  // KVOODB_ERROR_BAD_HEADER_TEXT when the title, a value text, the column count or a size does not
  // fit its field.
  DWORD BuildNewHeader(CStream& header, int32_t offsets[kHeaderFieldSlots], const char* title,
                       bool expand, const char* const valueTexts[kHeaderFieldSlots], int32_t names,
                       uint32_t nameListSize, uint64_t dataSize) const;
  // A title line must not carry a line end of its own: the reader takes the
  // first CR LF as the end of the title. Only CR LF ends a line, so a lone CR
  // or LF is ordinary title text (a title may have come that way from another
  // writer, and a conversion must carry it over).
  static bool TitleFits(const char* title);
  // Copies a value text into a header text built by BuildHeader.
  static void PutValue(CStream& header, const int32_t offsets[kHeaderFieldSlots], int32_t slot,
                       const char* text);
  // The kinds of field value by slot: signed numbers (Version, Number of
  // Names, Number of Columns, Header Size), numbers (those and the three
  // sizes), times (slots 4 to 7).
  static bool IsSignedSlot(int32_t slot);
  static bool IsNumberSlot(int32_t slot);
  static bool IsTimeSlot(int32_t slot);
  // A signed decimal value (leading blanks, an optional sign, digits up to
  // the first non-digit), saturating at the limits of 32 bits; 0 without
  // digits.
  static int32_t ParseInt32(const char* text);
  // ParseDecimal saturated at UINT32_MAX.
  static uint32_t ParseUInt32(const char* text);
  // The value text of a numeric field (slots 2, 8 to 13), exactly the field's
  // width, into text[32]; false when the slot holds no number in `dbFormat`
  // or the value does not fit the field.
  static bool FormatNumber(int32_t dbFormat, int32_t slot, int64_t value, char* text);
  // Parses "MM/DD/YYYY hh:mm:ss" and, with `hundredths`, ".hh" after it into
  // `time`, its day of week computed from the date. Every part must be there
  // (ERROR_INVALID_DATA otherwise, `time` unchanged): a partial time would leave parts of
  // another date in the caller's record.
  static DWORD ParseTime(const char* text, bool hundredths, KvoodbTime& time);
  // The value text of a time field (slot 4 to the second, 5 to 7 with
  // hundredths) into text[32]; false for another slot or a value too wide.
  static bool FormatTime(int32_t dbFormat, int32_t slot, const KvoodbTime& time, char* text);
  // The DB Mode value text (" EXPAND" or " FIXED "), and the parse of one:
  // false for any other text.
  static const char* DbModeText(bool expand);
  static bool ParseDbMode(const char* value, bool& expand);
  // The shortest name-list entry of a format: an empty name (its NUL alone)
  // and the fixed fields.
  static uint32_t MinEntryLength(int32_t dbFormat);
  // Decodes the name-list entry of `dbFormat` at bytes[pos] into `element`
  // (name, type, record size, data offset) and moves `pos` past it; ERROR_INVALID_PARAMETER when
  // the entry is cut off by `length`.
  static DWORD DecodeEntry(int32_t dbFormat, const unsigned char* bytes, uint32_t length,
                           uint32_t& pos, CKVOO& element);
  // Appends the NG1/NG2 name-list entry of `element`.
  static void AppendEntry(CStream& list, const CKVOO& element);

  // ---- Reading side (KVOODB.cpp) ----
  // Open from step "read the header" on: datFile is open, basePath and mode
  // are set. Reads and checks the header(s), opens the .KVO in EXPAND, reads
  // the name list and builds the index. On failure closes without any
  // close-time writes and returns the code.
  DWORD LoadDatabase();
  // Reads the 512 header bytes of `file` and parses them.
  DWORD ReadHeader(CIOFile& file, CStream& header, int32_t& dbFormat,
                   int32_t offsets[kHeaderFieldSlots]);
  // Parses `bytes` as the name list of `format` into `elements`; ERROR_INVALID_PARAMETER when an
  // entry is cut off by the end of the bytes or the list holds more than
  // `maxEntries` entries (checked before each entry is added).
  DWORD ParseNameList(const unsigned char* bytes, uint32_t length, int32_t maxEntries);
  // Rebuilds sortedElements from elements with a stable merge sort by name.
  void SortElements();
  // Reads `width` bytes at `offset` of the .DAT (and compares the .KVO copy
  // in the EXPAND modes when `compareKvo`).
  DWORD ReadHeaderBytes(CStream& stream, int32_t offset, int32_t width, bool compareKvo);
  // ReadField's value text, NUL-terminated in `text` (at most size - 1 bytes).
  DWORD ReadFieldText(int32_t slot, char* text, size_t size);
  // The typed number readers: ReadFieldText, then `value` = parse(text); `value` is left
  // unchanged on failure.
  template <typename T>
  DWORD GetNumberField(int32_t slot, T (*parse)(const char*), T& value);
  // Closes both files and resets every member to the closed state, without
  // close-time writes.
  void ReleaseDatabase();

  // ---- Writing side (KVOODB_Write.cpp) ----
  // Close-time actions of a writable database: File Write Time stamp into
  // both headers and, in ExpandWrite, the compaction, journalled. 0, or the
  // code of the first step left undone (see CloseChecked). *rollBack is set
  // when a write failed after the journal was written: the caller rolls it
  // back once the files are closed.
  DWORD CloseWritable(bool* rollBack);
  // Opens both files again for this object alone, so that no other program
  // has them open while blocks move: 0, or ERROR_SHARING_VIOLATION with the files open again as
  // the writer had them (another code when even that fails).
  DWORD HoldFilesAlone();
  // A journalled change (AddNames, RenameName) failed and left its journal:
  // the close rolls it back.
  bool journalPending = false;
  // A compaction planned: the moves, the new name list and header values.
  struct SCompaction;
  // Plans the removal of the deleted elements of an ExpandWrite database:
  // 0 with nothing to do when none is deleted; ERROR_INVALID_PARAMETER when the blocks do not lie
  // as a compaction can move them; ERROR_INVALID_DATA when the .KVO header's Name List Size
  // is no longer that of the name list in memory.
  DWORD PlanCompaction(SCompaction& plan);
  // Carries the plan out: moves the kept blocks down, zeroes the freed space,
  // rewrites the name list and, last, the headers. The first write error.
  DWORD Compact(const SCompaction& plan);
  // The number in the header field `slot` of `file` (the .DAT or the .KVO
  // alone), read from the file as it is now.
  DWORD ReadHeaderNumber(CIOFile& file, int32_t slot, uint64_t& value);
  // Ends a change made under the journal (AddNames, RenameName): with `rc`
  // 0, waits for its writes, makes both files durable and deletes the
  // journal. Any failure leaves the journal, which the close (or the next
  // open) rolls back. 0 or the first code.
  DWORD EndJournalled(DWORD rc);

  // ---- Writing helpers shared by KVOODB_Write.cpp and KVOODB_Mode.cpp ----
  // (defined in KVOODB_Write.cpp)
  // Bytes of the element's block: recordSize x columns.
  static uint64_t BlockLength(const CKVOO& element, uint32_t columns);
  // Gives list[from..] dataOffsets back to back from `start`; `end` is the
  // end of the last block. False when a block would end beyond 4 GiB.
  static bool LayOut(CObjArray<CKVOO>& list, int from, uint64_t start, uint32_t columns,
                     uint64_t& end);
  // Queues `stream` at absolute `offset` of `file`; nothing for no bytes.
  static DWORD QueueAt(CIOFile& file, CStream& stream, uint64_t offset);
  // Queues `count` zero bytes in pieces of at most 32768 bytes, at `offset`
  // (method FILE_BEGIN) or at the file's write position (FILE_CURRENT).
  static DWORD QueueZeros(CIOFile& file, DWORD method, uint64_t offset, uint64_t count);
  // Copies `count` bytes from `from` at `fromOffset` to `to` (at `toOffset`
  // for FILE_BEGIN, at its write position for FILE_CURRENT) in pieces of at
  // most 32768 bytes. Within one file every piece is read after the writes
  // before it are done, and a write error stops the copy.
  static DWORD CopyBytes(CIOFile& from, uint64_t fromOffset, CIOFile& to, DWORD toMethod,
                         uint64_t toOffset, uint64_t count);
  // Copies the block of every element from the .DAT to the dataOffset of the
  // element of the same index in `target`, a file `to` of the same column
  // count; blocks back to back on both sides go in one copy.
  DWORD CopyBlocks(CIOFile& to, const CObjArray<CKVOO>& target);
  // Queues a value text at the slot's offset of one file's header.
  DWORD QueueValue(CIOFile& file, int32_t slot, const char* text);
  // Waits for the queued writes of both files and takes every write error
  // they hold: the first one found (0 when none).
  DWORD FlushWrites();
  // Where the data area of the .DAT starts: after the header, and in FIXED
  // after the name list.
  uint64_t DataAreaStart() const;
  // The last checks of a record write (KVOODB_ERROR_BAD_COUNT deleted element,
  // KVOODB_ERROR_BAD_HEADER_TEXT stream length, ERROR_INVALID_PARAMETER records outside the data
  // area of the file), then the write queued at the records' place in the .DAT.
  DWORD QueueRecords(const CStream& stream, const CKVOO& element, int32_t first, int32_t count);
  // Create from "take the elements" on (mode, format, columnCount set,
  // datFile not yet open when `datPath` is given, else open and empty).
  // The files are opened with `disposition` (CREATE_ALWAYS, or CREATE_NEW
  // for the _TEMP files of CreateAndSwap); *created gets 1 for the .DAT and
  // 2 for the .KVO when this call made them.
  DWORD CreateContent(const char* datPath, const CAdrArray<CKVOO>& names, const char* title,
                      int32_t version, CObjArray<CKVOO>* duplicates,
                      DWORD disposition = CREATE_ALWAYS, uint32_t* created = nullptr);
  // Adds copies of the names not yet present to elements and
  // sortedElements; the others go to `duplicates`. True when one was refused.
  bool TakeNewElements(const CAdrArray<CKVOO>& names, CObjArray<CKVOO>* duplicates);

  // The layout and header of new files of this database (Create, the
  // conversions), settled before a file is touched: the name list's size,
  // the data area [dataStart, dataEnd) of the .DAT, and the header with every
  // value but File Size.
  struct SNewFiles {
    uint64_t nameListSize = 0;
    uint64_t dataStart = 0;
    uint64_t dataEnd = 0;
    CStream header;
    int32_t offsets[kHeaderFieldSlots] = {};
  };
  // Gives every element of `list` its block, back to back after the header
  // (EXPAND) or after the name list (FIXED), and builds the header with
  // `title` and the Version and time texts of `valueTexts` (see
  // BuildNewHeader). KVOODB_ERROR_BAD_HEADER_TEXT when a size, or the file size either file will
  // have, does not fit its field.
  DWORD PlanNewFiles(CObjArray<CKVOO>& list, bool expand, const char* title,
                     const char* const valueTexts[kHeaderFieldSlots], SNewFiles& files) const;
  // Queues all of new files but the data blocks: the name list (into `kvo`
  // with its zero fill when given, else into `dat`), the zero fill behind the
  // data area, and each header with its own file's size, taken once that
  // file's writes are done.
  DWORD QueueNewFiles(CIOFile& dat, CIOFile* kvo, const CObjArray<CKVOO>& list,
                      SNewFiles& files) const;

  // ---- Mode changes (KVOODB_Mode.cpp) ----
  // Each leaves the database closed when `leaveClosed` is set (ChangeMode
  // always sets it); otherwise it opens the database again in `newMode`.
  // The same organisation, the other access: sets or clears the read-only
  // permission of the files (KVOODB_ERROR_JOURNAL_PENDING for read-only while a journal is left).
  DWORD ChangeAccess(int32_t newMode, bool leaveClosed);
  // The two conversions: builds the _TEMP files of the other organisation,
  // then renames (KVOODB_Mode.cpp).
  DWORD Convert(int32_t newMode, bool leaveClosed, bool toExpand);
  // Puts the complete, durable files base_TEMP.DAT (and base_TEMP.KVO when
  // `newExpand`) in place of the database: the old base.KVO and base.DAT (as
  // far as they exist) go to base_BACKUP.* (older backups removed first),
  // then _TEMP.KVO and, last, _TEMP.DAT take their names; the folder is made
  // durable. base_TEMP.END marks the _TEMP files whole from before the first
  // rename until after the last. Without `replace` an existing base.DAT refuses the swap
  // (ERROR_ALREADY_EXISTS). A failed rename moves back what had moved and returns its code; *undone
  // tells whether everything is back as it was (the _TEMP files then hold nothing anyone needs). A
  // journal of the old files (their close could neither finish nor roll back its change) refuses
  // the swap before anything moves: KVOODB_ERROR_JOURNAL_PENDING. `keepMark` leaves base_TEMP.END
  // after a successful swap (a rename removes it once it has finished). `heldMark`: the caller
  // made base_TEMP.END already and holds it open (the swap takes the handle and closes it). The
  // mark is held open while the swap runs: ChangeUnderWay sees it.
  static DWORD SwapInNewFiles(const CStrA& base, bool newExpand, bool replace, bool* undone,
                              bool keepMark = false, HANDLE heldMark = INVALID_HANDLE_VALUE);
};
