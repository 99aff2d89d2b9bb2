#pragma once
// Little-endian unsigned integers of 1 to 8 bytes, as every binary field of
// the database files and their journal is stored.

#include <cstdint>

// Stores the low `bytes` bytes of `value` at p, least significant first.
inline void PutLittleEndian(unsigned char* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The `bytes`-byte number stored at p, least significant byte first.
inline uint64_t GetLittleEndian(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}
