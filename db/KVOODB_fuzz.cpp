// Fuzz target: opens a database from arbitrary bytes and reads everything a
// successful open offers. Any input must give an error code or a valid
// database: no crash, no hang, no read outside the files.
//
// Input: [1 byte of options][2 bytes: length n of the .DAT, little-endian]
// [n bytes of .DAT][the rest: .KVO, absent when empty]. Bit 0 of the options
// asks for ExpandRead first instead of FixedRead.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "db/testing/FuzzScratch.h"

using kvtest::FuzzCheck;
using kvtest::FuzzScratchBase;

namespace {

void Exercise(CKVOODB& db) {
  FuzzCheck(db.format >= PrimaryCopy && db.format <= NG2);
  FuzzCheck(db.mode == FixedRead || db.mode == ExpandRead);
  FuzzCheck(db.sortedElements.GetCount() == db.elements.GetCount());
  for (int i = 1; i < db.sortedElements.GetCount(); ++i) {
    FuzzCheck(db.sortedElements[i - 1]->Compare(*db.sortedElements[i]) <= 0);
  }

  CStream stream;
  KvoodbTime time{};
  for (int32_t slot = -1; slot <= kHeaderFieldSlots; ++slot) {
    db.ReadField(stream, slot);
    int32_t i32;
    uint32_t u32;
    uint64_t u64;
    db.GetIntField(slot, i32);
    db.GetUIntField(slot, u32);
    db.GetUInt64Field(slot, u64);
    db.GetTimeField(slot, time);
    db.GetSecondsTimeField(slot, time);
  }
  CStrA title;
  db.GetTitle(title);
  CStrW wide;
  db.GetTitle(wide);

  int32_t columns = db.columnCount > INT32_MAX ? INT32_MAX : static_cast<int32_t>(db.columnCount);
  int limit = db.elements.GetCount() < 64 ? db.elements.GetCount() : 64;
  for (int i = 0; i < limit; ++i) {
    const char* name = db.elements[i]->NameText();
    CKVOO* found = db.FindName(name);
    FuzzCheck(found != nullptr && _stricmp(found->NameText(), name) == 0);
    if (db.ReadElementData(stream, name, 0, columns) == 0) {
      FuzzCheck(static_cast<uint64_t>(stream.GetCount()) <=
                uint64_t{found->recordSize} * static_cast<uint64_t>(columns));
    }
    if (columns > 0) db.ReadElementData(stream, name, columns - 1, 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool expandFirst = (data[0] & 1) != 0;
  size_t datLength = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
  data += 3;
  size -= 3;
  if (datLength > size) datLength = size;

  const std::string& base = FuzzScratchBase();
  kvtest::WriteBytes(base + ".DAT", data, datLength);
  std::error_code ignored;
  if (size > datLength) {
    kvtest::WriteBytes(base + ".KVO", data + datLength, size - datLength);
  } else {
    std::filesystem::remove(base + ".KVO", ignored);
  }

  CKVOODB db;
  const int32_t modes[2] = {expandFirst ? ExpandRead : FixedRead,
                            expandFirst ? FixedRead : ExpandRead};
  for (int32_t mode : modes) {
    if (db.Open((base + ".DAT").c_str(), mode) == 0) {
      Exercise(db);
      db.Close();
    } else {
      // A failed open ends closed.
      FuzzCheck(db.mode == -1 && db.format == -1 && db.elements.GetCount() == 0);
    }
  }
  return 0;
}
