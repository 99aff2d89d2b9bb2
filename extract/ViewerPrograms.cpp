// Viewer programs: the program associated with a kind of file, found
// through a probe file of that extension, and a document opened in a
// program. CViewerApplication is the platform's own (ViewerPrograms_gio.cpp
// on the desktop's GIO, ViewerPrograms_win.cpp on the system's file
// associations).
#include "extract/ViewerPrograms.h"

#include <cstring>
#include <string>

HINSTANCE_RESULT FindAssociatedProgram(const char* extension, char* path) {
  path[0] = '\0';
  char probe[MAX_PATH + 1];
  DWORD length = GetTempPathA(MAX_PATH, probe);
  if (length == 0 || length >= MAX_PATH) return 1;
  static const char kProbeName[] = "~dummy";
  if (length + sizeof(kProbeName) - 1 + std::strlen(extension) >= sizeof(probe)) return 4;
  std::strcat(probe, kProbeName);
  std::strcat(probe, extension);

  // The platform layer never creates or replaces a file through a symbolic
  // link in a folder others can write to: a link planted under the probe's
  // name makes the creation fail.
  HANDLE file = CreateFileA(probe, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(file);

  // FindExecutableA gives a handle-sized number on Windows.
  HINSTANCE_RESULT result = reinterpret_cast<HINSTANCE_RESULT>(FindExecutableA(probe, "", path));
  DeleteFileA(probe);
  if (result <= 32) path[0] = '\0';
  return result;
}

DWORD OpenFileInProgram(const char* document, const char* program) {
  if (!StartProgramOnDocument(program, document)) {
    DWORD code = GetLastError();
    return code != 0 ? code : ERROR_GEN_FAILURE;
  }
  return 0;
}
