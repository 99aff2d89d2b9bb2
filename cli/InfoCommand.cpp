// kvoodb info: what the header of each KVOODB database says.
//
//   kvoodb info FILE...
//
// For each file: its title, format, organisation, every header field of its
// format by its label, and the element and column counts. A file that cannot
// be opened is reported on standard error as
// "<path>: Error opening KVOODB file: <error text>" and the next one follows.
// On a terminal the path, the title and the values show control bytes
// escaped.
//
// Exit status: 0 every file was read; 1 a file or a field failed; 2 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"
#include "lib/Str.h"
#include "lib/Stream.h"

namespace {

// The text without its leading and trailing blanks.
std::string Trimmed(const char* data, size_t length) {
  size_t begin = 0;
  while (begin < length && data[begin] == ' ') ++begin;
  while (length > begin && data[length - 1] == ' ') --length;
  return std::string(data + begin, length - begin);
}

// A value may hold any byte of the header: on a terminal control bytes
// are shown escaped.
void PrintLine(const char* label, const std::string& value) {
  std::printf("  %-20s %s\n", (std::string(label) + ":").c_str(), ForOutput(value).c_str());
}

// Prints one open database; false when a field could not be read.
bool PrintDatabase(CKVOODB& db, const char* path) {
  bool ok = true;
  std::printf("%s\n", ForOutput(path, std::strlen(path)).c_str());

  CStrA title;
  DWORD code = db.GetTitle(title);
  if (code != 0) {
    PrintFileError(path, "Error reading the title: ", code);
    ok = false;
  }
  PrintLine("Title", title.GetText());
  static const char* const kFormatNames[] = {"PrimaryCopy", "NG1", "NG2"};
  PrintLine("Format",
            std::string(kFormatNames[db.format]) + " (" + CKVOODB::FormatLineText(db.format) + ")");
  bool expand = db.mode == ExpandRead || db.mode == ExpandWrite;
  PrintLine("Organisation", expand ? "EXPAND" : "FIXED");

  for (int32_t slot = 1; slot < kHeaderFieldSlots; ++slot) {
    const char* label = CKVOODB::FieldLabel(db.format, slot);
    if (!label) continue;
    CStream value;
    code = db.ReadField(value, slot);
    if (code != 0) {
      PrintFileError(path, ("Error reading " + std::string(label) + ": ").c_str(), code);
      ok = false;
      continue;
    }
    PrintLine(label, Trimmed(reinterpret_cast<const char*>(value.GetBuffer()),
                             static_cast<size_t>(value.GetCount())));
  }
  if (expand) {
    // Each header gives its own file's size: the .KVO copy of File Size.
    CStream value;
    value.MoveMethod = FILE_BEGIN;
    value.Offset = db.fieldOffset[FieldFileSize];
    code =
        db.kvoFile.Read(value, static_cast<DWORD>(CKVOODB::FieldWidth(db.format, FieldFileSize)));
    if (code != 0) {
      PrintFileError(path, "Error reading the .KVO File Size: ", code);
      ok = false;
    } else {
      PrintLine(".KVO File Size", Trimmed(reinterpret_cast<const char*>(value.GetBuffer()),
                                          static_cast<size_t>(value.GetCount())));
    }
  }
  PrintLine("Elements", std::to_string(db.elements.GetCount()));
  PrintLine("Columns", std::to_string(db.columnCount));
  return ok;
}

}  // namespace

void AddInfoOptions(CLI::App* cmd, int* exitStatus) {
  AddDatabaseFilesOptions(cmd, exitStatus, PrintDatabase);
}
