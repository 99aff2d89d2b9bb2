// What the kvoodb subcommands share for their database files (see
// cli/DatabaseFiles.h).

#include "cli/DatabaseFiles.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "lib/ErrorText.h"

namespace {

// The length of the well-formed UTF-8 sequence of a character at or above
// U+00A0 that starts `text` (at most `length` bytes); 0 for anything else: a
// byte that cannot start a sequence, a sequence cut short, an overlong form,
// a surrogate, a value past U+10FFFF, or a control character of the range
// U+0080 to U+009F (which terminals obey as commands).
size_t Utf8CharLength(const unsigned char* text, size_t length) {
  // The lead byte sets the length: C2–DF gives 2, E0–EF gives 3, F0–F4 gives 4; C0, C1 and F5–FF
  // give 0. For example, é is C3 A9, so the length is 2.
  const unsigned char c = text[0];
  const size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
  if (n == 0 || n > length) return 0;
  for (size_t k = 1; k < n; ++k) {
    // Every continuation byte must have the form 10xxxxxx.
    if ((text[k] & 0xC0) != 0x80) return 0;
  }
  const unsigned char second = text[1];
  // The second byte rules out C2 80–9F (the C1 controls), overlong E0 and F0 forms, ED A0 and
  // above (surrogates) and F4 90 and above (past U+10FFFF); C2 85 therefore prints as \xC2\x85.
  if ((c == 0xC2 && second < 0xA0) || (c == 0xE0 && second < 0xA0) ||
      (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return n;
}

}  // namespace

// The extension is joined to the base with no separator: "day" and ".DAT" give "day.DAT".
CStrA DatabaseFile(const char* base, const char* extension) {
  CStrA path(base);
  path += extension;
  return path;
}

CStrA DatFileOf(const std::string& name) {
  CStrA base;
  CKVOODB::MakeBasePath(base, name.c_str());
  return DatabaseFile(base.GetText(), ".DAT");
}

bool IsReadOnlyFile(const CStrA& path) {
  DWORD attributes = GetFileAttributesA(path.GetText());
  // A file that does not exist, or whose attributes cannot be read, counts as not read-only.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

std::string Printable(const char* text, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  out.reserve(length);
  // The loop moves i itself: by n for a UTF-8 character (the continue skips ++i), and by 1 for
  // everything else.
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

std::string Printable(const std::string& text) { return Printable(text.data(), text.size()); }

std::string Printable(const CStrA& text) {
  return Printable(text.GetText(), static_cast<size_t>(text.GetLength()));
}

bool StdoutIsTerminal() {
  // A function-local static is evaluated once, on the first call, so later redirection of standard
  // output is not seen.
  static const bool terminal = IsStandardStreamTerminal(STANDARD_OUTPUT) != FALSE;
  return terminal;
}

std::string ForOutput(const char* text, size_t length) {
  return StdoutIsTerminal() ? Printable(text, length) : std::string(text, length);
}

std::string ForOutput(const std::string& text) { return ForOutput(text.data(), text.size()); }

bool IsFolder(const std::string& path) {
  PATH_IDENTITY identity;
  return GetPathIdentity(path.c_str(), &identity) && identity.kind == PATH_KIND_FOLDER;
}

void PrintFileError(const std::string& path, const char* prefix, DWORD code) {
  // Flushing standard output first keeps this error after everything already printed when both
  // streams go to the same terminal.
  std::fflush(stdout);
  const bool folder =
      (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) && IsFolder(path);
  // A failure that concerns the database's journal names it.
  std::string journal;
  if (code == KVOODB_ERROR_JOURNAL_PENDING || code == KVOODB_ERROR_JOURNAL_DAMAGED ||
      code == KVOODB_ERROR_JOURNAL_FOREIGN || code == KVOODB_ERROR_JOURNAL_LINK) {
    CStrA base;
    CKVOODB::MakeBasePath(base, path.c_str());
    // The journal is the base path with .KVJ added, and it is escaped like the path.
    journal = " (" + Printable(std::string(base.GetText()) + ".KVJ") + ")";
  }
  std::fprintf(stderr, "%s: %s%s%s\n", Printable(path).c_str(),
               Printable(prefix, std::strlen(prefix)).c_str(),
               folder ? "The path is a folder." : GetErrorText(code).GetText(), journal.c_str());
}

int PrintDatabaseFiles(const std::vector<std::string>& files, const DatabasePrinter& print) {
  int status = 0;
  CKVOODB db;
  bool first = true;
  for (const std::string& file : files) {
    // One CKVOODB object is reused; it is closed after each print, so the next Open starts from a
    // closed object.
    DWORD code = db.Open(file.c_str(), FixedRead);
    if (code != 0) {
      PrintFileError(file, "Error opening KVOODB file: ", code);
      status = 1;
      continue;
    }
    // Only files that opened count, so a failed file adds no empty line.
    if (!first) std::printf("\n");
    first = false;
    if (!print(db, file.c_str())) status = 1;
    db.Close();
  }
  std::fflush(stdout);
  return status;
}

void AddDatabaseFilesOptions(CLI::App* command, int* exitStatus, DatabasePrinter print) {
  // The vector is shared so that the storage CLI11 fills outlives this function and is the same
  // one the callback reads.
  auto files = std::make_shared<std::vector<std::string>>();
  command->add_option("FILE", *files, "KVOODB database files (.DAT or .KVO)")
      ->required()
      ->type_name("FILE");
  command->callback([files, exitStatus, print = std::move(print)] {
    *exitStatus = PrintDatabaseFiles(*files, print);
  });
}
