#pragma once
// What the kvoodb subcommands share for their database files: their paths,
// their read-only attribute, the error line of a file, texts made safe to
// print, and for the subcommands that print one database after another
// (info, list) the subcommand taking FILE... and the loop that opens each
// file, hands it to the subcommand's printer and reports the files that
// cannot be opened.
//
// Names and titles come from the files and may hold any byte. Messages on
// standard error always show control bytes escaped (Printable); standard
// output shows them escaped when it is a terminal (ForOutput), so a name
// cannot move the cursor, clear the screen or rewrite a line, while a file or
// a pipe still receives the bytes as they are.
//
// Used from the subcommands' own sources on the main thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "db/KVOODB.h"
#include "port/Port.h"

// The path of one file of a database: its base path and `extension`.
CStrA DatabaseFile(const char* base, const char* extension);

// The .DAT of the database `name` (any extension, or none, names the base).
CStrA DatFileOf(const std::string& name);

// Whether the file `path` exists with the read-only attribute.
bool IsReadOnlyFile(const CStrA& path);

// `length` bytes of `text` in a form that is safe on a terminal: a tab, a
// line feed and a carriage return as \t, \n and \r; every other control
// byte (0x00-0x1F, 0x7F) and every byte that is not part of a well-formed
// UTF-8 character from U+00A0 on as \xHH (two upper-case hexadecimal
// digits); a backslash as \\, so that the escaped text reads back without
// doubt. Printable ASCII and well-formed UTF-8 stay as they are.
std::string Printable(const char* text, size_t length);
std::string Printable(const std::string& text);
std::string Printable(const CStrA& text);

// A path or name as the status lines of the subcommands that change
// databases (create, convert, mode, rename, recover) print it on standard
// output: escaped (Printable) whatever standard output is, so that a line
// feed in a file name cannot forge a line of the report.
template <typename Text>
std::string StatusText(const Text& text) {
  return Printable(text);
}

// Whether standard output is a terminal (asked once).
bool StdoutIsTerminal();

// `text` as it goes to standard output: escaped (Printable) on a terminal,
// unchanged otherwise.
std::string ForOutput(const char* text, size_t length);
std::string ForOutput(const std::string& text);

// Whether `path` names a folder (links followed).
bool IsFolder(const std::string& path);

// Reports a failure of the file `path` on standard error as
// "<path>: <prefix><error text>", after what standard output holds so far;
// the path and the prefix (which may hold a name) escaped. A path that names
// a folder, where the operation found no file, is reported as
// "The path is a folder." (a folder given as a database is looked up as
// "<folder>.DAT", which is rarely there).
void PrintFileError(const std::string& path, const char* prefix, DWORD code);

// Prints one open database whose path is `path`; false when a part of it
// could not be read (the printer reports that on standard error).
using DatabasePrinter = std::function<bool(CKVOODB& db, const char* path)>;

// Opens each of `files` in turn for reading and prints it, with an empty line
// between two databases. A file that cannot be opened is reported on standard
// error as "<path>: Error opening KVOODB file: <error text>" and the next one
// follows. Returns the exit status: 0 every file was opened and printed, 1 a
// file failed.
int PrintDatabaseFiles(const std::vector<std::string>& files, const DatabasePrinter& print);

// Adds to the subcommand `command` one or more FILE arguments and a
// callback that prints them with PrintDatabaseFiles and stores the exit
// status in *exitStatus.
void AddDatabaseFilesOptions(CLI::App* command, int* exitStatus, DatabasePrinter print);
