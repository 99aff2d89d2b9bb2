// Fuzz target: the extraction run over a database made of arbitrary bytes,
// with the elements its name list offers (as the dialog lists them) and
// record sizes of the selection that may differ from the file's. Any input
// must end in a completed run with error reports, never a crash, a hang or a
// read outside the day data. The run is made with one formatting job and
// again with three over small units: both must write the same bytes and tell
// their views the same things.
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

#include "db/testing/DbBuilder.h"
#include "extract/ElementNames.h"
#include "extract/ExtractionRun.h"
#include "extract/TrafficRecord.h"

namespace {

// The files, in a folder of this process removed at exit.
const kvtest::CTempDir& Folder() {
  static const kvtest::CTempDir folder;
  return folder;
}

// Keeps what the run tells it (but the estimates' times) as one text.
class CQuietView : public IExtractionView {
 public:
  void SetTitle(const char*) override { calls += "title\n"; }
  void ShowErrorBox(DWORD code, const char* prefix, const char* caption, UINT type) override {
    if (code == 0) std::abort();  // a failure is never reported as success
    calls += std::to_string(code) + prefix + caption + std::to_string(type) + "\n";
  }
  void ShowMessageBoxEx(const char* text, const char* caption, UINT type) override {
    calls += std::string(text) + caption + std::to_string(type) + "\n";
  }
  void UnknownType(const char* path, const CKVOO& element) override {
    calls += std::string("unknown ") + path + element.NameText() + "\n";
  }
  void Progress(int filesDone, int, uint64_t linesWritten, int64_t remainingMs) override {
    calls += std::to_string(filesDone) + " " + std::to_string(linesWritten) +
             (remainingMs >= 0 ? " estimate\n" : "\n");
  }
  int GetExtractTo() override { return 0; }
  std::string calls;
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
  std::string outputs[2], calls[2];
  SExtractionResult results[2];
  for (int pass = 0; pass < 2; ++pass) {
    job.jobs = pass == 0 ? 1 : 3;
    CQuietView view;
    CExtractionRun run;
    run.SetUnitBytes(pass == 0 ? CExtractionRun::kUnitBytes : 500);
    run.Run(job, view, results[pass]);
    if (results[pass].outcome != ExtractionCompleted) std::abort();
    outputs[pass] = kvtest::ReadText(output);
    calls[pass] = view.calls;
  }
  if (outputs[0] != outputs[1] || calls[0] != calls[1] ||
      results[0].failures != results[1].failures ||
      results[0].linesWritten != results[1].linesWritten) {
    std::abort();  // the parallel run differs from the one-job run
  }
  return 0;
}
