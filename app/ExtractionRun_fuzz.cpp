// Fuzz target: the extraction run over a database made of arbitrary bytes,
// with the elements its name list offers (as the dialog lists them) and
// record sizes of the selection that may differ from the file's. Any input
// must end in a completed run with error reports, never a crash, a hang or a
// read outside the day data.
//
// Input: [1 byte of options][2 bytes: length n of the .DAT, little-endian]
// [n bytes of .DAT][the rest: .KVO, absent when empty]. Options bits 0-1:
// the selection's record sizes as listed, one less, one more, or 0; bit 2:
// one more name that is in no file; bit 3: every type code replaced by the
// next of the nine.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ElementNames.h"
#include "app/ExtractionRun.h"
#include "app/TrafficRecord.h"
#include "db/testing/DbBuilder.h"

namespace {

// The files, in a folder of this process removed at exit.
const kvtest::CTempDir& Folder() {
  static const kvtest::CTempDir folder;
  return folder;
}

class CQuietView : public IExtractionView {
 public:
  void SetTitle(const char*) override {}
  void ShowErrorBox(DWORD code, const char*, const char*, UINT) override {
    if (code == 0) std::abort();  // a failure is never reported as success
  }
  void ShowMessageBoxEx(const char*, const char*, UINT) override {}
  int GetExtractTo() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t options = data[0];
  size_t datLength = data[1] | (size_t{data[2]} << 8);
  data += 3;
  size -= 3;
  if (datLength > size) datLength = size;
  const std::string base = Folder().File("day");
  const std::string path = base + ".DAT";
  kvtest::WriteBytes(path, data, datLength);
  std::filesystem::remove(base + ".KVO");
  if (size > datLength) kvtest::WriteBytes(base + ".KVO", data + datLength, size - datLength);

  CKVOODB database;
  CObjArray<CKVOO> available;
  AddElementNames(database, path.c_str(), available);
  std::vector<CKVOO> entries;
  for (int i = 0; i < available.GetCount() && i < 64; ++i) {
    CKVOO entry(*available[i]);
    switch (options & 3) {
      case 1:
        entry.recordSize = static_cast<uint16_t>(entry.recordSize - 1);
        break;
      case 2:
        entry.recordSize = static_cast<uint16_t>(entry.recordSize + 1);
        break;
      case 3:
        entry.recordSize = 0;
        break;
    }
    if (options & 8) {
      int t = TrafficTypeIndex(entry.type);
      entry.type = g_TrafficTypes[(t + 1) % kTrafficTypeCount].code;
    }
    entries.push_back(entry);
  }
  if ((options & 4) || entries.empty()) entries.push_back(CKVOO("not in any file", Loop5M, 3));
  std::vector<const CKVOO*> selected;
  for (const CKVOO& e : entries) selected.push_back(&e);

  const std::string output = Folder().File("out.csv");
  const char* files[] = {path.c_str(), path.c_str()};
  SExtractionJob job;
  job.files = files;
  job.fileCount = 2;
  job.elements = selected.data();
  job.elementCount = static_cast<int>(selected.size());
  job.outputPath = output.c_str();
  CQuietView view;
  CExtractionRun run;
  SExtractionResult result;
  run.Run(job, view, result);
  if (result.outcome != ExtractionCompleted) std::abort();
  return 0;
}
