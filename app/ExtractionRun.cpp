// The extraction run.
#include "app/ExtractionRun.h"

#include <ctime>

#include "app/CsvFormat.h"
#include "app/TrafficRecord.h"
#include "app/ViewerPrograms.h"
#include "lib/CivilDate.h"

namespace {

// The default output goes in the program folder; if it cannot be opened, the fallback format puts
// a random number before the same name in the temporary folder.
const char kOutputName[] = "Output.csv";
const char kFallbackOutputFormat[] = "%s%iOutput.csv";

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;
constexpr int64_t kMsPerSecond = 1000;

}  // namespace

// The leading :: calls the free function of the same name, not this member.
DWORD IExtractionView::OpenFileInProgram(const char* document, const char* program) {
  return ::OpenFileInProgram(document, program);
}

CExtractionRun::CExtractionRun()
    : m_pOutput(&m_Output), m_dwWriteError(0), m_nNextRead(0), m_nPendingBytes(0) {
  // Both times start zeroed, before Run reads the clock or a file supplies its date.
  m_StartTime = KvoodbTime{};
  m_FileDate = KvoodbTime{};
}

CExtractionRun::~CExtractionRun() {}

const char* CExtractionRun::OutputPath() const { return m_OutputPath.GetText(); }

// Only differences of these values are used; 00:01:30.250 is 90250 ms into its day.
int64_t CExtractionRun::TimeMs(const KvoodbTime& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay + t.wHour * kMsPerHour +
         t.wMinute * kMsPerMinute + t.wSecond * kMsPerSecond + t.wMilliseconds;
}

int64_t CExtractionRun::RemainingMs(int fileCount, int filesDone, int64_t elapsedMs) {
  if (elapsedMs < 0) elapsedMs = 0;  // the clock was set back (e.g. end of summer time)
  // The average time of the files handled so far, times the files still to come: with 10 files, f
  // = 1 and 60000 ms elapsed, (10 - 1 - 1) * 60000 / 2 = 240000 ms.
  return (static_cast<int64_t>(fileCount - filesDone - 1) * elapsedMs) / (filesDone + 1);
}

int64_t CExtractionRun::EstimateMinutes(int64_t remainingMs) {
  // Rounds up by adding one whole minute: 240000 ms shows 5 minutes, and anything under a minute
  // shows 1.
  return remainingMs / kMsPerMinute + 1;
}

void CExtractionRun::FormatEstimate(CStr<char, wchar_t>& title, int64_t remainingMs) {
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
  // With no elements, or while the view is busy with another run, the result stays empty and
  // nothing is shown.
  if (job.elementCount <= 0 || view.IsBusy()) return;

  // The run's objects start empty; the blocks of a previous run are reused.
  m_OutputPath.RemoveAll();
  m_Text.Reset();
  m_Line.RemoveAll();
  m_Prefix.Reset();
  m_DayData.Reset();
  m_dwWriteError = 0;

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

  // An output that cannot be opened ends the run before any file is read; OpenOutput has already
  // shown the error.
  DWORD code = OpenOutput(job, view);
  if (code != 0) {
    result.outcome = ExtractionAborted;
    result.outputError = code;
    view.EndBusy();
    view.SetTitle("Process Aborted (ERROR)");
    return;
  }

  const int fileCount = job.fileCount;
  for (int f = 0; f < fileCount; ++f) {
    bool opened = false;
    // ExtractFile returns false only when writing the output failed; a file that cannot be read is
    // counted and the run goes on.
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
    // Progress follows every file; a remaining time of -1 tells the view that there is no new
    // estimate.
    view.Progress(f + 1, fileCount, result.linesWritten, remaining);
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
  DWORD code =
      m_Output.Open(m_OutputPath.GetText(), GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ, 0);
  if (code == 0) return 0;
  // A path the caller gave is not replaced, and only the default path falls back to the temporary
  // folder.
  if (job.outputPath != nullptr) {
    // A path the caller chose: no other place is tried.
    view.ShowErrorBox(code, "Error opening output file: ", m_OutputPath.GetText(), kRunBoxModal);
    return code;
  }

  char tempFolder[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, tempFolder);
  // GetTempPathA returns 0 on failure, or a length of MAX_PATH or more when the buffer is too
  // small; the error code here is kept nonzero in both cases.
  if (length == 0 || length >= MAX_PATH) {
    code = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    if (code == 0) code = ERROR_PATH_NOT_FOUND;
    view.ShowErrorBox(code, "Error getting temporary path for output file: ", "Win32 Error",
                      kRunBoxModal);
    return code;
  }
  // Seeded with the current second, so the number changes from one run to the next.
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
  // opened is set only after the file's date has been read, because Run bases its estimate on
  // files that got this far.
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
  // The read-ahead window starts anew for each file; it holds that file's request ids only.
  m_nNextRead = 0;
  m_nPendingBytes = 0;
  for (int e = 0; e < job.elementCount && outputOk; ++e) {
    const CKVOO& element = *job.elements[e];
    const char* name = element.NameText();
    QueueReadsAhead(job, e);
    // Element e's read sits in slot e % kReadAheadCount; QueueReadsAhead never queues beyond
    // current + kReadAheadCount - 1, so no slot is refilled before it is taken.
    const SPendingRead& read = m_PendingReads[e % kReadAheadCount];
    m_nPendingBytes -= read.size;
    m_DayData.Reset();
    // A queueing error is reported the same way as an error while taking the data.
    code = read.code != 0 ? read.code : m_Database.TakeElementData(m_DayData, read.requestId);
    if (code != 0) {
      m_Line.Format("Error retrieving %s data: ", name);
      view.ShowErrorBox(code, m_Line.GetText(), path, kRunBoxModeless);
      ++result.failures;
      continue;
    }
    int typeIndex = TrafficTypeIndex(element.type);
    if (typeIndex < 0) {
      // The fixed line is still written to the output, so the file shows where the element would
      // have been.
      m_Text.Append(reinterpret_cast<const unsigned char*>(g_UnknownTypeLine),
                    static_cast<int>(kUnknownTypeLineLength));
      view.UnknownType(path, element);
      ++result.failures;
      continue;
    }
    const STrafficType& type = g_TrafficTypes[typeIndex];
    if (columns != type.slotsPerDay) {
      // The rest of this file's elements are skipped.
      m_Line.Format(type.mismatchText, static_cast<int>(columns));
      view.ShowMessageBoxEx(m_Line.GetText(), path, kRunBoxModeless);
      // The failures count this element and all those after it: with 5 elements and a mismatch at
      // e = 2, 3 are counted.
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
    outputOk = WriteElement(element, typeIndex, result);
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
    // A read that failed to queue adds no bytes to the budget.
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
  // A trailing part of a record is ignored: 100 bytes of 8-byte records give 12 records, and the
  // last 4 bytes are dropped.
  const size_t records = static_cast<size_t>(m_DayData.GetCount()) / recordSize;
  const unsigned char* data = m_DayData.GetBuffer();
  size_t slot = 0;
  while (slot < records) {
    const size_t used = static_cast<size_t>(m_Text.GetCount());
    // The room left before kFlushAbove, or 0 when the text is already above it.
    const size_t stopAfter = used > kFlushAbove ? 0 : kFlushAbove - used;
    // The extra prefix and line tail make sure the line that crosses stopAfter still fits in the
    // buffer.
    m_Text.Reserve(static_cast<int>(used + stopAfter + prefixLength + kMaxDataLineTail));
    size_t lines = 0;
    size_t written =
        FormatDataLines(typeIndex, prefix, prefixLength, static_cast<uint32_t>(slot),
                        data + slot * recordSize, recordSize, records - slot, stopAfter,
                        reinterpret_cast<char*>(m_Text.GetBuffer()) + used, &lines);
    m_Text.SetSize(static_cast<int>(used + written), false);
    // The slot moves on by the number of lines written, one line per record.
    slot += lines;
    result.linesWritten += lines;
    // A failed flush ends this element, and with it the run.
    if (m_Text.GetCount() > kFlushAbove && !Flush()) return false;
  }
  return true;
}

bool CExtractionRun::Flush() {
  DWORD code = m_pOutput->SendAndReset(m_Text);
  if (code != 0) {
    // The error is kept so that Run reports it and does not wait on or flush the output again.
    m_dwWriteError = code;
    return false;
  }
  return true;
}
