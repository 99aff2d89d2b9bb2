// The version record of a program file: found in its ".kvversion" section
// and queried by path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/posix/Errors.h"
#include "port/posix/VersionRecord.h"

namespace kvport {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'V', 'E', 'R', 'S', 'N', '1'};
constexpr char kSectionName[] = ".kvversion";
constexpr DWORD kNoVersionRecord = 1813;  // the file carries no version record

// These read little-endian whatever the host's byte order, e.g. bytes 0x34 0x12 give 0x1234; U32
// and U64 join two smaller halves.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
uint64_t U64(const unsigned char* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

// n is compared with size - offset only once offset <= size holds, so the bounds test cannot
// overflow; e.g. size 100, offset 90, n 16 fails before any read.
bool ReadAt(const SByteSource& s, uint64_t offset, void* buffer, size_t n) {
  if (offset > s.size || n > s.size - offset) return false;
  return s.read(s.context, offset, buffer, n);
}

struct SSection {
  uint32_t name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
};

// Reads one 64-byte ELF64 section header: sh_name at 0, sh_type at 4, sh_offset at 0x18, sh_size
// at 0x20, sh_link at 0x28. entrySize must be nonzero, and the caller requires at least 64.
bool ReadSection(const SByteSource& s, uint64_t table, uint64_t entrySize, uint32_t index,
                 SSection* out) {
  unsigned char h[64];
  if (index > (UINT64_MAX - table) / entrySize) return false;
  if (!ReadAt(s, table + index * entrySize, h, sizeof h)) return false;
  out->name = U32(h);
  out->type = U32(h + 4);
  out->offset = U64(h + 0x18);
  out->size = U64(h + 0x20);
  out->link = U32(h + 0x28);
  return true;
}

}  // namespace

bool IsValidVersionRecord(const void* block, size_t size) {
  const auto* p = static_cast<const unsigned char*>(block);
  // A record needs its 76-byte header plus at least one string byte, and the size field must fit
  // within the buffer, that minimum and kVersionRecordMax.
  if (size < kVersionStringsOffset + 1 || std::memcmp(p, kMagic, sizeof kMagic) != 0) return false;
  uint32_t recorded = U32(p + 8);
  if (recorded > size || recorded < kVersionStringsOffset + 1 || recorded > kVersionRecordMax)
    return false;
  // Key and value pairs, each NUL-terminated inside the record, then an empty key.
  size_t at = kVersionStringsOffset;
  for (;;) {
    // Each search is bounded by recorded - at, and at is below recorded before every search, so
    // the walk stays inside the recorded size.
    const void* keyEnd = std::memchr(p + at, 0, recorded - at);
    if (keyEnd == nullptr) return false;
    size_t keyLength = static_cast<const unsigned char*>(keyEnd) - (p + at);
    at += keyLength + 1;
    // Example: "a\0b\0\0" from offset 76: the key ends at 77, the value at 79, and the empty key
    // at 80 returns true, so recorded must be at least 81.
    if (keyLength == 0) return true;
    if (at >= recorded) return false;
    const void* valueEnd = std::memchr(p + at, 0, recorded - at);
    if (valueEnd == nullptr) return false;
    at = static_cast<const unsigned char*>(valueEnd) - p + 1;
    if (at >= recorded) return false;
  }
}

uint32_t LocateVersionRecord(const SByteSource& s, uint64_t* offset) {
  unsigned char e[64];
  // Requires a 64-byte ELF header with class 2 (64-bit) and data 1 (little-endian); any other
  // image yields 0.
  if (!ReadAt(s, 0, e, sizeof e)) return 0;
  if (std::memcmp(e,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      e[4] != 2 /* 64-bit */ || e[5] != 1 /* LE */)
    return 0;
  uint64_t table = U64(e + 0x28);
  uint64_t entrySize = U16(e + 0x3A);
  uint32_t count = U16(e + 0x3C);
  uint32_t namesIndex = U16(e + 0x3E);
  if (table == 0 || entrySize < 64) return 0;
  SSection first;
  // ELF extended numbering: e_shnum 0 puts the real count in section 0's sh_size, and e_shstrndx
  // 0xFFFF puts the name table's index in its sh_link, so section 0 is read only then. A count
  // above 0xFFFF becomes 0, which the next check rejects.
  if ((count == 0 || namesIndex == 0xFFFF) && !ReadSection(s, table, entrySize, 0, &first))
    return 0;
  if (count == 0) count = first.size > 0xFFFF ? 0 : static_cast<uint32_t>(first.size);
  if (namesIndex == 0xFFFF) namesIndex = first.link;
  if (namesIndex >= count) return 0;
  SSection names;
  if (!ReadSection(s, table, entrySize, namesIndex, &names)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    SSection sec;
    if (!ReadSection(s, table, entrySize, i, &sec)) return 0;
    if (sec.type == 8 /* no bits in the file */ || sec.name >= names.size) continue;
    char name[sizeof kSectionName];
    // The compare covers sizeof kSectionName bytes including the NUL, so a longer name that starts
    // with ".kvversion" does not match; a name too near the end of the name table is skipped.
    if (names.size - sec.name < sizeof name) continue;
    if (!ReadAt(s, names.offset + sec.name, name, sizeof name)) continue;
    if (std::memcmp(name, kSectionName, sizeof name) != 0) continue;
    // The first section with that name decides: a short, malformed or oversized record there gives
    // 0 without looking at later sections.
    if (sec.size < kVersionStringsOffset + 1) return 0;
    unsigned char head[12];
    if (!ReadAt(s, sec.offset, head, sizeof head)) return 0;
    // Only the magic and size are checked here; IsValidVersionRecord checks the strings once the
    // whole record is read.
    uint32_t size = U32(head + 8);
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0 || size > sec.size ||
        size > kVersionRecordMax || size < kVersionStringsOffset + 1)
      return 0;
    *offset = sec.offset;
    return size;
  }
  return 0;
}

namespace {

struct SProgramFile {
  int fd = -1;
  ~SProgramFile() {
    if (fd >= 0) PortGetSyscalls().close(fd);
  }
  // pread may return fewer bytes than asked, so reading goes on until n bytes are in; an error or
  // end of file (0) before that fails.
  static bool Read(void* context, uint64_t offset, void* buffer, size_t n) {
    int fd = static_cast<SProgramFile*>(context)->fd;
    size_t done = 0;
    while (done < n) {
      long r = PortGetSyscalls().pread(fd, static_cast<char*>(buffer) + done, n - done,
                                       static_cast<int64_t>(offset + done));
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
};

// Opens the file and finds its record: its size (0 with a last error when
// there is none) and offset.
uint32_t Locate(const char* file, SProgramFile* program, uint64_t* offset) {
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const SPortSyscalls& sys = PortGetSyscalls();
  // O_NONBLOCK keeps the open from waiting on a FIFO or device, which the S_ISREG test then
  // refuses. program's destructor closes the descriptor on every return path.
  program->fd = sys.open(file, O_RDONLY | O_NONBLOCK, 0);
  struct stat st;
  if (program->fd < 0 || sys.fstat(program->fd, &st) != 0) {
    SetLastError(ErrnoFailure(program->fd < 0 ? "open" : "fstat", file));
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  SByteSource source{program, &SProgramFile::Read, static_cast<uint64_t>(st.st_size)};
  uint32_t size = LocateVersionRecord(source, offset);
  if (size == 0) SetLastError(kNoVersionRecord);
  return size;
}

}  // namespace
}  // namespace kvport

using namespace kvport;

DWORD GetFileVersionInfoSizeA(const char* file, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  SProgramFile program;
  uint64_t offset = 0;
  return Locate(file, &program, &offset);
}

BOOL GetFileVersionInfoA(const char* file, DWORD handle, DWORD size, void* data) {
  SProgramFile program;
  uint64_t offset = 0;
  uint32_t recordSize = Locate(file, &program, &offset);
  if (recordSize == 0) return FALSE;
  if (data == nullptr || size < recordSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The copied block is validated in full before TRUE, so a block from here has its strings
  // NUL-terminated within its recorded size.
  if (!SProgramFile::Read(&program, offset, data, recordSize) ||
      !IsValidVersionRecord(data, recordSize)) {
    SetLastError(kNoVersionRecord);
    return FALSE;
  }
  return TRUE;
}

BOOL VerQueryValueA(const void* block, const char* subBlock, void** value, UINT* length) {
  if (block == nullptr || subBlock == nullptr || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* p = static_cast<const unsigned char*>(block);
  auto found = [&](const void* at, UINT n) {
    *value = const_cast<void*>(at);
    if (length != nullptr) *length = n;
    return TRUE;
  };
  if (std::strcmp(subBlock, "\\") == 0 || subBlock[0] == '\0')
    return found(p + kVersionFixedOffset, sizeof(VS_FIXEDFILEINFO));
  if (_stricmp(subBlock, "\\VarFileInfo\\Translation") == 0) {
    // The flag at offset 12 tells whether a translation exists; the 4 bytes at 16 are its language
    // and code page.
    if (U16(p + 12) == 0) {
      SetLastError(kNoVersionRecord);
      return FALSE;
    }
    return found(p + 16, 4);
  }
  const char prefix[] = "\\StringFileInfo\\";
  if (_strnicmp(subBlock, prefix, sizeof prefix - 1) == 0) {
    const char* table = subBlock + sizeof prefix - 1;
    char expected[9];
    // The table name must be the string table's language and code page as 8 hex digits, e.g.
    // 0x0409 and 0x04B0 give "040904b0", matched ignoring case and followed by a backslash and a
    // nonempty key.
    std::snprintf(expected, sizeof expected, "%04x%04x", U16(p + 20), U16(p + 22));
    if (std::strlen(table) > 9 && _strnicmp(table, expected, 8) == 0 && table[8] == '\\') {
      const char* key = table + 9;
      uint32_t size = U32(p + 8);
      size_t at = kVersionStringsOffset;
      // The walk uses strlen and stops at the empty key or the recorded size, so block is expected
      // to have passed IsValidVersionRecord; the length returned counts the NUL, e.g. 4 for "1.0".
      while (at < size && p[at] != 0) {
        const char* k = reinterpret_cast<const char*>(p + at);
        const char* v = k + std::strlen(k) + 1;
        if (_stricmp(k, key) == 0) return found(v, static_cast<UINT>(std::strlen(v) + 1));
        at =
            static_cast<size_t>(reinterpret_cast<const unsigned char*>(v) - p) + std::strlen(v) + 1;
      }
    }
  }
  SetLastError(kNoVersionRecord);
  return FALSE;
}
