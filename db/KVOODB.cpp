// CKVOODB: opening a database, its element index, the record and header
// field readers, and closing.
#include "db/KVOODB.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "lib/ErrorText.h"

namespace {

// The most names a database may list for this reader. Every name costs
// the reader an element object and its place in the name index, some 200
// bytes however short the name, so a header that announces millions of
// names would make a small file take gigabytes. Real archives list tens of
// thousands of elements at most; a larger Number of Names is refused with
// KVOODB_ERROR_BAD_HEADER_TEXT before the name list is read.
constexpr int32_t kMaxNames = 1 << 20;

// How long a reader waits for a program that holds the database for itself.
constexpr DWORD kWaitForHolderMs = 5000;

// Opens one file of a database in `openMode`: a writable database is shared
// with readers only, a read-only one with readers and writers.
// A folder of the file's name is refused as no file; the message says so.
DWORD OpenExisting(CIOFile& file, const char* path, int32_t openMode) {
  bool writable = CKVOODB::IsWritableMode(openMode);
  DWORD access = writable ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  DWORD share = writable ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE);
  DWORD rc = file.Open(path, access, OPEN_EXISTING, share, 0);
  if (rc == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetErrorDetailF(rc, "%s is a folder.", path);
    }
  }
  return rc;
}

// Copies the stream's bytes into `text` (at most size - 1) with a NUL.
void StreamText(const CStream& stream, char* text, size_t size) {
  size_t n = stream.GetCount() > 0 ? static_cast<size_t>(stream.GetCount()) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(text, stream.GetBuffer(), n);
  text[n] = '\0';
}

}  // namespace

CKVOODB::CKVOODB() : format(-1), mode(-1), columnCount(0) {
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) fieldOffset[slot] = 0;
}

CKVOODB::~CKVOODB() { Close(); }

void CKVOODB::MakeBasePath(CStrA& base, const char* path) {
  if (!path) path = "";
  // Only the file name (after the last separator) can carry the extension:
  // a "." in a folder name belongs to that folder.
  const char* fileName = std::strrchr(path, '/');
  fileName = fileName ? fileName + 1 : path;
  const char* dot = std::strrchr(fileName, '.');
  size_t length = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  base.Assign(path, static_cast<int>(length));
}

DWORD CKVOODB::Open(const char* path, int32_t openMode) {
  ClearErrorDetail();  // a detail of an earlier failure says nothing about this one
  if (openMode < FixedRead || openMode > ExpandWrite) return KVOODB_ERROR_WRONG_MODE;
  if (datFile.IsOpen()) Close();

  MakeBasePath(basePath, path);
  CStrA datPath(basePath);
  datPath += ".DAT";
  // A change in place that was interrupted is undone before anything is read.
  DWORD rc = CJournal::RollBack(basePath.GetText());
  if (rc == 0) rc = OpenExisting(datFile, datPath.GetText(), openMode);
  // A reader is refused only while another program holds the database for
  // itself (a close that compacts, a rollback): that is short, so it waits a
  // little before it reports the database in use.
  for (DWORD started = GetTickCount(); rc == ERROR_SHARING_VIOLATION && !IsWritableMode(openMode) &&
                                       GetTickCount() - started < kWaitForHolderMs;) {
    Sleep(20);
    rc = CJournal::RollBack(basePath.GetText());
    if (rc == 0) rc = OpenExisting(datFile, datPath.GetText(), openMode);
  }
  // Without its .DAT (or the .KVO its .DAT needs) but with the files of a
  // conversion or replacement that stopped between its renames, the
  // database can be recovered: that is what is reported.
  CStrA base(basePath);
  auto interrupted = [&base](DWORD code) {
    if (code != ERROR_FILE_NOT_FOUND) return code;
    for (const char* leftOver : {"_TEMP.DAT", "_BACKUP.DAT", "_BACKUP.KVO"}) {
      CStrA other(base);
      other += leftOver;
      if (GetFileAttributesA(other.GetText()) != INVALID_FILE_ATTRIBUTES) {
        return KVOODB_ERROR_CONVERSION_INTERRUPTED;
      }
    }
    return code;
  };
  if (rc != 0) {
    ReleaseDatabase();
    return interrupted(rc);
  }
  mode = openMode;
  return interrupted(LoadDatabase());
}

DWORD CKVOODB::ReadHeader(CIOFile& file, CStream& header, int32_t& dbFormat,
                          int32_t offsets[kHeaderFieldSlots]) {
  header.Reset();
  header.MoveMethod = FILE_BEGIN;
  header.Offset = 0;
  DWORD rc = file.Read(header, kHeaderSize);
  if (rc == CIOObject::ERROR_SOURCE_ELEMENT_EMPTY) {
    return SetErrorDetail(rc, "The file is empty: it has no header.");
  }
  if (rc != 0) return rc;
  int32_t length = header.GetCount();
  header += static_cast<unsigned char>(0);  // the text ends at the bytes read
  return ParseHeader(reinterpret_cast<const char*>(header.GetBuffer()), length, dbFormat, offsets);
}

DWORD CKVOODB::LoadDatabase() {
  // Any failure below ends closed, without writing anything into the files.
  auto fail = [this](DWORD code) {
    mode = -1;
    ReleaseDatabase();
    return code;
  };

  CStream header;
  DWORD rc = ReadHeader(datFile, header, format, fieldOffset);
  if (rc != 0) return fail(rc);
  const char* text = reinterpret_cast<const char*>(header.GetBuffer());

  // The organisation written in the file decides; a writable wish of the
  // other organisation cannot be granted.
  bool expand = false;
  if (format == PrimaryCopy) {
    if (IsWritableMode(mode)) return fail(KVOODB_ERROR_WRONG_MODE);
    mode = FixedRead;
  } else {
    if (!ParseDbMode(text + fieldOffset[FieldDbMode], expand)) {
      return fail(SetErrorDetail(ERROR_INVALID_PARAMETER, "DB Mode is neither FIXED nor EXPAND."));
    }
    if (expand) {
      if (mode == FixedWrite) return fail(KVOODB_ERROR_WRONG_MODE);
      if (mode == FixedRead) mode = ExpandRead;
    } else {
      if (mode == ExpandWrite) return fail(KVOODB_ERROR_WRONG_MODE);
      if (mode == ExpandRead) mode = FixedRead;
    }
  }

  SHeaderValues dat = ReadHeaderValues(text, fieldOffset);
  if (dat.headerSize != static_cast<int32_t>(kHeaderSize)) {
    return fail(SetErrorDetailF(ERROR_INVALID_PARAMETER, "Header Size is %d, not %u.",
                                static_cast<int>(dat.headerSize), kHeaderSize));
  }
  if (dat.numberOfColumns < 0) {
    return fail(SetErrorDetail(ERROR_INVALID_PARAMETER, "Number of Columns is negative."));
  }
  columnCount = static_cast<uint32_t>(dat.numberOfColumns);

  datFile.WaitForSendIdle(INFINITE);
  uint64_t datSize = datFile.FileSize;
  bool sizeOk = format == PrimaryCopy ? dat.fileSize <= datSize : dat.fileSize == datSize;
  if (!sizeOk) {
    return fail(SetErrorDetailF(
        ERROR_INVALID_PARAMETER, "File Size (%" PRIu64 ") %s the file's size (%" PRIu64 ").",
        dat.fileSize, format == PrimaryCopy ? "exceeds" : "differs from", datSize));
  }

  CIOFile* listFile = &datFile;
  if (expand) {
    CStrA kvoPath(basePath);
    kvoPath += ".KVO";
    rc = OpenExisting(kvoFile, kvoPath.GetText(), mode);
    if (rc == ERROR_FILE_NOT_FOUND) {
      // The .DAT is there (its header is read): what is missing is its .KVO.
      SetErrorDetailF(rc, "The database is EXPAND, and its %s is missing.", kvoPath.GetText());
    }
    if (rc != 0) return fail(rc);

    // The .KVO header sets the field offsets from here on; it must agree
    // with the .DAT header in everything but its own file size, its format
    // included. The numbers of the two formats differ in width, so the
    // offsets of one header do not fit the other: every field read would
    // find the two copies different, and a field written into both (the
    // File Write Time of every writable close) would overwrite the line ends
    // of the .DAT header and leave a database that no longer opens.
    int32_t kvoFormat = -1;
    const char* kvoName = kvoPath.GetText();
    rc = ReadHeader(kvoFile, header, kvoFormat, fieldOffset);
    if (rc != 0) {
      // The reason names the file it was found in.
      if (const char* detail = PeekErrorDetail(rc)) {
        CStrA inKvo(detail);
        SetErrorDetailF(rc, "%s: %s", kvoName, inKvo.GetText());
      }
      return fail(rc);
    }
    text = reinterpret_cast<const char*>(header.GetBuffer());
    if (kvoFormat != format) {
      return fail(SetErrorDetailF(ERROR_INVALID_PARAMETER,
                                  "The header of %s is in %s, the .DAT header in %s.", kvoName,
                                  FormatLineText(kvoFormat), FormatLineText(format)));
    }
    format = kvoFormat;
    bool kvoExpand = false;
    if (!ParseDbMode(text + fieldOffset[FieldDbMode], kvoExpand) || !kvoExpand) {
      return fail(
          SetErrorDetailF(ERROR_INVALID_PARAMETER, "DB Mode of %s is not EXPAND.", kvoName));
    }
    SHeaderValues kvo = ReadHeaderValues(text, fieldOffset);
    kvoFile.WaitForSendIdle(INFINITE);
    // The first field in which the two headers disagree.
    const char* differs = kvo.numberOfNames != dat.numberOfNames       ? "Number of Names"
                          : kvo.numberOfColumns != dat.numberOfColumns ? "Number of Columns"
                          : kvo.nameListSize != dat.nameListSize       ? "Name List Size"
                          : kvo.dataSize != dat.dataSize               ? "Data Size"
                                                                       : nullptr;
    if (differs) {
      return fail(SetErrorDetailF(ERROR_INVALID_PARAMETER, "%s of %s differs from the .DAT's.",
                                  differs, kvoName));
    }
    if (kvo.headerSize != static_cast<int32_t>(kHeaderSize)) {
      return fail(SetErrorDetailF(ERROR_INVALID_PARAMETER, "Header Size of %s is %d, not %u.",
                                  kvoName, static_cast<int>(kvo.headerSize), kHeaderSize));
    }
    if (kvo.fileSize != static_cast<uint64_t>(kvoFile.FileSize)) {
      return fail(SetErrorDetailF(ERROR_INVALID_PARAMETER,
                                  "File Size of %s (%" PRIu64 ") differs from its size (%" PRIu64
                                  ").",
                                  kvoName, kvo.fileSize, static_cast<uint64_t>(kvoFile.FileSize)));
    }
    listFile = &kvoFile;
  }

  // What the header announces bounds what is allocated: no more names than
  // the reader takes, and no more than the name list's bytes can hold, so
  // the memory taken stays proportional to the file.
  if (dat.numberOfNames > kMaxNames) {
    return fail(SetErrorDetailF(KVOODB_ERROR_BAD_HEADER_TEXT,
                                "Number of Names (%d) is more than this reader takes (%d).",
                                static_cast<int>(dat.numberOfNames), static_cast<int>(kMaxNames)));
  }
  if (dat.numberOfNames < 0) {
    return fail(SetErrorDetail(ERROR_INVALID_PARAMETER, "Number of Names is negative."));
  }
  if (static_cast<uint64_t>(dat.numberOfNames) > dat.nameListSize / MinEntryLength(format)) {
    return fail(SetErrorDetailF(ERROR_INVALID_PARAMETER,
                                "Number of Names (%d) is more than Name List Size (%u) can hold.",
                                static_cast<int>(dat.numberOfNames), dat.nameListSize));
  }

  // The name list: Name List Size bytes at offset 512 of its file. A list
  // that would run past the end of its file is refused before it is read.
  if (dat.nameListSize > 0) {
    if (uint64_t{kHeaderSize} + dat.nameListSize > static_cast<uint64_t>(listFile->FileSize)) {
      return fail(SetErrorDetailF(ERROR_INVALID_PARAMETER,
                                  "Name List Size (%u) runs past the end of the file.",
                                  dat.nameListSize));
    }
    CStream list;
    list.MoveMethod = FILE_BEGIN;
    list.Offset = kHeaderSize;
    rc = listFile->Read(list, dat.nameListSize);
    if (rc != 0) return fail(rc);
    if (static_cast<uint32_t>(list.GetCount()) != dat.nameListSize) {
      return fail(SetErrorDetail(ERROR_INVALID_PARAMETER, "The name list is cut short."));
    }
    elements.Reserve(dat.numberOfNames);
    rc = ParseNameList(list.GetBuffer(), dat.nameListSize, dat.numberOfNames);
    if (rc != 0) return fail(rc);
  }
  SortElements();

  if (elements.GetCount() != dat.numberOfNames) {
    return fail(
        SetErrorDetailF(ERROR_INVALID_PARAMETER,
                        "Number of Names (%d) differs from the entries of the name list (%d).",
                        static_cast<int>(dat.numberOfNames), elements.GetCount()));
  }
  return 0;
}

DWORD CKVOODB::ParseNameList(const unsigned char* bytes, uint32_t length, int32_t maxEntries) {
  uint32_t pos = 0;
  while (pos < length) {
    // More entries than the header announces fail the count check anyway;
    // they are not allocated first.
    if (elements.GetCount() >= maxEntries) {
      return SetErrorDetailF(ERROR_INVALID_PARAMETER,
                             "The name list holds more entries than Number of Names (%d).",
                             static_cast<int>(maxEntries));
    }
    DWORD rc = DecodeEntry(format, bytes, length, pos, *elements[elements.AddZeroed()]);
    if (rc != 0) {
      return SetErrorDetailF(rc, "Entry %d of the name list is cut off by Name List Size.",
                             elements.GetCount());
    }
  }
  return 0;
}

void CKVOODB::SortElements() {
  int count = elements.GetCount();
  sortedElements.CScalarArray<CKVOO*>::Assign(elements.GetBuffer(), count);
  if (count < 2) return;

  // Bottom-up merge sort through a scratch block: stable, so elements whose
  // names compare equal keep their name-list order.
  CScalarArray<CKVOO*> scratch(count);
  CKVOO** from = sortedElements.GetBuffer();
  CKVOO** to = scratch.GetBuffer();
  for (int width = 1; width < count; width *= 2) {
    for (int lo = 0; lo < count; lo += 2 * width) {
      int mid = lo + width < count ? lo + width : count;
      int hi = mid + width < count ? mid + width : count;
      int i = lo, j = mid, k = lo;
      if (j < hi && from[j]->Compare(*from[j - 1]) >= 0) {
        // Already in order (name lists are often written sorted): one copy.
        std::memcpy(to + lo, from + lo, sizeof(CKVOO*) * static_cast<size_t>(hi - lo));
        continue;
      }
      while (i < mid && j < hi) {
        // The left one is taken on equality.
        to[k++] = from[j]->Compare(*from[i]) < 0 ? from[j++] : from[i++];
      }
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    CKVOO** swap = from;
    from = to;
    to = swap;
  }
  if (from != sortedElements.GetBuffer()) {
    std::memcpy(sortedElements.GetBuffer(), from, sizeof(CKVOO*) * static_cast<size_t>(count));
  }
}

CKVOO* CKVOODB::FindName(const char* elementName) const {
  if (!elementName) return nullptr;
  int lo = 0;
  int hi = sortedElements.GetCount() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    CKVOO* element = sortedElements[mid];
    int order = _stricmp(elementName, element->NameText());
    if (order == 0) return element;
    if (order > 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return nullptr;
}

DWORD CKVOODB::ReadElementData(CStream& stream, const char* elementName, int32_t first,
                               int32_t count) {
  int requestId = 0;
  uint32_t size = 0;
  DWORD code = QueueElementData(elementName, first, count, &requestId, &size);
  return code != 0 ? code : TakeElementData(stream, requestId);
}

DWORD CKVOODB::QueueElementData(const char* elementName, int32_t first, int32_t count,
                                int* requestId, uint32_t* size) {
  if (first < 0 || static_cast<uint32_t>(first) >= columnCount) return KVOODB_ERROR_OUT_OF_RANGE;
  if (count < 0 || static_cast<uint32_t>(count) > columnCount - static_cast<uint32_t>(first)) {
    return KVOODB_ERROR_BAD_COUNT;
  }
  CKVOO* element = FindName(elementName);
  if (!element) return KVOODB_ERROR_NAME_NOT_FOUND;
  if (element->IsDeleted()) return KVOODB_ERROR_BAD_COUNT;

  uint64_t start =
      element->dataOffset + uint64_t{element->recordSize} * static_cast<uint32_t>(first);
  uint64_t bytes = uint64_t{element->recordSize} * static_cast<uint32_t>(count);
  CStream where(0);
  where.MoveMethod = FILE_BEGIN;
  where.Offset = static_cast<int64_t>(start);
  if (bytes > 0) {
    // Nothing is read outside the file: a block that runs past its end gives
    // the bytes up to the end; a block that starts at or beyond the end asks
    // for one byte so that the file layer reports the end of the file.
    if (IsWritableMode(mode)) datFile.WaitForSendIdle(INFINITE);
    uint64_t fileSize = datFile.FileSize;
    uint64_t available = start < fileSize ? fileSize - start : 1;
    if (bytes > available) bytes = available;
    if (bytes > static_cast<uint64_t>(INT_MAX)) return ERROR_NOT_ENOUGH_MEMORY;
  }
  *size = static_cast<uint32_t>(bytes);
  return datFile.QueueRead(where, static_cast<DWORD>(bytes), requestId);
}

DWORD CKVOODB::TakeElementData(CStream& stream, int requestId) {
  return datFile.WaitRead(stream, requestId);
}

DWORD CKVOODB::ReadHeaderBytes(CStream& stream, int32_t offset, int32_t width, bool compareKvo) {
  stream.Reset();
  stream.MoveMethod = FILE_BEGIN;
  stream.Offset = offset;
  DWORD rc = datFile.Read(stream, static_cast<DWORD>(width));
  if (rc != 0) return rc;
  if (compareKvo && (mode == ExpandRead || mode == ExpandWrite)) {
    CStream copy;
    copy.MoveMethod = FILE_BEGIN;
    copy.Offset = offset;
    rc = kvoFile.Read(copy, static_cast<DWORD>(width));
    if (rc != 0) return rc;
    if (copy.GetCount() != stream.GetCount() ||
        std::memcmp(copy.GetBuffer(), stream.GetBuffer(), static_cast<size_t>(copy.GetCount())) !=
            0) {
      return KVOODB_ERROR_COPIES_DIFFER;
    }
  }
  return 0;
}

DWORD CKVOODB::ReadField(CStream& stream, int32_t slot) {
  if (slot < 0 || slot >= kHeaderFieldSlots) return KVOODB_ERROR_OUT_OF_RANGE;
  int32_t width = FieldWidth(format, slot);
  if (fieldOffset[slot] == 0 || width == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  // File Size differs between the two files by design: each header gives its
  // own file's size, so the .DAT value is read alone.
  return ReadHeaderBytes(stream, fieldOffset[slot], width, slot != FieldFileSize);
}

DWORD CKVOODB::ReadFieldText(int32_t slot, char* text, size_t size) {
  CStream stream;
  DWORD rc = ReadField(stream, slot);
  if (rc == 0) StreamText(stream, text, size);
  return rc;
}

template <typename T>
DWORD CKVOODB::GetNumberField(int32_t slot, T (*parse)(const char*), T& value) {
  char text[32];
  DWORD rc = ReadFieldText(slot, text, sizeof text);
  if (rc == 0) value = parse(text);
  return rc;
}

DWORD CKVOODB::GetIntField(int32_t slot, int32_t& value) {
  return GetNumberField(slot, ParseInt32, value);
}

DWORD CKVOODB::GetUIntField(int32_t slot, uint32_t& value) {
  return GetNumberField(slot, ParseUInt32, value);
}

DWORD CKVOODB::GetUInt64Field(int32_t slot, uint64_t& value) {
  return GetNumberField(slot, ParseDecimal, value);
}

DWORD CKVOODB::GetTimeField(int32_t slot, KvoodbTime& time) {
  char text[32];
  DWORD rc = ReadFieldText(slot, text, sizeof text);
  return rc != 0 ? rc : ParseTime(text, true, time);
}

DWORD CKVOODB::GetSecondsTimeField(int32_t slot, KvoodbTime& time) {
  char text[32];
  DWORD rc = ReadFieldText(slot, text, sizeof text);
  return rc != 0 ? rc : ParseTime(text, false, time);
}

// The title runs from offset 0 to its CR LF; its length follows from the
// offset of the format's first field value, the format line and the fixed
// parts of the lines in between (two CR LF and the 20 characters before a
// value).
DWORD CKVOODB::GetTitle(CStrA& title) {
  int32_t firstSlot = format == PrimaryCopy ? FieldFileName : FieldVersion;
  const char* formatLine = FormatLineText(format);
  if (!formatLine || fieldOffset[firstSlot] == 0) return KVOODB_ERROR_NO_SUCH_FIELD;
  int32_t length = fieldOffset[firstSlot] - static_cast<int32_t>(std::strlen(formatLine)) - 24;
  if (length <= 0) {
    title.Assign("", 0);
    return 0;
  }
  CStream bytes;
  DWORD rc = ReadHeaderBytes(bytes, 0, length, true);
  if (rc != 0) return rc;
  title.Assign(reinterpret_cast<const char*>(bytes.GetBuffer()), bytes.GetCount());
  return 0;
}

DWORD CKVOODB::GetTitle(CStrW& title) {
  CStrA narrow;
  DWORD rc = GetTitle(narrow);
  if (rc != 0) return rc;
  title.AssignConverted(narrow.GetText(), static_cast<int>(std::strlen(narrow.GetText())));
  return 0;
}

void CKVOODB::Close() { CloseChecked(); }

DWORD CKVOODB::CloseChecked() {
  closeProblemFile.RemoveAll();
  if (!datFile.IsOpen()) return 0;
  if (!IsWritableMode(mode)) {
    ReleaseDatabase();
    return 0;
  }
  // A close whose journalled change failed half way is rolled back once the
  // files are closed (or by the next open, should that fail too).
  // So is a name-list change that failed and left its journal (the close
  // then changes nothing: its own journal cannot be written beside it).
  // A change that was completed is never rolled back here, even when its
  // journal could not be deleted.
  CStrA base(basePath);
  bool rollBack = false;
  DWORD rc = CloseWritable(&rollBack);
  if (journalPending) rollBack = true;
  journalPending = false;
  ReleaseDatabase();
  if (rollBack) CJournal::RollBack(base.GetText());
  return rc;
}

void CKVOODB::ReleaseDatabase() {
  datFile.Close();
  kvoFile.Close();
  sortedElements.RemoveAll();
  elements.RemoveAll();
  format = -1;
  mode = -1;
  columnCount = 0;
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) fieldOffset[slot] = 0;
  basePath.RemoveAll();
}
