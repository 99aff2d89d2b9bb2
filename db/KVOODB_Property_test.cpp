// Random sequences of record writes, added, deleted and renamed elements,
// closes and mode changes, applied to a database and to a plain in-memory
// model of it. After every close the files must read back as the model says
// and keep the layout: blocks back to back, sizes in both headers, zero fill.
//
// KVOODB_PROPERTY_SEQUENCES sets the number of sequences (default 250, 60
// under the race detector); KVOODB_PROPERTY_SEED the first seed. A failure
// names its seed and step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"

namespace {

using kvtest::ReadBytes;

struct SModelElement {
  std::string name;
  uint16_t type;
  uint16_t recordSize;
  bool deleted;
  std::vector<uint8_t> data;  // the element's whole block
};

struct SModel {
  int32_t format = NG1;
  bool expand = false;
  bool readOnly = false;
  uint32_t columns = 0;
  std::vector<SModelElement> elements;

  int32_t WriteMode() const { return expand ? ExpandWrite : FixedWrite; }
  int32_t ReadMode() const { return expand ? ExpandRead : FixedRead; }
  // Names compare without regard to ASCII case, deleted elements included.
  int Find(const std::string& name) const {
    for (size_t i = 0; i < elements.size(); ++i) {
      if (_stricmp(elements[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  // What a close of the database in a writable EXPAND mode leaves.
  void Compact() {
    elements.erase(std::remove_if(elements.begin(), elements.end(),
                                  [](const SModelElement& e) { return e.deleted; }),
                   elements.end());
  }
};

std::vector<uint8_t> Bytes(const CStream& stream) {
  const uint8_t* p = stream.GetBuffer();
  return p ? std::vector<uint8_t>(p, p + stream.GetCount()) : std::vector<uint8_t>();
}

bool ReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Sequences run by default; fewer under the race detector, which slows every
// transfer of the file threads many times.
#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kDefaultSequences = 60;
#else
constexpr uint32_t kDefaultSequences = 250;
#endif

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

class CSequence {
 public:
  CSequence(uint32_t seed, const std::string& base) : m_Random(seed), m_Base(base) {}

  void Run(int steps) {
    Start();
    for (m_Step = 0; m_Step < steps && !testing::Test::HasFatalFailure(); ++m_Step) {
      SCOPED_TRACE(testing::Message() << "step " << m_Step);
      switch (Pick(12)) {
        case 0:
        case 1:
        case 2:
          WriteRecords();
          break;
        case 3:
          AddNames();
          break;
        case 4:
        case 5:
          DeleteName();
          break;
        case 6:
        case 7:
          RenameName();
          break;
        case 8:
          CloseAndCheck();
          break;
        default:
          ChangeMode();
          break;
      }
    }
    if (!testing::Test::HasFatalFailure()) CloseAndCheck();
    m_Db.Close();
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_Random() % n); }

  std::string NewName() {
    static const char kLetters[] = "aAbB_1zZ";
    std::string name;
    for (uint32_t n = 1 + Pick(6); n > 0; --n) name += kLetters[Pick(8)];
    return name;
  }

  std::string Dat() const { return m_Base + ".DAT"; }

  void Start() {
    m_Model.format = Pick(2) ? NG2 : NG1;
    m_Model.expand = Pick(2) != 0;
    const uint32_t columns[] = {1, 3, 12, 50};
    m_Model.columns = columns[Pick(4)];
    CObjArray<CKVOO> names;
    for (uint32_t n = Pick(6); n > 0; --n) {
      CKVOO element(NewName().c_str(), static_cast<uint16_t>(Pick(300)),
                    static_cast<uint16_t>(Pick(10)));
      names.Add(&element);
      if (m_Model.Find(element.NameText()) < 0) {
        m_Model.elements.push_back({element.NameText(), element.type, element.recordSize, false,
                                    std::vector<uint8_t>(element.recordSize * m_Model.columns, 0)});
      }
    }
    DWORD rc = m_Db.Create(Dat().c_str(), m_Model.WriteMode(), names, m_Model.columns, "Property",
                           static_cast<int32_t>(Pick(1000)), m_Model.format);
    ASSERT_EQ(m_Model.elements.size() == static_cast<size_t>(names.GetCount())
                  ? 0u
                  : KVOODB_ERROR_DUPLICATE_NAME,
              rc);
  }

  void WriteRecords() {
    if (m_Model.elements.empty()) return;
    size_t i = Pick(static_cast<uint32_t>(m_Model.elements.size()));
    SModelElement& e = m_Model.elements[i];
    uint32_t first = Pick(m_Model.columns);
    uint32_t count = 1 + Pick(m_Model.columns - first);
    std::vector<uint8_t> bytes(size_t{e.recordSize} * count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(m_Random());
    CStream stream(bytes.data(), static_cast<int>(bytes.size()));
    bool byName = Pick(2) != 0;
    // The name in another case finds the element as well.
    std::string name = e.name;
    if (Pick(2)) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    DWORD rc =
        byName ? m_Db.WriteElementData(stream, name.c_str(), static_cast<int32_t>(first),
                                       static_cast<int32_t>(count))
               : m_Db.WriteElementData(stream, static_cast<int32_t>(i), static_cast<int32_t>(first),
                                       static_cast<int32_t>(count));
    if (e.deleted) {
      ASSERT_EQ(KVOODB_ERROR_BAD_COUNT, rc);
      return;
    }
    if (bytes.empty()) {
      ASSERT_EQ(CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL,
                rc);  // a record size of 0 has nothing to write
      return;
    }
    ASSERT_EQ(0u, rc);
    std::copy(bytes.begin(), bytes.end(), e.data.begin() + first * e.recordSize);
  }

  void AddNames() {
    CObjArray<CKVOO> names;
    std::vector<SModelElement> added;
    SModel after = m_Model;
    for (uint32_t n = 1 + Pick(3); n > 0; --n) {
      // Now and then a name that is already there, in another case.
      std::string name =
          !m_Model.elements.empty() && Pick(4) == 0
              ? m_Model.elements[Pick(static_cast<uint32_t>(m_Model.elements.size()))].name
              : NewName();
      if (Pick(2)) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      CKVOO element(name.c_str(), static_cast<uint16_t>(Pick(300)),
                    static_cast<uint16_t>(Pick(10)));
      names.Add(&element);
      if (after.Find(name) < 0) {
        after.elements.push_back({name, element.type, element.recordSize, false,
                                  std::vector<uint8_t>(element.recordSize * m_Model.columns, 0)});
      }
    }
    DWORD rc = m_Db.AddNames(names);
    if (!m_Model.expand) {
      ASSERT_EQ(KVOODB_ERROR_WRONG_MODE, rc);
      return;
    }
    size_t taken = after.elements.size() - m_Model.elements.size();
    ASSERT_EQ(taken == static_cast<size_t>(names.GetCount()) ? 0u : KVOODB_ERROR_DUPLICATE_NAME,
              rc);
    m_Model = after;
  }

  void DeleteName() {
    if (m_Model.elements.empty()) return;
    size_t i = Pick(static_cast<uint32_t>(m_Model.elements.size()));
    DWORD rc = Pick(2) ? m_Db.DeleteName(static_cast<int32_t>(i))
                       : m_Db.DeleteName(m_Model.elements[i].name.c_str());
    if (!m_Model.expand) {
      ASSERT_EQ(KVOODB_ERROR_WRONG_MODE, rc);
      return;
    }
    ASSERT_EQ(0u, rc);
    m_Model.elements[i].deleted = true;
  }

  void RenameName() {
    if (m_Model.elements.empty()) return;
    size_t i = Pick(static_cast<uint32_t>(m_Model.elements.size()));
    SModelElement& e = m_Model.elements[i];
    std::string name = NewName();
    DWORD rc = m_Db.RenameName(e.name.c_str(), name.c_str());
    int other = m_Model.Find(name);
    if (e.deleted) {
      ASSERT_EQ(KVOODB_ERROR_BAD_COUNT, rc);
    } else if (other >= 0 && static_cast<size_t>(other) != i) {
      ASSERT_EQ(KVOODB_ERROR_DUPLICATE_NAME, rc);
    } else if (!m_Model.expand && name.size() != e.name.size()) {
      ASSERT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, rc);
    } else {
      ASSERT_EQ(0u, rc);
      e.name = name;
    }
  }

  // Closes (compacting an EXPAND database), checks the files, and opens the
  // database again for writing.
  void CloseAndCheck() {
    m_Db.Close();
    if (m_Model.expand) m_Model.Compact();
    Check();
    ASSERT_EQ(0u, m_Db.Open(Dat().c_str(), m_Model.WriteMode()));
  }

  void ChangeMode() {
    int32_t current = m_Model.WriteMode();
    int32_t target = static_cast<int32_t>(Pick(5));  // 4: not a mode, close only
    ASSERT_EQ(0u, m_Db.ChangeMode(target));
    ASSERT_EQ(-1, m_Db.mode);
    bool toExpand = target == ExpandRead || target == ExpandWrite;
    bool conversion = target <= ExpandWrite && toExpand != m_Model.expand;
    // Closing an ExpandWrite database compacts it; a conversion has copied
    // every element, deleted ones included, into the new files before that.
    if (current == ExpandWrite && !conversion) m_Model.Compact();
    if (target <= ExpandWrite && target != current) {
      m_Model.expand = toExpand;
      m_Model.readOnly = target == FixedRead || target == ExpandRead;
    }
    Check();
    if (m_Model.readOnly) {
      // Writable again, through the other way in: a read open and a change.
      ASSERT_EQ(0u, m_Db.Open(Dat().c_str(), FixedRead));
      ASSERT_EQ(0u, m_Db.ChangeMode(m_Model.WriteMode()));
      m_Model.readOnly = false;
      Check();
    }
    ASSERT_EQ(0u, m_Db.Open(Dat().c_str(), m_Model.WriteMode()));
  }

  // The closed database against the model.
  void Check() {
    SCOPED_TRACE("check");
    CKVOODB reader;
    ASSERT_EQ(0u, reader.Open(Dat().c_str(), FixedRead));
    ASSERT_EQ(m_Model.ReadMode(), reader.mode);
    ASSERT_EQ(m_Model.format, reader.format);
    ASSERT_EQ(m_Model.columns, reader.columnCount);
    EXPECT_EQ(m_Model.readOnly, ReadOnly(Dat()));
    if (m_Model.expand) {
      EXPECT_EQ(m_Model.readOnly, ReadOnly(m_Base + ".KVO"));
    }
    ASSERT_EQ(static_cast<int>(m_Model.elements.size()), reader.elements.GetCount());

    std::vector<uint8_t> dat = ReadBytes(Dat());
    std::vector<uint8_t> kvo = m_Model.expand ? ReadBytes(m_Base + ".KVO") : std::vector<uint8_t>();
    uint64_t nameListSize = 0, dataSize = 0;
    for (const SModelElement& e : m_Model.elements) {
      nameListSize += e.name.size() + 9;
      dataSize += e.data.size();
    }
    uint64_t offset = m_Model.expand ? 512 : 512 + nameListSize;
    for (size_t i = 0; i < m_Model.elements.size(); ++i) {
      const SModelElement& e = m_Model.elements[i];
      const CKVOO& element = *reader.elements[static_cast<int>(i)];
      SCOPED_TRACE(e.name);
      ASSERT_STREQ(e.name.c_str(), element.NameText());
      EXPECT_EQ(e.deleted ? TypeDeleted : e.type, element.type);
      EXPECT_EQ(e.recordSize, element.recordSize);
      ASSERT_EQ(offset, element.dataOffset);  // back to back
      ASSERT_LE(offset + e.data.size(), dat.size());
      // The block on disk, of deleted elements too.
      EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), dat.begin() + offset));
      offset += e.data.size();
      if (!e.deleted && !e.data.empty()) {
        CStream read;
        ASSERT_EQ(0u, reader.ReadElementData(read, e.name.c_str(), 0,
                                             static_cast<int32_t>(m_Model.columns)));
        EXPECT_EQ(e.data, Bytes(read));
      }
    }

    // Header values, read through the reader (the EXPAND copies must agree).
    int32_t names = -1;
    uint32_t listSize = 0, size = 0;
    uint64_t fileSize = 0;
    ASSERT_EQ(0u, reader.GetIntField(FieldNumberOfNames, names));
    ASSERT_EQ(0u, reader.GetUIntField(FieldNameListSize, listSize));
    ASSERT_EQ(0u, reader.GetUIntField(FieldDataSize, size));
    ASSERT_EQ(0u, reader.GetUInt64Field(FieldFileSize, fileSize));
    KvoodbTime time;
    ASSERT_EQ(0u, reader.GetTimeField(FieldFileWriteTime, time));
    EXPECT_EQ(static_cast<int32_t>(m_Model.elements.size()), names);
    EXPECT_EQ(nameListSize, listSize);
    EXPECT_EQ(dataSize, size);
    EXPECT_EQ(dat.size(), fileSize);

    // Every file ends with zeros after its last byte in use, in whole
    // 512-byte blocks.
    EXPECT_EQ(0u, dat.size() % 512);
    EXPECT_LT(offset, dat.size());
    EXPECT_TRUE(std::all_of(dat.begin() + offset, dat.end(), [](uint8_t b) { return b == 0; }));
    if (m_Model.expand) {
      EXPECT_EQ(0u, kvo.size() % 512);
      EXPECT_LT(512 + nameListSize, kvo.size());
      EXPECT_TRUE(std::all_of(kvo.begin() + 512 + nameListSize, kvo.end(),
                              [](uint8_t b) { return b == 0; }));
      // The headers agree but for File Size.
      for (int32_t slot = FieldVersion; slot < FieldFileSize; ++slot) {
        int32_t at = reader.fieldOffset[slot];
        int32_t width = CKVOODB::FieldWidth(m_Model.format, slot);
        EXPECT_TRUE(std::equal(dat.begin() + at, dat.begin() + at + width, kvo.begin() + at))
            << "slot " << slot;
      }
      std::string kvoSize(kvo.begin() + reader.fieldOffset[FieldFileSize],
                          kvo.begin() + reader.fieldOffset[FieldFileSize] +
                              CKVOODB::FieldWidth(m_Model.format, FieldFileSize));
      EXPECT_EQ(kvo.size(), CKVOODB::ParseDecimal(kvoSize.c_str()));
    }
    reader.Close();
  }

  std::mt19937 m_Random;
  std::string m_Base;
  SModel m_Model;
  CKVOODB m_Db;
  int m_Step = 0;
};

TEST(KVOODBProperty, RandomSequencesAgreeWithTheModel) {
  kvtest::CTempDir dir;
  uint32_t sequences = EnvNumber("KVOODB_PROPERTY_SEQUENCES", kDefaultSequences);
  uint32_t firstSeed = EnvNumber("KVOODB_PROPERTY_SEED", 1);
  for (uint32_t seed = firstSeed; seed < firstSeed + sequences; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    CSequence sequence(seed, dir.File("db" + std::to_string(seed)));
    sequence.Run(60);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Name lists whose types, record sizes and offsets were overwritten with
// random bytes still open; whatever the writer is then asked to do, it
// neither crashes nor leaves a database that no longer opens.
TEST(KVOODBProperty, DamagedNameListsNeverBreakTheDatabase) {
  kvtest::CTempDir dir;
  std::mt19937 random(EnvNumber("KVOODB_PROPERTY_SEED", 1));
  int opened = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    kvtest::CDbBuilder b;
    b.format = random() % 2 ? NG2 : NG1;
    b.expand = random() % 2 != 0;
    b.columns = 1 + random() % 20;
    for (uint32_t n = 1 + random() % 5; n > 0; --n) {
      b.Add(std::string("E") + std::to_string(n), static_cast<uint16_t>(random() % 300),
            static_cast<uint16_t>(1 + random() % 8));
    }
    kvtest::SDbFiles files = b.Build();
    // Overwrite bytes of type, record size and the low half of the offset
    // (files stay small).
    std::vector<uint8_t>& list = b.expand ? files.kvo : files.dat;
    size_t at = 512;
    for (const kvtest::SElement& e : b.elements) {
      at += e.name.size() + 1;
      for (size_t k = 0; k < 6; ++k) {
        if (random() % 3 == 0) list[at + k] = static_cast<uint8_t>(random());
      }
      at += 8;
    }
    std::string base = dir.File("d" + std::to_string(round));
    ASSERT_TRUE(kvtest::WriteBytes(base + ".DAT", files.dat));
    if (b.expand) {
      ASSERT_TRUE(kvtest::WriteBytes(base + ".KVO", files.kvo));
    }

    CKVOODB db;
    if (db.Open((base + ".DAT").c_str(), b.expand ? ExpandWrite : FixedWrite) != 0) continue;
    ++opened;
    for (int i = 0; i < db.elements.GetCount(); ++i) {
      std::vector<uint8_t> bytes(db.elements[i]->recordSize, static_cast<uint8_t>(i + 1));
      db.WriteElementData(CStream(bytes.data(), static_cast<int>(bytes.size())), i,
                          static_cast<int32_t>(random() % b.columns), 1);
    }
    if (b.expand) {
      CObjArray<CKVOO> more;
      CKVOO added("ADDED", 92, 3);
      more.Add(&added);
      db.AddNames(more);
      db.DeleteName(static_cast<int32_t>(random() % db.elements.GetCount()));
      db.RenameName(db.elements[0]->NameText(), "RENAMED_FIRST");
    }
    switch (random() % 3) {
      case 0:
        db.Close();
        break;
      case 1:
        db.ChangeMode(b.expand ? FixedWrite : ExpandWrite);
        break;
      default:
        db.ChangeMode(b.expand ? ExpandRead : FixedRead);
        break;
    }
    db.Close();
    CKVOODB reader;
    EXPECT_EQ(0u, reader.Open((base + ".DAT").c_str(), FixedRead));
  }
  EXPECT_GT(opened, 100);
}

}  // namespace
