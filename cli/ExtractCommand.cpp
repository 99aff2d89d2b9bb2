// kvoodb extract: the extraction run of the dialog, on the command line.
//
//   kvoodb extract [-e NAME]... [--all] [-o OUTPUT|-] [--open spreadsheet|text] FILE...
//
// Files are taken in the dialog's order (sorted by path, byte order); the
// names offered are those of the first and the last file, as the dialog
// lists them, and -e picks among them (without regard to case). The output
// holds exactly the bytes the dialog writes for the same files and
// selection. Without -o it is "Output.csv" in the current folder; "-o -"
// writes to standard output. There is no fallback to another place.
//
// Exit status: 0 everything was read; 1 a file or element failed (the rest
// is written); 2 a usage error, or the output could not be created or
// written.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ElementNames.h"
#include "app/ExtractionRun.h"
#include "app/ViewerPrograms.h"
#include "cli/Command.h"
#include "cli/DatabaseFiles.h"
#include "lib/ObjArray.h"
#include "lib/Str.h"

namespace {

struct SExtractOptions {
  std::vector<std::string> names;
  bool all = false;
  std::string output;
  std::string open;
  std::vector<std::string> files;
};

// True when standard error is a terminal (a character device); the progress
// line is shown only there.
bool StderrIsTerminal() {
  std::error_code ec;
  return std::filesystem::status("/proc/self/fd/2", ec).type() ==
         std::filesystem::file_type::character;
}

// The run's view on standard error.
class CCommandLineView : public IExtractionView {
 public:
  CCommandLineView(int extractTo, bool progress) : m_nExtractTo(extractTo), m_bProgress(progress) {}

  void SetTitle(const char*) override {}
  void ShowErrorBox(DWORD code, const char* prefix, const char* caption, UINT) override {
    EndProgressLine();
    PrintFileError(caption, prefix, code);
  }
  void ShowMessageBoxEx(const char* text, const char* caption, UINT) override {
    EndProgressLine();
    std::fprintf(stderr, "%s: %s\n", caption, text);
  }
  void UnknownType(const char* path, const CKVOO& element) override {
    EndProgressLine();
    std::fprintf(stderr, "%s: Unknown VXM Data Type %u of element %s\n", path,
                 unsigned{element.type}, element.NameText());
  }
  void Progress(int filesDone, int fileCount, uint64_t linesWritten, int64_t remainingMs) override {
    if (!m_bProgress) return;
    long long seconds = remainingMs / 1000;
    std::fprintf(stderr, "\rkvoodb extract: %d/%d files, %llu lines, %lld:%02lld remaining   ",
                 filesDone, fileCount, static_cast<unsigned long long>(linesWritten), seconds / 60,
                 seconds % 60);
    std::fflush(stderr);
    m_bLineOpen = true;
  }
  int GetExtractTo() override { return m_nExtractTo; }

  void EndProgressLine() {
    if (m_bLineOpen) std::fputc('\n', stderr);
    m_bLineOpen = false;
  }

 private:
  int m_nExtractTo;
  bool m_bProgress;
  bool m_bLineOpen = false;
};

int RunExtract(const SExtractOptions& options) {
  if (!options.all && options.names.empty()) {
    std::fprintf(stderr, "kvoodb extract: no elements chosen: give -e NAME or --all\n");
    return 2;
  }
  if (options.output == "-" && !options.open.empty()) {
    std::fprintf(stderr, "kvoodb extract: --open needs an output file, not standard output\n");
    return 2;
  }

  // The files in the dialog's order.
  CObjArray<CStr<char, wchar_t>> files;
  for (const std::string& f : options.files) {
    CStr<char, wchar_t> path(f.c_str());
    files.Add(&path);
  }
  SortAscending(files.GetBuffer(), files.GetCount());

  // The names the dialog lists: those of the first and of the last file.
  int status = 0;
  CObjArray<CKVOO> available;
  {
    CKVOODB database;
    const int count = files.GetCount();
    const int listed[] = {0, count - 1};
    for (int k = 0; k < (count > 1 ? 2 : 1); ++k) {
      const char* path = files[listed[k]]->GetText();
      DWORD code = AddElementNames(database, path, available);
      if (code != 0) {
        PrintFileError(path, "Error opening KVOODB file: ", code);
        status = 1;
      }
    }
  }

  // The selection, sorted by name without regard to case, each name once.
  CAdrArray<CKVOO> selected;
  if (options.all) {
    selected = available;
  } else {
    for (const std::string& name : options.names) {
      CKVOO key(name.c_str(), 0, 0);
      int index = available.FindSorted(key, true);
      if (index < 0) {
        const int count = files.GetCount();
        if (count < 2) {
          std::fprintf(stderr, "kvoodb extract: element %s is not in %s\n", name.c_str(),
                       files[0]->GetText());
        } else {
          std::fprintf(stderr, "kvoodb extract: element %s is in neither %s nor %s\n", name.c_str(),
                       files[0]->GetText(), files[count - 1]->GetText());
        }
        return 2;
      }
      selected.InsertSortedUnique(available[index], true);
    }
  }
  if (selected.GetCount() == 0) {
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

  std::vector<const char*> filePaths;
  for (int i = 0; i < files.GetCount(); ++i) filePaths.push_back(files[i]->GetText());
  SExtractionJob job;
  job.files = filePaths.data();
  job.fileCount = static_cast<int>(filePaths.size());
  job.elements = selected.GetBuffer();
  job.elementCount = selected.GetCount();
  job.spreadsheetEditor = program;
  job.textEditor = program;
  if (options.output == "-") {
    job.standardOutput = true;
  } else {
    job.outputPath = options.output.empty() ? "Output.csv" : options.output.c_str();
  }

  CCommandLineView view(extractTo, StderrIsTerminal());
  std::unique_ptr<CExtractionRun> run(new CExtractionRun);
  SExtractionResult result;
  run->Run(job, view, result);
  view.EndProgressLine();
  if (result.outcome != ExtractionCompleted) return 2;
  return status != 0 || result.failures > 0 ? 1 : 0;
}

KvoodbCommand g_ExtractCommand(30, [](CLI::App& app, int* exitStatus) {
  auto options = std::make_shared<SExtractOptions>();
  CLI::App* cmd = app.add_subcommand(
      "extract", "Write the records of chosen elements of KVOODB files as CSV lines");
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
  cmd->add_option("FILE", options->files, "KVOODB database files (.DAT or .KVO)")
      ->required()
      ->type_name("FILE");
  cmd->callback([options, exitStatus] { *exitStatus = RunExtract(*options); });
});

}  // namespace
