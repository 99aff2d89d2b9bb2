// Fuzz target: a program file image searched for its version record, and a
// record block queried.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "port/Port.h"
#include "port/posix/VersionRecord.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
  // Matches the read callback of SByteSource, with the Memory object as its context. It fails
  // instead of reading past the fuzz input.
  static bool Read(void* context, uint64_t offset, void* buffer, size_t n) {
    auto* m = static_cast<Memory*>(context);
    // The check is written as a subtraction so that offset plus n cannot overflow. With size 10
    // and offset 8, n = 3 fails because 3 > 2.
    if (offset > m->size || n > m->size - offset) return false;
    std::memcpy(buffer, m->data + offset, n);
    return true;
  }
};

// Each sum is stored into a volatile variable so that the bytes of every returned value are really
// read.
volatile unsigned g_sink;

void Query(const void* block) {
  // The list mixes letter case, a partial StringFileInfo path and a trailing backslash, so that
  // lookups which may fail are exercised too.
  const char* paths[] = {"\\",
                         "\\VarFileInfo\\Translation",
                         "\\StringFileInfo\\040904e4\\CompanyName",
                         "\\StringFileInfo\\040904E4\\ProductName",
                         "\\StringFileInfo\\0409",
                         "\\StringFileInfo\\040904e4\\"};
  for (const char* path : paths) {
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block, path, &value, &length)) {
      unsigned sum = 0;
      for (UINT i = 0; i < length; ++i) sum += static_cast<unsigned char*>(value)[i];
      g_sink = sum;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory memory{data, size};
  kvport::SByteSource source{&memory, &Memory::Read, size};
  uint64_t offset = 0;
  uint32_t recordSize = kvport::LocateVersionRecord(source, &offset);
  if (recordSize > 0) {
    // The record is copied into a buffer of exactly recordSize bytes, so validation and queries
    // cannot run past it.
    std::vector<unsigned char> block(recordSize);
    if (Memory::Read(&memory, offset, block.data(), recordSize) &&
        kvport::IsValidVersionRecord(block.data(), block.size()))
      Query(block.data());
  }
  // The input taken as a record block itself.
  std::vector<unsigned char> copy(data, data + size);
  if (kvport::IsValidVersionRecord(copy.data(), copy.size())) Query(copy.data());
  return 0;
}
