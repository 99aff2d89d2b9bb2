// CKVOODB: moving a database between its four on-disk states (FIXED or
// EXPAND organisation, read-only or writable) and to another base path.
//
// Read-only is the read-only attribute of the database files. A conversion
// builds the complete new database in base_TEMP.DAT (and base_TEMP.KVO)
// while the old one is still open, then renames the old files to
// base_BACKUP.* and the new ones into place. A conversion that fails before
// its renames leaves the database open and unchanged and removes its _TEMP
// files; a rename that fails later moves back what it can, and Recover
// completes or undoes the rest. A database moved to another base path goes
// the same way through the new base's _TEMP names (see RenameDatabase).
#include <cstring>
#include <string>
#include <vector>

#include "db/KVOODB.h"

namespace {

using CPath = CStrA;

CPath Path(const CPath& base, const char* suffix) {
  CPath path(base);
  path += suffix;
  return path;
}

bool Exists(const CPath& path) {
  return GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES;
}

// Sets or clears the read-only attribute of one file.
DWORD SetReadOnly(const char* path, bool readOnly) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  attributes =
      readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesA(path, attributes) ? 0 : GetLastError();
}

// Removes a file of the database's own making (a _TEMP file this process
// created, a _BACKUP file about to be replaced), read-only or not; a missing
// file is no failure. A link is removed as the link: its target is never
// touched, and a read-only attribute is cleared only on the file opened here
// without following a link. A file in use elsewhere stays (ERROR_SHARING_VIOLATION).
DWORD RemoveFile(const char* path) {
  if (DeleteFileA(path)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return 0;
  if (error != ERROR_ACCESS_DENIED) return error;
  HANDLE h =
      CreateFileA(path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error;  // a folder, or not ours to read
  FILE_BASIC_INFO info{};
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  BOOL cleared = SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
  DWORD clearError = cleared ? 0 : GetLastError();
  CloseHandle(h);
  if (!cleared) return clearError;
  return DeleteFileA(path) ? 0 : GetLastError();
}

// Moves a file to a name that must be free (the swap never replaces). Where
// folders cannot be flushed (Windows), the move is durable when it returns.
DWORD Move(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
}

// Why a _TEMP file could not be created because one is there: ERROR_SHARING_VIOLATION when it is
// in use (a conversion under way in another program), else KVOODB_ERROR_STALE_TEMP (left by an
// interrupted conversion, or planted: it is neither used nor removed).
// Whether the file at `path` is held open for writing (by a change under
// way: the mark of a swap, the record of a rename): an open for reading that
// denies writers is refused.
bool HeldOpen(const CPath& path) {
  HANDLE h = CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}

DWORD TempInTheWay(const CPath& path) {
  HANDLE h = CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    // Closed, but its swap under way in another program: the mark is held.
    CPath mark(path);
    mark.Truncate(mark.GetLength() - static_cast<int>(std::strlen("_TEMP.DAT")));
    mark += "_TEMP.END";
    return HeldOpen(mark) ? ERROR_SHARING_VIOLATION : KVOODB_ERROR_STALE_TEMP;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION
                                                   : KVOODB_ERROR_STALE_TEMP;
}

// Creates the empty file `marker` (a stale one, left by a stop, is replaced;
// a link there is removed as the link) and makes it durable. It stays open
// (*held) while the swap it marks is under way, so that other programs see
// the swap as in use rather than as interrupted; closed before it is removed.
DWORD MarkWhole(const CPath& marker, HANDLE* held) {
  *held = INVALID_HANDLE_VALUE;
  DWORD rc = RemoveFile(marker.GetText());
  if (rc != 0) return rc;
  HANDLE h = CreateFileA(marker.GetText(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  if (!FlushFileBuffers(h)) {
    rc = GetLastError();
    CloseHandle(h);
    RemoveFile(marker.GetText());
    return rc;
  }
  *held = h;
  return 0;
}

// Closes the held mark (when open) and removes it.
void RemoveMark(const CPath& marker, HANDLE* held) {
  if (*held != INVALID_HANDLE_VALUE) CloseHandle(*held);
  *held = INVALID_HANDLE_VALUE;
  RemoveFile(marker.GetText());
}

// The temporary files of a conversion: created new (never through a link or
// over a file that is there), made durable when complete, and removed again
// unless the conversion got them swapped in. Only files this object created
// are ever removed.
class CTempFiles {
 public:
  CTempFiles(const CPath& base, bool withKvo)
      : datPath(Path(base, "_TEMP.DAT")), kvoPath(Path(base, "_TEMP.KVO")), m_WithKvo(withKvo) {}
  ~CTempFiles() {
    dat.Close();
    kvo.Close();
    if (!keep) {
      if (m_CreatedDat) RemoveFile(datPath.GetText());
      if (m_CreatedKvo) RemoveFile(kvoPath.GetText());
    }
  }
  CTempFiles(const CTempFiles&) = delete;
  CTempFiles& operator=(const CTempFiles&) = delete;

  // Creates _TEMP.KVO (when wanted) and then _TEMP.DAT.
  DWORD Create(bool readOnly) {
    DWORD attributes = readOnly ? FILE_ATTRIBUTE_READONLY : 0;
    if (m_WithKvo) {
      DWORD rc = kvo.Open(kvoPath.GetText(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                          FILE_SHARE_READ, attributes);
      if (rc == ERROR_FILE_EXISTS) return TempInTheWay(kvoPath);
      if (rc != 0) return rc;
      m_CreatedKvo = true;
    }
    DWORD rc = dat.Open(datPath.GetText(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                        FILE_SHARE_READ, attributes);
    if (rc == ERROR_FILE_EXISTS) return TempInTheWay(datPath);
    if (rc != 0) return rc;
    m_CreatedDat = true;
    return 0;
  }
  // Waits for every write (the oldest write error), makes both files
  // durable, then closes them.
  // Waits for every write (the oldest write error) and makes both files
  // durable; they stay open (in use) until Close.
  DWORD Finish() {
    // Through the writing handles: Windows flushes only through a handle
    // that may write.
    DWORD rc = dat.FlushToDisk();
    DWORD kvoError = m_WithKvo ? kvo.FlushToDisk() : 0;
    if (rc == 0) rc = kvoError;
    return rc;
  }
  void Close() {
    dat.Close();
    kvo.Close();
  }

  CDbFile dat;
  CDbFile kvo;
  CPath datPath;
  CPath kvoPath;
  bool keep = false;

 private:
  bool m_WithKvo;
  bool m_CreatedDat = false;
  bool m_CreatedKvo = false;
};

// Keeps other programs from writing the database files while a conversion
// copies them: each file is held open for reading, sharing reading only. A
// writer that has a file open refuses the hold (ERROR_SHARING_VIOLATION); none can start while it
// lasts.
class CWriterGuard {
 public:
  CWriterGuard() = default;
  ~CWriterGuard() { Release(); }
  CWriterGuard(const CWriterGuard&) = delete;
  CWriterGuard& operator=(const CWriterGuard&) = delete;
  DWORD Hold(const CPath& path) {
    HANDLE h = CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    m_Handles[m_Count++] = h;
    return 0;
  }
  void Release() {
    while (m_Count > 0) CloseHandle(m_Handles[--m_Count]);
  }

 private:
  HANDLE m_Handles[2] = {};
  int m_Count = 0;
};

}  // namespace

DWORD CKVOODB::ChangeMode(int32_t newMode) {
  if (mode < FixedRead || mode > ExpandWrite || !datFile.IsOpen()) return KVOODB_ERROR_WRONG_MODE;
  bool fixedNow = mode == FixedRead || mode == FixedWrite;
  if (newMode < FixedRead || newMode > ExpandWrite || newMode == mode) {
    Close();
    return 0;
  }
  bool fixedTarget = newMode == FixedRead || newMode == FixedWrite;
  if (fixedNow != fixedTarget) return Convert(newMode, true, !fixedTarget);
  return ChangeAccess(newMode, true);  // same organisation, the other access
}

DWORD CKVOODB::ChangeAccess(int32_t newMode, bool leaveClosed) {
  CPath base(basePath);
  bool readOnly = !IsWritableMode(newMode);
  // A read-only database is never closed by a writer again: every
  // close-time step (the File Write Time, the compaction) must be done
  // before the files are made read-only, or they stay writable and the
  // reason is returned.
  DWORD closed = CloseChecked();
  if (readOnly && closed != 0) return closed;
  // A close that could neither finish its change nor roll it back (a full
  // disk) leaves the journal: the files must stay writable for the next
  // open to roll it back.
  if (readOnly && CJournal::Exists(base.GetText())) return KVOODB_ERROR_JOURNAL_PENDING;
  CPath datPath = Path(base, ".DAT"), kvoPath = Path(base, ".KVO");
  // The .KVO changes first, the .DAT last: a stop between the two leaves the
  // .DAT as it was, and MatchFileAccess completes the change from the .KVO.
  bool expand = newMode == ExpandRead || newMode == ExpandWrite;
  bool kvoWasReadOnly = false;
  if (expand) {
    DWORD attributes = GetFileAttributesA(kvoPath.GetText());
    kvoWasReadOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    DWORD rc = SetReadOnly(kvoPath.GetText(), readOnly);
    if (rc != 0) return rc;
  }
  DWORD rc = SetReadOnly(datPath.GetText(), readOnly);
  if (rc != 0) {
    // Both files keep one state.
    if (expand) SetReadOnly(kvoPath.GetText(), kvoWasReadOnly);
    return rc;
  }
  return leaveClosed ? 0 : Open(datPath.GetText(), newMode);
}

DWORD CKVOODB::MatchFileAccess(const char* path, bool* changed) {
  if (changed) *changed = false;
  CPath base;
  MakeBasePath(base, path);
  CPath datPath = Path(base, ".DAT"), kvoPath = Path(base, ".KVO");
  DWORD dat = GetFileAttributesA(datPath.GetText());
  DWORD kvo = GetFileAttributesA(kvoPath.GetText());
  if (dat == INVALID_FILE_ATTRIBUTES || kvo == INVALID_FILE_ATTRIBUTES) return 0;
  bool kvoReadOnly = (kvo & FILE_ATTRIBUTE_READONLY) != 0;
  if (((dat & FILE_ATTRIBUTE_READONLY) != 0) == kvoReadOnly) return 0;
  {
    // Only the .KVO of an EXPAND database says anything about its .DAT.
    CKVOODB db;
    if (db.Open(datPath.GetText(), FixedRead) != 0 || db.mode != ExpandRead) return 0;
  }
  DWORD rc = SetReadOnly(datPath.GetText(), kvoReadOnly);
  if (rc == 0 && changed) *changed = true;
  return rc;
}

DWORD CKVOODB::Convert(int32_t newMode, bool leaveClosed, bool toExpand) {
  // A PrimaryCopy header has no Version to carry over.
  if (fieldOffset[FieldVersion] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  CPath base(basePath);

  // The new header: title and dated values carried over, sizes new.
  CStrA title;
  DWORD rc = GetTitle(title);
  if (rc != 0) return rc;
  CStream values[kHeaderFieldSlots];
  const char* valueTexts[kHeaderFieldSlots] = {};
  char texts[kHeaderFieldSlots][32] = {};
  for (int32_t slot : {FieldVersion, FieldCreationTime, FieldFileWriteTime, FieldDataStartTime,
                       FieldDataEndTime}) {
    rc = ReadField(values[slot], slot);
    if (rc != 0) return rc;
    int n = values[slot].GetCount() < 31 ? values[slot].GetCount() : 31;
    std::memcpy(texts[slot], values[slot].GetBuffer(), static_cast<size_t>(n));
    valueTexts[slot] = texts[slot];
  }
  // The new layout: every element, deleted ones included, back to back.
  CObjArray<CKVOO> copies(elements);
  SNewFiles files;
  rc = PlanNewFiles(copies, toExpand, title.GetText(), valueTexts, files);
  if (rc != 0) return rc;
  // Writes of this database that failed are reported before anything is
  // copied from it.
  rc = FlushWrites();
  if (rc != 0) return rc;

  // No other program writes the database while it is copied: a writer that
  // has it open refuses the conversion (ERROR_SHARING_VIOLATION) rather than have its later
  // writes land in the backup. A writable database is held so already.
  CWriterGuard guard;
  if (mode == FixedRead || mode == ExpandRead) {
    rc = guard.Hold(Path(base, ".DAT"));
    if (rc == 0 && mode == ExpandRead) rc = guard.Hold(Path(base, ".KVO"));
    if (rc != 0) return rc;
  }

  bool readOnly = newMode == FixedRead || newMode == ExpandRead;
  CTempFiles temp(base, toExpand);
  rc = temp.Create(readOnly);
  if (rc != 0) return rc;
  rc = QueueNewFiles(temp.dat, toExpand ? &temp.kvo : nullptr, copies, files);
  if (rc == 0) rc = CopyBlocks(temp.dat, copies);
  DWORD finished = temp.Finish();
  if (rc == 0) rc = finished;
  // The mark of whole new files is made (and held) before they close, so
  // that they are never closed and unmarked while this conversion runs.
  HANDLE mark = INVALID_HANDLE_VALUE;
  if (rc == 0) rc = MarkWhole(Path(base, "_TEMP.END"), &mark);
  temp.Close();
  if (rc != 0) return rc;

  // The new files are complete and durable: they take the database's names.
  guard.Release();
  Close();
  bool undone = false;
  rc = SwapInNewFiles(base, toExpand, true, &undone, false, mark);
  if (rc != 0) {
    // Moved back as it was, the _TEMP files are of no use; otherwise they
    // hold the new database and stay for Recover.
    temp.keep = !undone;
    return rc;
  }
  temp.keep = true;
  if (leaveClosed) return 0;
  return Open(Path(base, toExpand ? ".KVO" : ".DAT").GetText(), newMode);
}

namespace {

// ---- Moving a database to another name ----------------------------------------
//
// A rename moves base.DAT (and base.KVO) of the source S to the target T in
// steps that Recover can complete or undo from either name:
//   1. S_RENAME.END ("to T") and then T_RENAME.END ("from S") are written
//      and made durable: the two names belong together until both are gone.
//   2. The files go to T_TEMP.KVO and, last, T_TEMP.DAT: renamed within one
//      file system, copied (and made durable) across file systems, where the
//      source files stay until the end.
//   3. T_TEMP.END marks the moved files whole and the target's files are
//      swapped as a conversion swaps them (a database there before goes to
//      T_BACKUP.*); the mark stays.
//   4. T_BACKUP.* (the database replaced) and, after a copy, the source files
//      are removed; then the mark, T_RENAME.END and S_RENAME.END, in that order.
// With T_TEMP.END the rename is carried forward (steps 3 and 4); without it
// it is undone: files that had moved go back to S, copies are removed. The
// target's own files are never touched before the mark, and S never loses
// its files before the target holds the database.

constexpr char kRenameRecord[] = "_RENAME.END";
constexpr char kRecordFrom[] = "KVOODB rename from ";
constexpr char kRecordTo[] = "KVOODB rename to ";

// `base` as an absolute path (its folder resolved), so that a record names
// the other database wherever Recover is run from. False when the folder is
// not there.
bool AbsoluteBase(const CPath& base, std::string& absolute) {
  std::string text(base.GetText());
  size_t slash = text.rfind('/');
  std::string folder = slash == std::string::npos ? "." : text.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (folder.empty()) folder.assign(1, '/');
  char resolved[4096];
  DWORD n = GetResolvedPathA(folder.c_str(), sizeof resolved, resolved);
  if (n == 0 || n >= sizeof resolved) return false;
  absolute.assign(resolved, n);
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  absolute += name;
  return true;
}

// Writes the record of a rename at `base` (`lead` kRecordFrom or kRecordTo,
// then the length and the other base) and makes it durable with its folder.
// With `held` the record stays open there (the rename is under way).
DWORD WriteRenameRecord(const CPath& base, const char* lead, const std::string& other,
                        HANDLE* held = nullptr) {
  CPath path = Path(base, kRenameRecord);
  std::string text = lead + std::to_string(other.size()) + "\n" + other;
  DWORD rc = RemoveFile(path.GetText());
  if (rc != 0) return rc;
  HANDLE h = CreateFileA(path.GetText(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    rc = GetLastError();
  } else if (written != text.size()) {
    rc = ERROR_DISK_FULL;
  } else if (!FlushFileBuffers(h)) {
    rc = GetLastError();
  }
  if (rc == 0) rc = FlushFolderToDisk(path.GetText());
  if (rc == 0 && held) {
    *held = h;
    return 0;
  }
  CloseHandle(h);
  if (rc != 0) RemoveFile(path.GetText());
  return rc;
}

// Reads the record of a rename at `base`: true with the source and target
// bases when it is there and whole. A record cut short was being written
// when the rename stopped, before anything moved.
bool ReadRenameRecord(const CPath& base, std::string& source, std::string& target) {
  CPath path = Path(base, kRenameRecord);
  HANDLE h = CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (text.size() < 65536 && ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  CloseHandle(h);
  std::string self;
  if (!AbsoluteBase(base, self)) return false;
  bool from = text.rfind(kRecordFrom, 0) == 0;
  if (!from && text.rfind(kRecordTo, 0) != 0) return false;
  size_t start = std::strlen(from ? kRecordFrom : kRecordTo);
  size_t newline = text.find('\n', start);
  if (newline == std::string::npos || newline == start || newline - start > 6) return false;
  size_t length = 0;
  for (size_t i = start; i < newline; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    length = length * 10 + static_cast<size_t>(text[i] - '0');
  }
  if (length == 0 || text.size() - newline - 1 != length) return false;
  std::string other = text.substr(newline + 1);
  source = from ? other : self;
  target = from ? self : other;
  return true;
}

// Copies the file read through `in` (at its start; `from` its path) to the
// new file `to`, read-only when `from` is, and makes the copy durable; the
// copy is removed again when that fails.
DWORD CopyWhole(HANDLE in, const CPath& from, const CPath& to) {
  DWORD attributes = GetFileAttributesA(from.GetText()) & FILE_ATTRIBUTE_READONLY;
  HANDLE out = CreateFileA(to.GetText(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, attributes, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS ? TempInTheWay(to) : error;
  }
  DWORD rc = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0, written = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      rc = GetLastError();
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, buffer.data(), got, &written, nullptr)) {
      rc = GetLastError();
      break;
    }
    if (written != got) {
      rc = ERROR_DISK_FULL;
      break;
    }
  }
  if (rc == 0 && !FlushFileBuffers(out)) rc = GetLastError();
  CloseHandle(out);
  if (rc != 0) RemoveFile(to.GetText());
  return rc;
}

// The names of a rename between the bases `source` and `target`.
struct SRenameNames {
  SRenameNames(const CPath& source, const CPath& target)
      : sourceDat(Path(source, ".DAT")),
        sourceKvo(Path(source, ".KVO")),
        tempDat(Path(target, "_TEMP.DAT")),
        tempKvo(Path(target, "_TEMP.KVO")),
        mark(Path(target, "_TEMP.END")),
        targetDat(Path(target, ".DAT")),
        backupDat(Path(target, "_BACKUP.DAT")),
        backupKvo(Path(target, "_BACKUP.KVO")),
        sourceRecord(Path(source, kRenameRecord)),
        targetRecord(Path(target, kRenameRecord)) {}
  ~SRenameNames() { ReleaseSourceRecord(); }
  SRenameNames(const SRenameNames&) = delete;
  SRenameNames& operator=(const SRenameNames&) = delete;
  void ReleaseSourceRecord() const {
    if (heldSourceRecord != INVALID_HANDLE_VALUE) CloseHandle(heldSourceRecord);
    heldSourceRecord = INVALID_HANDLE_VALUE;
  }
  CPath sourceDat, sourceKvo, tempDat, tempKvo, mark, targetDat, backupDat, backupKvo;
  CPath sourceRecord, targetRecord;
  // The source's record, held open by the rename that runs (it says "in use").
  mutable HANDLE heldSourceRecord = INVALID_HANDLE_VALUE;
};

// Removes the records, the target's first; both removals durable.
DWORD RemoveRenameRecords(const SRenameNames& n) {
  DWORD rc = RemoveFile(n.targetRecord.GetText());
  if (rc == 0) rc = FlushFolderToDisk(n.targetRecord.GetText());
  n.ReleaseSourceRecord();
  if (rc == 0) rc = RemoveFile(n.sourceRecord.GetText());
  if (rc == 0) rc = FlushFolderToDisk(n.sourceRecord.GetText());
  return rc;
}

// Undoes a rename whose files are not marked whole at the target: what had
// moved goes back to the source, copies are removed, then the records.
DWORD UndoRename(const SRenameNames& n) {
  DWORD rc = 0;
  const struct {
    const CPath* temp;
    const CPath* source;
  } files[] = {{&n.tempDat, &n.sourceDat}, {&n.tempKvo, &n.sourceKvo}};
  for (const auto& f : files) {
    if (!Exists(*f.temp)) continue;
    DWORD step = Exists(*f.source) ? RemoveFile(f.temp->GetText())
                                   : Move(f.temp->GetText(), f.source->GetText());
    if (rc == 0) rc = step;
  }
  if (rc != 0) return rc;
  rc = FlushFolderToDisk(n.sourceDat.GetText());
  if (rc == 0) rc = FlushFolderToDisk(n.tempDat.GetText());
  return rc != 0 ? rc : RemoveRenameRecords(n);
}

// Carries a rename forward from the mark on: the swap at the target is
// completed, the database it replaced and (after a copy) the source files
// are removed, then the mark and the records.
DWORD CompleteRename(const SRenameNames& n, const CPath& target) {
  CPath targetKvo = Path(target, ".KVO");
  if (Exists(n.tempDat)) {
    // The target's own files leave first (.KVO first): while its .DAT is
    // there, a .KVO beside it is its own.
    if (Exists(n.targetDat)) {
      if (Exists(targetKvo)) {
        DWORD rc = Move(targetKvo.GetText(), n.backupKvo.GetText());
        if (rc != 0) return rc;
      }
      DWORD rc = Move(n.targetDat.GetText(), n.backupDat.GetText());
      if (rc != 0) return rc;
    }
    if (Exists(n.tempKvo)) {
      DWORD rc = Move(n.tempKvo.GetText(), targetKvo.GetText());
      if (rc != 0) return rc;
    }
    DWORD rc = Move(n.tempDat.GetText(), n.targetDat.GetText());
    if (rc != 0) return rc;
  }
  DWORD rc = FlushFolderToDisk(n.targetDat.GetText());
  if (rc == 0) rc = RemoveFile(n.backupKvo.GetText());
  if (rc == 0) rc = RemoveFile(n.backupDat.GetText());
  if (rc == 0) rc = FlushFolderToDisk(n.targetDat.GetText());
  // The target's folder is durable: the source's copies may go.
  if (rc == 0) rc = RemoveFile(n.sourceKvo.GetText());
  if (rc == 0) rc = RemoveFile(n.sourceDat.GetText());
  if (rc == 0) rc = FlushFolderToDisk(n.sourceDat.GetText());
  if (rc == 0) rc = RemoveFile(n.mark.GetText());
  if (rc == 0) rc = FlushFolderToDisk(n.mark.GetText());
  return rc != 0 ? rc : RemoveRenameRecords(n);
}

// A file at the target's name that belongs to a change of the database of
// that name (a journal, conversion files, the record of a rename): its path,
// or empty.
CPath LeftOverAt(const CPath& base) {
  if (CJournal::Exists(base.GetText())) return CJournal::PathOf(base.GetText());
  for (const char* suffix :
       {"_TEMP.DAT", "_TEMP.KVO", "_TEMP.END", "_BACKUP.DAT", "_BACKUP.KVO", kRenameRecord}) {
    CPath path = Path(base, suffix);
    PATH_IDENTITY identity;
    if (Exists(path) || GetPathIdentity(path.GetText(), &identity)) return path;
  }
  return CPath();
}

// Whether `a` and `b` name the same file.
bool SameFile(const CPath& a, const CPath& b) {
  PATH_IDENTITY x, y;
  return GetPathIdentity(a.GetText(), &x) && GetPathIdentity(b.GetText(), &y) &&
         x.volume == y.volume && x.fileIndex == y.fileIndex;
}

// Keeps every other opener away from a source file while a rename copies
// it, and reads it for the copy: held open for reading, sharing nothing.
class CExclusiveSource {
 public:
  explicit CExclusiveSource(const CPath& path)
      : m_Handle(CreateFileA(path.GetText(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr)),
        m_Error(m_Handle == INVALID_HANDLE_VALUE ? GetLastError() : 0) {}
  ~CExclusiveSource() {
    if (m_Handle != INVALID_HANDLE_VALUE) CloseHandle(m_Handle);
  }
  CExclusiveSource(const CExclusiveSource&) = delete;
  CExclusiveSource& operator=(const CExclusiveSource&) = delete;
  HANDLE Get() const { return m_Handle; }
  DWORD Error() const { return m_Error; }

 private:
  HANDLE m_Handle;
  DWORD m_Error;
};

}  // namespace

bool CKVOODB::ChangeUnderWay(const char* path) {
  CPath base;
  MakeBasePath(base, path);
  if (HeldOpen(Path(base, "_TEMP.END")) || HeldOpen(Path(base, kRenameRecord))) return true;
  // The new name of a rename: its source holds the record that says so.
  std::string source, target;
  if (!ReadRenameRecord(base, source, target)) return false;
  CPath sourceBase(source.c_str()), targetBase(target.c_str());
  return HeldOpen(Path(sourceBase, kRenameRecord)) || HeldOpen(Path(targetBase, "_TEMP.END"));
}

bool CKVOODB::SameDatabaseName(const char* a, const char* b) {
  CPath baseA, baseB;
  MakeBasePath(baseA, a);
  MakeBasePath(baseB, b);
  std::string absoluteA, absoluteB;
  return AbsoluteBase(baseA, absoluteA) && AbsoluteBase(baseB, absoluteB) && absoluteA == absoluteB;
}

DWORD CKVOODB::RenameDatabase(const char* oldPath, const char* newPath, CPath* inTheWay) {
  CPath oldBase, newBase;
  MakeBasePath(oldBase, oldPath);
  MakeBasePath(newBase, newPath);
  if (inTheWay) inTheWay->RemoveAll();
  auto refuse = [inTheWay](const CPath& path, DWORD code) {
    if (inTheWay) *inTheWay = path;
    return code;
  };
  // An interrupted change must not be left behind under the old name.
  DWORD rc = CJournal::RollBack(oldBase.GetText());
  if (rc != 0) return rc;
  SRenameNames n(oldBase, newBase);
  if (!Exists(n.sourceDat)) return GetLastError();
  CPath newKvo = Path(newBase, ".KVO");
  // The same database under another spelling: nothing moves.
  if (SameFile(n.sourceDat, n.targetDat)) return 0;
  // Files of an unfinished change at either name are resolved first
  // (kvoodb recover); the target's would otherwise act on the moved database.
  CPath leftOver = LeftOverAt(newBase);
  if (!leftOver.IsEmpty()) return refuse(leftOver, ERROR_ALREADY_EXISTS);
  if (Exists(n.sourceRecord)) return refuse(n.sourceRecord, ERROR_ALREADY_EXISTS);
  // A read-only database is not replaced; nothing has moved yet.
  for (const CPath* existing : {&n.targetDat, &newKvo}) {
    DWORD attributes = GetFileAttributesA(existing->GetText());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      return refuse(*existing, ERROR_ACCESS_DENIED);
    }
    if (attributes == FILE_ATTRIBUTE_DIRECTORY) return refuse(*existing, ERROR_ACCESS_DENIED);
  }
  std::string sourceAbsolute, targetAbsolute;
  if (!AbsoluteBase(oldBase, sourceAbsolute)) return GetLastError();
  if (!AbsoluteBase(newBase, targetAbsolute)) return GetLastError();
  bool expand = Exists(n.sourceKvo);

  rc = WriteRenameRecord(oldBase, kRecordTo, targetAbsolute, &n.heldSourceRecord);
  if (rc != 0) return rc;
  rc = WriteRenameRecord(newBase, kRecordFrom, sourceAbsolute);
  if (rc != 0) {
    n.ReleaseSourceRecord();
    RemoveFile(n.sourceRecord.GetText());
    return rc;
  }
  // The files go to the target's _TEMP names, the .DAT last: renamed, or
  // copied when the target lies on another file system.
  if (expand) rc = Move(n.sourceKvo.GetText(), n.tempKvo.GetText());
  if (rc == 0) rc = Move(n.sourceDat.GetText(), n.tempDat.GetText());
  if (rc == ERROR_NOT_SAME_DEVICE) {
    // Nobody opens the source while it is copied, so the copy is all of it.
    CExclusiveSource dat(n.sourceDat);
    rc = dat.Error();
    if (rc == 0 && expand) {
      CExclusiveSource kvo(n.sourceKvo);
      rc = kvo.Error();
      if (rc == 0) rc = CopyWhole(kvo.Get(), n.sourceKvo, n.tempKvo);
    }
    if (rc == 0) rc = CopyWhole(dat.Get(), n.sourceDat, n.tempDat);
  }
  if (rc != 0) {
    UndoRename(n);
    return rc;
  }
  bool undone = false;
  rc = SwapInNewFiles(newBase, expand, true, &undone, true);
  if (rc != 0) {
    // Moved back as it was: the rename is undone. Otherwise the mark says
    // the target holds the database whole: Recover carries it forward.
    if (undone) UndoRename(n);
    return rc;
  }
  return CompleteRename(n, newBase);
}

DWORD CKVOODB::SwapInNewFiles(const CPath& base, bool newExpand, bool replace, bool* undone,
                              bool keepMark, HANDLE heldMark) {
  *undone = false;
  CPath datPath = Path(base, ".DAT"), kvoPath = Path(base, ".KVO");
  CPath tempDat = Path(base, "_TEMP.DAT"), tempKvo = Path(base, "_TEMP.KVO");
  CPath backupDat = Path(base, "_BACKUP.DAT"), backupKvo = Path(base, "_BACKUP.KVO");
  // base_TEMP.END says that the _TEMP files are whole and durable: only
  // with it does Recover complete a swap. It and the _TEMP names are durable
  // before any rename relies on them. It is held open while the swap runs.
  CPath marker = Path(base, "_TEMP.END");
  HANDLE held = heldMark;
  // A journal that the close of the old files left behind belongs to them:
  // the new files never take their names under it.
  if (CJournal::Exists(base.GetText())) {
    if (held != INVALID_HANDLE_VALUE) RemoveMark(marker, &held);
    *undone = true;
    return KVOODB_ERROR_JOURNAL_PENDING;
  }
  bool oldDat = Exists(datPath), oldKvo = Exists(kvoPath);
  if (oldDat && !replace) {
    if (held != INVALID_HANDLE_VALUE) RemoveMark(marker, &held);
    *undone = true;
    return ERROR_ALREADY_EXISTS;
  }
  DWORD rc = held != INVALID_HANDLE_VALUE ? 0 : MarkWhole(marker, &held);
  if (rc == 0) rc = FlushFolderToDisk(datPath.GetText());
  // Backups this swap replaces go first, so that a stop never leaves an
  // older backup beside the previous database's files.
  if (rc == 0 && (oldDat || oldKvo)) {
    rc = RemoveFile(backupDat.GetText());
    if (rc == 0) rc = RemoveFile(backupKvo.GetText());
  }
  if (rc != 0) {
    RemoveMark(marker, &held);
    *undone = true;
    return rc;
  }
  // The order Recover relies on: the old files leave (.KVO first), then the
  // new ones come (.DAT last). While the .DAT is missing the _TEMP.DAT is
  // whole; while the .DAT is there nothing new has taken a name but a .KVO.
  struct SMove {
    const CPath* from;
    const CPath* to;
  } moves[4];
  int count = 0;
  if (oldKvo) moves[count++] = {&kvoPath, &backupKvo};
  if (oldDat) moves[count++] = {&datPath, &backupDat};
  if (newExpand) moves[count++] = {&tempKvo, &kvoPath};
  moves[count++] = {&tempDat, &datPath};
  for (int i = 0; i < count; ++i) {
    rc = Move(moves[i].from->GetText(), moves[i].to->GetText());
    if (rc == 0) continue;
    // Back as it was, as far as the names let themselves be moved back.
    bool back = true;
    for (int j = i - 1; j >= 0; --j) {
      back = Move(moves[j].to->GetText(), moves[j].from->GetText()) == 0 && back;
    }
    FlushFolderToDisk(datPath.GetText());
    CloseHandle(held);
    if (back) RemoveFile(marker.GetText());
    *undone = back;
    return rc;
  }
  // The renames are durable before the mark goes; should either fail, the
  // swap is still whole (a mark without _TEMP files means nothing). A rename
  // keeps the mark until it has finished.
  FlushFolderToDisk(datPath.GetText());
  CloseHandle(held);
  if (!keepMark) RemoveFile(marker.GetText());
  return 0;
}

DWORD CKVOODB::CreateAndSwap(const char* path, int32_t openMode, const CAdrArray<CKVOO>& names,
                             uint32_t columns, const char* title, int32_t version, int32_t dbFormat,
                             CObjArray<CKVOO>* duplicates, bool replace) {
  if (!IsWritableMode(openMode)) return KVOODB_ERROR_WRONG_MODE;
  if (dbFormat != NG1 && dbFormat != NG2) return KVOODB_ERROR_BAD_FORMAT_NUMBER;
  if (datFile.IsOpen()) Close();
  CPath base;
  MakeBasePath(base, path);
  // The database replaced becomes the backup: whole, its journal rolled back.
  DWORD rc = CJournal::RollBack(base.GetText());
  if (rc != 0) return rc;
  if (!replace && Exists(Path(base, ".DAT"))) return ERROR_ALREADY_EXISTS;

  CPath tempDat = Path(base, "_TEMP.DAT"), tempKvo = Path(base, "_TEMP.KVO");
  basePath = Path(base, "_TEMP");
  mode = openMode;
  format = dbFormat;
  columnCount = columns;
  uint32_t created = 0;
  rc = CreateContent(tempDat.GetText(), names, title, version, duplicates, CREATE_NEW, &created);
  if (rc == ERROR_FILE_EXISTS) {
    // The .DAT is made first: when this call made it, the .KVO was in the way.
    rc = TempInTheWay((created & 1) ? tempKvo : tempDat);
  }
  DWORD refused = rc == KVOODB_ERROR_DUPLICATE_NAME ? rc : 0;
  if (rc == KVOODB_ERROR_DUPLICATE_NAME) rc = 0;
  // The new files are complete: durable before they take the name. They
  // close without the close-time writes (Create has stamped them).
  if (rc == 0) rc = FlushWrites();
  if (rc == 0) rc = datFile.FlushToDisk();
  if (rc == 0 && openMode == ExpandWrite) rc = kvoFile.FlushToDisk();
  // Marked whole (and the mark held) before the new files close.
  HANDLE mark = INVALID_HANDLE_VALUE;
  if (rc == 0) rc = MarkWhole(Path(base, "_TEMP.END"), &mark);
  ReleaseDatabase();
  bool undone = true;
  if (rc == 0) {
    rc = SwapInNewFiles(base, openMode == ExpandWrite, replace, &undone, false, mark);
  }
  if (rc != 0) {
    if (undone && (created & 1)) RemoveFile(tempDat.GetText());
    if (undone && (created & 2)) RemoveFile(tempKvo.GetText());
    return rc;
  }
  rc = Open(Path(base, ".DAT").GetText(), openMode);
  return rc != 0 ? rc : refused;
}

DWORD CKVOODB::Recover(const char* path, uint32_t* actions, CPath* databaseAt, CPath* otherName) {
  uint32_t done = 0;
  CPath base;
  MakeBasePath(base, path);
  if (databaseAt) databaseAt->RemoveAll();
  if (otherName) otherName->RemoveAll();
  // A change that a running program makes is in use, not interrupted.
  if (ChangeUnderWay(path)) {
    if (actions) *actions = 0;
    return ERROR_SHARING_VIOLATION;
  }
  CPath datPath = Path(base, ".DAT"), kvoPath = Path(base, ".KVO");
  CPath tempDat = Path(base, "_TEMP.DAT"), tempKvo = Path(base, "_TEMP.KVO");
  CPath backupDat = Path(base, "_BACKUP.DAT"), backupKvo = Path(base, "_BACKUP.KVO");
  auto opens = [&datPath] {
    CKVOODB db;
    return db.Open(datPath.GetText(), FixedRead);
  };
  auto finish = [&](DWORD code) {
    if (actions) *actions = done;
    return code;
  };

  // A rename stopped half way is resolved first, whichever of its two names
  // is given: carried forward when the moved files are marked whole at the
  // target, otherwise undone. Its files at the target are never taken for
  // those of a conversion.
  CPath record = Path(base, kRenameRecord);
  std::string source, target;
  bool renamedAway = false;
  if (ReadRenameRecord(base, source, target)) {
    CPath sourceBase(source.c_str()), targetBase(target.c_str());
    SRenameNames n(sourceBase, targetBase);
    bool forward = Exists(n.mark);
    DWORD rc = forward ? CompleteRename(n, targetBase) : UndoRename(n);
    if (rc != 0) return finish(rc);
    done |= forward ? RecoverRenameCompleted : RecoverRenameUndone;
    if (databaseAt) *databaseAt = Path(forward ? targetBase : sourceBase, ".DAT");
    std::string self;
    bool isSource = AbsoluteBase(base, self) && self == source;
    renamedAway = forward && isSource;
    if (otherName) *otherName = Path(isSource ? targetBase : sourceBase, ".DAT");
  } else if (GetFileAttributesA(record.GetText()) != INVALID_FILE_ATTRIBUTES) {
    // Cut short while it was written: the rename had moved nothing.
    if (RemoveFile(record.GetText()) == 0) done |= RecoverRemovedTemp;
  }

  bool journal = CJournal::Exists(base.GetText());
  DWORD rc = CJournal::RollBack(base.GetText());
  if (rc != 0) return finish(rc);
  if (journal) done |= RecoverRolledBack;

  CPath marker = Path(base, "_TEMP.END");
  if (!Exists(datPath) && Exists(tempDat) && Exists(marker)) {
    // Stopped while the new files took their names (.DAT last): the mark
    // says the new database is whole in the _TEMP files; the swap is
    // completed. Without the mark they may be cut short: never used.
    bool movedKvo =
        Exists(tempKvo) && !Exists(kvoPath) && Move(tempKvo.GetText(), kvoPath.GetText()) == 0;
    if (Move(tempDat.GetText(), datPath.GetText()) == 0) {
      if (opens() == 0) {
        done |= RecoverCompleted;
      } else {
        // Not a whole database after all (its building was stopped): back.
        Move(datPath.GetText(), tempDat.GetText());
        if (movedKvo) Move(kvoPath.GetText(), tempKvo.GetText());
      }
    } else if (movedKvo) {
      Move(kvoPath.GetText(), tempKvo.GetText());
    }
  }
  if (!Exists(datPath) && Exists(backupDat)) {
    // The previous database is whole in the backup: it comes back.
    if (Exists(backupKvo) && !Exists(kvoPath)) Move(backupKvo.GetText(), kvoPath.GetText());
    if (Move(backupDat.GetText(), datPath.GetText()) == 0) done |= RecoverRestored;
  } else if (Exists(datPath) && !Exists(kvoPath) && Exists(backupKvo) && opens() != 0) {
    // Stopped after the old .KVO had left but before the old .DAT followed.
    if (Move(backupKvo.GetText(), kvoPath.GetText()) == 0) {
      if (opens() == 0) {
        done |= RecoverRestored;
      } else {
        Move(kvoPath.GetText(), backupKvo.GetText());
      }
    }
  }

  rc = opens();
  if (rc == 0 || !Exists(datPath)) {
    // _TEMP files are left over: not needed by a database that opens, and
    // no database without its .DAT. One in use (a conversion under way
    // elsewhere) stays.
    for (const CPath* temp : {&tempDat, &tempKvo}) {
      if (Exists(*temp) && RemoveFile(temp->GetText()) == 0) done |= RecoverRemovedTemp;
    }
  }
  // The mark means nothing once its _TEMP.DAT is gone.
  if (!Exists(tempDat) && Exists(marker) && RemoveFile(marker.GetText()) == 0) {
    done |= RecoverRemovedTemp;
  }
  FlushFolderToDisk(datPath.GetText());
  if (rc == KVOODB_ERROR_CONVERSION_INTERRUPTED) rc = opens();
  // Nothing left under this name after the clean-up: the database moved to
  // the other name of its rename, or it never was (a first create stopped
  // before its new files took the name).
  if (rc == ERROR_FILE_NOT_FOUND && done != 0 && !Exists(datPath) && !Exists(backupDat) &&
      !Exists(tempDat)) {
    if (renamedAway || (done & RecoverRenameCompleted) == 0) rc = 0;
  }
  return finish(rc);
}
