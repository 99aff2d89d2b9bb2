#pragma once
// What the kvoodb subcommands share for their database files: their paths,
// their read-only attribute, the error line of a file, and for the
// subcommands that print one database after another (info, list) the
// subcommand taking FILE... and the loop that opens each file, hands it to
// the subcommand's printer and reports the files that cannot be opened.
//
// Header-only; used from the subcommands' own sources on the main thread.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "db/KVOODB.h"
#include "lib/ErrorText.h"

// The path of one file of a database: its base path and `extension`.
inline CStr<char, wchar_t> DatabaseFile(const char* base, const char* extension) {
  CStr<char, wchar_t> path(base);
  path += extension;
  return path;
}

// The .DAT of the database `name` (any extension, or none, names the base).
inline CStr<char, wchar_t> DatFileOf(const std::string& name) {
  CStr<char, wchar_t> base;
  CKVOODB::MakeBasePath(base, name.c_str());
  return DatabaseFile(base.GetText(), ".DAT");
}

// Whether the file `path` exists with the read-only attribute.
inline bool IsReadOnlyFile(const CStr<char, wchar_t>& path) {
  DWORD attributes = GetFileAttributesA(path.GetText());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Reports a failure of the file `path` on standard error as
// "<path>: <prefix><error text>", after what standard output holds so far.
inline void PrintFileError(const std::string& path, const char* prefix, DWORD code) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s%s\n", path.c_str(), prefix, GetErrorText(code).GetText());
}

// Prints one open database whose path is `path`; false when a part of it
// could not be read (the printer reports that on standard error).
using DatabasePrinter = std::function<bool(CKVOODB& db, const char* path)>;

// Opens each of `files` in turn for reading and prints it, with an empty line
// between two databases. A file that cannot be opened is reported on standard
// error as "<path>: Error opening KVOODB file: <error text>" and the next one
// follows. Returns the exit status: 0 every file was opened and printed, 1 a
// file failed.
inline int PrintDatabaseFiles(const std::vector<std::string>& files, const DatabasePrinter& print) {
  int status = 0;
  CKVOODB db;
  bool first = true;
  for (const std::string& file : files) {
    DWORD code = db.Open(file.c_str(), FixedRead);
    if (code != 0) {
      PrintFileError(file, "Error opening KVOODB file: ", code);
      status = 1;
      continue;
    }
    if (!first) std::printf("\n");
    first = false;
    if (!print(db, file.c_str())) status = 1;
    db.Close();
  }
  std::fflush(stdout);
  return status;
}

// Adds the subcommand `name` taking one or more FILE arguments; it prints
// them with PrintDatabaseFiles and stores the exit status in *exitStatus.
inline void AddDatabaseFilesCommand(CLI::App& app, int* exitStatus, const char* name,
                                    const char* description, DatabasePrinter print) {
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->add_option("FILE", *files, "KVOODB database files (.DAT or .KVO)")
      ->required()
      ->type_name("FILE");
  cmd->callback([files, exitStatus, print = std::move(print)] {
    *exitStatus = PrintDatabaseFiles(*files, print);
  });
}
