// _kvoodb: the engine of the Python package kvoodb.
//
// Gives Python the database class (read-only), the record decoders as NumPy
// columns and the extraction run itself; kvoodb/__init__.py and
// kvoodb/dask.py build the public functions on it.
//
// Columns. Every field of a record type's CSV header line (after Name, Type,
// Date and Time) becomes one column of the same name; its values are those
// the CSV line shows: counts as int32 (signed and wide enough for the
// difference of two counts), tenths as float64 (v / 10, the double
// nearest to the CSV's decimal text), travel times as timedelta64[ns]. The
// slot's time is a datetime64[ns] column "Time": the file's data start date
// at midnight plus the slot's offset, as the CSV's Date and Time columns
// give it. The records are decoded by the project's decoders
// (app/TrafficRecord.h) straight into the arrays: one copy, from the day data
// read by the database into NumPy memory.
//
// Failures of a database raise kvoodb.Error(code, text, path, prefix), with
// the message the dialog shows ("<prefix><text for the code>", caption the
// path). Conditions of the data that have no code (a column count that does
// not fit the type, an unknown type code) carry code 0 and their own text.
// Where a run goes on after a failure (several files or elements), the same
// objects are collected as warnings instead.
//
// Threads: the reading and decoding run without the interpreter lock; a
// Database object serialises its own calls, so it may be shared by threads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/KVOO.h"
#include "db/KVOODB.h"
#include "extract/CsvFormat.h"
#include "extract/ElementNames.h"
#include "extract/ExtractionRun.h"
#include "extract/SampleArchive.h"
#include "extract/TrafficRecord.h"
#include "lib/AdrArray.h"
#include "lib/CivilDate.h"
#include "lib/ErrorText.h"
#include "lib/ObjArray.h"
#include "lib/Str.h"
#include "lib/Stream.h"

namespace py = pybind11;

namespace {

constexpr char kOpenPrefix[] = "Error opening KVOODB file: ";
constexpr char kStartTimePrefix[] = "Error retrieving data start time of KVOODB file: ";
constexpr int64_t kNsPerSecond = 1000000000;

// ---------------------------------------------------------------------------
// Texts between C++ and Python. Names and paths may hold any byte: they
// travel as UTF-8 with surrogate escapes, as the interpreter's own file names
// do, so every byte comes back unchanged.
// ---------------------------------------------------------------------------

py::str Text(const char* text, size_t length) {
  PyObject* s = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str Text(const char* text) { return Text(text, std::strlen(text)); }

std::string Bytes(const py::handle& text) {
  PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (!b) throw py::error_already_set();
  py::bytes bytes = py::reinterpret_steal<py::bytes>(b);
  return std::string(bytes);
}

// A path given as str, bytes or os.PathLike, as the file system's bytes.
std::string PathBytes(const py::handle& path) {
  py::object encoded = py::module_::import("os").attr("fsencode")(path);
  return std::string(py::cast<py::bytes>(encoded));
}

py::str PathText(const std::string& path) {
  return py::cast<py::str>(py::module_::import("os").attr("fsdecode")(py::bytes(path)));
}

// ---------------------------------------------------------------------------
// Failures.
// ---------------------------------------------------------------------------

// One failure: kvoodb.Error's fields.
struct SFailure {
  DWORD code;
  std::string text;
  std::string path;
  std::string prefix;
};

SFailure CodeFailure(DWORD code, const std::string& path, const std::string& prefix) {
  return SFailure{code, GetErrorText(code).GetText(), path, prefix};
}

py::object MakeError(const SFailure& f) {
  py::object error = py::module_::import("kvoodb._error").attr("Error");
  return error(f.code, Text(f.text.c_str(), f.text.size()), PathText(f.path),
               Text(f.prefix.c_str(), f.prefix.size()));
}

[[noreturn]] void Raise(const SFailure& f) {
  py::object error = MakeError(f);
  PyErr_SetObject(error.get_type().ptr(), error.ptr());
  throw py::error_already_set();
}

py::list MakeErrors(const std::vector<SFailure>& failures) {
  py::list list;
  for (const SFailure& f : failures) list.append(MakeError(f));
  return list;
}

std::string RetrievePrefix(const char* name) {
  CStrA prefix;
  prefix.Format("Error retrieving %s data: ", name);
  return prefix.GetText();
}

// ---------------------------------------------------------------------------
// Columns of the record types.
// ---------------------------------------------------------------------------

enum FieldKind : int { KindCount = 0, KindTenths = 1, KindSeconds = 2 };

// Every column name of the nine header lines, once, in the order met (types
// in table order, columns in header order), with its kind; and for each type
// the column of each of its fields.
struct SColumnTable {
  std::vector<std::string> names;
  std::vector<int> kinds;
  std::vector<int> typeColumns[kTrafficTypeCount];
};

int KindOf(TrafficFieldKind kind) {
  switch (kind) {
    case kTenthsField:
    case kPercentField:
      return KindTenths;
    case kTravelTimeField:
      return KindSeconds;
    case kCountField:
      break;
  }
  return KindCount;
}

const SColumnTable& Columns() {
  static const SColumnTable table = [] {
    SColumnTable t;
    for (int type = 0; type < kTrafficTypeCount; ++type) {
      std::string header(CsvHeaderLine(type), CsvHeaderLineLength(type) - 2);  // no CR LF
      size_t start = 0;
      for (int column = 0; start <= header.size(); ++column) {
        size_t end = header.find(',', start);
        if (end == std::string::npos) end = header.size();
        std::string name = header.substr(start, end - start);
        start = end + 1;
        if (column < 4) continue;  // Name, Type, Date, Time
        size_t index = 0;
        while (index < t.names.size() && t.names[index] != name) ++index;
        if (index == t.names.size()) {
          t.names.push_back(name);
          t.kinds.push_back(KindOf(kTrafficFieldKinds[type].kind[column - 4]));
        }
        t.typeColumns[type].push_back(static_cast<int>(index));
      }
    }
    return t;
  }();
  return table;
}

// Where the values of one column go: `base` + row * `stride`; a column the
// target does not have is null.
struct STarget {
  char* base = nullptr;
  ptrdiff_t stride = 0;
  bool* missing = nullptr;  // nullable counts: the row's flag, cleared when written
};

template <typename T>
void Put(const STarget& target, size_t row, T value) {
  std::memcpy(target.base + static_cast<ptrdiff_t>(row) * target.stride, &value, sizeof value);
}

// Whether `t` is a time of the calendar (a header may hold any digits).
// With `nanoseconds`, also whether its day fits datetime64[ns], which spans
// the years 1678 to 2261 whole.
bool ValidTime(const KvoodbTime& t, bool nanoseconds) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.wYear < (nanoseconds ? 1678 : 1) || t.wYear > (nanoseconds ? 2261 : 9999)) return false;
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > kDays[t.wMonth - 1]) return false;
  const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  if (t.wMonth == 2 && t.wDay == 29 && !leap) return false;
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// The file's data start time for dating its slots: ERROR_INVALID_DATA
// for a date the slots' times cannot be given in.
DWORD GetStartDate(CKVOODB& db, KvoodbTime& date) {
  DWORD code = db.GetTimeField(FieldDataStartTime, date);
  if (code == 0 && !ValidTime(date, true)) code = ERROR_INVALID_DATA;
  return code;
}

// Nanoseconds from the epoch to midnight of the time's date (a date
// ValidTime accepts).
int64_t MidnightNs(const KvoodbTime& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 * kNsPerSecond;
}

// Decodes `records` records of `recordSize` bytes as type `typeIndex` into
// rows from `row` on: the slot times into `time`, the fields into their
// columns' targets (`targets` indexed by column of the table).
void DecodeInto(int typeIndex, const uint8_t* data, size_t recordSize, size_t records,
                int64_t midnightNs, int32_t firstSlot, const STarget& time,
                const std::vector<STarget>& targets, size_t row) {
  const SColumnTable& table = Columns();
  const std::vector<int>& columns = table.typeColumns[typeIndex];
  const int64_t slotNs = int64_t{g_TrafficTypes[typeIndex].slotSeconds} * kNsPerSecond;
  midnightNs += int64_t{firstSlot} * slotNs;
  const int n = kTrafficFieldKinds[typeIndex].count;
  uint16_t values[kMaxTrafficFields];
  for (size_t s = 0; s < records; ++s, ++row) {
    if (time.base) Put<int64_t>(time, row, midnightNs + static_cast<int64_t>(s) * slotNs);
    DecodeTrafficFields(typeIndex, data + s * recordSize, values);
    for (int f = 0; f < n; ++f) {
      const int column = columns[static_cast<size_t>(f)];
      const STarget& target = targets[static_cast<size_t>(column)];
      if (!target.base) continue;
      switch (table.kinds[static_cast<size_t>(column)]) {
        case KindCount:
          Put<int32_t>(target, row, int32_t{values[f]});
          if (target.missing) target.missing[row] = false;
          break;
        case KindTenths:
          Put<double>(target, row, values[f] / 10.0);
          break;
        case KindSeconds:
          Put<int64_t>(target, row, int64_t{values[f]} * kNsPerSecond);
          break;
      }
    }
  }
}

const char* NumpyType(int kind) {
  switch (kind) {
    case KindTenths:
      return "f8";
    case KindSeconds:
      return "m8[ns]";
    default:
      return "i4";
  }
}

// ---------------------------------------------------------------------------
// One element's day, read and checked as the extraction run checks it.
// ---------------------------------------------------------------------------

struct SDay {
  int selection = 0;  // index of the element in the caller's list
  int typeIndex = 0;
  size_t recordSize = 0;
  size_t records = 0;
  int32_t firstSlot = 0;  // the slot of the first record
  std::unique_ptr<CStream> data;
};

// What a selected element is: its name and the type and record size its
// entry gives (of the file itself, or of the first or last file for a run
// over several files, as the dialog lists them).
struct SElement {
  std::string name;
  uint16_t type = 0;
  uint16_t recordSize = 0;
};

// Reads the days of `elements` from the open `db` (file `path`) in order,
// with the run's rules: an element that cannot be read, an unknown type code
// or records too small for the type are failures and the next element
// follows; a column count that is not the type's stops the file.
//
// Only the slots `first` to `first + count - 1` are read (count -1: to the
// last slot); a range past the file's slots reads what the file has of it.
void ReadDays(CKVOODB& db, const std::string& path, const std::vector<SElement>& elements,
              std::vector<SDay>& days, std::vector<SFailure>& failures, int32_t first = 0,
              int32_t count = -1) {
  const int32_t columns = static_cast<int32_t>(db.columnCount);
  if (first > columns) first = columns;
  if (count < 0 || count > columns - first) count = columns - first;
  if (count == 0) first = 0;  // nothing of the range is in the file: only the checks run
  // The reads run ahead of the checks, as the run's reads do.
  constexpr size_t kAhead = 16;
  struct SQueued {
    DWORD code;
    int requestId;
  };
  std::vector<SQueued> queued(elements.size());
  size_t next = 0;
  for (size_t e = 0; e < elements.size(); ++e) {
    while (next < elements.size() && next < e + kAhead) {
      uint32_t size = 0;
      queued[next].requestId = 0;
      // A range of no slots still checks the element (read as one slot,
      // which is dropped).
      queued[next].code =
          db.QueueElementData(elements[next].name.c_str(), first, count > 0 ? count : 1,
                              &queued[next].requestId, &size);
      ++next;
    }
    const SElement& element = elements[e];
    auto data = std::make_unique<CStream>();
    DWORD code =
        queued[e].code != 0 ? queued[e].code : db.TakeElementData(*data, queued[e].requestId);
    if (code != 0) {
      failures.push_back(CodeFailure(code, path, RetrievePrefix(element.name.c_str())));
      continue;
    }
    const int typeIndex = TrafficTypeIndex(element.type);
    if (typeIndex < 0) {
      CStrA text;
      text.Format("Unknown VXM Data Type %u of element %s", unsigned{element.type},
                  element.name.c_str());
      failures.push_back(SFailure{0, text.GetText(), path, ""});
      continue;
    }
    const STrafficType& type = g_TrafficTypes[typeIndex];
    if (db.columnCount != type.slotsPerDay) {
      CStrA text;
      text.Format(type.mismatchText, static_cast<int>(db.columnCount));
      failures.push_back(SFailure{0, text.GetText(), path, ""});
      break;
    }
    if (element.recordSize < type.recordBytes) {
      failures.push_back(
          CodeFailure(ERROR_INVALID_DATA, path, RetrievePrefix(element.name.c_str())));
      continue;
    }
    SDay day;
    day.selection = static_cast<int>(e);
    day.typeIndex = typeIndex;
    day.recordSize = element.recordSize;
    day.records = count > 0 ? static_cast<size_t>(data->GetCount()) / day.recordSize : 0;
    day.firstSlot = first;
    day.data = std::move(data);
    days.push_back(std::move(day));
  }
  // Reads queued behind a mismatch are dropped by Close.
}

// ---------------------------------------------------------------------------
// Database: one database open read-only.
// ---------------------------------------------------------------------------

class CPyDatabase {
 public:
  explicit CPyDatabase(const py::object& path) : m_Path(PathBytes(path)) {
    DWORD code;
    {
      py::gil_scoped_release release;
      code = m_Db.Open(m_Path.c_str(), FixedRead);
    }
    if (code != 0) Raise(CodeFailure(code, m_Path, kOpenPrefix));
    m_bOpen = true;
  }

  void Close() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Db.Close();
    m_bOpen = false;
  }
  bool IsOpen() const { return m_bOpen.load(); }
  py::str Path() const { return PathText(m_Path); }

  py::str Title() {
    std::unique_lock<std::mutex> lock = Lock();
    CStrA title;
    DWORD code = m_Db.GetTitle(title);
    if (code != 0) Raise(CodeFailure(code, m_Path, "Error reading the title: "));
    return Text(title.GetText());
  }
  std::string Format() {
    std::unique_lock<std::mutex> lock = Lock();
    static const char* const kNames[] = {"PrimaryCopy", "NG1", "NG2"};
    return m_Db.format >= 0 && m_Db.format <= 2 ? kNames[m_Db.format] : "";
  }
  std::string Organisation() {
    std::unique_lock<std::mutex> lock = Lock();
    return m_Db.mode == ExpandRead || m_Db.mode == ExpandWrite ? "EXPAND" : "FIXED";
  }
  uint32_t ColumnCount() {
    std::unique_lock<std::mutex> lock = Lock();
    return m_Db.columnCount;
  }

  // Every field of the format by its label, the value text without its
  // surrounding blanks.
  py::dict Header() {
    std::unique_lock<std::mutex> lock = Lock();
    py::dict fields;
    for (int32_t slot = 1; slot < kHeaderFieldSlots; ++slot) {
      const char* label = CKVOODB::FieldLabel(m_Db.format, slot);
      if (!label) continue;
      CStream value;
      DWORD code = m_Db.ReadField(value, slot);
      if (code != 0) Raise(CodeFailure(code, m_Path, std::string("Error reading ") + label + ": "));
      const char* text = reinterpret_cast<const char*>(value.GetBuffer());
      size_t begin = 0, end = static_cast<size_t>(value.GetCount());
      while (begin < end && text[begin] == ' ') ++begin;
      while (end > begin && text[end - 1] == ' ') --end;
      fields[Text(label)] = Text(text + begin, end - begin);
    }
    return fields;
  }

  py::object DataStartTime() {
    std::unique_lock<std::mutex> lock = Lock();
    KvoodbTime t = {};
    DWORD code = m_Db.GetTimeField(FieldDataStartTime, t);
    if (code == 0 && !ValidTime(t, false)) code = ERROR_INVALID_DATA;
    if (code != 0) Raise(CodeFailure(code, m_Path, kStartTimePrefix));
    py::object datetime = py::module_::import("datetime").attr("datetime");
    return datetime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                    int{t.wMilliseconds} * 1000);
  }

  // The name list in file order: (name, type, type name or None, record
  // size, deleted, data offset).
  py::list Elements() {
    std::unique_lock<std::mutex> lock = Lock();
    py::list list;
    for (int i = 0; i < m_Db.elements.GetCount(); ++i) {
      const CKVOO* e = m_Db.elements[i];
      const STrafficType* type = FindTrafficType(e->type);
      list.append(py::make_tuple(Text(e->NameText(), static_cast<size_t>(e->NameLength())), e->type,
                                 type ? py::object(py::str(type->name)) : py::none(), e->recordSize,
                                 e->IsDeleted(), e->dataOffset));
    }
    return list;
  }

  // The element's day as a structured array: Time, then the type's fields.
  py::array Read(const py::str& name) {
    std::unique_lock<std::mutex> lock = Lock();
    SElement element;
    element.name = Bytes(name);
    if (const CKVOO* entry = m_Db.FindName(element.name.c_str())) {
      element.type = entry->type;
      element.recordSize = entry->recordSize;
    }
    KvoodbTime date = {};
    std::vector<SDay> days;
    std::vector<SFailure> failures;
    DWORD code;
    {
      py::gil_scoped_release release;
      code = GetStartDate(m_Db, date);
      if (code == 0) ReadDays(m_Db, m_Path, {element}, days, failures);
    }
    if (code != 0) Raise(CodeFailure(code, m_Path, kStartTimePrefix));
    if (!failures.empty()) Raise(failures.front());
    const SDay& day = days.front();

    const SColumnTable& table = Columns();
    py::list fields;
    fields.append(py::make_tuple("Time", "M8[ns]"));
    for (int column : table.typeColumns[day.typeIndex]) {
      fields.append(py::make_tuple(table.names[static_cast<size_t>(column)],
                                   NumpyType(table.kinds[static_cast<size_t>(column)])));
    }
    py::dtype dtype = py::dtype::from_args(fields);
    py::array array(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(day.records)});
    std::vector<STarget> targets(table.names.size());
    py::dict byName = dtype.attr("fields");
    char* base = static_cast<char*>(array.mutable_data());
    const ptrdiff_t stride = dtype.itemsize();
    auto offsetOf = [&](const std::string& field) {
      return py::cast<ptrdiff_t>(py::tuple(byName[py::str(field)])[1]);
    };
    STarget time{base + offsetOf("Time"), stride};
    for (int column : table.typeColumns[day.typeIndex]) {
      targets[static_cast<size_t>(column)] = {
          base + offsetOf(table.names[static_cast<size_t>(column)]), stride};
    }
    {
      py::gil_scoped_release release;
      DecodeInto(day.typeIndex, day.data->GetBuffer(), day.recordSize, day.records,
                 MidnightNs(date), 0, time, targets, 0);
    }
    return array;
  }

 private:
  // The object's lock, taken; a closed database refuses every reader. The
  // lock is waited for without the interpreter lock, which its holder may
  // need to finish.
  std::unique_lock<std::mutex> Lock() {
    std::unique_lock<std::mutex> lock(m_Mutex, std::defer_lock);
    {
      py::gil_scoped_release release;
      lock.lock();
    }
    if (!m_bOpen) throw py::value_error("I/O operation on a closed KVOODB database");
    return lock;
  }

  std::string m_Path;
  std::mutex m_Mutex;
  CKVOODB m_Db;
  std::atomic<bool> m_bOpen{false};
};

// ---------------------------------------------------------------------------
// Files and selection, as the dialog (and kvoodb extract) make them.
// ---------------------------------------------------------------------------

std::vector<SElement> ToElements(const py::list& selection) {
  std::vector<SElement> elements;
  for (py::handle item : selection) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(item);
    elements.push_back(SElement{Bytes(t[0]), py::cast<uint16_t>(t[1]), py::cast<uint16_t>(t[2])});
  }
  return elements;
}

// Sorts `paths` in the dialog's order and resolves `names` (None: every
// element) against the first and the last file. Returns (files, selection
// of (name, type, record size) in the dialog's order, warnings for the file
// whose listing failed, whether any file was listed). A name neither file
// lists, or a selection that comes out empty although the files could be
// listed, raises ValueError with the command line's message.
py::tuple Resolve(const py::list& paths, const py::object& names) {
  CObjArray<CStrA> files;
  for (py::handle p : paths) {
    CStrA path(PathBytes(p).c_str());
    files.Add(&path);
  }
  if (files.GetCount() == 0) throw py::value_error("no KVOODB files given");
  SortAscending(files.GetBuffer(), files.GetCount());

  // The names the dialog lists: those of the first and the last file;
  // nothing when the first cannot be opened.
  std::vector<SFailure> failures;
  CObjArray<CKVOO> available;
  std::vector<const char*> filePaths;
  for (int i = 0; i < files.GetCount(); ++i) filePaths.push_back(files[i]->GetText());
  int failedIndex = -1;
  {
    CKVOODB database;
    DWORD code;
    {
      py::gil_scoped_release release;
      code = ListElementNames(database, filePaths.data(), static_cast<int>(filePaths.size()),
                              available, &failedIndex);
    }
    if (code != 0) {
      failures.push_back(
          CodeFailure(code, filePaths[static_cast<size_t>(failedIndex)], kOpenPrefix));
    }
  }
  const bool anyListed = failedIndex != 0;

  CAdrArray<CKVOO> selected;
  if (names.is_none()) {
    selected = available;
  } else if (anyListed) {
    for (py::handle n : names) {
      std::string name = Bytes(n);
      CKVOO key(name.c_str(), 0, 0);
      int index = available.FindSorted(key, true);
      if (index < 0) {
        const int count = files.GetCount();
        std::string message = "element " + name;
        message += count < 2 ? std::string(" is not in ") + files[0]->GetText()
                             : std::string(" is in neither ") + files[0]->GetText() + " nor " +
                                   files[count - 1]->GetText();
        py::str text = Text(message.c_str(), message.size());
        PyErr_SetObject(PyExc_ValueError, text.ptr());
        throw py::error_already_set();
      }
      selected.InsertSortedUnique(available[index], true);
    }
  }
  if (selected.GetCount() == 0 && anyListed && failures.empty()) {
    throw py::value_error("the files offer no elements");
  }

  py::list fileList;
  for (int i = 0; i < files.GetCount(); ++i) fileList.append(PathText(files[i]->GetText()));
  py::list selection;
  for (int i = 0; i < selected.GetCount(); ++i) {
    const CKVOO* e = selected[i];
    selection.append(py::make_tuple(Text(e->NameText(), static_cast<size_t>(e->NameLength())),
                                    e->type, e->recordSize));
  }
  return py::make_tuple(fileList, selection, MakeErrors(failures), anyListed);
}

// The columns of a frame over elements of the type codes `types`: a list of
// (name, kind, nullable) in table order, "Time" first; a column is nullable
// when one of the types lacks it. Unknown codes add nothing.
py::list Schema(const std::vector<uint16_t>& types) {
  const SColumnTable& table = Columns();
  bool present[kTrafficTypeCount] = {};
  for (uint16_t code : types) {
    int t = TrafficTypeIndex(code);
    if (t >= 0) present[t] = true;
  }
  // Columns in header order of the first type (in table order), then the
  // columns each further type adds; nullable where a type lacks one.
  std::vector<int> order;
  std::vector<int> count(table.names.size(), 0);
  int known = 0;
  for (int t = 0; t < kTrafficTypeCount; ++t) {
    if (!present[t]) continue;
    ++known;
    for (int column : table.typeColumns[t]) {
      if (count[static_cast<size_t>(column)]++ == 0) order.push_back(column);
    }
  }
  py::list schema;
  schema.append(py::make_tuple("Time", "time", false));
  static const char* const kKinds[] = {"count", "tenths", "seconds"};
  for (int c : order) {
    const size_t column = static_cast<size_t>(c);
    schema.append(
        py::make_tuple(table.names[column], kKinds[table.kinds[column]], count[column] < known));
  }
  return schema;
}

// Reads the days of `selection` from the database at `path` into columns
// for the type codes `types` (as Schema gives them). Returns (rows, columns,
// warnings): columns maps "Element" to the element's index in the selection
// (int8/int16/int32, the smallest that holds the selection's size), "Time"
// and every schema column to its array; a nullable count column to a pair
// (values, missing). Rows of an element lack the columns its type has not:
// NaN for tenths, NaT for travel times, missing for counts.
//
// `start` and `end` (nanoseconds from midnight, None: the day's first and
// past its last slot) read only the slots that begin at or after start and
// before end, through the database's read of a slot range. `only` (None:
// every column) names the schema's columns wanted; the others are neither
// decoded nor returned.
py::tuple ReadDay(const py::object& pathObject, const py::list& selectionList,
                  const std::vector<uint16_t>& types, std::optional<int64_t> start,
                  std::optional<int64_t> end, std::optional<std::vector<std::string>> only) {
  const std::string path = PathBytes(pathObject);
  const std::vector<SElement> selection = ToElements(selectionList);
  std::vector<SDay> days;
  std::vector<SFailure> failures;
  KvoodbTime date = {};
  {
    py::gil_scoped_release release;
    CKVOODB db;
    DWORD code = db.Open(path.c_str(), FixedRead);
    if (code != 0) {
      failures.push_back(CodeFailure(code, path, kOpenPrefix));
    } else if ((code = GetStartDate(db, date)) != 0) {
      failures.push_back(CodeFailure(code, path, kStartTimePrefix));
    } else {
      int32_t first = 0, count = -1;
      if ((start || end) && db.columnCount > 0) {
        // The slots the range holds: those beginning in [start, end).
        const int64_t slotNs = 86400 * kNsPerSecond / db.columnCount;
        const int64_t columns = db.columnCount;
        auto slotAt = [&](int64_t ns) {
          const int64_t slot = ns <= 0 ? 0 : (ns + slotNs - 1) / slotNs;
          return slot < columns ? slot : columns;
        };
        const int64_t from = start ? slotAt(*start) : 0;
        const int64_t to = end ? slotAt(*end) : columns;
        first = static_cast<int32_t>(from);
        count = static_cast<int32_t>(to > from ? to - from : 0);
      }
      ReadDays(db, path, selection, days, failures, first, count);
    }
  }

  // Only the schema's types are kept; other days are reported.
  bool wanted[kTrafficTypeCount] = {};
  for (uint16_t code : types) {
    int t = TrafficTypeIndex(code);
    if (t >= 0) wanted[t] = true;
  }
  size_t rows = 0;
  for (SDay& day : days) {
    if (!wanted[day.typeIndex]) {
      CStrA text;
      text.Format("%s is not among the frame's types", g_TrafficTypes[day.typeIndex].name);
      failures.push_back(
          SFailure{0, text.GetText(), path,
                   "Element " + selection[static_cast<size_t>(day.selection)].name + ": "});
      day.records = 0;
    }
    rows += day.records;
  }

  py::module_ np = py::module_::import("numpy");
  const SColumnTable& table = Columns();
  py::dict columns;
  const py::ssize_t n = static_cast<py::ssize_t>(rows);

  const char* codeType = selection.size() < 128 ? "i1" : selection.size() < 32768 ? "i2" : "i4";
  py::array elementCodes = np.attr("empty")(n, codeType);
  columns["Element"] = elementCodes;
  py::array time = np.attr("empty")(n, "M8[ns]");
  columns["Time"] = time;
  STarget timeTarget{static_cast<char*>(time.mutable_data()), 8};

  std::vector<STarget> targets(table.names.size());
  py::list schema = Schema(types);
  for (size_t i = 1; i < schema.size(); ++i) {
    py::tuple entry = schema[i];
    const std::string name = py::cast<std::string>(entry[0]);
    if (only && std::find(only->begin(), only->end(), name) == only->end()) continue;
    const bool nullable = py::cast<bool>(entry[2]);
    size_t c = 0;
    while (table.names[c] != name) ++c;
    const int kind = table.kinds[c];
    py::array values;
    if (kind == KindCount) {
      values = np.attr("empty")(n, "i4");
      if (nullable) {
        // Filled with zeros and flagged missing until a row writes it.
        values = np.attr("zeros")(n, "i4");
        py::array missing = np.attr("ones")(n, "?");
        targets[c].missing = static_cast<bool*>(missing.mutable_data());
        columns[py::str(name)] = py::make_tuple(values, missing);
      } else {
        columns[py::str(name)] = values;
      }
      targets[c].stride = 4;
    } else if (kind == KindTenths) {
      values = nullable ? py::array(np.attr("full")(n, np.attr("nan"), "f8"))
                        : py::array(np.attr("empty")(n, "f8"));
      columns[py::str(name)] = values;
      targets[c].stride = 8;
    } else {
      values = nullable ? py::array(np.attr("full")(n, np.attr("timedelta64")("NaT"), "m8[ns]"))
                        : py::array(np.attr("empty")(n, "m8[ns]"));
      columns[py::str(name)] = values;
      targets[c].stride = 8;
    }
    targets[c].base = static_cast<char*>(values.mutable_data());
  }

  {
    py::gil_scoped_release release;
    const int64_t midnight = days.empty() ? 0 : MidnightNs(date);
    size_t row = 0;
    char* codes = static_cast<char*>(elementCodes.mutable_data());
    const size_t codeSize = codeType[1] == '1' ? 1 : codeType[1] == '2' ? 2 : 4;
    for (SDay& day : days) {
      if (day.records == 0) continue;
      for (size_t r = 0; r < day.records; ++r) {
        const int32_t code = day.selection;
        if (codeSize == 1) {
          codes[row + r] = static_cast<char>(code);
        } else if (codeSize == 2) {
          const int16_t v = static_cast<int16_t>(code);
          std::memcpy(codes + (row + r) * 2, &v, 2);
        } else {
          std::memcpy(codes + (row + r) * 4, &code, 4);
        }
      }
      DecodeInto(day.typeIndex, day.data->GetBuffer(), day.recordSize, day.records, midnight,
                 day.firstSlot, timeTarget, targets, row);
      row += day.records;
      day.data.reset();  // the raw day is no longer needed
    }
  }
  return py::make_tuple(rows, columns, MakeErrors(failures));
}

// ---------------------------------------------------------------------------
// The extraction run.
// ---------------------------------------------------------------------------

// The run's view: failures collected as kvoodb.Error fields, nothing shown.
class CCollectingView : public IExtractionView {
 public:
  void SetTitle(const char*) override {}
  void ShowErrorBox(DWORD code, const char* prefix, const char* caption, UINT) override {
    failures.push_back(CodeFailure(code, caption, prefix));
  }
  void ShowMessageBoxEx(const char* text, const char* caption, UINT) override {
    failures.push_back(SFailure{0, text, caption, ""});
  }
  void UnknownType(const char* path, const CKVOO& element) override {
    CStrA text;
    text.Format("Unknown VXM Data Type %u of element %s", unsigned{element.type},
                element.NameText());
    failures.push_back(SFailure{0, text.GetText(), path, ""});
  }
  int GetExtractTo() override { return 0; }
  DWORD OpenFileInProgram(const char*, const char*) override { return 0; }

  std::vector<SFailure> failures;
};

// Runs the extraction of `selection` from `files` (in this order) into
// `output` with the run's own code. Returns a dict: completed (bool),
// output_error (the code that aborted the run), failures, lines, warnings.
py::dict RunExtraction(const py::list& fileList, const py::list& selectionList,
                       const py::object& outputObject) {
  std::vector<std::string> files;
  for (py::handle f : fileList) files.push_back(PathBytes(f));
  const std::string output = PathBytes(outputObject);
  const std::vector<SElement> selection = ToElements(selectionList);

  CObjArray<CKVOO> elements;
  for (const SElement& e : selection) {
    CKVOO element(e.name.c_str(), e.type, e.recordSize);
    elements.Add(&element);
  }
  std::vector<const char*> paths;
  for (const std::string& f : files) paths.push_back(f.c_str());

  SExtractionJob job;
  job.files = paths.data();
  job.fileCount = static_cast<int>(paths.size());
  job.elements = elements.GetBuffer();
  job.elementCount = elements.GetCount();
  job.outputPath = output.c_str();

  CCollectingView view;
  SExtractionResult result;
  {
    py::gil_scoped_release release;
    std::unique_ptr<CExtractionRun> run(new CExtractionRun);
    run->Run(job, view, result);
  }
  py::dict d;
  d["completed"] = result.outcome == ExtractionCompleted;
  d["started"] = result.outcome != ExtractionNotStarted;
  d["output_error"] = result.outputError;
  d["failures"] = result.failures;
  d["lines"] = result.linesWritten;
  d["warnings"] = MakeErrors(view.failures);
  return d;
}

// ---------------------------------------------------------------------------
// Fixtures: the sample archive and days of many elements of one type.
// ---------------------------------------------------------------------------

void WriteSample(const py::object& folder) {
  const std::string path = PathBytes(folder);
  CStrA failed;
  DWORD code;
  {
    py::gil_scoped_release release;
    code = WriteSampleArchive(path.c_str(), &failed);
  }
  if (code != 0) Raise(CodeFailure(code, failed.GetText(), "Error writing KVOODB file: "));
}

// Writes a day database at `path` with `count` elements "<prefix><i>" of the
// type `type`, records of the sample archive's daily curve.
void WriteDay(const py::object& pathObject, uint16_t type, int count, bool expand, int dbFormat,
              int year, int month, int day, const std::string& prefix) {
  const std::string path = PathBytes(pathObject);
  const STrafficType* t = FindTrafficType(type);
  if (!t) throw py::value_error("not a traffic type code");
  if (count < 1) throw py::value_error("count must be at least 1");
  DWORD code;
  {
    py::gil_scoped_release release;
    SSampleDatabase database{"",
                             static_cast<WORD>(year),
                             static_cast<WORD>(month),
                             static_cast<WORD>(day),
                             t->slotsPerDay == kSlotsPerDay20S,
                             expand,
                             dbFormat};
    std::vector<std::string> names;
    CObjArray<CKVOO> list;
    for (int i = 0; i < count; ++i) {
      names.push_back(prefix + std::to_string(i));
      CKVOO element(names.back().c_str(), type, static_cast<uint16_t>(t->recordBytes));
      list.Add(&element);
    }
    CKVOODB db;
    code = db.Create(path.c_str(), expand ? ExpandWrite : FixedWrite, list, t->slotsPerDay,
                     "Generated traffic day", 1, dbFormat);
    if (code == 0) {
      KvoodbTime start = {};
      start.wYear = database.year;
      start.wMonth = database.month;
      start.wDay = database.day;
      code = db.SetTimeField(start, FieldDataStartTime);
    }
    CStream data;
    for (int i = 0; i < count && code == 0; ++i) {
      SSampleElement element{names[static_cast<size_t>(i)].c_str(), type,
                             static_cast<uint16_t>(t->recordBytes),
                             static_cast<uint16_t>(1 + i % 3), static_cast<uint16_t>(70 + i % 30)};
      data.SetSize(static_cast<int>(t->recordBytes * t->slotsPerDay), false);
      for (uint32_t slot = 0; slot < t->slotsPerDay; ++slot) {
        SampleRecord(database, element, slot, data.GetBuffer() + slot * t->recordBytes);
      }
      code = db.WriteElementData(data, i, 0, static_cast<int32_t>(t->slotsPerDay));
    }
    if (db.mode >= 0) {
      DWORD flushed = db.datFile.WaitForSendIdle(INFINITE);
      if (code == 0) code = flushed;
      if (code == 0 && db.kvoFile.IsOpen()) code = db.kvoFile.WaitForSendIdle(INFINITE);
      db.Close();
    }
  }
  if (code != 0) Raise(CodeFailure(code, path, "Error writing KVOODB file: "));
}

}  // namespace

PYBIND11_MODULE(_kvoodb, m) {
  m.doc() = "Engine of the kvoodb package: KVOODB databases, record decoders, extraction run";
  m.attr("__version__") = KV_VERSION;

  py::class_<CPyDatabase>(m, "Database")
      .def(py::init<const py::object&>(), py::arg("path"))
      .def("close", &CPyDatabase::Close,
           "Closes the database; every later read raises ValueError. Closing twice is allowed.")
      .def_property_readonly(
          "closed", [](const CPyDatabase& d) { return !d.IsOpen(); },
          "True once close() has been called.")
      .def_property_readonly("path", &CPyDatabase::Path, "The path the database was opened with.")
      .def_property_readonly("title", &CPyDatabase::Title,
                             "The database's title (header field Title), without trailing blanks.")
      .def_property_readonly("format", &CPyDatabase::Format,
                             "The header format: \"PrimaryCopy\", \"NG1\" or \"NG2\".")
      .def_property_readonly(
          "organisation", &CPyDatabase::Organisation,
          "\"FIXED\" (base.DAT alone) or \"EXPAND\" (base.DAT with its copy base.KVO).")
      .def_property_readonly(
          "column_count", &CPyDatabase::ColumnCount,
          "Slots of the day each element holds: 4320 (20 seconds) or 288 (5 minutes).")
      .def_property_readonly(
          "header", &CPyDatabase::Header,
          "Every header field of the format as {label: value text without surrounding blanks}.")
      .def_property_readonly(
          "data_start_time", &CPyDatabase::DataStartTime,
          "The Data Start Time field as a datetime.datetime; kvoodb.Error (13) for a time that "
          "is not one of the calendar.")
      .def("_elements", &CPyDatabase::Elements)
      .def("read", &CPyDatabase::Read, py::arg("name"),
           "The day of element `name` as a NumPy structured array, one row per slot.");

  m.def("resolve", &Resolve, py::arg("paths"), py::arg("names"));
  m.def("schema", &Schema, py::arg("types"));
  m.def("read_file", &ReadDay, py::arg("path"), py::arg("selection"), py::arg("types"),
        py::arg("start") = py::none(), py::arg("end") = py::none(), py::arg("only") = py::none());
  m.def(
      "error_from_errno", [](int err) { return PortErrorFromErrno(err); }, py::arg("errno"),
      "The system's error code of the same meaning as the POSIX errno value.");
  m.def("run_extraction", &RunExtraction, py::arg("files"), py::arg("selection"),
        py::arg("output"));
  m.def(
      "error_text", [](DWORD code) { return Text(GetErrorText(code).GetText()); }, py::arg("code"));
  m.def("write_sample_archive", &WriteSample, py::arg("folder"));
  m.def("write_day", &WriteDay, py::arg("path"), py::arg("type"), py::arg("count"),
        py::arg("expand") = false, py::arg("format") = 2, py::arg("year") = 2025,
        py::arg("month") = 3, py::arg("day") = 3, py::arg("prefix") = "D");

  py::list types;
  for (int t = 0; t < kTrafficTypeCount; ++t) {
    types.append(py::make_tuple(g_TrafficTypes[t].code, g_TrafficTypes[t].name,
                                g_TrafficTypes[t].slotsPerDay, g_TrafficTypes[t].tag));
  }
  m.attr("TRAFFIC_TYPES") = types;
}
