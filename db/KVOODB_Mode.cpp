// CKVOODB: moving a database between its four on-disk states (FIXED or
// EXPAND organisation, read-only or writable) and to another base path.
//
// Read-only is the read-only attribute of the database files. A conversion
// builds the complete new database in base_TEMP.DAT (and base_TEMP.KVO)
// while the old one is still open, then renames the old files to
// base_BACKUP.* and the new ones into place. A conversion that fails before
// its renames leaves the database open and unchanged and removes its _TEMP
// files; a rename that fails later restores nothing.
#include <cstring>

#include "db/KVOODB.h"

namespace {

using CPath = CStr<char, wchar_t>;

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
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error;  // a folder, or not ours to read
  FILE_BASIC_INFO info{};
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  BOOL cleared = SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
  DWORD clearError = cleared ? 0 : GetLastError();
  CloseHandle(h);
  if (!cleared) return clearError;
  return DeleteFileA(path) ? 0 : GetLastError();
}

// Moves a file to a name that must be free (the swap never replaces).
DWORD Move(const char* from, const char* to) {
  return MoveFileExA(from, to, 0) ? 0 : GetLastError();
}

// Why a _TEMP file could not be created because one is there: ERROR_SHARING_VIOLATION when it is
// in use (a conversion under way in another program), else KVOODB_ERROR_STALE_TEMP (left by an
// interrupted conversion, or planted: it is neither used nor removed).
DWORD TempInTheWay(const CPath& path) {
  HANDLE h = CreateFileA(path.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return KVOODB_ERROR_STALE_TEMP;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION
                                                   : KVOODB_ERROR_STALE_TEMP;
}

// Creates the empty file `marker` (a stale one, left by a stop, is replaced;
// a link there is removed as the link) and makes it durable.
DWORD MarkWhole(const CPath& marker) {
  DWORD rc = RemoveFile(marker.GetText());
  if (rc != 0) return rc;
  HANDLE h = CreateFileA(marker.GetText(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  rc = FlushFileBuffers(h) ? 0 : GetLastError();
  CloseHandle(h);
  return rc;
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
  DWORD Finish() {
    DWORD rc = dat.WaitForSendIdle(INFINITE);
    DWORD kvoError = m_WithKvo ? kvo.WaitForSendIdle(INFINITE) : 0;
    if (rc == 0) rc = kvoError;
    if (rc == 0) rc = FlushFileToDisk(datPath.GetText());
    if (rc == 0 && m_WithKvo) rc = FlushFileToDisk(kvoPath.GetText());
    dat.Close();
    kvo.Close();
    return rc;
  }

  CIOFile dat;
  CIOFile kvo;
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
  CStr<char, wchar_t> title;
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
  if (rc != 0) return rc;

  // The new files are complete and durable: they take the database's names.
  guard.Release();
  Close();
  bool undone = false;
  rc = SwapInNewFiles(base, toExpand, true, &undone);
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

DWORD CKVOODB::RenameDatabase(const char* oldPath, const char* newPath) {
  CPath oldBase, newBase;
  MakeBasePath(oldBase, oldPath);
  MakeBasePath(newBase, newPath);
  // An interrupted change must not be left behind under the old name.
  DWORD rolledBack = CJournal::RollBack(oldBase.GetText());
  if (rolledBack != 0) return rolledBack;
  CPath oldDat = Path(oldBase, ".DAT"), newDat = Path(newBase, ".DAT");
  constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;
  if (!MoveFileExA(oldDat.GetText(), newDat.GetText(), kMove)) return GetLastError();
  CPath oldKvo = Path(oldBase, ".KVO"), newKvo = Path(newBase, ".KVO");
  if (MoveFileExA(oldKvo.GetText(), newKvo.GetText(), kMove)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return 0;  // a FIXED database has no .KVO
  // The name list could not follow: the .DAT goes back, so that the
  // database is not split between two names.
  MoveFileExA(newDat.GetText(), oldDat.GetText(), kMove);
  return error;
}

DWORD CKVOODB::SwapInNewFiles(const CPath& base, bool newExpand, bool replace, bool* undone) {
  *undone = false;
  CPath datPath = Path(base, ".DAT"), kvoPath = Path(base, ".KVO");
  CPath tempDat = Path(base, "_TEMP.DAT"), tempKvo = Path(base, "_TEMP.KVO");
  CPath backupDat = Path(base, "_BACKUP.DAT"), backupKvo = Path(base, "_BACKUP.KVO");
  // A journal that the close of the old files left behind belongs to them:
  // the new files never take their names under it.
  if (CJournal::Exists(base.GetText())) {
    *undone = true;
    return KVOODB_ERROR_JOURNAL_PENDING;
  }
  bool oldDat = Exists(datPath), oldKvo = Exists(kvoPath);
  if (oldDat && !replace) {
    *undone = true;
    return ERROR_ALREADY_EXISTS;
  }
  // base_TEMP.END says that the _TEMP files are whole and durable: only
  // with it does Recover complete a swap. It and the _TEMP names are durable
  // before any rename relies on them.
  CPath marker = Path(base, "_TEMP.END");
  DWORD rc = MarkWhole(marker);
  if (rc == 0) rc = FlushFolderToDisk(datPath.GetText());
  // Backups this swap replaces go first, so that a stop never leaves an
  // older backup beside the previous database's files.
  if (rc == 0 && (oldDat || oldKvo)) {
    rc = RemoveFile(backupDat.GetText());
    if (rc == 0) rc = RemoveFile(backupKvo.GetText());
  }
  if (rc != 0) {
    RemoveFile(marker.GetText());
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
    if (back) RemoveFile(marker.GetText());
    *undone = back;
    return rc;
  }
  // The renames are durable before the mark goes; should either fail, the
  // swap is still whole (a mark without _TEMP files means nothing).
  FlushFolderToDisk(datPath.GetText());
  RemoveFile(marker.GetText());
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
  if (rc == 0) rc = FlushFileToDisk(tempDat.GetText());
  if (rc == 0 && openMode == ExpandWrite) rc = FlushFileToDisk(tempKvo.GetText());
  ReleaseDatabase();
  bool undone = true;
  if (rc == 0) rc = SwapInNewFiles(base, openMode == ExpandWrite, replace, &undone);
  if (rc != 0) {
    if (undone && (created & 1)) RemoveFile(tempDat.GetText());
    if (undone && (created & 2)) RemoveFile(tempKvo.GetText());
    return rc;
  }
  rc = Open(Path(base, ".DAT").GetText(), openMode);
  return rc != 0 ? rc : refused;
}

DWORD CKVOODB::Recover(const char* path, uint32_t* actions) {
  uint32_t done = 0;
  CPath base;
  MakeBasePath(base, path);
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
  if (!Exists(tempDat) && Exists(marker)) RemoveFile(marker.GetText());
  FlushFolderToDisk(datPath.GetText());
  if (rc == KVOODB_ERROR_CONVERSION_INTERRUPTED) rc = opens();
  return finish(rc);
}
