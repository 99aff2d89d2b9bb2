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
// Header-only; used from the subcommands' own sources on the main thread.

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "db/KVOODB.h"
#include "lib/ErrorText.h"
#include "port/Port.h"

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

// The length of the well-formed UTF-8 sequence of a character at or above
// U+00A0 that starts `text` (at most `length` bytes); 0 for anything else: a
// byte that cannot start a sequence, a sequence cut short, an overlong form,
// a surrogate, a value past U+10FFFF, or a control character of the range
// U+0080 to U+009F (which terminals obey as commands).
inline size_t Utf8CharLength(const unsigned char* text, size_t length) {
  const unsigned char c = text[0];
  const size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
  if (n == 0 || n > length) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((text[k] & 0xC0) != 0x80) return 0;
  }
  const unsigned char second = text[1];
  if ((c == 0xC2 && second < 0xA0) || (c == 0xE0 && second < 0xA0) ||
      (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return n;
}

// `length` bytes of `text` in a form that is safe on a terminal: a tab, a
// line feed and a carriage return as \t, \n and \r; every other control
// byte (0x00-0x1F, 0x7F) and every byte that is not part of a well-formed
// UTF-8 character from U+00A0 on as \xHH (two upper-case hexadecimal
// digits); a backslash as \\, so that the escaped text reads back without
// doubt. Printable ASCII and well-formed UTF-8 stay as they are.
inline std::string Printable(const char* text, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (size_t n = c >= 0x80 ? Utf8CharLength(p + i, length - i) : 0) {
      out.append(text + i, n);
      i += n;
      continue;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    ++i;
  }
  return out;
}

inline std::string Printable(const std::string& text) {
  return Printable(text.data(), text.size());
}

inline std::string Printable(const CStr<char, wchar_t>& text) {
  return Printable(text.GetText(), static_cast<size_t>(text.GetLength()));
}

// A path or name as the status lines of the subcommands that change
// databases (create, convert, mode, rename, recover) print it on standard
// output: escaped (Printable) whatever standard output is, so that a line
// feed in a file name cannot forge a line of the report.
template <typename Text>
std::string StatusText(const Text& text) {
  return Printable(text);
}

// Whether standard output is a terminal (asked once).
inline bool StdoutIsTerminal() {
  static const bool terminal = IsStandardStreamTerminal(STANDARD_OUTPUT) != FALSE;
  return terminal;
}

// `text` as it goes to standard output: escaped (Printable) on a terminal,
// unchanged otherwise.
inline std::string ForOutput(const char* text, size_t length) {
  return StdoutIsTerminal() ? Printable(text, length) : std::string(text, length);
}

inline std::string ForOutput(const std::string& text) {
  return ForOutput(text.data(), text.size());
}

// Whether `path` names a folder (links followed).
inline bool IsFolder(const std::string& path) {
  PATH_IDENTITY identity;
  return GetPathIdentity(path.c_str(), &identity) && identity.kind == PATH_KIND_FOLDER;
}

// Reports a failure of the file `path` on standard error as
// "<path>: <prefix><error text>", after what standard output holds so far;
// the path and the prefix (which may hold a name) escaped. A path that names
// a folder, where the operation found no file, is reported as
// "The path is a folder." (a folder given as a database is looked up as
// "<folder>.DAT", which is rarely there).
inline void PrintFileError(const std::string& path, const char* prefix, DWORD code) {
  std::fflush(stdout);
  const bool folder =
      (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) && IsFolder(path);
  // A failure that concerns the database's journal names it.
  std::string journal;
  if (code == KVOODB_ERROR_JOURNAL_PENDING || code == KVOODB_ERROR_JOURNAL_DAMAGED ||
      code == KVOODB_ERROR_JOURNAL_FOREIGN || code == KVOODB_ERROR_JOURNAL_LINK) {
    CStr<char, wchar_t> base;
    CKVOODB::MakeBasePath(base, path.c_str());
    journal = " (" + Printable(std::string(base.GetText()) + ".KVJ") + ")";
  }
  std::fprintf(stderr, "%s: %s%s%s\n", Printable(path).c_str(),
               Printable(prefix, std::strlen(prefix)).c_str(),
               folder ? "The path is a folder." : GetErrorText(code).GetText(), journal.c_str());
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
