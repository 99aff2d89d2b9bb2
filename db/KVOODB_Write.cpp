// CKVOODB: creating a database, writing records and header fields, adding,
// deleting and renaming elements, and the close-time actions of a writable
// database (File Write Time stamp, compaction of an ExpandWrite database).
//
// Every value is checked against its field before anything is written: a
// value that does not fit (a title too long, a file grown past the digits of
// its format) is refused and the files stay as they were. The operations
// that wait for their queued writes report the oldest write error.
#include <climits>
#include <cstdio>
#include <cstring>

#include "db/KVOODB.h"

namespace {

constexpr uint32_t kPieceSize = 32768;       // largest single transfer of a bulk copy
constexpr uint64_t kDataLimit = UINT32_MAX;  // offsets and sizes are 32-bit
// A value that does not fit its header field, or a layout that outgrows what
// the format can record: the header cannot be built.
constexpr DWORD kTooLarge = KVOODB_ERROR_BAD_HEADER_TEXT;

// Sum of the entry lengths of list[from, to): entries of NG1 and NG2, the
// formats that are written, have the same length.
uint64_t EntriesLength(const CObjArray<CKVOO>& list, int from, int to) {
  uint64_t length = 0;
  for (int i = from; i < to; ++i) length += CKVOODB::EntryLength(NG1, *list[i]);
  return length;
}

}  // namespace

DWORD CDbFile::FlushToDisk() {
  DWORD rc = WaitForSendIdle(INFINITE);
  if (rc != 0) return rc;
  return FlushFileBuffers(Handle) ? 0 : GetLastError();
}

uint64_t CKVOODB::BlockLength(const CKVOO& element, uint32_t columns) {
  return uint64_t{element.recordSize} * columns;
}

bool CKVOODB::LayOut(CObjArray<CKVOO>& list, int from, uint64_t start, uint32_t columns,
                     uint64_t& end) {
  end = start;
  for (int i = from; i < list.GetCount(); ++i) {
    if (end > kDataLimit) return false;
    list[i]->dataOffset = static_cast<uint32_t>(end);
    end += BlockLength(*list[i], columns);
  }
  return end <= kDataLimit;
}

DWORD CKVOODB::QueueAt(CIOFile& file, CStream& stream, uint64_t offset) {
  if (stream.GetCount() == 0) return 0;
  stream.MoveMethod = FILE_BEGIN;
  stream.Offset = static_cast<int64_t>(offset);
  return file.Send(stream);
}

DWORD CKVOODB::QueueZeros(CIOFile& file, DWORD method, uint64_t offset, uint64_t count) {
  CStream zeros;
  zeros.AssignFill(static_cast<int>(count < kPieceSize ? count : kPieceSize),
                   static_cast<unsigned char>(0));
  for (uint64_t done = 0; done < count;) {
    uint64_t n = count - done < kPieceSize ? count - done : kPieceSize;
    if (n != static_cast<uint64_t>(zeros.GetCount())) zeros.Truncate(static_cast<int>(n));
    zeros.MoveMethod = method;
    zeros.Offset = method == FILE_BEGIN ? static_cast<int64_t>(offset + done) : 0;
    DWORD rc = file.Send(zeros);
    if (rc != 0) return rc;
    done += n;
  }
  return 0;
}

DWORD CKVOODB::CopyBytes(CIOFile& from, uint64_t fromOffset, CIOFile& to, DWORD toMethod,
                         uint64_t toOffset, uint64_t count) {
  CStream piece;
  for (uint64_t done = 0; done < count;) {
    uint32_t n = static_cast<uint32_t>(count - done < kPieceSize ? count - done : kPieceSize);
    if (&from == &to) {
      // A read flushes the file's queue and drops its errors: collect them
      // first, so that a failed move is not taken for a good one.
      DWORD rc = to.WaitForSendIdle(INFINITE);
      if (rc != 0) return rc;
    }
    piece.Reset();
    piece.MoveMethod = FILE_BEGIN;
    piece.Offset = static_cast<int64_t>(fromOffset + done);
    DWORD rc = from.Read(piece, n);
    if (rc != 0) return rc;
    if (static_cast<uint32_t>(piece.GetCount()) != n) return ERROR_HANDLE_EOF;
    piece.MoveMethod = toMethod;
    piece.Offset = toMethod == FILE_BEGIN ? static_cast<int64_t>(toOffset + done) : 0;
    rc = to.Send(piece);
    if (rc != 0) return rc;
    done += n;
  }
  return 0;
}

DWORD CKVOODB::CopyBlocks(CIOFile& to, const CObjArray<CKVOO>& target) {
  int count = elements.GetCount();
  for (int i = 0; i < count;) {
    uint64_t from = elements[i]->dataOffset;
    uint64_t at = target[i]->dataOffset;
    uint64_t length = BlockLength(*elements[i], columnCount);
    // Blocks that lie back to back on both sides go in one copy.
    int next = i + 1;
    while (next < count && elements[next]->dataOffset == from + length &&
           target[next]->dataOffset == at + length) {
      length += BlockLength(*elements[next], columnCount);
      ++next;
    }
    DWORD rc = CopyBytes(datFile, from, to, FILE_BEGIN, at, length);
    if (rc != 0) return rc;
    i = next;
  }
  return 0;
}

DWORD CKVOODB::QueueValue(CIOFile& file, int32_t slot, const char* text) {
  CStream value(text);
  return QueueAt(file, value, static_cast<uint64_t>(fieldOffset[slot]));
}

DWORD CKVOODB::FlushWrites() {
  // Every error is taken, so that none is left for a later operation.
  DWORD first = 0;
  for (CIOFile* file : {&datFile, &kvoFile}) {
    if (!file->IsOpen()) continue;
    for (;;) {
      DWORD rc = file->WaitForSendIdle(INFINITE);
      if (rc == 0) break;
      if (first == 0) first = rc;
      if (rc == ERROR_OPERATION_ABORTED || rc == WAIT_TIMEOUT) break;  // no more to take
    }
  }
  return first;
}

DWORD CKVOODB::PlanNewFiles(CObjArray<CKVOO>& list, bool expand, const char* title,
                            const char* const valueTexts[kHeaderFieldSlots],
                            SNewFiles& files) const {
  files.nameListSize = EntriesLength(list, 0, list.GetCount());
  if (files.nameListSize > kDataLimit) return kTooLarge;
  files.dataStart = expand ? kHeaderSize : kHeaderSize + files.nameListSize;
  if (!LayOut(list, 0, files.dataStart, columnCount, files.dataEnd)) return kTooLarge;
  DWORD rc =
      BuildNewHeader(files.header, files.offsets, title, expand, valueTexts, list.GetCount(),
                     static_cast<uint32_t>(files.nameListSize), files.dataEnd - files.dataStart);
  if (rc != 0) return rc;
  // Both file sizes must fit the File Size field before anything is written.
  uint64_t datSize = files.dataEnd + ZeroFillSize(files.dataEnd);
  uint64_t listEnd = kHeaderSize + files.nameListSize;
  uint64_t kvoSize = listEnd + ZeroFillSize(listEnd);
  char text[32];
  if (!FormatNumber(format, FieldFileSize, static_cast<int64_t>(datSize), text) ||
      (expand && !FormatNumber(format, FieldFileSize, static_cast<int64_t>(kvoSize), text))) {
    return kTooLarge;
  }
  return 0;
}

DWORD CKVOODB::QueueNewFiles(CIOFile& dat, CIOFile* kvo, const CObjArray<CKVOO>& list,
                             SNewFiles& files) const {
  CStream names;
  for (int i = 0; i < list.GetCount(); ++i) AppendEntry(names, *list[i]);
  DWORD rc;
  if (kvo) {
    names.AppendFill(static_cast<int>(ZeroFillSize(kHeaderSize + files.nameListSize)),
                     static_cast<unsigned char>(0));
    rc = QueueAt(*kvo, names, kHeaderSize);
  } else {
    rc = QueueAt(dat, names, kHeaderSize);
  }
  if (rc == 0) rc = QueueZeros(dat, FILE_BEGIN, files.dataEnd, ZeroFillSize(files.dataEnd));
  if (rc != 0) return rc;

  // Each header gives the size of its own file, taken once its writes are done.
  for (CIOFile* file : {&dat, kvo}) {
    if (!file) continue;
    rc = file->WaitForSendIdle(INFINITE);
    if (rc != 0) return rc;
    char text[32];
    if (!FormatNumber(format, FieldFileSize, static_cast<int64_t>(file->FileSize.load()), text)) {
      return kTooLarge;
    }
    PutValue(files.header, files.offsets, FieldFileSize, text);
    rc = QueueAt(*file, files.header, 0);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- Creating ---------------------------------------------------------------

bool CKVOODB::TakeNewElements(const CAdrArray<CKVOO>& names, CObjArray<CKVOO>* duplicates) {
  bool refused = false;
  for (int i = 0; i < names.GetCount(); ++i) {
    CKVOO* name = names[i];
    if (!name) continue;
    if (FindName(name->NameText())) {
      if (duplicates) duplicates->Add(name);
      refused = true;
      continue;
    }
    CKVOO copy(*name);
    copy.dataOffset = 0;
    int index = elements.Add(&copy);
    sortedElements.InsertSorted(elements[index], true);
  }
  return refused;
}

DWORD CKVOODB::Create(const char* path, int32_t openMode, const CAdrArray<CKVOO>& names,
                      uint32_t columns, const char* title, int32_t version, int32_t dbFormat,
                      CObjArray<CKVOO>* duplicates) {
  if (!IsWritableMode(openMode)) return KVOODB_ERROR_WRONG_MODE;
  if (dbFormat != NG1 && dbFormat != NG2) return KVOODB_ERROR_BAD_FORMAT_NUMBER;
  if (datFile.IsOpen()) Close();
  MakeBasePath(basePath, path);
  CStrA datPath(basePath);
  datPath += ".DAT";
  // A journal left beside the database this one replaces must not be rolled
  // back into the new files later.
  DWORD rolledBack = CJournal::RollBack(basePath.GetText());
  if (rolledBack != 0) {
    ReleaseDatabase();
    return rolledBack;
  }
  mode = openMode;
  format = dbFormat;
  columnCount = columns;
  DWORD rc = CreateContent(datPath.GetText(), names, title, version, duplicates);
  if (rc != 0 && rc != KVOODB_ERROR_DUPLICATE_NAME) ReleaseDatabase();
  return rc;
}

DWORD CKVOODB::CreateContent(const char* datPath, const CAdrArray<CKVOO>& names, const char* title,
                             int32_t version, CObjArray<CKVOO>* duplicates, DWORD disposition,
                             uint32_t* created) {
  bool refused = TakeNewElements(names, duplicates);
  bool expand = mode == ExpandWrite;

  // The whole layout and header are settled before a file is touched.
  KvoodbTime now;
  GetLocalTime(&now);
  KvoodbTime dayStart = now;
  dayStart.wHour = dayStart.wMinute = dayStart.wSecond = dayStart.wMilliseconds = 0;
  KvoodbTime dayEnd = now;
  dayEnd.wHour = 23;
  dayEnd.wMinute = dayEnd.wSecond = 59;
  dayEnd.wMilliseconds = 990;
  char texts[kHeaderFieldSlots][32] = {};
  FormatNumber(format, FieldVersion, version, texts[FieldVersion]);
  FormatTime(format, FieldCreationTime, now, texts[FieldCreationTime]);
  FormatTime(format, FieldFileWriteTime, now, texts[FieldFileWriteTime]);
  FormatTime(format, FieldDataStartTime, dayStart, texts[FieldDataStartTime]);
  FormatTime(format, FieldDataEndTime, dayEnd, texts[FieldDataEndTime]);
  const char* valueTexts[kHeaderFieldSlots];
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) valueTexts[slot] = texts[slot];
  SNewFiles files;
  DWORD rc = PlanNewFiles(elements, expand, title, valueTexts, files);
  if (rc != 0) return rc;
  std::memcpy(fieldOffset, files.offsets, sizeof fieldOffset);

  if (datPath) {
    rc = datFile.Open(datPath, GENERIC_READ | GENERIC_WRITE, disposition, FILE_SHARE_READ, 0);
    if (rc != 0) return rc;
    if (created && disposition == CREATE_NEW) *created |= 1;
  }
  if (expand) {
    CStrA kvoPath(basePath);
    kvoPath += ".KVO";
    rc = kvoFile.Open(kvoPath.GetText(), GENERIC_READ | GENERIC_WRITE, disposition, FILE_SHARE_READ,
                      0);
    if (rc != 0) return rc;
    if (created && disposition == CREATE_NEW) *created |= 2;
  }
  rc = QueueNewFiles(datFile, expand ? &kvoFile : nullptr, elements, files);
  if (rc == 0) rc = FlushWrites();
  if (rc != 0) return rc;
  return refused ? KVOODB_ERROR_DUPLICATE_NAME : 0;
}

DWORD CKVOODB::OpenOrCreate(const char* path, int32_t openMode, const CAdrArray<CKVOO>& names,
                            uint32_t columns, const char* title, int32_t version, int32_t dbFormat,
                            CObjArray<CKVOO>* duplicates) {
  if (openMode == FixedRead || openMode == ExpandRead) return Open(path, openMode);
  if (!IsWritableMode(openMode)) return KVOODB_ERROR_WRONG_MODE;
  if (datFile.IsOpen()) Close();
  MakeBasePath(basePath, path);
  CStrA datPath(basePath);
  datPath += ".DAT";
  bool existed = GetFileAttributesA(datPath.GetText()) != INVALID_FILE_ATTRIBUTES;
  DWORD rc = CJournal::RollBack(basePath.GetText());
  if (rc != 0) {
    ReleaseDatabase();
    return rc;
  }
  rc = datFile.Open(datPath.GetText(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ,
                    0);
  if (rc != 0) {
    ReleaseDatabase();
    return rc;
  }
  mode = openMode;
  datFile.WaitForSendIdle(INFINITE);
  if (datFile.FileSize != 0) return LoadDatabase();

  format = dbFormat;
  columnCount = columns;
  if (dbFormat != NG1 && dbFormat != NG2) {
    rc = KVOODB_ERROR_BAD_FORMAT_NUMBER;
  } else {
    rc = CreateContent(nullptr, names, title, version, duplicates);
  }
  if (rc != 0 && rc != KVOODB_ERROR_DUPLICATE_NAME) {
    // A refused database leaves no empty file of its own behind.
    bool empty = datFile.FileSize == 0;
    ReleaseDatabase();
    if (!existed && empty) DeleteFileA(datPath.GetText());
  }
  return rc;
}

// ---- Records and header fields ----------------------------------------------

// Queues the records of `element` from column `first` after checking that the
// stream holds exactly `count` of them.
DWORD CKVOODB::WriteElementData(const CStream& stream, const char* elementName, int32_t first,
                                int32_t count) {
  if (!IsWritableMode(mode)) return KVOODB_ERROR_WRONG_MODE;
  if (first < 0 || static_cast<uint32_t>(first) >= columnCount) return KVOODB_ERROR_OUT_OF_RANGE;
  if (count < 0 || static_cast<uint32_t>(count) > columnCount - static_cast<uint32_t>(first)) {
    return KVOODB_ERROR_BAD_COUNT;
  }
  CKVOO* element = FindName(elementName);
  if (!element) return KVOODB_ERROR_NAME_NOT_FOUND;
  return QueueRecords(stream, *element, first, count);
}

DWORD CKVOODB::WriteElementData(const CStream& stream, int32_t index, int32_t first,
                                int32_t count) {
  if (!IsWritableMode(mode)) return KVOODB_ERROR_WRONG_MODE;
  if (index < 0 || index >= elements.GetCount()) return KVOODB_ERROR_OUT_OF_RANGE;
  if (first < 0 || static_cast<uint32_t>(first) >= columnCount) return KVOODB_ERROR_OUT_OF_RANGE;
  if (count < 0 || static_cast<uint32_t>(count) > columnCount - static_cast<uint32_t>(first)) {
    return KVOODB_ERROR_BAD_COUNT;
  }
  return QueueRecords(stream, *elements[index], first, count);
}

uint64_t CKVOODB::DataAreaStart() const {
  uint64_t start = kHeaderSize;
  if (mode == FixedRead || mode == FixedWrite)
    start += EntriesLength(elements, 0, elements.GetCount());
  return start;
}

DWORD CKVOODB::QueueRecords(const CStream& stream, const CKVOO& element, int32_t first,
                            int32_t count) {
  if (element.IsDeleted()) return KVOODB_ERROR_BAD_COUNT;
  uint64_t recordSize = element.recordSize;
  uint64_t length = recordSize * static_cast<uint32_t>(count);
  if (static_cast<uint64_t>(stream.GetCount()) != length) return KVOODB_ERROR_BAD_HEADER_TEXT;
  // Records go only where the data area of the file is: a damaged name list
  // must not lead them into the header, the name list or past the end.
  uint64_t start = element.dataOffset + recordSize * static_cast<uint32_t>(first);
  if (element.dataOffset < DataAreaStart() || start + length > datFile.FileSize) {
    return ERROR_INVALID_PARAMETER;
  }
  CStream records(stream);
  records.MoveMethod = FILE_BEGIN;
  records.Offset = static_cast<int64_t>(start);
  return datFile.Send(records);
}

DWORD CKVOODB::WriteField(const CStream& stream, int32_t slot) {
  if (!IsWritableMode(mode)) return KVOODB_ERROR_WRONG_MODE;
  if (slot < 0 || slot >= kHeaderFieldSlots) return KVOODB_ERROR_OUT_OF_RANGE;
  if (fieldOffset[slot] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  // A value of another width would overwrite its neighbours in the header.
  if (stream.GetCount() != FieldWidth(format, slot)) return KVOODB_ERROR_BAD_HEADER_TEXT;
  CStream value(stream);
  DWORD rc = QueueAt(datFile, value, static_cast<uint64_t>(fieldOffset[slot]));
  if (rc != 0) return rc;
  if (mode == ExpandWrite) rc = QueueAt(kvoFile, value, static_cast<uint64_t>(fieldOffset[slot]));
  return rc;
}

DWORD CKVOODB::SetTimeField(const KvoodbTime& time, int32_t slot) {
  if (!IsWritableMode(mode)) return KVOODB_ERROR_WRONG_MODE;
  if (slot < 0 || slot >= kHeaderFieldSlots) return KVOODB_ERROR_OUT_OF_RANGE;
  if (fieldOffset[slot] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  char text[32];
  if (!IsTimeSlot(slot)) return ERROR_INVALID_PARAMETER;
  if (!FormatTime(format, slot, time, text)) return kTooLarge;
  return WriteField(CStream(text), slot);
}

DWORD CKVOODB::SetSecondsTimeField(const KvoodbTime& time, int32_t slot) {
  KvoodbTime seconds = time;
  seconds.wMilliseconds = 0;
  return SetTimeField(seconds, slot);
}

DWORD CKVOODB::SetIntField(uint32_t value, int32_t slot) {
  if (!IsWritableMode(mode)) return KVOODB_ERROR_WRONG_MODE;
  if (slot < 0 || slot >= kHeaderFieldSlots) return KVOODB_ERROR_OUT_OF_RANGE;
  if (fieldOffset[slot] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  // The slot's value format decides whether the bits are read as signed.
  int64_t number = IsSignedSlot(slot) ? static_cast<int32_t>(value) : static_cast<int64_t>(value);
  char text[32];
  if (!IsNumberSlot(slot)) return ERROR_INVALID_PARAMETER;
  if (!FormatNumber(format, slot, number, text)) return kTooLarge;
  return WriteField(CStream(text), slot);
}

DWORD CKVOODB::SetUInt64Field(uint64_t value, int32_t slot) {
  if (!IsWritableMode(mode)) return KVOODB_ERROR_WRONG_MODE;
  if (slot < 0 || slot >= kHeaderFieldSlots) return KVOODB_ERROR_OUT_OF_RANGE;
  if (fieldOffset[slot] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  char text[32];
  if (!IsNumberSlot(slot)) return ERROR_INVALID_PARAMETER;
  if (value > static_cast<uint64_t>(INT64_MAX) ||
      !FormatNumber(format, slot, static_cast<int64_t>(value), text)) {
    return kTooLarge;
  }
  return WriteField(CStream(text), slot);
}

// ---- Elements -----------------------------------------------------------------

DWORD CKVOODB::AddNames(const CAdrArray<CKVOO>& names, CObjArray<CKVOO>* duplicates) {
  if (mode != ExpandWrite) return KVOODB_ERROR_WRONG_MODE;
  int oldCount = elements.GetCount();
  bool refused = TakeNewElements(names, duplicates);
  int count = elements.GetCount();
  if (count == oldCount) return refused ? KVOODB_ERROR_DUPLICATE_NAME : 0;

  // Settle the new layout and every header value before writing.
  auto undo = [&](DWORD code) {
    elements.RemoveAt(oldCount, count - oldCount);
    SortElements();
    return code;
  };
  // The new entries follow the list the .KVO header announces. That is the
  // list read at open, unless the header changed since; entries appended
  // after another end would cut off old entries or leave bytes between that
  // no entry accounts for, so a header out of step refuses the change.
  uint64_t oldNameListSize = EntriesLength(elements, 0, oldCount);
  uint64_t headerNameListSize = 0;
  DWORD rc = ReadHeaderNumber(kvoFile, FieldNameListSize, headerNameListSize);
  if (rc != 0) return undo(rc);
  if (headerNameListSize != oldNameListSize) return undo(ERROR_INVALID_DATA);
  uint64_t nameListSize = oldNameListSize + EntriesLength(elements, oldCount, count);
  uint64_t start = kHeaderSize;
  if (oldCount > 0) {
    const CKVOO& last = *elements[oldCount - 1];
    start = last.dataOffset + BlockLength(last, columnCount);
  }
  uint64_t end;
  if (nameListSize > kDataLimit || !LayOut(elements, oldCount, start, columnCount, end)) {
    return undo(kTooLarge);
  }
  uint64_t kvoEnd = kHeaderSize + nameListSize + ZeroFillSize(kHeaderSize + nameListSize);
  uint64_t datEnd = end + ZeroFillSize(end);
  uint64_t kvoSize = kvoFile.FileSize > kvoEnd ? kvoFile.FileSize.load() : kvoEnd;
  uint64_t datSize = datFile.FileSize > datEnd ? datFile.FileSize.load() : datEnd;
  char namesText[32], listText[32], dataText[32], text[32];
  if (!FormatNumber(format, FieldNumberOfNames, count, namesText) ||
      !FormatNumber(format, FieldNameListSize, static_cast<int64_t>(nameListSize), listText) ||
      !FormatNumber(format, FieldDataSize, static_cast<int64_t>(end - kHeaderSize), dataText) ||
      !FormatNumber(format, FieldFileSize, static_cast<int64_t>(kvoSize), text) ||
      !FormatNumber(format, FieldFileSize, static_cast<int64_t>(datSize), text)) {
    return undo(kTooLarge);
  }

  CStream list;
  for (int i = oldCount; i < count; ++i) AppendEntry(list, *elements[i]);
  list.AppendFill(static_cast<int>(ZeroFillSize(kHeaderSize + nameListSize)),
                  static_cast<unsigned char>(0));

  // The list's end, the .DAT's fill and the headers are journalled: a stop
  // part way leaves the database as it was before, not a list whose headers
  // disagree.
  CJournal journal;
  journal.AddRegion(0, 0, kHeaderSize);
  journal.AddRegion(1, 0, kHeaderSize);
  journal.AddRegion(1, kHeaderSize + oldNameListSize, static_cast<uint64_t>(list.GetCount()));
  journal.AddRegion(0, end, ZeroFillSize(end));
  rc = FlushWrites();
  if (rc == 0) rc = journal.Write(basePath.GetText(), datFile, &kvoFile);
  if (rc != 0) return undo(rc);

  rc = QueueAt(kvoFile, list, kHeaderSize + oldNameListSize);
  if (rc == 0) rc = QueueZeros(datFile, FILE_BEGIN, end, ZeroFillSize(end));
  for (CIOFile* file : {&kvoFile, &datFile}) {
    if (rc == 0) rc = QueueValue(*file, FieldNumberOfNames, namesText);
    if (rc == 0) rc = QueueValue(*file, FieldNameListSize, listText);
    if (rc == 0) rc = QueueValue(*file, FieldDataSize, dataText);
  }
  for (CIOFile* file : {&kvoFile, &datFile}) {
    if (rc == 0) rc = file->WaitForSendIdle(INFINITE);
    if (rc == 0) {
      FormatNumber(format, FieldFileSize, static_cast<int64_t>(file->FileSize.load()), text);
      rc = QueueValue(*file, FieldFileSize, text);
    }
  }
  rc = EndJournalled(rc);
  if (rc != 0) return undo(rc);
  return refused ? KVOODB_ERROR_DUPLICATE_NAME : 0;
}

DWORD CKVOODB::EndJournalled(DWORD rc) {
  DWORD flushed = FlushWrites();
  if (rc == 0) rc = flushed;
  for (CDbFile* file : {&datFile, &kvoFile}) {
    if (rc == 0 && file->IsOpen()) rc = file->FlushToDisk();
  }
  // A change that failed keeps its journal: the close rolls it back. One
  // that was completed is never rolled back.
  // (A journal that cannot be deleted is made harmless by Remove.)
  if (rc != 0) {
    journalPending = true;
    return rc;
  }
  CJournal::Remove(basePath.GetText());
  return 0;
}

DWORD CKVOODB::DeleteName(int32_t index) {
  if (mode != ExpandWrite) return KVOODB_ERROR_WRONG_MODE;
  if (index < 0 || index >= elements.GetCount()) return KVOODB_ERROR_OUT_OF_RANGE;
  elements[index]->type = TypeDeleted;
  return 0;
}

DWORD CKVOODB::DeleteName(const char* elementName) {
  if (mode != ExpandWrite) return KVOODB_ERROR_WRONG_MODE;
  CKVOO* element = FindName(elementName);
  if (!element) return KVOODB_ERROR_NAME_NOT_FOUND;
  element->type = TypeDeleted;
  return 0;
}

DWORD CKVOODB::RenameName(const char* oldName, const char* newName) {
  if (!IsWritableMode(mode)) return KVOODB_ERROR_WRONG_MODE;
  if (format != NG1 && format != NG2) return KVOODB_ERROR_BAD_FORMAT_NUMBER;
  CKVOO* element = FindName(oldName);
  if (!element) return KVOODB_ERROR_NAME_NOT_FOUND;
  if (element->IsDeleted()) return KVOODB_ERROR_BAD_COUNT;
  if (!newName) return ERROR_INVALID_PARAMETER;
  // Another element of that name refuses it; the element itself may change
  // the case of its own name.
  CKVOO* other = FindName(newName);
  if (other && other != element) return KVOODB_ERROR_DUPLICATE_NAME;

  int count = elements.GetCount();
  int index = 0;
  while (index < count && elements[index] != element) ++index;
  uint64_t position = EntriesLength(elements, 0, index);
  uint64_t newLength = std::strlen(newName);
  CIOFile& listFile = mode == ExpandWrite ? kvoFile : datFile;

  // The rewritten entries (and headers) are journalled, so that a stop part
  // way leaves the old list whole; a failure puts the old name back.
  CStrA oldText(element->NameText());
  auto restore = [&](DWORD code) {
    element->name = oldText.GetText();
    SortElements();
    return code;
  };
  auto begin = [&](uint64_t listLength) {
    CJournal journal;
    journal.AddRegion(mode == ExpandWrite ? 1 : 0, kHeaderSize + position, listLength);
    if (mode == ExpandWrite) {
      journal.AddRegion(0, 0, kHeaderSize);
      journal.AddRegion(1, 0, kHeaderSize);
    }
    DWORD code = FlushWrites();
    return code != 0 ? code : journal.Write(basePath.GetText(), datFile, &kvoFile);
  };

  if (newLength == static_cast<uint64_t>(element->NameLength())) {
    DWORD rc = begin(newLength + 9);
    if (rc != 0) return rc;
    element->name = newName;
    SortElements();
    CStream entry;
    AppendEntry(entry, *element);
    rc = EndJournalled(QueueAt(listFile, entry, kHeaderSize + position));
    return rc != 0 ? restore(rc) : 0;
  }
  if (mode != ExpandWrite) return KVOODB_ERROR_BAD_HEADER_TEXT;

  // Another length in ExpandWrite: the entries from this one on move.
  uint64_t nameListSize = EntriesLength(elements, 0, count) - element->NameLength() + newLength;
  uint64_t kvoEnd = kHeaderSize + nameListSize + ZeroFillSize(kHeaderSize + nameListSize);
  char listText[32], text[32];
  if (nameListSize > kDataLimit ||
      !FormatNumber(format, FieldNameListSize, static_cast<int64_t>(nameListSize), listText) ||
      !FormatNumber(format, FieldFileSize, static_cast<int64_t>(kvoEnd), text)) {
    return kTooLarge;
  }
  uint64_t oldKvoSize = kvoFile.FileSize;
  element->name = newName;
  SortElements();
  CStream list;
  for (int i = index; i < count; ++i) AppendEntry(list, *elements[i]);
  list.AppendFill(static_cast<int>(ZeroFillSize(kHeaderSize + nameListSize)),
                  static_cast<unsigned char>(0));
  uint64_t written = kHeaderSize + position + static_cast<uint64_t>(list.GetCount());
  // The journal keeps everything from the entry on up to the old end of the
  // .KVO, which the list may cut.
  uint64_t journalEnd = written > oldKvoSize ? written : oldKvoSize;
  DWORD rc = begin(journalEnd - kHeaderSize - position);
  if (rc != 0) return restore(rc);
  rc = QueueAt(kvoFile, list, kHeaderSize + position);
  if (rc == 0) rc = kvoFile.WaitForSendIdle(INFINITE);
  if (rc == 0 && kvoFile.FileSize > written) rc = kvoFile.SetLength(written);
  if (rc == 0) rc = QueueValue(kvoFile, FieldNameListSize, listText);
  if (rc == 0) rc = QueueValue(datFile, FieldNameListSize, listText);
  if (rc == 0) rc = kvoFile.WaitForSendIdle(INFINITE);
  if (rc == 0 && kvoFile.FileSize != oldKvoSize) {
    FormatNumber(format, FieldFileSize, static_cast<int64_t>(kvoFile.FileSize.load()), text);
    rc = QueueValue(kvoFile, FieldFileSize, text);
  }
  rc = EndJournalled(rc);
  return rc != 0 ? restore(rc) : 0;
}

// ---- Close of a writable database ----------------------------------------------

struct CKVOODB::SCompaction {
  bool needed = false;
  uint64_t position = 0;  // where the first deleted run starts: the moves write from here
  uint64_t newEnd = 0;    // the data end after the moves
  uint64_t oldEnd = 0;    // the data end before, within the file
  uint64_t oldNameListSize = 0;
  CScalarArray<uint64_t> moveFrom, moveLength;
  CStream list;  // the new name list with zero fill up to the old size
  char namesText[32] = {}, listText[32] = {}, dataText[32] = {};
};

DWORD CKVOODB::HoldFilesAlone() {
  CStrA datPath(basePath), kvoPath(basePath);
  datPath += ".DAT";
  kvoPath += ".KVO";
  // The writer's own handles would refuse an open for this object alone:
  // they go first. Whoever opens the files meanwhile refuses it instead.
  datFile.Close();
  kvoFile.Close();
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  DWORD rc = datFile.Open(datPath.GetText(), kReadWrite, OPEN_EXISTING, 0, 0);
  if (rc == 0) rc = kvoFile.Open(kvoPath.GetText(), kReadWrite, OPEN_EXISTING, 0, 0);
  if (rc == 0) return 0;
  datFile.Close();
  kvoFile.Close();
  DWORD again = datFile.Open(datPath.GetText(), kReadWrite, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (again == 0) {
    again = kvoFile.Open(kvoPath.GetText(), kReadWrite, OPEN_EXISTING, FILE_SHARE_READ, 0);
  }
  return again != 0 ? again : rc;
}

DWORD CKVOODB::CloseWritable(bool* rollBack) {
  *rollBack = false;
  KvoodbTime now;
  GetLocalTime(&now);
  char stamp[32];
  bool stamped = FormatTime(format, FieldFileWriteTime, now, stamp);
  // Errors of earlier record writes do not concern the close.
  FlushWrites();
  if (mode != ExpandWrite) {
    // One value in one header: a single write within one block.
    if (!stamped) return 0;
    DWORD rc = QueueValue(datFile, FieldFileWriteTime, stamp);
    DWORD flushed = FlushWrites();
    return rc != 0 ? rc : flushed;
  }

  SCompaction plan;
  // A plan refused (blocks or header not as read at open) moves nothing.
  if (PlanCompaction(plan) != 0) plan.needed = false;
  if (!plan.needed && !stamped) return 0;

  // Blocks move only while no other program has the database open: a
  // reader that opened before would read other blocks than its name list
  // says. Otherwise they stay where they are and the deleted elements are
  // only marked so in the name list (entries of the same length, in place),
  // for the next close that has the database alone to remove them.
  DWORD notDone = 0;
  bool markOnly = false;
  if (plan.needed) {
    DWORD rc = HoldFilesAlone();
    if (rc == ERROR_SHARING_VIOLATION) {
      plan.needed = false;
      markOnly = true;
      notDone = KVOODB_ERROR_NOT_COMPACTED;
    } else if (rc != 0) {
      return rc;
    }
  }

  // The two headers, and for a compaction every byte it moves into and the
  // name list, go into the journal before anything is overwritten; without
  // a journal nothing is changed.
  CJournal journal;
  journal.AddRegion(0, 0, kHeaderSize);
  journal.AddRegion(1, 0, kHeaderSize);
  if (plan.needed) journal.AddRegion(0, plan.position, plan.oldEnd - plan.position);
  if (plan.needed || markOnly) journal.AddRegion(1, kHeaderSize, plan.oldNameListSize);
  DWORD rc = journal.Write(basePath.GetText(), datFile, &kvoFile);
  if (rc != 0) {
    closeProblemFile = CJournal::PathOf(basePath.GetText());
    return rc;
  }

  rc = plan.needed ? Compact(plan) : 0;
  if (rc == 0 && markOnly) {
    CStream list;
    for (int i = 0; i < elements.GetCount(); ++i) AppendEntry(list, *elements[i]);
    rc = QueueAt(kvoFile, list, kHeaderSize);
  }
  if (rc == 0 && stamped) rc = QueueValue(kvoFile, FieldFileWriteTime, stamp);
  if (rc == 0 && stamped) rc = QueueValue(datFile, FieldFileWriteTime, stamp);
  DWORD flushed = FlushWrites();
  if (rc == 0) rc = flushed;
  // Durable through the object's own handles, which may hold the files for
  // it alone.
  if (rc == 0) rc = kvoFile.FlushToDisk();
  if (rc == 0) rc = datFile.FlushToDisk();
  if (rc != 0) {
    *rollBack = true;
    return rc;
  }
  // The change is complete and durable: a journal that cannot be deleted
  // now is made harmless instead, never rolled back.
  rc = CJournal::Remove(basePath.GetText());
  if (rc != 0) {
    closeProblemFile = CJournal::PathOf(basePath.GetText());
    return rc;
  }
  return notDone;
}

DWORD CKVOODB::PlanCompaction(SCompaction& plan) {
  int count = elements.GetCount();
  int firstDeleted = 0;
  while (firstDeleted < count && !elements[firstDeleted]->IsDeleted()) ++firstDeleted;
  if (firstDeleted == count) return 0;

  // Plan every move first: kept blocks that lie back to back move together,
  // each one down to the next free position. A block that would have to
  // move up, or that lies outside the file, means the blocks do not lie as
  // the name list says: then nothing is moved.
  uint64_t position = elements[firstDeleted]->dataOffset;
  if (position < DataAreaStart()) return ERROR_INVALID_PARAMETER;
  uint64_t newEnd = position;
  uint64_t oldEnd = kHeaderSize;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const CKVOO& element = *elements[i];
    uint64_t blockEnd = element.dataOffset + BlockLength(element, columnCount);
    if (blockEnd > oldEnd) oldEnd = blockEnd;
    if (element.IsDeleted()) continue;
    ++kept;
    if (i < firstDeleted) {
      // Blocks that stay must lie before the space the others move into.
      if (blockEnd > position) return ERROR_INVALID_PARAMETER;
      AppendEntry(plan.list, element);
      continue;
    }
    uint64_t length = BlockLength(element, columnCount);
    if (element.dataOffset < newEnd || blockEnd > datFile.FileSize) return ERROR_INVALID_PARAMETER;
    int last = plan.moveFrom.GetCount() - 1;
    if (last >= 0 && plan.moveFrom[last] + plan.moveLength[last] == element.dataOffset) {
      plan.moveLength[last] += length;
    } else if (length > 0) {
      plan.moveFrom.Add(element.dataOffset);
      plan.moveLength.Add(length);
    }
    CKVOO moved(element);
    moved.dataOffset = static_cast<uint32_t>(newEnd);
    AppendEntry(plan.list, moved);
    newEnd += length;
  }
  plan.oldNameListSize = EntriesLength(elements, 0, count);

  // The headers as they are now: the name list must still be the one read at
  // open (its zero fill reaches exactly to its old end), and the old data
  // area is what Data Size announces. The freed space is zeroed up to that
  // end and, should the header count less, up to the end of the last block,
  // so that no byte of a removed element is left where a later element's
  // block will lie. Never beyond the file: the file sizes do not change.
  uint64_t headerNameListSize = 0, headerDataSize = 0;
  DWORD rc = ReadHeaderNumber(kvoFile, FieldNameListSize, headerNameListSize);
  if (rc == 0) rc = ReadHeaderNumber(datFile, FieldDataSize, headerDataSize);
  if (rc != 0) return rc;
  if (headerNameListSize != plan.oldNameListSize) return ERROR_INVALID_DATA;
  if (headerDataSize > UINT32_MAX) headerDataSize = UINT32_MAX;
  if (kHeaderSize + headerDataSize > oldEnd) oldEnd = kHeaderSize + headerDataSize;
  if (oldEnd > datFile.FileSize) oldEnd = datFile.FileSize;
  if (oldEnd < newEnd) oldEnd = newEnd;
  FormatNumber(format, FieldNumberOfNames, kept, plan.namesText);
  FormatNumber(format, FieldNameListSize, plan.list.GetCount(), plan.listText);
  FormatNumber(format, FieldDataSize, static_cast<int64_t>(newEnd - kHeaderSize), plan.dataText);
  plan.list.AppendFill(
      static_cast<int>(plan.oldNameListSize - static_cast<uint64_t>(plan.list.GetCount())),
      static_cast<unsigned char>(0));
  plan.position = position;
  plan.newEnd = newEnd;
  plan.oldEnd = oldEnd;
  plan.needed = true;
  return 0;
}

DWORD CKVOODB::ReadHeaderNumber(CIOFile& file, int32_t slot, uint64_t& value) {
  int32_t width = FieldWidth(format, slot);
  if (width <= 0 || fieldOffset[slot] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  CStream bytes;
  bytes.MoveMethod = FILE_BEGIN;
  bytes.Offset = fieldOffset[slot];
  DWORD rc = file.Read(bytes, static_cast<DWORD>(width));
  if (rc != 0) return rc;
  if (bytes.GetCount() != width) return ERROR_INVALID_DATA;
  char text[32];
  std::memcpy(text, bytes.GetBuffer(), static_cast<size_t>(width));
  text[width] = '\0';
  value = ParseDecimal(text);
  return 0;
}

DWORD CKVOODB::Compact(const SCompaction& plan) {
  EnterCriticalSection(&datFile.WriteLock);
  datFile.SeekWrite(static_cast<int64_t>(plan.position), FILE_BEGIN);
  LeaveCriticalSection(&datFile.WriteLock);
  DWORD rc = 0;
  for (int i = 0; i < plan.moveFrom.GetCount() && rc == 0; ++i) {
    rc = CopyBytes(datFile, plan.moveFrom[i], datFile, FILE_CURRENT, 0, plan.moveLength[i]);
  }
  if (rc == 0 && plan.oldEnd > plan.newEnd) {
    rc = QueueZeros(datFile, FILE_CURRENT, 0, plan.oldEnd - plan.newEnd);
  }
  if (rc == 0) rc = datFile.WaitForSendIdle(INFINITE);
  CStream list(plan.list);
  if (rc == 0) rc = QueueAt(kvoFile, list, kHeaderSize);
  if (rc == 0) rc = kvoFile.WaitForSendIdle(INFINITE);
  // The headers go last.
  for (CIOFile* file : {&kvoFile, &datFile}) {
    if (rc == 0) rc = QueueValue(*file, FieldNumberOfNames, plan.namesText);
    if (rc == 0) rc = QueueValue(*file, FieldNameListSize, plan.listText);
    if (rc == 0) rc = QueueValue(*file, FieldDataSize, plan.dataText);
  }
  return rc != 0 ? rc : FlushWrites();
}
