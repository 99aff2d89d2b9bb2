#pragma once
// The programs that show the extraction's output: which program the desktop
// associates with a file extension, and starting a program on a document.
//
// All run on the calling thread; none waits for a started program.

#include "port/Port.h"

// Asks the desktop which program opens files of `extension` (with its dot,
// e.g. ".XLS"), through an empty probe file "~dummy<extension>" made in the
// temporary folder and removed again. `path` receives the program's full path
// (MAX_PATH characters with the NUL). Returns a value above 32 when `path`
// holds the program; 1 when the temporary folder is not available; 4 when the
// probe file could not be created (also when a symbolic link stands under the
// probe's name in a folder others can write to);
// other values up to 32 when the desktop has no program for the type.
HINSTANCE_RESULT FindAssociatedProgram(const char* extension, char* path);

// Starts `program` with `document` as its one argument and does not wait for
// it. Both paths reach the program whole, whatever their length and
// characters (no command line is built). Returns 0 on success, else the
// system's error code.
DWORD OpenFileInProgram(const char* document, const char* program);

// The desktop application associated with files of an extension, kept from
// the look-up so that it can be started on documents later.
//
// Open starts the application itself through the desktop's launcher, as a
// file manager does: its desktop entry's own command line with its
// arguments and field codes (%f, %F, %u, %U), its environment settings and
// its terminal flag (a terminal application runs inside a terminal
// emulator) are honoured. Starting only the application's executable with
// the document would drop all of these.
class CViewerApplication {
 public:
  CViewerApplication() = default;
  ~CViewerApplication();
  CViewerApplication(const CViewerApplication&) = delete;
  CViewerApplication& operator=(const CViewerApplication&) = delete;

  // Looks up the default application of the file type that a file named
  // "~dummy<extension>" has (the type FindAssociatedProgram's probe has).
  // False, and nothing kept, when the desktop has none.
  bool Find(const char* extension);
  bool IsFound() const { return m_pInfo != nullptr; }
  // The application's name as the desktop shows it ("" when none).
  const char* GetName() const;
  // Starts the application on `document` (a path) and does not wait for it.
  // 0 on success; ERROR_FILE_NOT_FOUND when nothing is kept or the program
  // is missing, ERROR_ACCESS_DENIED when it may not be run, else
  // ERROR_GEN_FAILURE.
  DWORD Open(const char* document) const;
  // Forgets the application.
  void Reset();

 private:
  void* m_pInfo = nullptr;  // the desktop's application record (a reference held)
};
