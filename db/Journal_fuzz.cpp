// Fuzz target: a rollback journal of arbitrary bytes beside a small EXPAND
// database. Rolling it back must give a code or restore what it holds within
// the files' sizes before the change: no crash, no hang, no file grown past
// that size, a journal deleted only when rolled back or never committed, and
// the database then opens or gives a code.
//
// Input: [1 byte of options][the journal's bytes]. Bit 1 of the options puts
// the identity records of the scratch database's two files after the first
// 64 bytes (the head); bit 0 then fills in the head's length and commit
// record (the mark and the checksum the bytes call for), so that the fuzzer
// reaches the regions. Without them the bytes are taken as they are.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "db/testing/FuzzScratch.h"

using kvtest::FuzzCheck;
using kvtest::FuzzScratchBase;

namespace {

void PutU64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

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
  constexpr size_t kHead = 64;
  if ((data[0] & 2) && journal.size() >= kHead) {
    std::vector<uint8_t> identities;
    for (const std::vector<uint8_t>* file : {&files.dat, &files.kvo}) {
      uint32_t n = file->size() < kHeaderSize ? static_cast<uint32_t>(file->size()) : kHeaderSize;
      uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
      identities.insert(identities.end(), length, length + 4);
      size_t at = identities.size();
      identities.resize(at + n);
      CJournal::HeaderIdentity(file->data(), n, identities.data() + at);
    }
    journal.insert(journal.begin() + kHead, identities.begin(), identities.end());
  }
  if ((data[0] & 1) && journal.size() >= kHead) {
    PutU64(journal, 40, journal.size());
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < journal.size(); ++i) {
      if (i >= 48 && i < kHead) continue;  // the commit record itself
      hash ^= journal[i];
      hash *= 0x100000001b3ull;
    }
    std::memcpy(journal.data() + 48, "COMMIT\r\n", 8);
    PutU64(journal, 56, hash);
  }
  FuzzCheck(kvtest::WriteBytes(base + ".KVJ", journal));

  DWORD rc = CJournal::RollBack(base.c_str());
  FuzzCheck(kvtest::ReadBytes(base + ".DAT").size() <= files.dat.size());
  FuzzCheck(kvtest::ReadBytes(base + ".KVO").size() <= files.kvo.size());
  if (rc == 0) FuzzCheck(!CJournal::Exists(base.c_str()));
  // Refused journals are kept, and nothing is written through them.
  if (rc == KVOODB_ERROR_JOURNAL_DAMAGED || rc == KVOODB_ERROR_JOURNAL_FOREIGN) {
    FuzzCheck(CJournal::Exists(base.c_str()));
    FuzzCheck(kvtest::ReadBytes(base + ".DAT") == files.dat);
    FuzzCheck(kvtest::ReadBytes(base + ".KVO") == files.kvo);
  }

  CKVOODB db;
  if (db.Open((base + ".DAT").c_str(), FixedRead) == 0) db.Close();
  DeleteFileA((base + ".KVJ").c_str());
  return 0;
}
