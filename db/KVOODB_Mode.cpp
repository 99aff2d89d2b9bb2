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

// Sets or clears the read-only attribute of one file.
DWORD SetReadOnly(const char* path, bool readOnly) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  attributes =
      readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesA(path, attributes) ? 0 : GetLastError();
}

// Removes a file of the conversion's own (a _TEMP file, a _BACKUP file about
// to be replaced), read-only or not; a missing file is no failure.
DWORD RemoveFile(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
    return GetLastError();
  }
  return DeleteFileA(path) ? 0 : GetLastError();
}

DWORD Move(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
}

// The temporary files of a conversion: closed and removed unless the
// conversion got as far as its renames.
class CTempFiles {
 public:
  CTempFiles(const CPath& base, bool withKvo)
      : datPath(Path(base, "_TEMP.DAT")), kvoPath(Path(base, "_TEMP.KVO")), withKvo_(withKvo) {}
  ~CTempFiles() {
    dat.Close();
    kvo.Close();
    if (!keep) {
      RemoveFile(datPath.GetText());
      if (withKvo_) RemoveFile(kvoPath.GetText());
    }
  }
  CTempFiles(const CTempFiles&) = delete;
  CTempFiles& operator=(const CTempFiles&) = delete;

  // Creates _TEMP.KVO (when wanted) and then _TEMP.DAT.
  DWORD Create(bool readOnly) {
    DWORD attributes = readOnly ? FILE_ATTRIBUTE_READONLY : 0;
    if (withKvo_) {
      DWORD rc = kvo.Open(kvoPath.GetText(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                          FILE_SHARE_READ, attributes);
      if (rc != 0) return rc;
    }
    return dat.Open(datPath.GetText(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ,
                    attributes);
  }
  // Waits for every write (the oldest write error), then closes both files.
  DWORD Finish() {
    DWORD datError = dat.WaitForSendIdle(INFINITE);
    DWORD kvoError = withKvo_ ? kvo.WaitForSendIdle(INFINITE) : 0;
    dat.Close();
    kvo.Close();
    return datError != 0 ? datError : kvoError;
  }

  CIOFile dat;
  CIOFile kvo;
  CPath datPath;
  CPath kvoPath;
  bool keep = false;

 private:
  bool withKvo_;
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
  bool writableTarget = newMode == FixedWrite || newMode == ExpandWrite;
  if (fixedNow != fixedTarget) {
    return fixedTarget ? ConvertToFixed(newMode, true) : ConvertToExpand(newMode, true);
  }
  // Same organisation, the other access.
  return writableTarget ? MakeWritable(newMode, true) : MakeReadOnly(newMode, true);
}

DWORD CKVOODB::MakeReadOnly(int32_t newMode, bool leaveClosed) {
  CPath base(basePath);
  Close();
  CPath datPath = Path(base, ".DAT");
  if (newMode == ExpandRead) {
    DWORD rc = SetReadOnly(Path(base, ".KVO").GetText(), true);
    if (rc != 0) return rc;
  }
  DWORD rc = SetReadOnly(datPath.GetText(), true);
  if (rc != 0) return rc;
  return leaveClosed ? 0 : Open(datPath.GetText(), newMode);
}

DWORD CKVOODB::MakeWritable(int32_t newMode, bool leaveClosed) {
  CPath base(basePath);
  Close();
  CPath datPath = Path(base, ".DAT");
  if (newMode == ExpandWrite) {
    DWORD rc = SetReadOnly(Path(base, ".KVO").GetText(), false);
    if (rc != 0) return rc;
  }
  DWORD rc = SetReadOnly(datPath.GetText(), false);
  if (rc != 0) return rc;
  return leaveClosed ? 0 : Open(datPath.GetText(), newMode);
}

DWORD CKVOODB::ConvertToExpand(int32_t newMode, bool leaveClosed) {
  return Convert(newMode, leaveClosed, true);
}

DWORD CKVOODB::ConvertToFixed(int32_t newMode, bool leaveClosed) {
  return Convert(newMode, leaveClosed, false);
}

DWORD CKVOODB::Convert(int32_t newMode, bool leaveClosed, bool toExpand) {
  // A PrimaryCopy header has no Version to carry over.
  if (fieldOffset[FieldVersion] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  CPath base(basePath);

  // The new layout: every element, deleted ones included, back to back.
  CObjArray<CKVOO> copies(elements);
  int count = copies.GetCount();
  CStream list;
  uint64_t nameListSize = 0;
  for (int i = 0; i < count; ++i) nameListSize += EntryLength(format, *copies[i]);
  uint64_t start = toExpand ? kHeaderSize : kHeaderSize + nameListSize;
  uint64_t end;
  if (nameListSize > UINT32_MAX || !LayOut(copies, 0, start, columnCount, end)) {
    return KVOODB_ERROR_BAD_HEADER_TEXT;
  }
  for (int i = 0; i < count; ++i) AppendEntry(list, *copies[i]);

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
  CStream header;
  int32_t offsets[kHeaderFieldSlots];
  rc = BuildNewHeader(header, offsets, title.GetText(), toExpand, valueTexts, count,
                      static_cast<uint32_t>(nameListSize), end - start);
  if (rc != 0) return rc;
  uint64_t datSize = end + ZeroFillSize(end);
  uint64_t kvoSize = kHeaderSize + nameListSize + ZeroFillSize(kHeaderSize + nameListSize);
  char text[32];
  if (!FormatNumber(format, FieldFileSize, static_cast<int64_t>(datSize), text) ||
      (toExpand && !FormatNumber(format, FieldFileSize, static_cast<int64_t>(kvoSize), text))) {
    return KVOODB_ERROR_BAD_HEADER_TEXT;
  }
  // Writes of this database that failed are reported before anything is
  // copied from it.
  rc = FlushWrites();
  if (rc != 0) return rc;

  // Each header gives the size of its own file, once that file's writes are done.
  auto queueHeader = [&](CIOFile& file) {
    DWORD error = file.WaitForSendIdle(INFINITE);
    if (error != 0) return error;
    if (!FormatNumber(format, FieldFileSize, static_cast<int64_t>(file.FileSize.load()), text)) {
      return KVOODB_ERROR_BAD_HEADER_TEXT;
    }
    PutValue(header, offsets, FieldFileSize, text);
    return QueueAt(file, header, 0);
  };

  bool readOnly = newMode == FixedRead || newMode == ExpandRead;
  CTempFiles temp(base, toExpand);
  rc = temp.Create(readOnly);
  if (rc != 0) return rc;
  if (toExpand) {
    list.AppendFill(static_cast<int>(ZeroFillSize(kHeaderSize + nameListSize)),
                    static_cast<unsigned char>(0));
    rc = QueueAt(temp.kvo, list, kHeaderSize);
  } else {
    rc = QueueAt(temp.dat, list, kHeaderSize);
  }
  if (rc == 0) rc = QueueZeros(temp.dat, FILE_BEGIN, end, ZeroFillSize(end));
  if (rc == 0) rc = queueHeader(temp.dat);
  if (rc == 0 && toExpand) rc = queueHeader(temp.kvo);
  if (rc == 0) rc = CopyBlocks(temp.dat, copies);
  DWORD finished = temp.Finish();
  if (rc == 0) rc = finished;
  if (rc != 0) return rc;

  // The new files are complete: the old database goes to the backup names.
  Close();
  CPath datPath = Path(base, ".DAT"), kvoPath = Path(base, ".KVO");
  CPath backupDat = Path(base, "_BACKUP.DAT"), backupKvo = Path(base, "_BACKUP.KVO");
  // Backups this conversion replaces go first, so that a failed rename never
  // leaves an older backup beside the previous database's files.
  rc = RemoveFile(backupDat.GetText());
  if (rc == 0 && !toExpand) rc = RemoveFile(backupKvo.GetText());
  if (rc != 0) return rc;
  struct {
    const char* from;
    const char* to;
  } const renames[] = {
      {toExpand ? datPath.GetText() : kvoPath.GetText(),
       toExpand ? backupDat.GetText() : backupKvo.GetText()},
      {toExpand ? temp.datPath.GetText() : datPath.GetText(),
       toExpand ? datPath.GetText() : backupDat.GetText()},
      {toExpand ? temp.kvoPath.GetText() : temp.datPath.GetText(),
       toExpand ? kvoPath.GetText() : datPath.GetText()},
  };
  for (size_t i = 0; i < sizeof renames / sizeof renames[0]; ++i) {
    rc = Move(renames[i].from, renames[i].to);
    if (rc != 0) {
      // Until a rename has succeeded nothing has moved and the _TEMP files
      // are of no use; after that they hold the new database.
      temp.keep = i > 0;
      return rc;
    }
  }
  temp.keep = true;
  return leaveClosed ? 0 : Open((toExpand ? kvoPath : datPath).GetText(), newMode);
}

DWORD CKVOODB::RenameDatabase(const char* oldPath, const char* newPath) {
  CPath oldBase, newBase;
  MakeBasePath(oldBase, oldPath);
  MakeBasePath(newBase, newPath);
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
