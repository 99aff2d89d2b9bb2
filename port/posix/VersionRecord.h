#pragma once
// Internal to port/: the version record that the build embeds in a program
// (see cmake/KvVersion.cmake) and how it is found in a program file.
//
// Layout (little-endian, 8-byte aligned in the section ".kvversion"):
//   0  magic "KVVERSN1"
//   8  uint32 size of the whole record
//  12  uint16 1 when the record has a translation, else 0; uint16 reserved
//  16  uint16 language, uint16 code page of the translation
//  20  uint16 language, uint16 code page of the string table
//  24  VS_FIXEDFILEINFO (52 bytes)
//  76  the string table: key NUL value NUL pairs, ended by an empty key
// Everything here checks bounds: program files are untrusted input.

#include <cstddef>
#include <cstdint>

namespace kvport {

constexpr size_t kVersionFixedOffset = 24;
constexpr size_t kVersionStringsOffset = 76;
constexpr uint32_t kVersionRecordMax = 65536;

// Reads n bytes at offset; false when they are not all there.
struct SByteSource {
  void* context;
  bool (*read)(void* context, uint64_t offset, void* buffer, size_t n);
  uint64_t size;
};

// Finds the record in an ELF program image. Returns its size and sets
// *offset, or returns 0 when the image has no valid record.
uint32_t LocateVersionRecord(const SByteSource& source, uint64_t* offset);

// True when `size` bytes at `block` hold a whole, well-formed record.
bool IsValidVersionRecord(const void* block, size_t size);

}  // namespace kvport
