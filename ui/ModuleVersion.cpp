/*
 * Loads a program file's version record into a buffer from g_ScalarMemMgr and copies its fixed
 * part into the object itself, which derives from VS_FIXEDFILEINFO. Each load first restores the
 * default translation, zeroes the fixed part and frees the old buffer, so nothing from an earlier
 * load survives a new one. QueryString and the Format methods read that buffer.
 */
#include "ui/ModuleVersion.h"

#include <cstring>

CModuleVersion::CModuleVersion() : VS_FIXEDFILEINFO{} {}

CModuleVersion::~CModuleVersion() { FreeData(); }

void CModuleVersion::FreeData() {
  g_ScalarMemMgr.Free(m_pVersionData);
  m_pVersionData = nullptr;
}

bool CModuleVersion::LoadVersionInfo(void* module) {
  char path[MAX_PATH];
  // GetModuleFileNameA returns MAX_PATH when it had to cut the name short, so any result of
  // MAX_PATH or more is treated as a failure.
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    // No name, or one cut short: nothing to read.
    m_Translation = {kDefaultLanguage, kDefaultCodePage};
    *static_cast<VS_FIXEDFILEINFO*>(this) = VS_FIXEDFILEINFO{};
    FreeData();
    return false;
  }
  return LoadVersionInfoFromFile(path);
}

bool CModuleVersion::LoadVersionInfoFromFile(const char* path) {
  m_Translation = {kDefaultLanguage, kDefaultCodePage};
  *static_cast<VS_FIXEDFILEINFO*>(this) = VS_FIXEDFILEINFO{};
  // The previous record goes first, so a failed load leaves none behind.
  FreeData();
  // This keeps the copy below within m_szModuleFileName: a path of MAX_PATH - 1 characters plus
  // its terminator just fits.
  if (path == nullptr || std::strlen(path) >= MAX_PATH) {
    return false;
  }
  std::memcpy(m_szModuleFileName, path, std::strlen(path) + 1);

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(m_szModuleFileName, &handle);
  if (size == 0) {
    return false;
  }
  m_pVersionData = g_ScalarMemMgr.Allocate(size);
  if (!GetFileVersionInfoA(m_szModuleFileName, handle, size, m_pVersionData)) {
    FreeData();
    return false;
  }
  void* fixed = nullptr;
  UINT length = 0;
  // "\\" names the root block, the fixed part; a shorter block could not fill VS_FIXEDFILEINFO.
  if (!VerQueryValueA(m_pVersionData, "\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    FreeData();
    return false;
  }
  std::memcpy(static_cast<VS_FIXEDFILEINFO*>(this), fixed, sizeof(VS_FIXEDFILEINFO));

  void* translation = nullptr;
  // Only the first pair is read, as two little-endian WORDs: bytes 09 04 E4 04 give language
  // 0x0409 and code page 1252. A missing or shorter table keeps the defaults.
  if (VerQueryValueA(m_pVersionData, "\\VarFileInfo\\Translation", &translation, &length) &&
      length >= 4) {
    const auto* pair = static_cast<const unsigned char*>(translation);
    m_Translation.language = static_cast<WORD>(pair[0] | pair[1] << 8);
    m_Translation.codePage = static_cast<WORD>(pair[2] | pair[3] << 8);
  }
  // The buffer stays loaded on a signature mismatch, so IsLoaded can be true while this returns
  // false.
  return dwSignature == kSignature;
}

const char* CModuleVersion::QueryString(const char* key) const {
  if (m_pVersionData == nullptr || key == nullptr) {
    return nullptr;
  }
  CStrA path;
  // Each WORD takes four hex digits: 0x0409 and 1252 give "\StringFileInfo\040904e4\CompanyName".
  path.Format("\\StringFileInfo\\%04x%04x\\%s", m_Translation.language, m_Translation.codePage,
              key);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(m_pVersionData, path.GetText(), &value, &length)) {
    return nullptr;
  }
  return static_cast<const char*>(value);
}

void CModuleVersion::Format(CStrA& out, const char* what, DWORD ms, DWORD ls) {
  out.Format("%s Version %d.%d.%d.%d", what, static_cast<int>(ms >> 16),
             static_cast<int>(ms & 0xFFFF), static_cast<int>(ls >> 16),
             static_cast<int>(ls & 0xFFFF));
}

void CModuleVersion::FormatFileVersion(CStrA& out) const {
  if (m_pVersionData != nullptr) {
    Format(out, "File", dwFileVersionMS, dwFileVersionLS);
  }
}

void CModuleVersion::FormatProductVersion(CStrA& out) const {
  if (m_pVersionData != nullptr) {
    Format(out, "Product", dwProductVersionMS, dwProductVersionLS);
  }
}
