// Fuzz target: a rollback journal of arbitrary bytes beside a small EXPAND
// database. Rolling it back must give a code or restore what it holds within
// the files' sizes before the change: no crash, no hang, no file grown past
// that size, and the database then opens or gives a code.
//
// Input: [1 byte of options][the journal without its checksum]. Bit 0 of the
// options appends the checksum the journal's bytes call for, so that the
// fuzzer reaches the regions; without it the bytes are taken as they are.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "db/testing/FuzzScratch.h"

using kvtest::FuzzCheck;
using kvtest::FuzzScratchBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const kvtest::SDbFiles files = [] {
    kvtest::CDbBuilder b;
    b.expand = true;
    b.columns = 12;
    b.Add("A1", 1, 4).Add("STN10", 2, 8);
    return b.Build();
  }();
  const std::string& base = FuzzScratchBase();
  FuzzCheck(kvtest::WriteBytes(base + ".DAT", files.dat));
  FuzzCheck(kvtest::WriteBytes(base + ".KVO", files.kvo));

  std::vector<uint8_t> journal(data + 1, data + size);
  if (data[0] & 1) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : journal) {
      hash ^= byte;
      hash *= 0x100000001b3ull;
    }
    for (int i = 0; i < 8; ++i) journal.push_back(static_cast<uint8_t>(hash >> (8 * i)));
  }
  FuzzCheck(kvtest::WriteBytes(base + ".KVJ", journal));

  DWORD rc = CJournal::RollBack(base.c_str());
  FuzzCheck(kvtest::ReadBytes(base + ".DAT").size() <= files.dat.size());
  FuzzCheck(kvtest::ReadBytes(base + ".KVO").size() <= files.kvo.size());
  if (rc == 0) FuzzCheck(!CJournal::Exists(base.c_str()));

  CKVOODB db;
  if (db.Open((base + ".DAT").c_str(), FixedRead) == 0) db.Close();
  DeleteFileA((base + ".KVJ").c_str());
  return 0;
}
