// Viewer programs on Windows: the system's file associations
// (FindExecutableA) and a started process (CreateProcessA).
#include <cstring>
#include <string>

#include "extract/ViewerPrograms.h"

HINSTANCE_RESULT FindAssociatedProgram(const char* extension, char* path) {
  path[0] = '\0';
  char probe[MAX_PATH + 1];
  DWORD length = GetTempPathA(MAX_PATH, probe);
  if (length == 0 || length >= MAX_PATH) return 1;
  static const char kProbeName[] = "~dummy";
  if (length + sizeof(kProbeName) - 1 + std::strlen(extension) >= sizeof(probe)) return 4;
  std::strcat(probe, kProbeName);
  std::strcat(probe, extension);
  HANDLE file = CreateFileA(probe, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(file);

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

// The kept application is the associated program's path.
CViewerApplication::~CViewerApplication() { Reset(); }

void CViewerApplication::Reset() {
  delete static_cast<std::string*>(m_pInfo);
  m_pInfo = nullptr;
}

bool CViewerApplication::Find(const char* extension) {
  Reset();
  char path[MAX_PATH] = {};
  if (FindAssociatedProgram(extension, path) <= 32 || path[0] == '\0') return false;
  m_pInfo = new std::string(path);
  return true;
}

const char* CViewerApplication::GetName() const {
  if (m_pInfo == nullptr) return "";
  const std::string& path = *static_cast<const std::string*>(m_pInfo);
  const size_t slash = path.find_last_of("\\/");
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

DWORD CViewerApplication::Open(const char* document) const {
  if (m_pInfo == nullptr || document == nullptr || *document == '\0') {
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string& program = *static_cast<const std::string*>(m_pInfo);
  if (StartProgramOnDocument(program.c_str(), document)) return 0;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND
         : code == ERROR_ACCESS_DENIED                                ? ERROR_ACCESS_DENIED
                                                                      : ERROR_GEN_FAILURE;
}
