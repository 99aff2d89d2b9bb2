// The extraction run.
#include "extract/ExtractionRun.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "extract/CsvFormat.h"
#include "extract/TrafficRecord.h"
#include "extract/ViewerPrograms.h"
#include "lib/CivilDate.h"

namespace {

const char kOutputName[] = "Output.csv";
const char kFallbackOutputFormat[] = "%s%iOutput.csv";

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;
constexpr int64_t kMsPerSecond = 1000;

// The records of one element as read from one file; the units whose lines
// come from them hold them until those lines are sent.
struct SDayInput {
  CStream records;
  int units = 0;  // units that format lines of these records
};

// A run of lines of one unit: a fixed text (a header line, the unknown-type
// line) followed by the data lines of `count` records.
struct SFormatPiece {
  const char* text;
  size_t textLength;
  int typeIndex;  // of the records; unused when count is 0
  const char* name;
  size_t nameLength;
  unsigned month, day, year;
  uint32_t firstSlot;
  const unsigned char* records;
  size_t recordSize;
  size_t count;
};

// The lines a helper formats into a buffer of their own.
struct SFormatUnit {
  std::vector<SFormatPiece> pieces;
  std::vector<SDayInput*> inputs;  // the records the pieces read
  size_t boundBytes = 0;           // the most bytes the pieces can give
  size_t heldBytes = 0;            // boundBytes and the records first held by this unit
  bool done = false;               // the output is complete (under the pipeline's lock)
  CStream output;
};

// Formats the unit's pieces into its output (any thread; pure but for the
// unit).
void FormatUnit(SFormatUnit& unit) {
  unit.output.ReserveEmpty(static_cast<int>(unit.boundBytes));
  char* out = reinterpret_cast<char*>(unit.output.GetBuffer());
  size_t used = 0;
  std::vector<char> prefix;
  for (const SFormatPiece& piece : unit.pieces) {
    if (piece.textLength > 0) std::memcpy(out + used, piece.text, piece.textLength);
    used += piece.textLength;
    if (piece.count == 0) continue;
    prefix.resize(piece.nameLength + kMaxPrefixTail);
    const size_t prefixLength = FormatLinePrefix(piece.typeIndex, piece.name, piece.nameLength,
                                                 piece.month, piece.day, piece.year, prefix.data());
    size_t lines = 0;
    used +=
        FormatDataLines(piece.typeIndex, prefix.data(), prefixLength, piece.firstSlot,
                        piece.records, piece.recordSize, piece.count, SIZE_MAX, out + used, &lines);
  }
  unit.output.SetSize(static_cast<int>(used), false);
}

}  // namespace

// The units of a run with helpers, from the run's thread to the helpers and
// back to the output in their order.
//
// Thread safety: the run's thread calls every operation. The helpers share
// m_Queued, m_bStopping and each unit's `done` with it under m_Lock; a unit's
// other members belong to the run's thread until it is queued, then to the
// thread that takes it from m_Queued until it is done, then to the run's
// thread again.
class CFormatPipeline {
 public:
  CFormatPipeline(int jobs, size_t unitBytes)
      : m_nMaxUnits(std::min(2 * jobs + 2, kMaxUnits)), m_nUnitBytes(unitBytes) {
    for (int i = 1; i < jobs; ++i) {
      try {
        m_Helpers.emplace_back([this] { HelperLoop(); });
      } catch (const std::system_error&) {
        break;  // no more threads: the run's thread formats what the others leave
      }
    }
  }
  ~CFormatPipeline() {
    Abandon();
    for (SFormatUnit* unit : m_SpareUnits) delete unit;
    for (SDayInput* input : m_SpareInputs) delete input;
    delete m_pInput;
  }
  CFormatPipeline(const CFormatPipeline&) = delete;
  CFormatPipeline& operator=(const CFormatPipeline&) = delete;

  // The stream the next element's records are read into; AddLines takes
  // it, and until then it is the same stream.
  CStream& Input() {
    if (m_pInput == nullptr) m_pInput = Spare(m_SpareInputs);
    return m_pInput->records;
  }

  // The header line, then the lines of every whole record in Input() (it is
  // taken); 0 or the output's code.
  DWORD AddLines(const char* header, size_t headerLength, int typeIndex, const CKVOO& element,
                 const KvoodbTime& date, size_t recordSize, size_t records, CIOObject& output) {
    SDayInput* input = m_pInput;
    m_pInput = nullptr;
    ++input->units;  // held here too: a unit sent meanwhile must not free it
    const size_t nameLength = static_cast<size_t>(element.NameLength());
    const size_t lineBound = nameLength + kMaxPrefixTail + kMaxDataLineTail;
    DWORD code = 0;
    bool headerPending = true;
    size_t slot = 0;
    while (code == 0 && (headerPending || slot < records)) {
      SFormatUnit* unit = Open();
      const size_t text = headerPending ? headerLength : 0;
      const size_t left = records - slot;
      const size_t room = m_nUnitBytes > unit->boundBytes ? m_nUnitBytes - unit->boundBytes : 0;
      size_t count = room > text ? std::min(left, (room - text) / lineBound) : 0;
      if (count == 0 && left > 0) {
        if (!unit->pieces.empty()) {
          code = Submit(output);  // full: the lines go on in the next unit
          continue;
        }
        count = 1;  // a line longer than a unit has one to itself
      }
      unit->pieces.push_back({headerPending ? header : nullptr, text, typeIndex, element.NameText(),
                              nameLength, date.wMonth, date.wDay, date.wYear,
                              static_cast<uint32_t>(slot),
                              input->records.GetBuffer() + slot * recordSize, recordSize, count});
      unit->boundBytes += text + count * lineBound;
      unit->heldBytes += text + count * lineBound;
      if (count > 0 && (unit->inputs.empty() || unit->inputs.back() != input)) {
        unit->inputs.push_back(input);
        // The records count in the first unit that uses them.
        if (input->units++ == 1) unit->heldBytes += static_cast<size_t>(input->records.GetCount());
      }
      headerPending = false;
      slot += count;
      if (unit->boundBytes >= m_nUnitBytes) code = Submit(output);
    }
    if (--input->units == 0) m_SpareInputs.push_back(input);
    return code;
  }

  // A fixed text; 0 or the output's code.
  DWORD AddText(const char* text, size_t length, CIOObject& output) {
    SFormatUnit* unit = Open();
    unit->pieces.push_back({text, length, -1, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0});
    unit->boundBytes += length;
    unit->heldBytes += length;
    return unit->boundBytes >= m_nUnitBytes ? Submit(output) : 0;
  }

  // Sends every line added; 0 or the output's code.
  DWORD Finish(CIOObject& output) {
    DWORD code = m_pOpen != nullptr ? Submit(output) : 0;
    return code != 0 ? code : SendFinished(output, true);
  }

  // Stops the helpers and drops every unit not sent (after a failed output).
  void Abandon() {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_bStopping = true;
    }
    m_WorkReady.notify_all();
    for (std::thread& helper : m_Helpers) helper.join();
    m_Helpers.clear();
    m_Queued.clear();
    while (!m_InFlight.empty()) {
      Recycle(m_InFlight.front());
      m_InFlight.pop_front();
    }
    m_nHeldBytes = 0;
    if (m_pOpen != nullptr) Recycle(m_pOpen);
    m_pOpen = nullptr;
  }

 private:
  template <class T>
  static T* Spare(std::vector<T*>& spares) {
    if (spares.empty()) return new T;
    T* spare = spares.back();
    spares.pop_back();
    return spare;
  }

  SFormatUnit* Open() {
    if (m_pOpen == nullptr) m_pOpen = Spare(m_SpareUnits);
    return m_pOpen;
  }

  void Recycle(SFormatUnit* unit) {
    for (SDayInput* input : unit->inputs) {
      if (--input->units == 0) m_SpareInputs.push_back(input);
    }
    unit->inputs.clear();
    unit->pieces.clear();
    unit->boundBytes = 0;
    unit->heldBytes = 0;
    unit->output.SetSize(0, false);
    m_SpareUnits.push_back(unit);
  }

  // Queues the open unit for the helpers, then sends what is finished.
  DWORD Submit(CIOObject& output) {
    SFormatUnit* unit = m_pOpen;
    m_pOpen = nullptr;
    // The block is taken here, on the thread that frees the blocks' streams
    // after sending, rather than on each helper's own heap.
    unit->output.ReserveEmpty(static_cast<int>(unit->boundBytes));
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      unit->done = false;
      m_Queued.push_back(unit);
    }
    m_WorkReady.notify_one();
    m_InFlight.push_back(unit);
    m_nHeldBytes += unit->heldBytes;
    return SendFinished(output, false);
  }

  // Sends the finished units at the head in their order; waits for the head
  // (formatting waiting units meanwhile) while too many are in flight, or
  // for every unit when `all`.
  DWORD SendFinished(CIOObject& output, bool all) {
    while (!m_InFlight.empty()) {
      SFormatUnit* head = m_InFlight.front();
      const bool wait = all || m_InFlight.size() > static_cast<size_t>(m_nMaxUnits) ||
                        m_nHeldBytes > CExtractionRun::kMaxUnitBytesInFlight;
      if (!WaitDone(head, wait)) return 0;
      m_InFlight.pop_front();
      m_nHeldBytes -= head->heldBytes;
      const DWORD code = head->output.GetCount() > 0 ? output.SendAndReset(head->output) : 0;
      Recycle(head);
      if (code != 0) return code;
    }
    return 0;
  }

  // True once `unit` is done; without `wait` it only looks.
  bool WaitDone(SFormatUnit* unit, bool wait) {
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!unit->done) {
      if (!wait) return false;
      if (!m_Queued.empty()) {
        // Rather than wait, this thread formats the oldest waiting unit.
        SFormatUnit* next = m_Queued.front();
        m_Queued.pop_front();
        lock.unlock();
        FormatUnit(*next);
        lock.lock();
        next->done = true;
      } else {
        m_UnitDone.wait(lock);
      }
    }
    return true;
  }

  void HelperLoop() {
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
      m_WorkReady.wait(lock, [this] { return m_bStopping || !m_Queued.empty(); });
      if (m_bStopping) return;
      SFormatUnit* unit = m_Queued.front();
      m_Queued.pop_front();
      lock.unlock();
      FormatUnit(*unit);
      lock.lock();
      unit->done = true;
      m_UnitDone.notify_one();
    }
  }

  // Units in flight at most, whatever the number of jobs.
  static constexpr int kMaxUnits = 12;
  const int m_nMaxUnits;
  const size_t m_nUnitBytes;
  std::mutex m_Lock;
  std::condition_variable m_WorkReady;  // a unit queued, or the helpers stop
  std::condition_variable m_UnitDone;   // a helper finished a unit
  std::deque<SFormatUnit*> m_Queued;    // waiting for a formatting thread (m_Lock)
  bool m_bStopping = false;             // (m_Lock)
  std::vector<std::thread> m_Helpers;
  // The run's thread's own.
  std::deque<SFormatUnit*> m_InFlight;  // queued, not yet sent, in output order
  size_t m_nHeldBytes = 0;              // heldBytes of the units in flight
  SFormatUnit* m_pOpen = nullptr;       // the unit pieces are added to
  SDayInput* m_pInput = nullptr;        // the next element's records
  std::vector<SFormatUnit*> m_SpareUnits;
  std::vector<SDayInput*> m_SpareInputs;
};

DWORD IExtractionView::OpenFileInProgram(const char* document, const char* program) {
  return ::OpenFileInProgram(document, program);
}

CExtractionRun::CExtractionRun()
    : m_pOutput(&m_Output),
      m_dwWriteError(0),
      m_nJobs(1),
      m_pPipeline(nullptr),
      m_nUnitBytes(kUnitBytes),
      m_nNextRead(0),
      m_nPendingBytes(0) {
  m_StartTime = KvoodbTime{};
  m_FileDate = KvoodbTime{};
}

CExtractionRun::~CExtractionRun() { delete m_pPipeline; }

void CExtractionRun::SetUnitBytes(size_t bytes) { m_nUnitBytes = std::max<size_t>(bytes, 1); }

int CExtractionRun::DefaultJobs() {
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(processors, 1u, static_cast<unsigned>(kMaxJobs)));
}

const char* CExtractionRun::OutputPath() const { return m_OutputPath.GetText(); }

int64_t CExtractionRun::TimeMs(const KvoodbTime& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay + t.wHour * kMsPerHour +
         t.wMinute * kMsPerMinute + t.wSecond * kMsPerSecond + t.wMilliseconds;
}

int64_t CExtractionRun::RemainingMs(int fileCount, int filesDone, int64_t elapsedMs) {
  if (elapsedMs < 0) elapsedMs = 0;  // the clock was set back (e.g. end of summer time)
  return (static_cast<int64_t>(fileCount - filesDone - 1) * elapsedMs) / (filesDone + 1);
}

int64_t CExtractionRun::EstimateMinutes(int64_t remainingMs) {
  return remainingMs / kMsPerMinute + 1;
}

void CExtractionRun::FormatEstimate(CStrA& title, int64_t remainingMs) {
  const long long minutes = EstimateMinutes(remainingMs);
  if (minutes == 1) {
    title.Format("Processing (1 minute remaining)...");
  } else {
    title.Format("Processing (%lld minutes remaining)...", minutes);
  }
}

void CExtractionRun::Run(const SExtractionJob& job, IExtractionView& view,
                         SExtractionResult& result) {
  result = SExtractionResult{};
  if (job.elementCount <= 0 || view.IsBusy()) return;

  // The run's objects start empty; the blocks of a previous run are reused.
  m_OutputPath.RemoveAll();
  m_Text.Reset();
  m_Line.RemoveAll();
  m_Prefix.Reset();
  m_DayData.Reset();
  m_dwWriteError = 0;
  m_nJobs = job.jobs <= 0 ? DefaultJobs() : std::min(job.jobs, kMaxJobs);

  if (job.standardOutput) {
    m_OutputPath.Format("(standard output)");
  } else if (job.outputPath != nullptr) {
    m_OutputPath.Format("%s", job.outputPath);
  } else {
    m_OutputPath.Format("%s%s", job.programFolder, kOutputName);
  }
  GetLocalTime(&m_StartTime);
  view.SetTitle("Processing...");
  view.BeginBusy();

  DWORD code = OpenOutput(job, view);
  if (code != 0) {
    result.outcome = ExtractionAborted;
    result.outputError = code;
    view.EndBusy();
    view.SetTitle("Process Aborted (ERROR)");
    return;
  }
  result.outputCreated = true;
  if (m_nJobs > 1) m_pPipeline = new CFormatPipeline(m_nJobs, m_nUnitBytes);

  const int fileCount = job.fileCount;
  for (int f = 0; f < fileCount; ++f) {
    bool opened = false;
    if (!ExtractFile(job.files[f], job, view, result, opened)) break;

    // The remaining-time estimate follows a file that was opened and had
    // its date read; it counts every file handled so far, skipped ones too.
    int64_t remaining = -1;
    if (opened) {
      KvoodbTime now;
      GetLocalTime(&now);
      remaining = RemainingMs(fileCount, f, TimeMs(now) - TimeMs(m_StartTime));
      FormatEstimate(m_Line, remaining);
      view.SetTitle(m_Line.GetText());
    }
    view.Progress(f + 1, fileCount, result.linesWritten, remaining);
  }

  if (m_pPipeline != nullptr) {
    if (m_dwWriteError == 0) m_dwWriteError = m_pPipeline->Finish(*m_pOutput);
    delete m_pPipeline;  // the helpers stop; what was not sent is dropped
    m_pPipeline = nullptr;
  }
  if (m_dwWriteError == 0 && m_Text.GetCount() > 0) Flush();
  // The oldest write error, before the file is closed (Close drops it).
  if (m_dwWriteError == 0) m_dwWriteError = m_pOutput->WaitForSendIdle(INFINITE);
  if (m_pOutput == &m_Stdout) {
    m_Stdout.Close();
  } else {
    m_Output.Close();
  }
  if (m_dwWriteError != 0) {
    result.outcome = ExtractionAborted;
    result.outputError = m_dwWriteError;
    view.ShowErrorBox(m_dwWriteError, "Error writing output file: ", m_OutputPath.GetText(),
                      kRunBoxModal);
    view.EndBusy();
    view.SetTitle("Process Aborted (ERROR)");
    return;
  }

  result.extractTo = view.GetExtractTo();
  if (job.standardOutput) {
    // Nothing on disk to show.
  } else if (result.extractTo == 1) {
    view.OpenFileInProgram(m_OutputPath.GetText(), job.spreadsheetEditor);
  } else if (result.extractTo == 2) {
    view.OpenFileInProgram(m_OutputPath.GetText(), job.textEditor);
  }
  result.outcome = ExtractionCompleted;
  view.SetTitle("Process Completed");
  view.StartCompletionTimer();
}

DWORD CExtractionRun::OpenOutput(const SExtractionJob& job, IExtractionView& view) {
  if (job.standardOutput) {
    m_pOutput = &m_Stdout;
    DWORD code = m_Stdout.Open();
    if (code != 0) {
      view.ShowErrorBox(code, "Error opening output file: ", m_OutputPath.GetText(), kRunBoxModal);
    }
    return code;
  }
  m_pOutput = &m_Output;
  // A file that must be new is created here, with the handle that writes it:
  // an empty file is never truncated again (which would make the file
  // system write the whole output out when it is closed).
  const DWORD disposition =
      job.outputPath != nullptr && job.outputMustBeNew ? CREATE_NEW : CREATE_ALWAYS;
  DWORD code =
      m_Output.Open(m_OutputPath.GetText(), GENERIC_WRITE, disposition, FILE_SHARE_READ, 0);
  if (code == 0) return 0;
  if (job.outputPath != nullptr) {
    // A path the caller chose: no other place is tried.
    view.ShowErrorBox(code, "Error opening output file: ", m_OutputPath.GetText(), kRunBoxModal);
    return code;
  }

  char tempFolder[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, tempFolder);
  if (length == 0 || length >= MAX_PATH) {
    code = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    if (code == 0) code = ERROR_PATH_NOT_FOUND;
    view.ShowErrorBox(code, "Error getting temporary path for output file: ", "Win32 Error",
                      kRunBoxModal);
    return code;
  }
  crt_srand(static_cast<unsigned>(std::time(nullptr)));
  m_OutputPath.Format(kFallbackOutputFormat, tempFolder, crt_rand());
  // The temporary folder is shared: the platform layer refuses to create the
  // file through a symbolic link someone else put under this name.
  code = m_Output.Open(m_OutputPath.GetText(), GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ, 0);
  if (code != 0) {
    view.ShowErrorBox(code, "Error opening output file: ", m_OutputPath.GetText(), kRunBoxModal);
  }
  return code;
}

bool CExtractionRun::ExtractFile(const char* path, const SExtractionJob& job, IExtractionView& view,
                                 SExtractionResult& result, bool& opened) {
  opened = false;
  DWORD code = m_Database.Open(path, FixedRead);
  if (code != 0) {
    view.ShowErrorBox(code, "Error opening KVOODB file: ", path, kRunBoxModeless);
    ++result.failures;
    return true;
  }
  code = m_Database.GetTimeField(FieldDataStartTime, m_FileDate);
  if (code != 0) {
    view.ShowErrorBox(code, "Error retrieving data start time of KVOODB file: ", path,
                      kRunBoxModeless);
    ++result.failures;
    m_Database.Close();
    return true;
  }

  opened = true;
  const uint32_t columns = m_Database.columnCount;
  bool outputOk = true;
  m_nNextRead = 0;
  m_nPendingBytes = 0;
  for (int e = 0; e < job.elementCount && outputOk; ++e) {
    const CKVOO& element = *job.elements[e];
    const char* name = element.NameText();
    QueueReadsAhead(job, e);
    const SPendingRead& read = m_PendingReads[e % kReadAheadCount];
    m_nPendingBytes -= read.size;
    CStream& dayData = DayDataStream();
    code = read.code != 0 ? read.code : m_Database.TakeElementData(dayData, read.requestId);
    if (code != 0) {
      m_Line.Format("Error retrieving %s data: ", name);
      view.ShowErrorBox(code, m_Line.GetText(), path, kRunBoxModeless);
      ++result.failures;
      continue;
    }
    int typeIndex = TrafficTypeIndex(element.type);
    if (typeIndex < 0) {
      if (m_pPipeline != nullptr) {
        code = m_pPipeline->AddText(g_UnknownTypeLine, kUnknownTypeLineLength, *m_pOutput);
        if (code != 0) {
          m_dwWriteError = code;
          outputOk = false;
        }
      } else {
        m_Text.Append(reinterpret_cast<const unsigned char*>(g_UnknownTypeLine),
                      static_cast<int>(kUnknownTypeLineLength));
      }
      view.UnknownType(path, element);
      ++result.failures;
      continue;
    }
    const STrafficType& type = g_TrafficTypes[typeIndex];
    if (columns != type.slotsPerDay) {
      // The rest of this file's elements are skipped.
      m_Line.Format(type.mismatchText, static_cast<int>(columns));
      view.ShowMessageBoxEx(m_Line.GetText(), path, kRunBoxModeless);
      result.failures += job.elementCount - e;
      break;
    }
    if (element.recordSize < type.recordBytes) {
      // Records too small for the type's layout (or of size 0): nothing of
      // them can be decoded.
      m_Line.Format("Error retrieving %s data: ", name);
      view.ShowErrorBox(ERROR_INVALID_DATA, m_Line.GetText(), path, kRunBoxModeless);
      ++result.failures;
      continue;
    }
    outputOk = m_pPipeline != nullptr ? AddElementUnits(element, typeIndex, result)
                                      : WriteElement(element, typeIndex, result);
  }
  // Reads still queued (after a mismatch or a failed output) are dropped.
  m_Database.Close();
  return outputOk;
}

void CExtractionRun::QueueReadsAhead(const SExtractionJob& job, int current) {
  // Reads are queued in batches, so that the receive thread wakes once for
  // several of them rather than once per element.
  if (m_nNextRead > current + kReadAheadCount / 2) return;
  const int32_t columns = static_cast<int32_t>(m_Database.columnCount);
  while (m_nNextRead < job.elementCount && m_nNextRead < current + kReadAheadCount &&
         (m_nNextRead == current || m_nPendingBytes < kReadAheadBytes)) {
    SPendingRead& read = m_PendingReads[m_nNextRead % kReadAheadCount];
    read.requestId = 0;
    read.size = 0;
    read.code = m_Database.QueueElementData(job.elements[m_nNextRead]->NameText(), 0, columns,
                                            &read.requestId, &read.size);
    if (read.code != 0) read.size = 0;
    m_nPendingBytes += read.size;
    ++m_nNextRead;
  }
}

bool CExtractionRun::WriteElement(const CKVOO& element, int typeIndex, SExtractionResult& result) {
  m_Text.Append(reinterpret_cast<const unsigned char*>(CsvHeaderLine(typeIndex)),
                static_cast<int>(CsvHeaderLineLength(typeIndex)));

  const char* name = element.NameText();
  const size_t nameLength = static_cast<size_t>(element.NameLength());
  m_Prefix.Reserve(static_cast<int>(nameLength + kMaxPrefixTail));
  size_t prefixLength =
      FormatLinePrefix(typeIndex, name, nameLength, m_FileDate.wMonth, m_FileDate.wDay,
                       m_FileDate.wYear, reinterpret_cast<char*>(m_Prefix.GetBuffer()));
  m_Prefix.SetSize(static_cast<int>(prefixLength), false);
  const char* prefix = reinterpret_cast<const char*>(m_Prefix.GetBuffer());

  // Only whole records of the entry's size are decoded.
  const size_t recordSize = element.recordSize;
  const size_t records = static_cast<size_t>(m_DayData.GetCount()) / recordSize;
  const unsigned char* data = m_DayData.GetBuffer();
  size_t slot = 0;
  while (slot < records) {
    const size_t used = static_cast<size_t>(m_Text.GetCount());
    const size_t stopAfter = used > kFlushAbove ? 0 : kFlushAbove - used;
    m_Text.Reserve(static_cast<int>(used + stopAfter + prefixLength + kMaxDataLineTail));
    size_t lines = 0;
    size_t written =
        FormatDataLines(typeIndex, prefix, prefixLength, static_cast<uint32_t>(slot),
                        data + slot * recordSize, recordSize, records - slot, stopAfter,
                        reinterpret_cast<char*>(m_Text.GetBuffer()) + used, &lines);
    m_Text.SetSize(static_cast<int>(used + written), false);
    slot += lines;
    result.linesWritten += lines;
    if (m_Text.GetCount() > kFlushAbove && !Flush()) return false;
  }
  return true;
}

CStream& CExtractionRun::DayDataStream() {
  CStream& stream = m_pPipeline != nullptr ? m_pPipeline->Input() : m_DayData;
  stream.Reset();
  return stream;
}

bool CExtractionRun::AddElementUnits(const CKVOO& element, int typeIndex,
                                     SExtractionResult& result) {
  // Only whole records of the entry's size are decoded.
  const size_t recordSize = element.recordSize;
  CStream& records = m_pPipeline->Input();
  const size_t count = static_cast<size_t>(records.GetCount()) / recordSize;
  const DWORD code =
      m_pPipeline->AddLines(CsvHeaderLine(typeIndex), CsvHeaderLineLength(typeIndex), typeIndex,
                            element, m_FileDate, recordSize, count, *m_pOutput);
  if (code != 0) {
    m_dwWriteError = code;
    return false;
  }
  result.linesWritten += count;
  return true;
}

bool CExtractionRun::Flush() {
  DWORD code = m_pOutput->SendAndReset(m_Text);
  if (code != 0) {
    m_dwWriteError = code;
    return false;
  }
  return true;
}
