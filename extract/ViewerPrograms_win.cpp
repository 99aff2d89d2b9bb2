// CViewerApplication on the system's file associations: the associated
// program's path, started on a document.
#include "extract/ViewerPrograms.h"

#include <string>

// The kept application is the associated program's path.
CViewerApplication::~CViewerApplication() { Reset(); }

// Deleting a null pointer does nothing, so Reset works whether a path is kept or not.
void CViewerApplication::Reset() {
  delete static_cast<std::string*>(m_pInfo);
  m_pInfo = nullptr;
}

bool CViewerApplication::Find(const char* extension) {
  Reset();
  char path[MAX_PATH] = {};
  // A path is kept only when the result is above 32 and the path is not empty.
  if (FindAssociatedProgram(extension, path) <= 32 || path[0] == '\0') return false;
  m_pInfo = new std::string(path);
  return true;
}

const char* CViewerApplication::GetName() const {
  if (m_pInfo == nullptr) return "";
  const std::string& path = *static_cast<const std::string*>(m_pInfo);
  // The name is whatever follows the last backslash or slash, so "C:\Tools\view.exe" gives
  // "view.exe". It points into the kept string.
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
  // Only the header's three codes come back; a missing path counts as a missing program.
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND
         : code == ERROR_ACCESS_DENIED                                ? ERROR_ACCESS_DENIED
                                                                      : ERROR_GEN_FAILURE;
}
