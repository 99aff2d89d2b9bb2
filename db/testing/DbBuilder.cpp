/*
 * Builds synthetic database files for tests: a .DAT file with a 512-byte text header, then a
 * binary name list and per-element data blocks, and in EXPAND mode a separate .KVO file holding
 * its own header and the name list. Build lays out the list and data first and pads each file to a
 * 512-byte boundary. It then computes header values from the final sizes and writes them over the
 * first 512 bytes. Write saves the result, and ReadBytes and CTempDir let tests read files back
 * from a scratch folder.
 */
#include "db/testing/DbBuilder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace kvtest {

namespace {

// Field labels per format (0 PrimaryCopy, 1 NG1, 2 NG2); empty: absent.
const char* const kLabels[14][3] = {
    {"", "", ""},
    {"File Name", "", ""},
    {"", "Version", "Version"},
    {"", "DB Mode", "DB Mode"},
    {"JVDB Creation Time", "DB Creation Time", "DB Creation Time"},
    {"File Write Time", "File Write Time", "File Write Time"},
    {"Data Start Time", "Data Start Time", "Data Start Time"},
    {"Data End Time", "Data End Time", "Data End Time"},
    {"Number of Names", "Number of Names", "Number of Names"},
    {"Number of Columns", "Number of Columns", "Number of Columns"},
    {"Header Size", "Header Size", "Header Size"},
    {"Name List Size", "Name List Size", "Name List Size"},
    {"Daily Data Size", "Data Size", "Data Size"},
    {"File Size", "File Size", "File Size"},
};
// Second header line, indexed by format like the label columns above.
const char* const kFormatLines[3] = {"Primary Copy", "NG.1 Format", "NG.2 Format"};

// Appends the low bytes of value, least significant first: PutLe(out, 0x1234, 2) adds 0x34 then
// 0x12.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Pads to the next 512-byte boundary; a size already on a boundary gains a full zero block, so 512
// becomes 1024.
void ZeroFill(std::vector<uint8_t>& out) { out.resize(out.size() + (512 - out.size() % 512), 0); }

}  // namespace

// Right-aligns value in width spaces: Number(42, 8) gives six spaces then 42, and a value with
// more digits than width comes back unpadded.
std::string CDbBuilder::Number(uint64_t value, int width) {
  std::string digits = std::to_string(value);
  return digits.size() < static_cast<size_t>(width)
             ? std::string(static_cast<size_t>(width) - digits.size(), ' ') + digits
             : digits;
}

std::string CDbBuilder::Header(int32_t format, const std::string& title,
                               const std::map<int32_t, std::string>& values) {
  std::string text = title + "\r\n" + kFormatLines[format] + "\r\n";
  // Slot 0 is never emitted, and slots with an empty label for this format are skipped, so format
  // 0 has no Version or DB Mode line and formats 1 and 2 have no File Name line.
  for (int32_t slot = 1; slot < 14; ++slot) {
    std::string label = kLabels[slot][format];
    if (label.empty()) continue;
    // Labels are right-aligned to 18 columns; a slot missing from values prints nothing after "
    // =".
    if (label.size() < 18) label = std::string(18 - label.size(), ' ') + label;
    auto it = values.find(slot);
    text += label + " =" + (it == values.end() ? std::string() : it->second) + "\r\n";
  }
  const std::string marker = "The remainder of this file is packed binary\r\n";
  // The header is made exactly 512 bytes when possible, either as the full marker plus 0x07 fill
  // or as a shortened marker whose CRLF ends on byte 512. Text over 510 bytes is returned as is,
  // and Build keeps only its first 512 bytes.
  if (text.size() + marker.size() <= 512) {
    text += marker;
    text.append(512 - text.size(), '\x07');
  } else if (text.size() <= 510) {
    text += marker.substr(0, 510 - text.size()) + "\r\n";
  }
  return text;
}

uint32_t CDbBuilder::NameListSize() const {
  uint32_t size = 0;
  for (const SElement& e : elements) {
    // Each entry is the name, a NUL, type and record size (1 byte each in format 0, 2 otherwise)
    // and a 4-byte offset, so 7 or 9 bytes plus the name.
    size += static_cast<uint32_t>(e.name.size()) + (format == 0 ? 7 : 9);
  }
  return size;
}

uint32_t CDbBuilder::DataOffset(size_t i) const {
  // Example: format 1, names A and BC, 10 columns, record sizes 4 and 8 give a 21-byte list, so
  // the offsets are 533 and 573. In EXPAND mode offsets start at 512 because the list lives in the
  // .KVO file.
  uint64_t offset = expand ? 512 : 512 + NameListSize();
  for (size_t k = 0; k < i; ++k) offset += uint64_t{elements[k].recordSize} * columns;
  return static_cast<uint32_t>(offset);
}

uint64_t CDbBuilder::DataEnd() const {
  uint64_t end = expand ? 512 : 512 + NameListSize();
  for (const SElement& e : elements) end += uint64_t{e.recordSize} * columns;
  return end;
}

SDbFiles CDbBuilder::Build() const {
  const int width = format == 2 ? 11 : 8;
  std::vector<uint8_t> list;
  for (size_t i = 0; i < elements.size(); ++i) {
    const SElement& e = elements[i];
    list.insert(list.end(), e.name.begin(), e.name.end());
    list.push_back(0);
    PutLe(list, e.type, format == 0 ? 1 : 2);
    PutLe(list, e.recordSize, format == 0 ? 1 : 2);
    PutLe(list, DataOffset(i), 4);
  }

  SDbFiles files;
  std::vector<uint8_t>& dat = files.dat;
  dat.assign(512, 0);
  // In FIXED mode the name list sits between header and data, the same placement DataOffset
  // assumes.
  if (!expand) dat.insert(dat.end(), list.begin(), list.end());
  for (size_t i = 0; i < elements.size(); ++i) {
    uint64_t block = uint64_t{elements[i].recordSize} * columns;
    for (uint64_t b = 0; b < block; ++b) dat.push_back(patternData ? RecordByte(i, b) : 0);
  }
  // The base that DataEnd adds is subtracted again, leaving just the sum of the data blocks.
  uint64_t dataSize = DataEnd() - (expand ? 512 : 512 + NameListSize());
  ZeroFill(dat);
  if (expand) {
    files.kvo.assign(512, 0);
    files.kvo.insert(files.kvo.end(), list.begin(), list.end());
    ZeroFill(files.kvo);
  }

  auto values = [&](uint64_t fileSize, const std::map<int32_t, std::string>& overrides) {
    std::map<int32_t, std::string> v;
    char name[32];
    // %13.13s right-aligns the file name in 13 columns and keeps only its first 13 characters.
    std::snprintf(name, sizeof name, "%13.13s", fileName.c_str());
    v[1] = name;
    v[2] = std::string(static_cast<size_t>(width), ' ');
    std::string versionText = std::to_string(version);
    v[2].replace(v[2].size() - versionText.size(), versionText.size(), versionText);
    v[3] = expand ? " EXPAND" : " FIXED ";
    v[4] = creationTime;
    v[5] = fileWriteTime;
    v[6] = dataStartTime;
    v[7] = dataEndTime;
    v[8] = Number(elements.size(), width);
    v[9] = Number(columns, width);
    v[10] = Number(512, width);
    v[11] = Number(NameListSize(), width);
    v[12] = Number(dataSize, width);
    v[13] = Number(fileSize, width);
    // Overrides replace computed text per slot and apply to one file only; Header ignores slots
    // outside 1 to 13.
    for (const auto& [slot, text] : overrides) v[slot] = text;
    return v;
  };
  // Headers are built last so File Size reflects the padded length; copying into the first 512
  // bytes leaves that length unchanged.
  std::string header = Header(format, title, values(dat.size(), datOverrides));
  std::copy_n(header.begin(), std::min<size_t>(header.size(), 512), dat.begin());
  if (expand) {
    std::string kvoHeader = Header(format, title, values(files.kvo.size(), kvoOverrides));
    std::copy_n(kvoHeader.begin(), std::min<size_t>(kvoHeader.size(), 512), files.kvo.begin());
  }
  return files;
}

bool CDbBuilder::Write(const std::string& base) const {
  SDbFiles files = Build();
  // The .KVO file is written only in EXPAND mode and only after the .DAT write succeeded.
  if (!WriteBytes(base + ".DAT", files.dat)) return false;
  return !expand || WriteBytes(base + ".KVO", files.kvo);
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Returns the stream state after the write, so an open or write failure gives false.
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a path that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CTempDir::CTempDir() {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate = base / ("kvdb_test_" + std::to_string(random()));
    // create_directory returns false when the name already exists, so the loop retries with a new
    // random suffix until it creates a fresh folder.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

CTempDir::~CTempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  // Read-only files are removable: the folder's permission decides.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kvtest
