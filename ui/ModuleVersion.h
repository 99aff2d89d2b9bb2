#pragma once
// CModuleVersion: a program's version record, read from its file (the
// record the build embeds, see kv_embed_version in cmake/KvVersion.cmake).
// The object is the record's fixed part (VS_FIXEDFILEINFO: signature
// 0xFEEF04BD, file and product version, ...) and owns a copy of the whole
// record, through which QueryString finds the texts of the string table
// ("CompanyName", "FileDescription", "LegalCopyright", ...).
//
// Translation: the string table used for lookups is named by a language and
// a code page. Each load starts with code page 1252 and language 0x0409
// (U.S. English, the language resource tools write by default); a record
// with a translation table replaces both with its first pair.
//
// Thread safety: none; one thread at a time.

#include "lib/ScalarMemMgr.h"
#include "lib/Str.h"
#include "port/Port.h"

class CModuleVersion : public VS_FIXEDFILEINFO {
 public:
  KV_PRIVATE_HEAP_NEW

  static constexpr DWORD kSignature = 0xFEEF04BD;
  static constexpr WORD kDefaultLanguage = 0x0409;
  static constexpr WORD kDefaultCodePage = 1252;

  struct STranslation {
    WORD language;
    WORD codePage;
  };

  // Nothing loaded; the fixed part is all zero.
  CModuleVersion();
  virtual ~CModuleVersion();
  CModuleVersion(const CModuleVersion&) = delete;
  CModuleVersion& operator=(const CModuleVersion&) = delete;

  // Reads the version record of the module (null: the running program).
  // True when it was read and its fixed part carries the signature
  // 0xFEEF04BD. A failed load leaves nothing loaded.
  bool LoadVersionInfo(void* module = nullptr);
  // The same for a program file named by its path.
  bool LoadVersionInfoFromFile(const char* path);

  // The text of key in the string table of the current translation (path
  // "\StringFileInfo\llllcccc\key"); null when nothing is loaded or the key
  // is absent. Points into the loaded record: valid until the next load.
  const char* QueryString(const char* key) const;
  // "File Version a.b.c.d" from the file version, most significant part
  // first; out is left alone when nothing is loaded.
  void FormatFileVersion(CStrA& out) const;
  // "Product Version a.b.c.d" from the product version; the same rule.
  void FormatProductVersion(CStrA& out) const;

  bool IsLoaded() const { return m_pVersionData != nullptr; }
  const STranslation& GetTranslation() const { return m_Translation; }
  // The path of the file whose record was read last ("" before any).
  const char* GetModuleFileName() const { return m_szModuleFileName; }

 private:
  void FreeData();
  static void Format(CStrA& out, const char* what, DWORD ms, DWORD ls);

  void* m_pVersionData = nullptr;
  char m_szModuleFileName[MAX_PATH] = {};
  STranslation m_Translation = {kDefaultLanguage, kDefaultCodePage};
};
