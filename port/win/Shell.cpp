// Starting a program on a document on Windows: CreateProcessA with the
// program and the document as its two arguments, quoted as the run-time
// library's argument parser reads them back.

#include <string>

#include "port/Port.h"

namespace {

// One argument for a command line: in double quotes, with backslashes before
// a quote doubled (and the quote escaped), so that argv holds it unchanged.
void AppendQuoted(std::string& line, const char* argument) {
  line += '"';
  size_t backslashes = 0;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    if (*p == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += *p;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

BOOL StartProgramOnDocument(const char* program, const char* document) {
  if (program == nullptr || document == nullptr || *program == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string line;
  AppendQuoted(line, program);
  line += ' ';
  AppendQuoted(line, document);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A process group of its own: the console's Ctrl-C for this program does
  // not reach the viewer.
  if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &startup, &process)) {
    return FALSE;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return TRUE;
}
