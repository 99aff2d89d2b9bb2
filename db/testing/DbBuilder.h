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
// Test code only; uses the C++ library's containers.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Writes `bytes` to `path`; false on failure.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// A fresh folder under the temporary folder, removed with its contents when
// the object goes.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kvtest
