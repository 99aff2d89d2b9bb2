/*
 * Holds one name-list element as a plain value: the constructors and assignment copy its name,
 * type code, record size and .DAT offset, and Compare orders elements by a case-insensitive
 * comparison of their names, on which every comparison operator rests.
 */
#include "db/KVOO.h"

#include <cstring>

#include "port/Port.h"

CKVOO::CKVOO() : type(TypeDeleted), recordSize(0), dataOffset(0) {}

CKVOO::CKVOO(const char* elementName, uint16_t elementType, uint16_t elementRecordSize,
             uint32_t elementDataOffset)
    : type(elementType), recordSize(elementRecordSize), dataOffset(elementDataOffset) {
  // A null name leaves the name empty.
  if (elementName) name.Assign(elementName, static_cast<int>(std::strlen(elementName)));
}

CKVOO::CKVOO(const CKVOO& other)
    : name(other.name),
      type(other.type),
      recordSize(other.recordSize),
      dataOffset(other.dataOffset) {}

CKVOO& CKVOO::operator=(const CKVOO& other) {
  if (this != &other) {
    name = other.name;
    type = other.type;
    recordSize = other.recordSize;
    dataOffset = other.dataOffset;
  }
  return *this;
}

CKVOO::~CKVOO() = default;

const char* CKVOO::NameText() const { return name.GetText(); }

// Counts bytes only up to the first NUL in the name's text.
int32_t CKVOO::NameLength() const { return static_cast<int32_t>(std::strlen(name.GetText())); }

int CKVOO::Compare(const CKVOO& other) const { return _stricmp(NameText(), other.NameText()); }
