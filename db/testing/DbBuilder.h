#pragma once
// CDbBuilder: builds the bytes of KVOODB files (base.DAT and, in the EXPAND
// organisation, base.KVO) directly from the file layout, for tests. It shares
// no code with the database class, so that the reader, the writer and these
// fixtures check one another.
//
// Element blocks are filled with a pattern that depends on the element's
// position and the byte's offset in the block (RecordByte), so a test can
// tell every record apart. Field values can be replaced by any text
// (overrides) to build faulty headers.
//
// Test code only, header-only (any test program can include it); uses the
// C++ library's containers and files.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "port/Port.h"
#include "port/testing/TempDir.h"

namespace kvtest {

struct SElement {
  std::string name;
  uint16_t type = 0;
  uint16_t recordSize = 0;
};

struct SDbFiles {
  std::vector<uint8_t> dat;
  std::vector<uint8_t> kvo;  // empty in the FIXED organisation
};

class CDbBuilder {
 public:
  int32_t format = 1;  // 0 PrimaryCopy, 1 NG1, 2 NG2
  bool expand = false;
  std::string title = "Example";
  uint32_t columns = 288;
  int32_t version = 1;
  std::string fileName = "EXAMPLE.DAT";  // PrimaryCopy only
  std::string creationTime = " 03/07/2025 00:00:00";
  std::string fileWriteTime = " 03/07/2025 23:59:59.99";
  std::string dataStartTime = " 03/07/2025 00:00:00.00";
  std::string dataEndTime = " 03/07/2025 23:59:59.99";
  std::vector<SElement> elements;
  bool patternData = true;  // false: the blocks stay zero
  // Value texts that replace the computed ones (slot -> exact text after " =").
  std::map<int32_t, std::string> datOverrides;
  std::map<int32_t, std::string> kvoOverrides;

  CDbBuilder& Add(const std::string& name, uint16_t type, uint16_t recordSize) {
    elements.push_back({name, type, recordSize});
    return *this;
  }

  SDbFiles Build() const;
  // Writes base + ".DAT" (and base + ".KVO"); false when a file cannot be written.
  bool Write(const std::string& base) const;

  // Bytes of the name list; the data offset of element i; where data starts
  // and ends.
  uint32_t NameListSize() const;
  uint32_t DataOffset(size_t i) const;
  uint64_t DataEnd() const;

  // The byte at `offsetInBlock` of the block of element `elementIndex`.
  static uint8_t RecordByte(size_t elementIndex, uint64_t offsetInBlock) {
    return static_cast<uint8_t>((elementIndex * 37 + offsetInBlock * 13 + offsetInBlock / 251) &
                                0xFF);
  }

  // A complete 512-byte header of `format` with the value texts given per
  // slot (each written as given, after " ="); slots of other formats ignored.
  static std::string Header(int32_t format, const std::string& title,
                            const std::map<int32_t, std::string>& values);
  // The value text of a number right-aligned in `width`.
  static std::string Number(uint64_t value, int width);
};

// Writes `bytes` (or `size` bytes at `data`) to `path`; false on failure.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t size);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
// Whether the read-only attribute stops its owner from writing the file.
// It does on POSIX (also for root) and on Windows; Wine running as root
// ignores it, so tests of refused writes check this first.
bool ReadOnlyStopsWriters();

// ---- Implementation ----

namespace detail {

// Field labels per format (0 PrimaryCopy, 1 NG1, 2 NG2); empty: absent.
inline const char* const kLabels[14][3] = {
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
inline const char* const kFormatLines[3] = {"Primary Copy", "NG.1 Format", "NG.2 Format"};

inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void ZeroFill(std::vector<uint8_t>& out) {
  out.resize(out.size() + (512 - out.size() % 512), 0);
}

}  // namespace detail

inline std::string CDbBuilder::Number(uint64_t value, int width) {
  std::string digits = std::to_string(value);
  return digits.size() < static_cast<size_t>(width)
             ? std::string(static_cast<size_t>(width) - digits.size(), ' ') + digits
             : digits;
}

inline std::string CDbBuilder::Header(int32_t format, const std::string& title,
                                      const std::map<int32_t, std::string>& values) {
  std::string text = title + "\r\n" + detail::kFormatLines[format] + "\r\n";
  for (int32_t slot = 1; slot < 14; ++slot) {
    std::string label = detail::kLabels[slot][format];
    if (label.empty()) continue;
    if (label.size() < 18) label = std::string(18 - label.size(), ' ') + label;
    auto it = values.find(slot);
    text += label + " =" + (it == values.end() ? std::string() : it->second) + "\r\n";
  }
  const std::string marker = "The remainder of this file is packed binary\r\n";
  if (text.size() + marker.size() <= 512) {
    text += marker;
    text.append(512 - text.size(), '\x07');
  } else if (text.size() <= 510) {
    text += marker.substr(0, 510 - text.size()) + "\r\n";
  }
  return text;
}

inline uint32_t CDbBuilder::NameListSize() const {
  uint32_t size = 0;
  for (const SElement& e : elements) {
    size += static_cast<uint32_t>(e.name.size()) + (format == 0 ? 7 : 9);
  }
  return size;
}

inline uint32_t CDbBuilder::DataOffset(size_t i) const {
  uint64_t offset = expand ? 512 : 512 + NameListSize();
  for (size_t k = 0; k < i; ++k) offset += uint64_t{elements[k].recordSize} * columns;
  return static_cast<uint32_t>(offset);
}

inline uint64_t CDbBuilder::DataEnd() const {
  uint64_t end = expand ? 512 : 512 + NameListSize();
  for (const SElement& e : elements) end += uint64_t{e.recordSize} * columns;
  return end;
}

inline SDbFiles CDbBuilder::Build() const {
  const int width = format == 2 ? 11 : 8;
  std::vector<uint8_t> list;
  for (size_t i = 0; i < elements.size(); ++i) {
    const SElement& e = elements[i];
    list.insert(list.end(), e.name.begin(), e.name.end());
    list.push_back(0);
    detail::PutLe(list, e.type, format == 0 ? 1 : 2);
    detail::PutLe(list, e.recordSize, format == 0 ? 1 : 2);
    detail::PutLe(list, DataOffset(i), 4);
  }

  SDbFiles files;
  std::vector<uint8_t>& dat = files.dat;
  dat.assign(512, 0);
  if (!expand) dat.insert(dat.end(), list.begin(), list.end());
  for (size_t i = 0; i < elements.size(); ++i) {
    uint64_t block = uint64_t{elements[i].recordSize} * columns;
    for (uint64_t b = 0; b < block; ++b) dat.push_back(patternData ? RecordByte(i, b) : 0);
  }
  uint64_t dataSize = DataEnd() - (expand ? 512 : 512 + NameListSize());
  detail::ZeroFill(dat);
  if (expand) {
    files.kvo.assign(512, 0);
    files.kvo.insert(files.kvo.end(), list.begin(), list.end());
    detail::ZeroFill(files.kvo);
  }

  auto values = [&](uint64_t fileSize, const std::map<int32_t, std::string>& overrides) {
    std::map<int32_t, std::string> v;
    char name[32];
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
    for (const auto& [slot, text] : overrides) v[slot] = text;
    return v;
  };
  std::string header = Header(format, title, values(dat.size(), datOverrides));
  std::copy_n(header.begin(), std::min<size_t>(header.size(), 512), dat.begin());
  if (expand) {
    std::string kvoHeader = Header(format, title, values(files.kvo.size(), kvoOverrides));
    std::copy_n(kvoHeader.begin(), std::min<size_t>(kvoHeader.size(), 512), files.kvo.begin());
  }
  return files;
}

inline bool CDbBuilder::Write(const std::string& base) const {
  SDbFiles files = Build();
  if (!WriteBytes(base + ".DAT", files.dat)) return false;
  return !expand || WriteBytes(base + ".KVO", files.kvo);
}

inline bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteBytes(path, bytes.data(), bytes.size());
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool ReadOnlyStopsWriters() {
  static const bool stops = [] {
    CTempDir dir;
    const std::string path = dir.File("probe");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_READONLY, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
  }();
  return stops;
}

}  // namespace kvtest
