#pragma once
// The extraction run: reads the whole day of every selected element from
// every chosen KVOODB file and writes one CSV line per record into one output
// file, then starts the chosen viewer program on it.
//
// The run is toolkit-free. What it shows goes through IExtractionView, which
// the main dialog implements (title bar, error boxes, busy state, the
// completion timer) and the command-line tool implements too (standard
// error, progress line).
//
// Order of the output: files in the given order; inside a file the selected
// elements in the given order; for each element its header line, then one
// line per slot.
//
// With one formatting job the run's thread formats every line into a text
// buffer that is handed to the output file's send queue whenever it holds
// more than 8000 bytes, so formatting and writing overlap. With more jobs the
// run's thread reads the elements, checks them and reports their failures as
// before, but hands the lines to be made to helper threads in units of about
// a megabyte, each formatted into its own buffer; the run's thread sends the
// finished units to the output in their order (large writes) and formats a
// waiting unit itself while the oldest one is not finished. The output's
// bytes, the views' calls and their order are the same for any number of
// jobs; only the blocks handed to the output differ.
//
// Thread safety: a run executes on its caller's thread from start to end;
// every view call comes from it. The other threads are the worker threads of
// the files it opens and the formatting helpers, which touch nothing but the
// units handed to them. One CExtractionRun serves one run at a time.

#include <cstddef>
#include <cstdint>

#include "db/KVOO.h"
#include "db/KVOODB.h"
#include "extract/StdoutFile.h"
#include "io/IOFile.h"
#include "lib/ScalarMemMgr.h"
#include "lib/Str.h"
#include "lib/Stream.h"
#include "port/Port.h"

// Type words of the boxes the run shows (the toolkit's message-box flags):
// an error icon, modal; or modeless, so that the run goes on.
constexpr UINT kRunBoxModal = 0x00000010;     // MB_ICONERROR
constexpr UINT kRunBoxModeless = 0x01000010;  // MB_EX_MODELESS | MB_ICONERROR

// What the run shows and asks of its owner. Every call comes from the run's
// thread, during Run.
class IExtractionView {
 public:
  virtual ~IExtractionView() = default;
  // True while a previous run has not been released; a run then does nothing.
  virtual bool IsBusy() { return false; }
  // The run starts (after the title "Processing..."): mark busy, wait cursor.
  virtual void BeginBusy() {}
  // The run was aborted: clear busy, restore the cursor (before the title
  // "Process Aborted (ERROR)").
  virtual void EndBusy() {}
  // The run completed (after the title "Process Completed"): the owner
  // releases its busy state a little later (the dialog's timer 1001).
  virtual void StartCompletionTimer() {}
  virtual void SetTitle(const char* title) = 0;
  // The error box: `prefix` followed by the text for `code`, with `caption`,
  // of type kRunBoxModal or kRunBoxModeless.
  virtual void ShowErrorBox(DWORD code, const char* prefix, const char* caption, UINT type) = 0;
  // A message box with a text of its own (the column-count mismatch).
  virtual void ShowMessageBoxEx(const char* text, const char* caption, UINT type) = 0;
  // An element of a type code none of the nine: the run writes the line
  // "Unknown VXM Data Type" in its place and says so here.
  virtual void UnknownType(const char* path, const CKVOO& element) {}
  // After each file (read or skipped): files done of `fileCount`, data
  // lines written so far, and the estimate of the remaining time after a
  // file that was opened and had its date read; -1 after a file skipped
  // because it could not be opened or had no date (no estimate then).
  virtual void Progress(int filesDone, int fileCount, uint64_t linesWritten, int64_t remainingMs) {}
  // The Extract-To choice, read once at the end of a completed run: 0 file
  // only, 1 spreadsheet editor, 2 text editor, -1 none.
  virtual int GetExtractTo() = 0;
  // Starts the viewer program on the output; the run does not look at the
  // result. The default is OpenFileInProgram of app/ViewerPrograms.h.
  virtual DWORD OpenFileInProgram(const char* document, const char* program);
};

// What one run works on; the caller keeps everything alive during Run.
struct SExtractionJob {
  const char* const* files = nullptr;  // database paths, in output order
  int fileCount = 0;
  const CKVOO* const* elements = nullptr;  // selected elements, in output order
  int elementCount = 0;
  const char* programFolder = "";      // ends in "/"; the default output's folder
  const char* spreadsheetEditor = "";  // program for Extract-To 1
  const char* textEditor = "";         // program for Extract-To 2
  // Null: "Output.csv" in programFolder, falling back to a numbered name in
  // the temporary folder when that cannot be created (the dialog). Otherwise
  // exactly this path, without fallback (the command line).
  const char* outputPath = nullptr;
  // Write to standard output instead of a file (the command line); no
  // program is started then.
  bool standardOutput = false;
  // Threads that format the lines: 0 the number of processors (DefaultJobs),
  // 1 the run's thread alone; at most kMaxJobs are used.
  int jobs = 0;
  // With outputPath: the file must not exist yet. The run creates it (never
  // through a link; ERROR_FILE_EXISTS when something is there) with the
  // handle that writes it, instead of creating or truncating it. For a caller
  // that chose a fresh temporary name for the output.
  bool outputMustBeNew = false;
};

// How a run ended.
enum ExtractionOutcome : int32_t {
  ExtractionNotStarted = 0,  // nothing selected, or busy
  ExtractionAborted = 1,     // the output could not be created or written
  ExtractionCompleted = 2,
};

struct SExtractionResult {
  ExtractionOutcome outcome = ExtractionNotStarted;
  DWORD outputError = 0;       // the code that aborted the run
  int failures = 0;            // files and elements not written (boxes shown, unknown types)
  uint64_t linesWritten = 0;   // data lines
  int extractTo = -1;          // the Extract-To choice of a completed run
  bool outputCreated = false;  // the output was opened or created (it is on disk)
};

class CFormatPipeline;

class CExtractionRun {
 public:
  KV_PRIVATE_HEAP_NEW

  // Text buffer size above which it is handed to the output file.
  static constexpr int kFlushAbove = 8000;
  // The most formatting threads a run uses.
  static constexpr int kMaxJobs = 64;
  // The lines of one unit of the helpers take at most this many bytes (a
  // single line longer than that makes a unit of its own), and a header line
  // more: a unit's buffer is then one block of a megabyte, which the output
  // file hands back for the next units.
  static constexpr size_t kUnitBytes = (size_t{1} << 20) - 256;
  // The units that wait to be formatted or sent, and the bytes they may take
  // with their records, are limited, so that memory stays bounded whatever
  // the number of elements and files.
  static constexpr size_t kMaxUnitBytesInFlight = size_t{12} << 20;

  CExtractionRun();
  virtual ~CExtractionRun();
  CExtractionRun(const CExtractionRun&) = delete;
  CExtractionRun& operator=(const CExtractionRun&) = delete;

  // Runs `job`, showing its progress and failures on `view`. The output
  // stays on disk whatever happens; a run never deletes it.
  void Run(const SExtractionJob& job, IExtractionView& view, SExtractionResult& result);

  // The most bytes of the lines of one helper's unit for the next runs
  // (kUnitBytes); small units make many unit boundaries of little data.
  void SetUnitBytes(size_t bytes);

  // The output file's path of the last run.
  const char* OutputPath() const;

  // Milliseconds of a local time since a fixed day (for the estimate).
  static int64_t TimeMs(const KvoodbTime& t);
  // The remaining time after `filesDone` + 1 of `fileCount` files took
  // `elapsedMs`: (fileCount - filesDone - 1) x elapsedMs / (filesDone + 1),
  // multiplied first, the division truncating. A negative elapsed time (the
  // clock was set back) counts as none.
  static int64_t RemainingMs(int fileCount, int filesDone, int64_t elapsedMs);
  // The minutes the title shows for `remainingMs`: remainingMs / 60000
  // (truncating) + 1.
  static int64_t EstimateMinutes(int64_t remainingMs);
  // The title for `remainingMs`: "Processing (1 minute remaining)..." or
  // "Processing (%lld minutes remaining)..." with EstimateMinutes.
  static void FormatEstimate(CStrA& title, int64_t remainingMs);
  // The jobs of a run that asks for 0: the number of processors of the
  // machine (at least 1, at most kMaxJobs).
  static int DefaultJobs();

 private:
  DWORD OpenOutput(const SExtractionJob& job, IExtractionView& view);
  // Reads and writes one file; false when the output failed and the run
  // must stop. `opened`: the file was opened and its date read (it was not
  // skipped), so the estimate follows it.
  bool ExtractFile(const char* path, const SExtractionJob& job, IExtractionView& view,
                   SExtractionResult& result, bool& opened);
  // Formats the lines of the day data as `element` (type index `typeIndex`).
  bool WriteElement(const CKVOO& element, int typeIndex, SExtractionResult& result);
  // Hands the text buffer to the output file; false when the output failed.
  bool Flush();
  // With helpers: the element's header line and lines (of the records in
  // DayDataStream) go into the helpers' units; false when the output failed.
  bool AddElementUnits(const CKVOO& element, int typeIndex, SExtractionResult& result);
  // The stream the next element's records are read into: m_DayData, or with
  // helpers a stream the units keep until their lines are sent.
  CStream& DayDataStream();
  // Once no more than half of kReadAheadCount reads are pending, queues the
  // reads of the file's elements from m_nNextRead on, while fewer than
  // kReadAheadCount reads of at most kReadAheadBytes in all are pending
  // behind element `current` (whose own read is always queued).
  void QueueReadsAhead(const SExtractionJob& job, int current);

  // The database reads run ahead of the formatting, so that the receive
  // thread answers the next elements' reads while this thread writes lines,
  // instead of one round trip per element.
  static constexpr int kReadAheadCount = 16;
  static constexpr uint64_t kReadAheadBytes = 4u << 20;
  struct SPendingRead {
    DWORD code;  // 0: queued as requestId; else the failure of the queueing
    int requestId;
    uint32_t size;  // bytes asked for
  };

  CStrA m_OutputPath;
  CStream m_Text;     // CSV text not yet handed to the output file
  CStrA m_Line;       // one formatted message
  CStream m_Prefix;   // "name,tag,date," of the element being written
  CStream m_DayData;  // one element's records as read from one file
  CKVOODB m_Database;
  CIOFile m_Output;
  CStdoutFile m_Stdout;
  CIOObject* m_pOutput;  // m_Output or m_Stdout
  KvoodbTime m_StartTime;
  KvoodbTime m_FileDate;
  DWORD m_dwWriteError;
  int m_nJobs;                                   // formatting threads of the current run
  CFormatPipeline* m_pPipeline;                  // the helpers' units (more than one job)
  size_t m_nUnitBytes;                           // of one unit
  SPendingRead m_PendingReads[kReadAheadCount];  // element e in slot e % kReadAheadCount
  int m_nNextRead;                               // the first element not yet queued
  uint64_t m_nPendingBytes;                      // bytes asked for by queued reads not taken
};
