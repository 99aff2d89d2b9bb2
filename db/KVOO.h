#pragma once
// CKVOO: one element of a KVOODB database, as its name-list entry describes
// it: the element's name, its type code, the size of one column record and
// the absolute .DAT offset of its element block.
//
// Elements compare by name, case-insensitively (_stricmp: ASCII A-Z folded to
// a-z, then byte order, so "_" sorts before the letters); this is the order
// of the object arrays that hold them and of CKVOODB::sortedElements.
//
// Thread safety: a plain value; one thread at a time.

#include <cstdint>

#include "lib/ScalarMemMgr.h"
#include "lib/Str.h"

// The type code that marks a deleted (or unset) element.
constexpr uint16_t TypeDeleted = 0xFFFF;

class CKVOO {
 public:
  KV_PRIVATE_HEAP_NEW

  // Empty name, type TypeDeleted, recordSize 0, dataOffset 0.
  CKVOO();
  CKVOO(const char* elementName, uint16_t elementType, uint16_t elementRecordSize,
        uint32_t elementDataOffset = 0);
  CKVOO(const CKVOO& other);
  CKVOO& operator=(const CKVOO& other);
  virtual ~CKVOO();

  // The name as a NUL-terminated text; "" for a name that never received text.
  const char* NameText() const;
  // Length of the name in bytes, without the terminator.
  int32_t NameLength() const;
  bool IsDeleted() const { return type == TypeDeleted; }

  // Case-insensitive comparison of the names (_stricmp); equality and order
  // of the element arrays.
  int Compare(const CKVOO& other) const;
  bool operator==(const CKVOO& other) const { return Compare(other) == 0; }
  bool operator!=(const CKVOO& other) const { return Compare(other) != 0; }
  bool operator<(const CKVOO& other) const { return Compare(other) < 0; }
  bool operator>(const CKVOO& other) const { return Compare(other) > 0; }
  bool operator<=(const CKVOO& other) const { return Compare(other) <= 0; }
  bool operator>=(const CKVOO& other) const { return Compare(other) >= 0; }

  CStrA name;           // element name as stored in the name list
  uint16_t type;        // element type code; TypeDeleted when deleted
  uint16_t recordSize;  // bytes of one column record
  uint32_t dataOffset;  // absolute .DAT offset of the element block
};
