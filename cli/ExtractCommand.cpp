// kvoodb extract: the extraction run of the dialog, on the command line.
//
//   kvoodb extract [-e NAME]... [--all] [-o OUTPUT|-] [--open spreadsheet|text] [--jobs N]
//                  FILE...
//
// Files are taken in the dialog's order (sorted by path, byte order); the
// names offered are those of the first and the last file, as the dialog
// lists them (none when the first cannot be opened, the first's when the
// last cannot), and -e picks among them (without regard to case). A file
// that cannot be opened is reported once. The output holds exactly the
// bytes the dialog writes for the same files and selection. Without -o it
// is "Output.csv" in the current folder; "-o -" writes to standard output.
// There is no fallback to another place. --jobs N formats the lines on N
// threads (default: one per processor; 1 formats on the run's thread alone);
// the output and the messages are the same for every N.
//
// An output file is written under a temporary name beside it
// ("<output>.<process id>.tmp", created by the run with the handle that
// writes it, so that the new file is never truncated) and put in the place of the previous output
// only when the run is complete (ReplaceFileA), so a run that cannot start,
// fails writing or is interrupted (Ctrl-C; the temporary file is removed
// then) leaves the previous output as it was. When no file can be read the
// new, empty output still replaces the previous one, as the dialog does, so
// that no earlier output passes for this run's. An output that is a link to
// a file is written where the link points. The null device (-o /dev/null)
// takes the lines of a dry run. Refused before anything is opened for
// writing: an output that is one of the input databases' files (.DAT or
// .KVO, by identity: links and other spellings included; usage error), a
// folder, another device or a pipe, a link to a missing file, a read-only
// file.
//
// Exit status: 0 everything was read; 1 a file or element failed (the rest
// is written); 2 a usage error, or the output could not be created or
// written.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/DatabaseFiles.h"
#include "extract/ElementNames.h"
#include "extract/ExtractionRun.h"
#include "extract/ViewerPrograms.h"
#include "lib/ObjArray.h"
#include "lib/Str.h"

namespace {

struct SExtractOptions {
  std::vector<std::string> names;
  bool all = false;
  std::string output;
  std::string open;
  int jobs = 0;  // 0: one per processor
  std::vector<std::string> files;
};

const char kOpenOutputPrefix[] = "Error opening output file: ";
const char kWriteOutputPrefix[] = "Error writing output file: ";

// The run's view on standard error. Messages about the output's temporary
// file name the output as given; the viewer program is started only once
// the output is in its place (RunExtract).
class CCommandLineView : public IExtractionView {
 public:
  CCommandLineView(int extractTo, bool progress, const std::string& outputName)
      : m_nExtractTo(extractTo), m_bProgress(progress), m_OutputName(outputName) {}

  // The temporary file the run writes, reported under the output's name.
  void SetTemporaryOutput(const std::string& path) { m_TemporaryPath = path; }
  // A failure printed already (while the names were listed): the run's
  // report of the same failure is not printed again.
  void SetReported(const std::string& path, const char* prefix, DWORD code) {
    m_ReportedPath = path;
    m_ReportedPrefix = prefix;
    m_dwReportedCode = code;
  }

  void SetTitle(const char*) override {}
  void ShowErrorBox(DWORD code, const char* prefix, const char* caption, UINT) override {
    if (code != 0 && code == m_dwReportedCode && m_ReportedPath == caption &&
        m_ReportedPrefix == prefix) {
      m_dwReportedCode = 0;  // once
      return;
    }
    EndProgressLine();
    PrintFileError(Caption(caption), prefix, code);
  }
  void ShowMessageBoxEx(const char* text, const char* caption, UINT) override {
    EndProgressLine();
    std::fprintf(stderr, "%s: %s\n", Printable(Caption(caption)).c_str(),
                 Printable(text, std::strlen(text)).c_str());
  }
  void UnknownType(const char* path, const CKVOO& element) override {
    EndProgressLine();
    std::fprintf(stderr, "%s: Unknown VXM Data Type %u of element %s\n",
                 Printable(path, std::strlen(path)).c_str(), unsigned{element.type},
                 Printable(element.NameText(), static_cast<size_t>(element.NameLength())).c_str());
  }
  // Kept for after the output is in place.
  DWORD OpenFileInProgram(const char*, const char* program) override {
    m_Program = program;
    m_bOpenRequested = true;
    return 0;
  }
  // Starts the program the run asked for on `document`, if it asked.
  void OpenRequestedProgram(const char* document) {
    if (m_bOpenRequested) ::OpenFileInProgram(document, m_Program.c_str());
  }
  // The progress line; the estimate only after a file that was read.
  void Progress(int filesDone, int fileCount, uint64_t linesWritten, int64_t remainingMs) override {
    if (!m_bProgress) return;
    std::fprintf(stderr, "\rkvoodb extract: %d/%d files, %llu lines", filesDone, fileCount,
                 static_cast<unsigned long long>(linesWritten));
    if (remainingMs >= 0) {
      const long long seconds = remainingMs / 1000;
      std::fprintf(stderr, ", %lld:%02lld remaining", seconds / 60, seconds % 60);
    }
    std::fprintf(stderr, "   ");
    std::fflush(stderr);
    m_bLineOpen = true;
  }
  int GetExtractTo() override { return m_nExtractTo; }

  void EndProgressLine() {
    if (m_bLineOpen) std::fputc('\n', stderr);
    m_bLineOpen = false;
  }

 private:
  std::string Caption(const char* caption) const {
    return !m_TemporaryPath.empty() && m_TemporaryPath == caption ? m_OutputName
                                                                  : std::string(caption);
  }

  int m_nExtractTo;
  bool m_bProgress;
  bool m_bLineOpen = false;
  std::string m_OutputName;
  std::string m_TemporaryPath;
  std::string m_Program;
  bool m_bOpenRequested = false;
  std::string m_ReportedPath;
  std::string m_ReportedPrefix;
  DWORD m_dwReportedCode = 0;
};

// The output file of a run: checked before anything is written, written
// under a temporary name beside it, and put in its place at the end.
class COutputFile {
 public:
  explicit COutputFile(const std::string& name) : m_Name(name), m_Path(name) {}
  ~COutputFile() { Abandon(); }

  // Checks what the output names against the input databases `files`;
  // false (with the message printed) when the run must not start: 2.
  bool Check(const std::vector<std::string>& files);
  // True when the output is the null device: nothing to create or replace.
  bool Discards() const { return m_bDiscard; }
  // Chooses the temporary file's name, a name nothing is under (the file is
  // removed again on an interrupt); with `create` creates the file, else the
  // run creates it (SExtractionJob::outputMustBeNew). False with the message
  // printed.
  bool Begin(bool create);
  // The run could not create the temporary file: nothing of this run is
  // there to remove.
  void Forget() {
    m_Temporary.clear();
    DeleteFileOnInterrupt(nullptr);
  }
  const std::string& Name() const { return m_Name; }
  const std::string& TemporaryPath() const { return m_Temporary; }
  // Puts the temporary file in the output's place; false with the message
  // printed (the temporary file is removed then).
  bool Commit();
  // Removes the temporary file, if any; the previous output stays.
  void Abandon();

 private:
  void Refuse(const char* text) const {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s%s\n", Printable(m_Name).c_str(), kOpenOutputPrefix, text);
  }

  std::string m_Name;  // as given
  std::string m_Path;  // where the file goes (a link's target)
  std::string m_Temporary;
  bool m_bDiscard = false;
};

bool COutputFile::Check(const std::vector<std::string>& files) {
  PATH_IDENTITY output;
  if (!GetPathIdentity(m_Name.c_str(), &output)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;  // a new file
    PrintFileError(m_Name, kOpenOutputPrefix, code);
    return false;
  }
  switch (output.kind) {
    case PATH_KIND_FOLDER:
      Refuse("The path is a folder.");
      return false;
    case PATH_KIND_MISSING_TARGET:
      Refuse("The path is a link to a missing file.");
      return false;
    case PATH_KIND_NULL_DEVICE:
      m_bDiscard = true;
      return true;
    case PATH_KIND_FILE:
      break;
    default:
      Refuse("The path is not a regular file.");
      return false;
  }

  // Writing over one of the databases the run reads would destroy it.
  for (const std::string& file : files) {
    CStrA base;
    CKVOODB::MakeBasePath(base, file.c_str());
    for (const char* extension : {".DAT", ".KVO"}) {
      CStrA path = DatabaseFile(base.GetText(), extension);
      PATH_IDENTITY input;
      if (GetPathIdentity(path.GetText(), &input) && input.kind == PATH_KIND_FILE &&
          input.volume == output.volume && input.fileIndex == output.fileIndex) {
        std::fprintf(stderr,
                     "kvoodb extract: the output %s is the database file %s, which the run "
                     "reads; choose another output\n",
                     Printable(m_Name).c_str(),
                     Printable(path.GetText(), path.GetLength()).c_str());
        return false;
      }
    }
  }

  if (output.isLink) {
    char target[4096];
    DWORD length = GetResolvedPathA(m_Name.c_str(), sizeof target, target);
    if (length == 0 || length >= sizeof target) {
      PrintFileError(m_Name, kOpenOutputPrefix,
                     length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    m_Path = target;
  }
  // A read-only output is not replaced (as it would not be overwritten).
  DWORD attributes = GetFileAttributesA(m_Path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    PrintFileError(m_Name, kOpenOutputPrefix, ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

bool COutputFile::Begin(bool create) {
  DWORD code = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    m_Temporary = m_Path + "." + std::to_string(GetCurrentProcessId());
    if (attempt > 0) m_Temporary += "-" + std::to_string(attempt);
    m_Temporary += ".tmp";
    // A name something is under already (a file, a link) is passed over.
    PATH_IDENTITY there;
    if (GetPathIdentity(m_Temporary.c_str(), &there)) {
      code = ERROR_FILE_EXISTS;
      continue;
    }
    // Armed first: an interrupt right after the creation must find it.
    if (!DeleteFileOnInterrupt(m_Temporary.c_str())) {
      code = GetLastError();
      break;
    }
    if (!create) return true;
    // A new file only: never one that is there already, nor through a link.
    HANDLE file = CreateFileA(m_Temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    code = GetLastError();
    DeleteFileOnInterrupt(nullptr);
    if (code != ERROR_FILE_EXISTS) break;
  }
  m_Temporary.clear();
  PrintFileError(m_Name, kOpenOutputPrefix, code);
  return false;
}

bool COutputFile::Commit() {
  BOOL done = ReplaceFileA(m_Path.c_str(), m_Temporary.c_str(), nullptr, 0, nullptr, nullptr);
  if (!done && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // No previous output: the new one takes the name, unless something came
    // there meanwhile.
    done = MoveFileExA(m_Temporary.c_str(), m_Path.c_str(), 0);
  }
  if (!done) {
    DWORD code = GetLastError();
    Abandon();
    PrintFileError(m_Name, kWriteOutputPrefix, code);
    return false;
  }
  m_Temporary.clear();
  DeleteFileOnInterrupt(nullptr);
  return true;
}

void COutputFile::Abandon() {
  if (m_Temporary.empty()) return;
  DeleteFileA(m_Temporary.c_str());
  m_Temporary.clear();
  DeleteFileOnInterrupt(nullptr);
}

int RunExtract(const SExtractOptions& options) {
  if (!options.all && options.names.empty()) {
    std::fprintf(stderr, "kvoodb extract: no elements chosen: give -e NAME or --all\n");
    return 2;
  }
  const bool toStdout = options.output == "-";
  if (toStdout && !options.open.empty()) {
    std::fprintf(stderr, "kvoodb extract: --open needs an output file, not standard output\n");
    return 2;
  }
  COutputFile output(options.output.empty() ? "Output.csv" : options.output);
  if (!toStdout) {
    if (!output.Check(options.files)) return 2;
    if (output.Discards() && !options.open.empty()) {
      std::fprintf(stderr, "kvoodb extract: --open needs an output file, not the null device\n");
      return 2;
    }
  }

  // The files in the dialog's order.
  CObjArray<CStrA> files;
  for (const std::string& f : options.files) {
    CStrA path(f.c_str());
    files.Add(&path);
  }
  SortAscending(files.GetBuffer(), files.GetCount());

  std::vector<const char*> filePaths;
  for (int i = 0; i < files.GetCount(); ++i) filePaths.push_back(files[i]->GetText());

  // The names the dialog lists: those of the first and of the last file;
  // nothing when the first cannot be opened. The failure is printed here,
  // and not again when the run meets it.
  const char kOpenDatabasePrefix[] = "Error opening KVOODB file: ";
  int status = 0;
  CObjArray<CKVOO> available;
  int failedIndex = -1;
  DWORD listCode = 0;
  {
    CKVOODB database;
    listCode = ListElementNames(database, filePaths.data(), static_cast<int>(filePaths.size()),
                                available, &failedIndex);
    if (listCode != 0) {
      PrintFileError(filePaths[static_cast<size_t>(failedIndex)], kOpenDatabasePrefix, listCode);
      status = 1;
    }
  }
  const bool anyListed = failedIndex != 0;

  // The selection, sorted by name without regard to case, each name once.
  // When no file could be listed there is nothing to choose from: the run
  // writes an empty output.
  CAdrArray<CKVOO> selected;
  if (options.all) {
    selected = available;
  } else if (anyListed) {
    for (const std::string& name : options.names) {
      CKVOO key(name.c_str(), 0, 0);
      int index = available.FindSorted(key, true);
      if (index < 0) {
        const int count = files.GetCount();
        const std::string first = Printable(files[0]->GetText(), files[0]->GetLength());
        if (count < 2) {
          std::fprintf(stderr, "kvoodb extract: element %s is not in %s\n", Printable(name).c_str(),
                       first.c_str());
        } else {
          std::fprintf(
              stderr, "kvoodb extract: element %s is in neither %s nor %s\n",
              Printable(name).c_str(), first.c_str(),
              Printable(files[count - 1]->GetText(), files[count - 1]->GetLength()).c_str());
        }
        return 2;
      }
      selected.InsertSortedUnique(available[index], true);
    }
  }
  if (selected.GetCount() == 0 && anyListed) {
    std::fprintf(stderr, "kvoodb extract: the files offer no elements\n");
    return status != 0 ? status : 2;
  }

  // The viewer program, found as the dialog finds it at start-up.
  int extractTo = 0;
  char program[MAX_PATH] = "";
  if (!options.open.empty()) {
    const char* extension = options.open == "spreadsheet" ? ".XLS" : ".TXT";
    extractTo = options.open == "spreadsheet" ? 1 : 2;
    if (FindAssociatedProgram(extension, program) <= 32) {
      std::fprintf(stderr, "kvoodb extract: no program opens %s files\n", extension);
    }
  }

  const bool discard = !toStdout && output.Discards();
  if (discard) {
    // A dry run: the lines go to the null device.
    if (std::freopen(options.output.c_str(), "w", stdout) == nullptr) {
      PrintFileError(options.output, kOpenOutputPrefix, ERROR_ACCESS_DENIED);
      return 2;
    }
  } else if (!toStdout && !output.Begin(selected.GetCount() == 0)) {
    return 2;
  }

  CCommandLineView view(extractTo, IsStandardStreamTerminal(STANDARD_ERROR) != FALSE,
                        toStdout ? std::string("(standard output)") : output.Name());
  if (listCode != 0) {
    view.SetReported(filePaths[static_cast<size_t>(failedIndex)], kOpenDatabasePrefix, listCode);
  }
  if (selected.GetCount() > 0) {
    SExtractionJob job;
    job.files = filePaths.data();
    job.fileCount = static_cast<int>(filePaths.size());
    job.elements = selected.GetBuffer();
    job.elementCount = selected.GetCount();
    job.spreadsheetEditor = program;
    job.textEditor = program;
    job.jobs = options.jobs;
    if (toStdout || discard) {
      job.standardOutput = true;
    } else {
      job.outputPath = output.TemporaryPath().c_str();
      job.outputMustBeNew = true;
      view.SetTemporaryOutput(output.TemporaryPath());
    }

    std::unique_ptr<CExtractionRun> run(new CExtractionRun);
    SExtractionResult result;
    run->Run(job, view, result);
    view.EndProgressLine();
    if (!job.standardOutput && !result.outputCreated) output.Forget();
    if (result.outcome != ExtractionCompleted) return 2;  // the previous output stays
    if (result.failures > 0) status = 1;
  } else if (extractTo != 0) {
    // Nothing could be read: the empty output is shown all the same.
    view.OpenFileInProgram(nullptr, program);
  }

  if (!toStdout && !discard) {
    if (!output.Commit()) return 2;
    view.OpenRequestedProgram(output.Name().c_str());
  }
  return status;
}

}  // namespace

void AddExtractOptions(CLI::App* cmd, int* exitStatus) {
  auto options = std::make_shared<SExtractOptions>();
  auto* names = cmd->add_option("-e,--element", options->names,
                                "An element to extract (repeatable; case does not matter)")
                    ->type_name("NAME")
                    ->allow_extra_args(false);
  cmd->add_flag("--all", options->all, "Extract every element the first and the last file list")
      ->excludes(names);
  cmd->add_option("-o,--output", options->output,
                  "Output file (default Output.csv in the current folder); - for standard output")
      ->type_name("OUTPUT|-");
  cmd->add_option("--open", options->open, "Open the output in the associated program")
      ->check(CLI::IsMember({"spreadsheet", "text"}));
  cmd->add_option("--jobs", options->jobs,
                  "Threads that format the lines (default: one per processor; 1 formats on one "
                  "thread); the output is the same for any number")
      ->type_name("N")
      ->check(CLI::Range(1, CExtractionRun::kMaxJobs));
  cmd->add_option("FILE", options->files, "KVOODB database files (.DAT or .KVO)")
      ->required()
      ->type_name("FILE");
  cmd->callback([options, exitStatus] { *exitStatus = RunExtract(*options); });
}
