// Creating and writing KVOODB databases: the bytes written are compared with
// the byte-level fixtures of db/testing, and every database written here is
// read back through the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "port/Syscalls.h"

namespace {

using kvtest::CDbBuilder;
using kvtest::ReadBytes;

// One element to create: its name, its type and its record size in bytes; each element gets one
// record per column, so its data block is recordSize times the column count.
struct SName {
  const char* name;
  uint16_t type;
  uint16_t recordSize;
};

// An owning array of elements, handed to Create and AddNames.
CObjArray<CKVOO> Names(std::initializer_list<SName> names) {
  CObjArray<CKVOO> list;
  for (const SName& n : names) {
    CKVOO element(n.name, n.type, n.recordSize);
    // The order of the initializer list is the order of the elements, which decides their data
    // offsets in Create and AddNames.
    list.Add(&element);
  }
  return list;
}

// A null buffer gives an empty vector instead of a range built from a null pointer.
std::vector<uint8_t> Bytes(const CStream& stream) {
  const uint8_t* p = stream.GetBuffer();
  return p ? std::vector<uint8_t>(p, p + stream.GetCount()) : std::vector<uint8_t>();
}

// Cuts a header field out of raw file bytes, at the offset `db` recorded for the slot and the
// width its format gives that slot. The tests use the same offsets on the .DAT and the .KVO; in
// the worked example FieldFileSize reads "    4096".
std::string Field(const std::vector<uint8_t>& file, const CKVOODB& db, int32_t slot) {
  int32_t at = db.fieldOffset[slot];
  return std::string(file.begin() + at, file.begin() + at + CKVOODB::FieldWidth(db.format, slot));
}

std::vector<uint8_t> Fill(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  // Byte i is first + 7 × i truncated to eight bits, so neighbouring bytes differ and a misplaced
  // block shows up: Fill(3, 250) gives 250, 1, 8.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
  return bytes;
}

CStream Stream(const std::vector<uint8_t>& bytes) {
  // The size is narrowed to int, so vectors passed here must stay below INT_MAX bytes.
  return CStream(bytes.data(), static_cast<int>(bytes.size()));
}

bool AllZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  // Checks the half-open range [from, to); an empty range counts as all zero.
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  // Used to show that a refused Create left no file behind.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// db is reused across Create, Open and Close cycles within one test, and all its files live in
// that test's temporary directory.
class KVOODBWrite : public testing::Test {
 protected:
  // "day" is the default base name; Dat and Kvo add the two extensions of a database.
  std::string Base(const std::string& name = "day") const { return dir.File(name); }
  std::string Dat(const std::string& name = "day") const { return Base(name) + ".DAT"; }
  std::string Kvo(const std::string& name = "day") const { return Base(name) + ".KVO"; }

  // The worked example: A1 (type 1, 4-byte records) and STN10 (type 2,
  // 8-byte records), 288 columns, NG1, title "Example".
  DWORD CreateExample(int32_t mode, int32_t format = NG1) {
    // Entries are name, terminator, 2-byte type, 2-byte size and 4-byte offset: A1 takes 11 bytes
    // and STN10 14, 25 in all. The data takes 4 × 288 = 1152 and 8 × 288 = 2304 bytes.
    CObjArray<CKVOO> names = Names({{"A1", 1, 4}, {"STN10", 2, 8}});
    return db.Create(Dat().c_str(), mode, names, 288, "Example", 1, format);
  }

  // The fixture of the same database, with the time values of `db`'s files.
  CDbBuilder Fixture(bool expand, const std::vector<uint8_t>& dat) const {
    CDbBuilder b;
    b.expand = expand;
    // Turning the pattern off lets the fixture's data bytes equal those of a database with nothing
    // written.
    b.patternData = false;
    b.Add("A1", 1, 4).Add("STN10", 2, 8);
    // The four time fields depend on the clock, so they are copied from the written .DAT; every
    // other byte must then match the fixture exactly.
    b.creationTime = Field(dat, db, FieldCreationTime);
    b.fileWriteTime = Field(dat, db, FieldFileWriteTime);
    b.dataStartTime = Field(dat, db, FieldDataStartTime);
    b.dataEndTime = Field(dat, db, FieldDataEndTime);
    return b;
  }

  kvtest::CTempDir dir;
  CKVOODB db;
};

TEST_F(KVOODBWrite, CreateWritesTheWorkedExample) {
  // FIXED: blocks at 537 and 1689, a 4096-byte .DAT. EXPAND: blocks at 512
  // and 1664, a 1024-byte .KVO and a 4096-byte .DAT. Apart from the times
  // the files are byte for byte those of the fixture.
  for (bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "EXPAND" : "FIXED");
    ASSERT_EQ(0u, CreateExample(expand ? ExpandWrite : FixedWrite));
    EXPECT_EQ(expand ? ExpandWrite : FixedWrite, db.mode);
    ASSERT_EQ(2, db.elements.GetCount());
    // FIXED keeps the name list in the .DAT at 512, so A1 starts at 512 + 25 = 537 and STN10 at
    // 537 + 1152 = 1689. EXPAND keeps it in the .KVO, so data starts at 512 and STN10 at 512 +
    // 1152 = 1664.
    EXPECT_EQ(expand ? 512u : 537u, db.elements[0]->dataOffset);
    EXPECT_EQ(expand ? 1664u : 1689u, db.elements[1]->dataOffset);
    // Waits until the .DAT has no pending writes, so the bytes read from disk are complete.
    ASSERT_EQ(0u, db.datFile.WaitForSendIdle(INFINITE));
    std::vector<uint8_t> dat = ReadBytes(Dat());
    // Data ends at 1689 + 2304 = 3993 in FIXED and at 3968 in EXPAND, and both round up to the
    // next multiple of 512, which is 4096.
    ASSERT_EQ(4096u, dat.size());
    // Either way the name list begins at byte 512: after the .DAT header in FIXED and after the
    // .KVO header in EXPAND.
    const std::vector<uint8_t>& list = expand ? ReadBytes(Kvo()) : dat;
    // "A1", its terminator, then type 1 and size 4 as little-endian 16-bit values, then the data
    // offset as a little-endian 32-bit value: 0x219 = 537 in FIXED, 0x200 = 512 in EXPAND.
    const std::vector<uint8_t> a1Entry = {
        0x41, 0x31, 0x00, 0x01, 0x00, 0x04, 0x00, uint8_t(expand ? 0x00 : 0x19), 0x02, 0x00, 0x00};
    EXPECT_EQ(a1Entry, std::vector<uint8_t>(list.begin() + 512, list.begin() + 523));
    EXPECT_EQ("    4096", Field(dat, db, FieldFileSize));
    // The first 11 characters of a time field hold the date and the rest the time of day. The data
    // span is thus one whole day from midnight, dated the same as the creation time.
    EXPECT_EQ(" 00:00:00.00", Field(dat, db, FieldDataStartTime).substr(11));
    EXPECT_EQ(" 23:59:59.99", Field(dat, db, FieldDataEndTime).substr(11));
    EXPECT_EQ(Field(dat, db, FieldDataStartTime).substr(0, 11),
              Field(dat, db, FieldCreationTime).substr(0, 11));

    kvtest::SDbFiles expected = Fixture(expand, dat).Build();
    EXPECT_EQ(expected.dat, dat);
    if (expand) {
      EXPECT_EQ(1024u, ReadBytes(Kvo()).size());
      EXPECT_EQ(expected.kvo, ReadBytes(Kvo()));
    }
    db.Close();
    ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
    // The organisation stored in the file decides the mode, so asking for FixedRead on an EXPAND
    // database gives ExpandRead.
    EXPECT_EQ(expand ? ExpandRead : FixedRead, db.mode);
    CStream records;
    ASSERT_EQ(0u, db.ReadElementData(records, "STN10", 0, 288));
    // 288 records of 8 bytes, all zero because nothing was written.
    EXPECT_EQ(std::vector<uint8_t>(2304, 0), Bytes(records));
    db.Close();
  }
}

TEST_F(KVOODBWrite, CreateRefusesDuplicatesCaseInsensitively) {
  CObjArray<CKVOO> names = Names({{"A1", 1, 4}, {"a1", 5, 6}, {"B", 2, 2}});
  CObjArray<CKVOO> duplicates;
  // "a1" repeats "A1" when case is ignored. It is reported with its own spelling and type 5 and
  // left out, while A1 and B are still created.
  ASSERT_EQ(KVOODB_ERROR_DUPLICATE_NAME,
            db.Create(Dat().c_str(), ExpandWrite, names, 12, "t", 1, NG2, &duplicates));
  ASSERT_EQ(1, duplicates.GetCount());
  EXPECT_STREQ("a1", duplicates[0]->NameText());
  EXPECT_EQ(5, duplicates[0]->type);
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  ASSERT_EQ(2, db.elements.GetCount());
  EXPECT_STREQ("A1", db.elements[0]->NameText());
  EXPECT_STREQ("B", db.elements[1]->NameText());
  // B follows A1's 12 records of 4 bytes, 512 + 48 = 560, so the dropped entry takes no space.
  EXPECT_EQ(512u + 48u, db.elements[1]->dataOffset);
  // Without a list the result is the same.
  db.Close();
  // The duplicate is refused the same way when no list pointer is passed, and two elements remain.
  EXPECT_EQ(KVOODB_ERROR_DUPLICATE_NAME,
            db.Create(Dat().c_str(), FixedWrite, names, 12, "t", 1, NG1));
  EXPECT_EQ(2, db.elements.GetCount());
}

TEST_F(KVOODBWrite, CreateRefusals) {
  // Refused before anything is written: no file appears, an existing
  // database is left alone.
  const std::string longTitle80(80, 'x'), longTitle79(79, 'x');
  // The title limit is 79 characters for NG1 and 58 for NG2; one case sits at each limit and one
  // just past it.
  const std::string longTitle59(59, 'x'), longTitle58(58, 'x');
  struct {
    const char* what;
    int32_t mode;
    int32_t format;
    // Three elements × columns × record size set the file size: 3 × 4320 × 65535 = 849,333,600
    // needs nine digits, and 3 × 30000 × 65535 = 5,898,150,000 passes 2^32 = 4,294,967,296.
    uint32_t columns;
    uint16_t recordSize;
    std::string title;
    // 123456789 has nine digits: NG1 refuses it and NG2 takes it.
    int32_t version;
    DWORD expected;
  } cases[] = {
      {"read mode", FixedRead, NG1, 288, 4, "t", 1, KVOODB_ERROR_WRONG_MODE},
      {"mode above 3", 4, NG1, 288, 4, "t", 1, KVOODB_ERROR_WRONG_MODE},
      {"PrimaryCopy", FixedWrite, PrimaryCopy, 288, 4, "t", 1, KVOODB_ERROR_BAD_FORMAT_NUMBER},
      {"format 3", ExpandWrite, 3, 288, 4, "t", 1, KVOODB_ERROR_BAD_FORMAT_NUMBER},
      {"NG1 title of 80", FixedWrite, NG1, 288, 4, longTitle80, 1, KVOODB_ERROR_BAD_HEADER_TEXT},
      {"NG1 title of 79", FixedWrite, NG1, 288, 4, longTitle79, 1, 0},
      {"NG2 title of 59", ExpandWrite, NG2, 288, 4, longTitle59, 1, KVOODB_ERROR_BAD_HEADER_TEXT},
      {"NG2 title of 58", ExpandWrite, NG2, 288, 4, longTitle58, 1, 0},
      {"title with a line break", FixedWrite, NG1, 288, 4, "two\r\nlines", 1,
       KVOODB_ERROR_BAD_HEADER_TEXT},
      {"NG1 version of nine digits", FixedWrite, NG1, 288, 4, "t", 123456789,
       KVOODB_ERROR_BAD_HEADER_TEXT},
      {"NG2 version of nine digits", FixedWrite, NG2, 288, 4, "t", 123456789, 0},
      // 3 x 4320 x 65535 bytes: nine digits of file size.
      {"NG1 file beyond 8 digits", FixedWrite, NG1, 4320, 65535, "t", 1,
       KVOODB_ERROR_BAD_HEADER_TEXT},
      {"NG2 file of 9 digits", ExpandWrite, NG2, 4320, 65535, "t", 1, 0},
      // 3 x 30000 x 65535 bytes pass 4 GiB.
      {"data beyond 4 GiB", ExpandWrite, NG2, 30000, 65535, "t", 1, KVOODB_ERROR_BAD_HEADER_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses its own base name (the case text), so a file left by one case cannot hide
    // another case's outcome.
    CObjArray<CKVOO> names =
        Names({{"A", 1, c.recordSize}, {"B", 1, c.recordSize}, {"C", 1, c.recordSize}});
    std::string base = Base(c.what);
    ASSERT_EQ(c.expected, db.Create((base + ".DAT").c_str(), c.mode, names, c.columns,
                                    c.title.c_str(), c.version, c.format));
    // A file appears only when Create succeeds. A refusal also leaves mode at -1.
    EXPECT_EQ(c.expected == 0, Exists(base + ".DAT"));
    if (c.expected != 0) {
      EXPECT_EQ(-1, db.mode);
      continue;
    }
    db.Close();
    ASSERT_EQ(0u, db.Open((base + ".DAT").c_str(), FixedRead));
    CStrA title;
    // Accepted titles and versions read back unchanged after a close and a reopen.
    ASSERT_EQ(0u, db.GetTitle(title));
    EXPECT_STREQ(c.title.c_str(), title.GetText());
    int32_t version = 0;
    ASSERT_EQ(0u, db.GetIntField(FieldVersion, version));
    EXPECT_EQ(c.version, version);
    db.Close();
    // Both files are removed so the next case starts without them.
    std::remove((base + ".DAT").c_str());
    std::remove((base + ".KVO").c_str());
  }

  // A refused Create does not replace the database that is there.
  ASSERT_EQ(0u, CreateExample(FixedWrite));
  db.Close();
  std::vector<uint8_t> before = ReadBytes(Dat());
  CObjArray<CKVOO> names = Names({{"A", 1, 4}});
  EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT,
            db.Create(Dat().c_str(), FixedWrite, names, 288, longTitle80.c_str(), 1, NG1));
  // The refused Create returns before touching the existing .DAT, so its bytes do not change.
  EXPECT_EQ(before, ReadBytes(Dat()));
}

TEST_F(KVOODBWrite, EmptyDatabase) {
  CObjArray<CKVOO> none;
  for (int32_t mode : {FixedWrite, ExpandWrite}) {
    // An empty title and version 7 are accepted. The second mode is created over the files left by
    // the first mode.
    ASSERT_EQ(0u, db.Create(Dat().c_str(), mode, none, 288, "", 7, NG2));
    db.Close();
    EXPECT_EQ(1024u, ReadBytes(Dat()).size());  // header and 512 bytes of fill
    ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
    EXPECT_EQ(0, db.elements.GetCount());
    db.Close();
  }
}

TEST_F(KVOODBWrite, OpenOrCreate) {
  CObjArray<CKVOO> names = Names({{"A1", 1, 4}, {"STN10", 2, 8}});
  // Missing: created.
  ASSERT_EQ(0u, db.OpenOrCreate(Dat().c_str(), ExpandWrite, names, 288, "Example", 1, NG1));
  EXPECT_EQ(ExpandWrite, db.mode);
  std::vector<uint8_t> record = Fill(8, 3);
  // One 8-byte record at column 5 of STN10. Reading it back later shows that the second call
  // opened the database and did not recreate it.
  ASSERT_EQ(0u, db.WriteElementData(Stream(record), "STN10", 5, 1));
  db.Close();
  // Present: opened, not replaced; the names given are not looked at.
  CObjArray<CKVOO> other = Names({{"X", 1, 1}});
  // Every argument after the mode is ignored for an existing database, including format 7, which
  // Create would refuse.
  ASSERT_EQ(0u, db.OpenOrCreate(Dat().c_str(), ExpandWrite, other, 12, "Other", 2, 7));
  ASSERT_EQ(2, db.elements.GetCount());
  CStream read;
  ASSERT_EQ(0u, db.ReadElementData(read, "STN10", 5, 1));
  EXPECT_EQ(record, Bytes(read));
  db.Close();
  // Organisation of the file against the mode; read modes are a plain Open.
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE,
            db.OpenOrCreate(Dat().c_str(), FixedWrite, other, 12, "t", 1, NG1));
  EXPECT_EQ(0u, db.OpenOrCreate(Dat().c_str(), FixedRead, other, 12, "t", 1, NG1));
  EXPECT_EQ(ExpandRead, db.mode);
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.OpenOrCreate(Dat().c_str(), 4, other, 12, "t", 1, NG1));
  // A read mode never creates, so a missing file gives the system's file-not-found code.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            db.OpenOrCreate(Dat("missing").c_str(), FixedRead, other, 12, "t", 1, NG1));

  // An empty .DAT is created over; a bad format on it gives KVOODB_ERROR_BAD_FORMAT_NUMBER and
  // leaves no file of its own.
  ASSERT_TRUE(kvtest::WriteBytes(Dat("empty"), {}));
  // A zero-length .DAT is treated as missing, and an NG2 database is created over it with the
  // given names.
  ASSERT_EQ(0u, db.OpenOrCreate(Dat("empty").c_str(), FixedWrite, names, 12, "t", 1, NG2));
  EXPECT_EQ(NG2, db.format);
  EXPECT_EQ(2, db.elements.GetCount());
  db.Close();
  // The format is checked before any file is made: no "new" file appears and the object stays
  // closed.
  EXPECT_EQ(KVOODB_ERROR_BAD_FORMAT_NUMBER,
            db.OpenOrCreate(Dat("new").c_str(), FixedWrite, names, 12, "t", 1, PrimaryCopy));
  EXPECT_EQ(-1, db.mode);
  EXPECT_FALSE(Exists(Dat("new")));
}

TEST_F(KVOODBWrite, WriteElementDataChecksInOrder) {
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  // Until the close, the deleted A1 stays in memory at index 0. So index 0 names a deleted element
  // and index 2 is past both entries.
  ASSERT_EQ(0u, db.DeleteName("A1"));
  const CStream one = Stream(Fill(8, 1));
  struct {
    const char* what;
    const char* name;
    int32_t index;  // used when name is null
    int32_t first, count;
    const CStream* stream;
    DWORD expected;
  } cases[] = {
      {"index below 0", nullptr, -1, 0, 1, &one, KVOODB_ERROR_OUT_OF_RANGE},
      {"index beyond", nullptr, 2, 0, 1, &one, KVOODB_ERROR_OUT_OF_RANGE},
      {"first below 0", "STN10", 0, -1, 1, &one, KVOODB_ERROR_OUT_OF_RANGE},
      {"first at the column count", "STN10", 0, 288, 1, &one, KVOODB_ERROR_OUT_OF_RANGE},
      {"first column checked before the name", "nobody", 0, 288, 1, &one,
       KVOODB_ERROR_OUT_OF_RANGE},
      {"count beyond the last column", "STN10", 0, 10, 279, &one, KVOODB_ERROR_BAD_COUNT},
      {"negative count", "STN10", 0, 0, -1, &one, KVOODB_ERROR_BAD_COUNT},
      {"count before the name check", "nobody", 0, 0, 289, &one, KVOODB_ERROR_BAD_COUNT},
      {"unknown name", "nobody", 0, 0, 1, &one, KVOODB_ERROR_NAME_NOT_FOUND},
      {"deleted by name", "a1", 0, 0, 1, &one, KVOODB_ERROR_BAD_COUNT},
      {"deleted by index", nullptr, 0, 0, 1, &one, KVOODB_ERROR_BAD_COUNT},
      {"stream one byte short", "STN10", 0, 0, 2, &one, KVOODB_ERROR_BAD_HEADER_TEXT},
      {"count 0", "STN10", 0, 0, 0, nullptr, CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL},
  };
  const CStream empty;
  // The cases follow the order of the checks. First the index, then the first column (0 to 287),
  // then the count (not negative; first + count at most 288, so 10 + 279 = 289 fails). Then the
  // name, then the deletion, then the stream length. Count 2 needs 16 bytes but the stream holds
  // 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases without a stream pass an empty one, which with count 0 gets the I/O layer's byte-count
    // error.
    const CStream& stream = c.stream ? *c.stream : empty;
    DWORD rc = c.name ? db.WriteElementData(stream, c.name, c.first, c.count)
                      : db.WriteElementData(stream, c.index, c.first, c.count);
    EXPECT_EQ(c.expected, rc);
  }
  db.Close();
  // Nothing of those reached the file.
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  CStream read;
  ASSERT_EQ(0u, db.ReadElementData(read, "STN10", 0, 288));
  // All 288 STN10 records are still zero, so no refused write reached the file.
  EXPECT_EQ(std::vector<uint8_t>(2304, 0), Bytes(read));
  // After a read-only open, both the name and the index overloads give the mode error.
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.WriteElementData(one, "STN10", 0, 1));
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.WriteElementData(one, 1, 0, 1));
}

TEST_F(KVOODBWrite, RecordsGoToTheirColumns) {
  for (int32_t mode : {FixedWrite, ExpandWrite}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(0u, CreateExample(mode));
    // A1 gets a full day of 4 × 288 bytes. STN10 gets three records at columns 100 to 102 (written
    // by index 1) and one at its last column, 287.
    std::vector<uint8_t> a1Day = Fill(4 * 288, 9), stn = Fill(8 * 3, 200), last = Fill(8, 77);
    ASSERT_EQ(0u, db.WriteElementData(Stream(a1Day), "a1", 0, 288));
    ASSERT_EQ(0u, db.WriteElementData(Stream(stn), 1, 100, 3));
    ASSERT_EQ(0u, db.WriteElementData(Stream(last), "STN10", 287, 1));
    // Readable at once, before the close.
    CStream read;
    ASSERT_EQ(0u, db.ReadElementData(read, "STN10", 100, 3));
    EXPECT_EQ(stn, Bytes(read));
    db.Close();

    std::vector<uint8_t> dat = ReadBytes(Dat());
    ASSERT_EQ(4096u, dat.size());
    // Column 100 lies 100 × 8 = 800 bytes into STN10's block: 1689 + 800 = 2489 in FIXED and 1664
    // + 800 = 2464 in EXPAND. The 24 bytes there are the three records.
    uint64_t stnColumn100 = mode == FixedWrite ? 2489 : 2464;
    EXPECT_EQ(stn,
              std::vector<uint8_t>(dat.begin() + stnColumn100, dat.begin() + stnColumn100 + 24));
    ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
    ASSERT_EQ(0u, db.ReadElementData(read, "A1", 0, 288));
    EXPECT_EQ(a1Day, Bytes(read));
    ASSERT_EQ(0u, db.ReadElementData(read, "STN10", 287, 1));
    EXPECT_EQ(last, Bytes(read));
    db.Close();
  }
}

TEST_F(KVOODBWrite, HeaderFields) {
  for (int32_t format : {NG1, NG2}) {
    for (int32_t mode : {FixedWrite, ExpandWrite}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " mode " << mode);
      ASSERT_EQ(0u, CreateExample(mode, format));
      // wDayOfWeek is passed as 0; the read-back shows it derived from the date.
      KvoodbTime start = {2025, 7, 0, 4, 0, 0, 0, 0};
      // The end time is written with 999 ms; the field keeps hundredths, so it reads back as 990.
      KvoodbTime end = {2025, 7, 0, 4, 23, 59, 59, 999};
      ASSERT_EQ(0u, db.SetTimeField(start, FieldDataStartTime));
      ASSERT_EQ(0u, db.SetTimeField(end, FieldDataEndTime));
      KvoodbTime created = {2024, 12, 0, 31, 13, 14, 15, 160};
      ASSERT_EQ(0u, db.SetSecondsTimeField(created, FieldCreationTime));
      // The -42 is overwritten by the raw WriteField that follows. That stream must be exactly the
      // field's width: 8 characters in NG1, 11 in NG2.
      ASSERT_EQ(0u, db.SetIntField(static_cast<uint32_t>(-42), FieldVersion));
      ASSERT_EQ(0u,
                db.WriteField(CStream(format == NG1 ? "    4321" : "       4321"), FieldVersion));

      // Refusals: slot range, absent field, values that do not fit, streams
      // of another width.
      EXPECT_EQ(KVOODB_ERROR_OUT_OF_RANGE, db.SetIntField(1, 14));
      EXPECT_EQ(KVOODB_ERROR_OUT_OF_RANGE, db.WriteField(CStream("x"), -1));
      EXPECT_EQ(KVOODB_ERROR_NO_SUCH_FIELD, db.SetIntField(1, FieldFileName));
      EXPECT_EQ(KVOODB_ERROR_NO_SUCH_FIELD, db.WriteField(CStream("x"), 0));
      EXPECT_EQ(ERROR_INVALID_PARAMETER, db.SetIntField(1, FieldDbMode));
      EXPECT_EQ(ERROR_INVALID_PARAMETER, db.SetTimeField(start, FieldVersion));
      KvoodbTime farFuture = start;
      farFuture.wYear = 12345;
      // Year 12345 does not fit the date text of the field.
      EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.SetTimeField(farFuture, FieldDataEndTime));
      // In NG2, 123456789 fits and replaces 4321. NG1 refuses it and keeps 4321, which is the
      // version read back later.
      EXPECT_EQ(format == NG1 ? KVOODB_ERROR_BAD_HEADER_TEXT : 0u,
                db.SetIntField(123456789, FieldVersion));
      // 2^40 = 1,099,511,627,776 has thirteen digits, too many for Data Size in either format.
      EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.SetUInt64Field(uint64_t{1} << 40, FieldDataSize));
      EXPECT_EQ(ERROR_INVALID_PARAMETER, db.SetUInt64Field(1, FieldDataStartTime));
      // Streams of 1 or 12 characters match neither field width.
      EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.WriteField(CStream("1"), FieldVersion));
      EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.WriteField(CStream("123456789012"), FieldVersion));
      db.Close();

      // The values read back the same from both copies of the header.
      ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
      KvoodbTime t = {};
      ASSERT_EQ(0u, db.GetTimeField(FieldDataStartTime, t));
      EXPECT_EQ(2025, t.wYear);
      EXPECT_EQ(7, t.wMonth);
      EXPECT_EQ(4, t.wDay);
      // 5 is derived from the date when the field is read, not the 0 that was given.
      EXPECT_EQ(5, t.wDayOfWeek);
      EXPECT_EQ(0, t.wHour);
      ASSERT_EQ(0u, db.GetTimeField(FieldDataEndTime, t));
      EXPECT_EQ(23, t.wHour);
      EXPECT_EQ(990, t.wMilliseconds);
      ASSERT_EQ(0u, db.GetSecondsTimeField(FieldCreationTime, t));
      EXPECT_EQ(2024, t.wYear);
      EXPECT_EQ(15, t.wSecond);
      int32_t version = 0;
      ASSERT_EQ(0u, db.GetIntField(FieldVersion, version));
      EXPECT_EQ(format == NG1 ? 4321 : 123456789, version);
      db.Close();
    }
  }
  // After the last Close the object is not open for writing, so a setter returns the mode error.
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.SetIntField(1, FieldVersion));
}

TEST_F(KVOODBWrite, FileSizeFieldTakesLargeValues) {
  ASSERT_EQ(0u, CreateExample(FixedWrite, NG2));
  // NG2's File Size field takes eleven digits: 99999999999 fits, while 100000000000 needs twelve
  // and ~0 needs twenty.
  EXPECT_EQ(0u, db.SetUInt64Field(99999999999ull, FieldFileSize));
  EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.SetUInt64Field(100000000000ull, FieldFileSize));
  EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.SetUInt64Field(~0ull, FieldFileSize));
  // The header write must be on disk before the raw bytes are read.
  db.datFile.WaitForSendIdle(INFINITE);
  std::vector<uint8_t> dat = ReadBytes(Dat());
  EXPECT_EQ("99999999999", Field(dat, db, FieldFileSize));
}

TEST_F(KVOODBWrite, AddNamesToTheExample) {
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  std::vector<uint8_t> stn = Fill(2304, 1);
  ASSERT_EQ(0u, db.WriteElementData(Stream(stn), "STN10", 0, 288));
  // C9 is new. stn10 repeats STN10 when case is ignored, and c9 repeats C9 from the same batch.
  // Only C9 is added, and both repeats are returned in batch order.
  CObjArray<CKVOO> more = Names({{"C9", 3, 2}, {"stn10", 4, 4}, {"c9", 3, 2}});
  CObjArray<CKVOO> duplicates;
  ASSERT_EQ(KVOODB_ERROR_DUPLICATE_NAME, db.AddNames(more, &duplicates));
  ASSERT_EQ(2, duplicates.GetCount());
  EXPECT_STREQ("stn10", duplicates[0]->NameText());
  EXPECT_STREQ("c9", duplicates[1]->NameText());
  ASSERT_EQ(3, db.elements.GetCount());
  // The new block goes after the last one: 1664 + 2304 = 3968.
  EXPECT_EQ(3968u, db.elements[2]->dataOffset);
  std::vector<uint8_t> c9 = Fill(576, 5);
  ASSERT_EQ(0u, db.WriteElementData(Stream(c9), "C9", 0, 288));

  std::vector<uint8_t> dat = ReadBytes(Dat()), kvo = ReadBytes(Kvo());
  // Data now ends at 3968 + 576 = 4544, which rounds up to 4608. The 25 + 11 = 36 bytes of names
  // still fit in the .KVO's 1024 bytes.
  EXPECT_EQ(4608u, dat.size());
  EXPECT_EQ(1024u, kvo.size());
  // Both headers carry the same counts: 3 names, 36 bytes of list, and 1152 + 2304 + 576 = 4032
  // bytes of data. Only File Size differs between the files.
  for (const std::vector<uint8_t>* file : {&dat, &kvo}) {
    EXPECT_EQ("       3", Field(*file, db, FieldNumberOfNames));
    EXPECT_EQ("      36", Field(*file, db, FieldNameListSize));
    EXPECT_EQ("    4032", Field(*file, db, FieldDataSize));
  }
  EXPECT_EQ("    4608", Field(dat, db, FieldFileSize));
  EXPECT_EQ("    1024", Field(kvo, db, FieldFileSize));
  // C9's entry follows the 25 bytes of old entries at 537. Its offset 3968 is 0x0F80, stored
  // little endian.
  const std::vector<uint8_t> c9Entry = {'C', '9', 0, 3, 0, 2, 0, 0x80, 0x0F, 0, 0};
  EXPECT_EQ(c9Entry, std::vector<uint8_t>(kvo.begin() + 537, kvo.begin() + 548));
  EXPECT_TRUE(AllZero(kvo, 548, 1024));
  EXPECT_TRUE(AllZero(dat, 4544, 4608));

  // Only duplicates: nothing changes.
  CObjArray<CKVOO> again = Names({{"A1", 1, 4}});
  // A batch made only of repeats returns the duplicate error and adds nothing.
  EXPECT_EQ(KVOODB_ERROR_DUPLICATE_NAME, db.AddNames(again));
  EXPECT_EQ(3, db.elements.GetCount());
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  CStream read;
  ASSERT_EQ(0u, db.ReadElementData(read, "STN10", 0, 288));
  EXPECT_EQ(stn, Bytes(read));
  ASSERT_EQ(0u, db.ReadElementData(read, "C9", 0, 288));
  EXPECT_EQ(c9, Bytes(read));
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.AddNames(more));
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), ExpandWrite));
  // In ExpandWrite an empty batch returns success.
  EXPECT_EQ(0u, db.AddNames(CObjArray<CKVOO>()));
  db.Close();

  ASSERT_EQ(0u, CreateExample(FixedWrite));
  // A FIXED database refuses AddNames and DeleteName, by name or by index, with the mode error.
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.AddNames(more));
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.DeleteName("A1"));
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.DeleteName(0));
}

TEST_F(KVOODBWrite, AddNamesGrowsTheNameListPastABlock) {
  CObjArray<CKVOO> none;
  // Four columns keep the blocks small. With no elements, the first added block starts at 512.
  ASSERT_EQ(0u, db.Create(Dat().c_str(), ExpandWrite, none, 4, "t", 1, NG2));
  EXPECT_EQ(1024u, ReadBytes(Kvo()).size());
  // 60 entries of 12 bytes: 720 bytes of names, a 1536-byte .KVO.
  CObjArray<CKVOO> names;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "E%02d", i);
    // Record sizes cycle from 0 to 4, so some elements have empty blocks; each block is recordSize
    // × 4 bytes.
    CKVOO element(name, 1, static_cast<uint16_t>(i % 5));
    names.Add(&element);
  }
  ASSERT_EQ(0u, db.AddNames(names));
  db.Close();
  // 512 + 720 = 1232 bytes, which rounds up to 1536.
  EXPECT_EQ(1536u, ReadBytes(Kvo()).size());
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  ASSERT_EQ(60, db.elements.GetCount());
  // Each block starts where the previous one ended, in list order.
  uint32_t offset = 512;
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(offset, db.elements[i]->dataOffset);
    offset += db.elements[i]->recordSize * 4u;
  }
}

TEST_F(KVOODBWrite, AddNamesBeyondTheDigitsOfTheFormatIsRefused) {
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  std::vector<uint8_t> before = ReadBytes(Dat());
  // 288 x 65535 x 6 bytes pass eight digits of file size.
  CObjArray<CKVOO> big = Names({{"B1", 1, 65535},
                                {"B2", 1, 65535},
                                {"B3", 1, 65535},
                                {"B4", 1, 65535},
                                {"B5", 1, 65535},
                                {"B6", 1, 65535}});
  // 6 × 288 × 65535 = 113,244,480 bytes of new data. The refusal comes before any write: the
  // count, the lookup and the .DAT bytes are unchanged, and the reopened file still has two names.
  EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.AddNames(big));
  EXPECT_EQ(2, db.elements.GetCount());
  EXPECT_EQ(nullptr, db.FindName("B1"));
  EXPECT_EQ(before, ReadBytes(Dat()));
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  EXPECT_EQ(2, db.elements.GetCount());
}

// DeleteName of A1 or STN10 in the EXPAND example, then Close: the kept
// block moves down, the freed bytes are zeroed, the file sizes stay.
TEST_F(KVOODBWrite, CloseCompactsTheExample) {
  // The kept element ends up at 512, and zeros start right after its block: at 512 + 2304 = 2816
  // when STN10 is kept, at 512 + 1152 = 1664 when A1 is kept. The list shrinks to 14 or 11 bytes.
  struct {
    const char* deleted;
    const char* kept;
    uint32_t keptOffset;
    size_t zeroFrom;
    const char* listSize;
    const char* dataSize;
  } cases[] = {{"A1", "STN10", 512, 2816, "      14", "    2304"},
               {"STN10", "A1", 512, 1664, "      11", "    1152"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    ASSERT_EQ(0u, CreateExample(ExpandWrite));
    std::vector<uint8_t> a1 = Fill(1152, 11), stn = Fill(2304, 23);
    ASSERT_EQ(0u, db.WriteElementData(Stream(a1), "A1", 0, 288));
    ASSERT_EQ(0u, db.WriteElementData(Stream(stn), "STN10", 0, 288));
    ASSERT_EQ(0u, db.DeleteName(c.deleted));
    CStream read;
    // Until the close a deleted name is still found, but reads and renames of it get the count
    // error.
    EXPECT_EQ(KVOODB_ERROR_BAD_COUNT, db.ReadElementData(read, c.deleted, 0, 1));
    EXPECT_EQ(KVOODB_ERROR_BAD_COUNT, db.RenameName(c.deleted, "Z"));
    db.Close();

    std::vector<uint8_t> dat = ReadBytes(Dat()), kvo = ReadBytes(Kvo());
    // Compaction moves bytes but shrinks neither file.
    ASSERT_EQ(4096u, dat.size());
    ASSERT_EQ(1024u, kvo.size());
    const std::vector<uint8_t>& kept = std::string(c.kept) == "A1" ? a1 : stn;
    EXPECT_EQ(kept, std::vector<uint8_t>(dat.begin() + 512, dat.begin() + 512 + kept.size()));
    EXPECT_TRUE(AllZero(dat, c.zeroFrom, 4096));
    // The name list: the kept entry, then zeros up to the old 25 bytes.
    EXPECT_EQ(0, std::memcmp(kvo.data() + 512, c.kept, std::strlen(c.kept) + 1));
    EXPECT_TRUE(AllZero(kvo, 512 + std::strlen(c.kept) + 9, 1024));

    ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
    for (const std::vector<uint8_t>* file : {&dat, &kvo}) {
      EXPECT_EQ("       1", Field(*file, db, FieldNumberOfNames));
      EXPECT_EQ(c.listSize, Field(*file, db, FieldNameListSize));
      EXPECT_EQ(c.dataSize, Field(*file, db, FieldDataSize));
    }
    ASSERT_EQ(1, db.elements.GetCount());
    EXPECT_STREQ(c.kept, db.elements[0]->NameText());
    EXPECT_EQ(c.keptOffset, db.elements[0]->dataOffset);
    ASSERT_EQ(0u, db.ReadElementData(read, c.kept, 0, 288));
    EXPECT_EQ(kept, Bytes(read));
    db.Close();
  }
}

TEST_F(KVOODBWrite, HeaderSizesThatDifferFromTheNameList) {
  // The EXPAND example with its data end at 3968 and 0xAB bytes from there
  // to the end of the file, as another writer may leave them. Deleting
  // STN10 zeroes the freed space up to 512 + the header's Data Size (at
  // least to the end of the last block, never past the file).
  struct {
    const char* what;
    const char* dataSize;
    // zeroTo is 512 + Data Size, raised to at least 3968 and capped at 4096. 3456 gives 3968, 3520
    // gives 4032, 1000 gives 1512 and is raised to 3968, and 9999999 is capped at 4096.
    size_t zeroTo;
  } cases[] = {{"Data Size of the blocks", "    3456", 3968},
               {"Data Size beyond the blocks", "    3520", 4032},
               {"Data Size short of the blocks", "    1000", 3968},
               {"Data Size beyond the file", " 9999999", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDbBuilder b;
    b.expand = true;
    b.Add("A1", 1, 4).Add("STN10", 2, 8);
    // The same Data Size text goes into both headers.
    b.datOverrides[FieldDataSize] = b.kvoOverrides[FieldDataSize] = c.dataSize;
    kvtest::SDbFiles files = b.Build();
    // The 0xAB bytes show any zeroing past the expected range.
    std::fill(files.dat.begin() + 3968, files.dat.end(), 0xAB);
    ASSERT_TRUE(kvtest::WriteBytes(Dat(), files.dat));
    ASSERT_TRUE(kvtest::WriteBytes(Kvo(), files.kvo));
    ASSERT_EQ(0u, db.Open(Dat().c_str(), ExpandWrite));
    ASSERT_EQ(0u, db.DeleteName("STN10"));
    db.Close();
    std::vector<uint8_t> dat = ReadBytes(Dat());
    ASSERT_EQ(4096u, dat.size());
    // Byte 600 lies inside A1's block (512 to 1663), which does not move.
    EXPECT_EQ(files.dat[600], dat[600]);  // A1 stays
    EXPECT_TRUE(AllZero(dat, 1664, c.zeroTo));
    EXPECT_EQ(std::vector<uint8_t>(4096 - c.zeroTo, 0xAB),
              std::vector<uint8_t>(dat.begin() + static_cast<long>(c.zeroTo), dat.end()));
    ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
    EXPECT_EQ(1, db.elements.GetCount());
    db.Close();
  }

  // A .KVO Name List Size out of step with the list read at open: AddNames
  // refuses to append (ERROR_INVALID_DATA) and writes nothing; the close compacts nothing.
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  // Sets the Name List Size header field to 36, while the list read at open is 25 bytes long.
  ASSERT_EQ(0u, db.SetIntField(36, FieldNameListSize));
  uint32_t announced = 0;
  ASSERT_EQ(0u, db.GetUIntField(FieldNameListSize, announced));  // waits for the write
  ASSERT_EQ(36u, announced);
  std::vector<uint8_t> kvo = ReadBytes(Kvo()), dat = ReadBytes(Dat());
  CObjArray<CKVOO> more = Names({{"C9", 3, 2}});
  EXPECT_EQ(ERROR_INVALID_DATA, db.AddNames(more));
  EXPECT_EQ(2, db.elements.GetCount());
  EXPECT_EQ(kvo, ReadBytes(Kvo()));
  EXPECT_EQ(dat, ReadBytes(Dat()));
  ASSERT_EQ(0u, db.DeleteName("A1"));
  db.Close();
  std::vector<uint8_t> after = ReadBytes(Kvo());
  ASSERT_EQ(kvo.size(), after.size());
  // The close leaves the .KVO's bytes from 512 onward unchanged: the deletion of A1 compacts
  // nothing there.
  EXPECT_TRUE(std::equal(kvo.begin() + 512, kvo.end(), after.begin() + 512));
}

TEST_F(KVOODBWrite, CompactionOfRunsAndOfEverything) {
  // Kept and deleted runs alternate; blocks of several pieces move.
  CObjArray<CKVOO> names = Names({{"K1", 1, 40},
                                  {"D1", 1, 30},
                                  {"D2", 1, 1},
                                  {"K2", 1, 200},
                                  {"K3", 1, 7},
                                  {"D3", 1, 90},
                                  {"K4", 1, 120},
                                  {"D4", 1, 3}});
  // Kept runs are K1, then K2 with K3, then K4. Deleted runs are D1 with D2, then D3, then D4 at
  // the end.
  ASSERT_EQ(0u, db.Create(Dat().c_str(), ExpandWrite, names, 288, "runs", 1, NG2));
  std::vector<std::vector<uint8_t>> data;
  for (int i = 0; i < names.GetCount(); ++i) {
    // Each block is recordSize × 288 bytes with its own fill start, written by index.
    data.push_back(Fill(names[i]->recordSize * 288u, static_cast<uint8_t>(i * 31)));
    ASSERT_EQ(0u, db.WriteElementData(Stream(data.back()), i, 0, 288));
  }
  size_t oldSize = ReadBytes(Dat()).size();
  for (const char* name : {"D1", "D2", "D3", "D4"}) ASSERT_EQ(0u, db.DeleteName(name));
  db.Close();
  // Compaction keeps the size of the .DAT.
  EXPECT_EQ(oldSize, ReadBytes(Dat()).size());
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  ASSERT_EQ(4, db.elements.GetCount());
  uint32_t offset = 512;
  // New offsets: K1 at 512, K2 at 512 + 11520 = 12032, K3 at 12032 + 57600 = 69632, K4 at 69632 +
  // 2016 = 71648.
  const int keptIndex[] = {0, 3, 4, 6};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(offset, db.elements[k]->dataOffset);
    offset += db.elements[k]->recordSize * 288u;
    CStream read;
    ASSERT_EQ(0u, db.ReadElementData(read, db.elements[k]->NameText(), 0, 288));
    EXPECT_EQ(data[keptIndex[k]], Bytes(read));
  }
  std::vector<uint8_t> dat = ReadBytes(Dat());
  // Zeros run from the end of K4, 71648 + 34560 = 106208, to the end of the file.
  EXPECT_TRUE(AllZero(dat, offset, dat.size()));
  db.Close();

  // Deleting every element leaves an empty database with its data zeroed.
  ASSERT_EQ(0u, db.Open(Dat().c_str(), ExpandWrite));
  // Indices 0 to 3 stay valid through the deletions because deleted elements remain in the list
  // until the close.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0u, db.DeleteName(i));
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  EXPECT_EQ(0, db.elements.GetCount());
  uint32_t dataSize = 1;
  ASSERT_EQ(0u, db.GetUIntField(FieldDataSize, dataSize));
  EXPECT_EQ(0u, dataSize);
  dat = ReadBytes(Dat());
  // With no elements, Data Size is 0 and every byte after the 512-byte header is zero.
  EXPECT_TRUE(AllZero(dat, 512, dat.size()));
}

TEST_F(KVOODBWrite, RenameName) {
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  std::vector<uint8_t> stn = Fill(2304, 3);
  ASSERT_EQ(0u, db.WriteElementData(Stream(stn), "STN10", 0, 288));
  EXPECT_EQ(KVOODB_ERROR_NAME_NOT_FOUND, db.RenameName("nobody", "X"));
  // The new name may not repeat another name with case ignored, and a null new name is a parameter
  // error.
  EXPECT_EQ(KVOODB_ERROR_DUPLICATE_NAME, db.RenameName("STN10", "a1"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, db.RenameName("STN10", nullptr));

  // Same length: the one entry in place.
  ASSERT_EQ(0u, db.RenameName("stn10", "STN11"));
  std::vector<uint8_t> kvo = ReadBytes(Kvo());
  EXPECT_EQ(0, std::memcmp(kvo.data() + 523, "STN11", 6));
  EXPECT_EQ(nullptr, db.FindName("STN10"));
  ASSERT_NE(nullptr, db.FindName("stn11"));
  // The case of a name may change.
  ASSERT_EQ(0u, db.RenameName("STN11", "stn11"));

  // Another length: the entries from this one on, both headers.
  ASSERT_EQ(0u, db.RenameName("a1", "A100"));
  kvo = ReadBytes(Kvo());
  std::vector<uint8_t> dat = ReadBytes(Dat());
  EXPECT_EQ("      27", Field(kvo, db, FieldNameListSize));
  EXPECT_EQ("      27", Field(dat, db, FieldNameListSize));
  EXPECT_EQ(0, std::memcmp(kvo.data() + 512, "A100\0", 5));
  EXPECT_EQ(0, std::memcmp(kvo.data() + 525, "stn11\0", 6));
  EXPECT_TRUE(AllZero(kvo, 539, 1024));
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  CStream read;
  ASSERT_EQ(0u, db.ReadElementData(read, "STN11", 0, 288));
  EXPECT_EQ(stn, Bytes(read));
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.RenameName("A100", "A1"));
  db.Close();

  // STN10 to STN100 in the example: the last entry and the fill rewritten,
  // Name List Size 26 in both headers.
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  // STN100's entry is 7 + 8 = 15 bytes at 523 and keeps offset 1664 (0x680). The list goes from 25
  // to 26 bytes and the .KVO stays 1024 bytes.
  ASSERT_EQ(0u, db.RenameName("STN10", "STN100"));
  kvo = ReadBytes(Kvo());
  dat = ReadBytes(Dat());
  EXPECT_EQ(1024u, kvo.size());
  EXPECT_EQ(0, std::memcmp(kvo.data() + 523, "STN100\0\x02\0\x08\0\x80\x06\0\0", 15));
  EXPECT_TRUE(AllZero(kvo, 538, 1024));
  EXPECT_EQ("      26", Field(kvo, db, FieldNameListSize));
  EXPECT_EQ("      26", Field(dat, db, FieldNameListSize));
  EXPECT_EQ("    1024", Field(kvo, db, FieldFileSize));
  db.Close();

  // FIXED: same length only.
  ASSERT_EQ(0u, CreateExample(FixedWrite));
  // In FIXED a longer name is refused with the header-text error and the entry stays. A name of
  // the same length is written in place at 523 of the .DAT.
  EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, db.RenameName("STN10", "STN100"));
  EXPECT_NE(nullptr, db.FindName("STN10"));
  ASSERT_EQ(0u, db.RenameName("STN10", "STN99"));
  db.Close();
  dat = ReadBytes(Dat());
  EXPECT_EQ(0, std::memcmp(dat.data() + 523, "STN99", 6));
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  EXPECT_NE(nullptr, db.FindName("STN99"));
}

TEST_F(KVOODBWrite, RenameThatShrinksTheNameListCutsTheKvo) {
  // 40 entries of 11 bytes and one of 79: 519 bytes of names, a 1536-byte
  // .KVO; renaming the long one to one character brings the list to 450
  // bytes and the .KVO back to 1024.
  CObjArray<CKVOO> names;
  for (int i = 0; i < 40; ++i) {
    // Forty two-letter names from "Aa" to "Bn", each taking 3 + 8 = 11 bytes, 440 in all.
    char name[4] = {static_cast<char>('A' + i / 26), static_cast<char>('a' + i % 26), 0, 0};
    CKVOO element(name, 1, 1);
    names.Add(&element);
  }
  const std::string longName(70, 'L');
  CObjArray<CKVOO> longOne = Names({{longName.c_str(), 1, 1}});
  // Appended last, the 70-character name takes 71 + 8 = 79 bytes: 440 + 79 = 519, and 512 + 519 =
  // 1031 rounds up to 1536.
  names += longOne;
  ASSERT_EQ(0u, db.Create(Dat().c_str(), ExpandWrite, names, 2, "t", 1, NG1));
  EXPECT_EQ(1536u, ReadBytes(Kvo()).size());
  // "S" takes 2 + 8 = 10 bytes: 440 + 10 = 450, and 512 + 450 = 962, so the .KVO is cut back to
  // 1024.
  ASSERT_EQ(0u, db.RenameName(longOne[0]->NameText(), "S"));
  std::vector<uint8_t> kvo = ReadBytes(Kvo());
  EXPECT_EQ(1024u, kvo.size());
  EXPECT_EQ("     450", Field(kvo, db, FieldNameListSize));
  EXPECT_EQ("    1024", Field(kvo, db, FieldFileSize));
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  EXPECT_EQ(41, db.elements.GetCount());
  EXPECT_STREQ("S", db.elements[40]->NameText());
}

TEST_F(KVOODBWrite, CloseStampsTheFileWriteTime) {
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  KvoodbTime old = {2001, 2, 0, 3, 4, 5, 6, 70};
  // An old write time makes the stamp written by the close show up as a different year.
  ASSERT_EQ(0u, db.SetTimeField(old, FieldFileWriteTime));
  db.Close();
  ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
  KvoodbTime stamp = {};
  ASSERT_EQ(0u, db.GetTimeField(FieldFileWriteTime, stamp));  // both copies agree
  EXPECT_NE(2001, stamp.wYear);
  // A read-only close writes nothing.
  std::vector<uint8_t> before = ReadBytes(Dat());
  db.Close();
  EXPECT_EQ(before, ReadBytes(Dat()));
}

TEST_F(KVOODBWrite, FixtureDatabasesOpenForWriting) {
  // Databases built byte by byte open for writing; records, names and a
  // compaction leave them readable with what was written.
  for (int32_t format : {NG1, NG2}) {
    for (bool expand : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << format << (expand ? " EXPAND" : " FIXED"));
      CDbBuilder b;
      b.format = format;
      b.expand = expand;
      b.columns = 12;
      // With 12 columns, Stn_2 has 4 × 12 = 48 bytes, seg3 has 7 × 12 = 84 and ML4 has 2 × 12 =
      // 24.
      b.Add("LOOP_1", 92, 3).Add("Stn_2", 96, 4).Add("seg3", 259, 7);
      ASSERT_TRUE(b.Write(Base()));
      ASSERT_EQ(0u, db.Open(Dat().c_str(), expand ? ExpandWrite : FixedWrite));
      std::vector<uint8_t> records = Fill(8, 99);
      // The lookup ignores case. Columns 4 and 5 are bytes 16 to 23 of Stn_2's block, where the
      // expected block is overwritten.
      ASSERT_EQ(0u, db.WriteElementData(Stream(records), "STN_2", 4, 2));
      if (expand) {
        ASSERT_EQ(0u, db.DeleteName("LOOP_1"));
        CObjArray<CKVOO> more = Names({{"ML4", 261, 2}});
        ASSERT_EQ(0u, db.AddNames(more));
        ASSERT_EQ(0u, db.RenameName("seg3", "segment3"));
      }
      db.Close();

      ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
      // In EXPAND, one deletion and one addition leave three elements.
      ASSERT_EQ(3, db.elements.GetCount());
      CStream read;
      ASSERT_EQ(0u, db.ReadElementData(read, "Stn_2", 0, 12));
      std::vector<uint8_t> expected;
      for (uint64_t k = 0; k < 48; ++k) expected.push_back(CDbBuilder::RecordByte(1, k));
      std::copy(records.begin(), records.end(), expected.begin() + 16);
      EXPECT_EQ(expected, Bytes(read));
      const char* segment = expand ? "segment3" : "seg3";
      // After the compaction the renamed segment still holds its builder bytes.
      ASSERT_EQ(0u, db.ReadElementData(read, segment, 0, 12));
      expected.clear();
      for (uint64_t k = 0; k < 84; ++k) expected.push_back(CDbBuilder::RecordByte(2, k));
      EXPECT_EQ(expected, Bytes(read));
      if (expand) {
        EXPECT_EQ(nullptr, db.FindName("LOOP_1"));
        ASSERT_EQ(0u, db.ReadElementData(read, "ML4", 0, 12));
        EXPECT_EQ(std::vector<uint8_t>(24, 0), Bytes(read));
      }
      db.Close();
    }
  }
}

// ---- Failed writes ------------------------------------------------------------

// Writes fail with a full disk once `writesLeft` more have succeeded
// (negative: never), or whenever they are `failBytes` long.
std::atomic<int> writesLeft{-1};
// A write of exactly this length fails whatever the counter says; -1 matches no length.
std::atomic<int64_t> failBytes{-1};
std::atomic<bool> writeFailed{false};  // a write has failed

// fetch_sub returns the value before the decrement, so writesLeft = k lets k writes through and
// fails the next one. From -1 the counter only goes further below zero. After a failure it is
// pinned at 0, so every later write fails too.
long FailingPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  if (static_cast<int64_t>(bytes) == failBytes || writesLeft.fetch_sub(1) == 0) {
    writesLeft = 0;
    writeFailed = true;
    // The tests see ENOSPC as ERROR_DISK_FULL.
    errno = ENOSPC;
    return -1;
  }
  // Any other write goes through the default pwrite.
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}

class KVOODBWriteFailure : public KVOODBWrite {
 protected:
  void SetUp() override {
    writesLeft = -1;
    failBytes = -1;
    // Before each test, both triggers are reset and pwrite is routed through FailingPwrite.
    m_Override.table().pwrite = FailingPwrite;
  }
  CPortSyscallOverride m_Override;
};

TEST_F(KVOODBWriteFailure, WaitingWritersReportADiskFull) {
  // With one write allowed, Create fails at its second write, returns the disk-full code and
  // leaves the object closed.
  writesLeft = 1;
  EXPECT_EQ(ERROR_DISK_FULL, CreateExample(ExpandWrite));
  EXPECT_EQ(-1, db.mode);

  writesLeft = -1;
  ASSERT_EQ(0u, CreateExample(ExpandWrite));
  CObjArray<CKVOO> more = Names({{"C9", 3, 2}});
  writesLeft = 0;
  // AddNames reports the failure. The next AddNames, with writes allowed, succeeds.
  EXPECT_EQ(ERROR_DISK_FULL, db.AddNames(more));
  writesLeft = -1;
  CObjArray<CKVOO> other = Names({{"C10", 3, 2}});
  EXPECT_EQ(0u, db.AddNames(other));  // the error was reported once
  writesLeft = 0;
  // Both the longer-name rename and the same-length rename report the full disk.
  EXPECT_EQ(ERROR_DISK_FULL, db.RenameName("STN10", "STN1"));
  writesLeft = 0;
  EXPECT_EQ(ERROR_DISK_FULL, db.RenameName("A1", "A2"));
  writesLeft = -1;
}

TEST_F(KVOODBWriteFailure, FailedNameListChangesAreRolledBack) {
  // A failure at any write of the change (the k-th, for every k until the
  // change succeeds): the operation reports it, the elements in memory are
  // those before, and the close leaves the files as they were before (but
  // for the File Write Time stamp of a close that had no change to undo).
  struct {
    const char* what;
    std::function<DWORD(CKVOODB&)> change;
  } cases[] = {{"AddNames",
                [](CKVOODB& d) {
                  CObjArray<CKVOO> more = Names({{"C9", 3, 2}});
                  return d.AddNames(more);
                }},
               {"RenameName longer", [](CKVOODB& d) { return d.RenameName("A1", "A1X"); }},
               {"RenameName same length", [](CKVOODB& d) { return d.RenameName("A1", "B1"); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0u, CreateExample(ExpandWrite));
    // The File Write Time field is 23 bytes from here. withoutStamp zeroes it, so the stamp
    // written by a close does not spoil the compare.
    size_t stamp = static_cast<size_t>(db.fieldOffset[FieldFileWriteTime]);
    db.Close();
    auto withoutStamp = [stamp](std::vector<uint8_t> bytes) {
      std::fill(bytes.begin() + static_cast<long>(stamp),
                bytes.begin() + static_cast<long>(stamp + 23), 0);
      return bytes;
    };
    std::vector<uint8_t> dat = withoutStamp(ReadBytes(Dat())), kvo = withoutStamp(ReadBytes(Kvo()));
    int failures = 0;
    // Run k lets k writes succeed before the failure. The loop stops at the first k where the
    // change completes, and it stops at 100 at most.
    for (int k = 0;; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(0u, db.Open(Dat().c_str(), ExpandWrite));
      writesLeft = k;
      DWORD rc = c.change(db);
      writesLeft = -1;
      if (rc == 0) break;
      ++failures;
      EXPECT_EQ(ERROR_DISK_FULL, rc);
      ASSERT_EQ(2, db.elements.GetCount());
      EXPECT_STREQ("A1", db.elements[0]->NameText());
      EXPECT_NE(nullptr, db.FindName("A1"));
      db.Close();
      // No journal is left after the close that follows a failure.
      EXPECT_FALSE(CJournal::Exists(Base().c_str()));
      EXPECT_EQ(dat, withoutStamp(ReadBytes(Dat())));
      EXPECT_EQ(kvo, withoutStamp(ReadBytes(Kvo())));
      ASSERT_LT(k, 100);
    }
    db.Close();
    // The change has to fail at more than eight different values of k.
    EXPECT_GT(failures, 8);  // beyond the journal's own writes
  }
}

TEST_F(KVOODBWriteFailure, DiskFullDuringCompactionLeavesTheDatabaseAsItWas) {
  // A failure at any write of the close (the k-th, for every k, and the
  // name list of 25 bytes after the data has moved): the journal puts every
  // byte back, so the database holds exactly what its files held before the
  // close: A1 and STN10 with their data (a deletion lives in memory until the
  // close). Without a failure the compaction is done.
  struct SCase {
    int writes;     // writes that succeed first (-1: all)
    int64_t bytes;  // a write of this length fails (-1: none)
  };
  // The first case fails only a 25-byte write, the size of the example's whole name list. Next
  // come k = 0 to 39, and last one case with no failure.
  std::vector<SCase> cases = {{-1, 25}};
  for (int k = 0; k < 40; ++k) cases.push_back({k, -1});
  cases.push_back({-1, -1});
  int failures = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "writes " << c.writes << ", bytes " << c.bytes);
    ASSERT_EQ(0u, CreateExample(ExpandWrite));
    std::vector<uint8_t> a1 = Fill(1152, 11), stn = Fill(2304, 23);
    ASSERT_EQ(0u, db.WriteElementData(Stream(a1), "A1", 0, 288));
    ASSERT_EQ(0u, db.WriteElementData(Stream(stn), "STN10", 0, 288));
    ASSERT_EQ(0u, db.datFile.WaitForSendIdle(INFINITE));
    ASSERT_EQ(0u, db.DeleteName("A1"));
    ASSERT_EQ(0u, db.kvoFile.WaitForSendIdle(INFINITE));
    // Both files are on disk before this snapshot, which a failed close must restore byte for
    // byte.
    std::vector<uint8_t> datBefore = ReadBytes(Dat()), kvoBefore = ReadBytes(Kvo());
    writeFailed = false;
    writesLeft = c.writes;
    failBytes = c.bytes;
    db.Close();
    // A large k may let the close finish untouched, so writeFailed decides which outcome is
    // checked.
    bool failed = writeFailed;
    writesLeft = -1;
    failBytes = -1;
    if (failed) ++failures;

    // While the disk stays full the journal may stay; the next open rolls
    // it back.
    ASSERT_EQ(0u, db.Open(Dat().c_str(), FixedRead));
    EXPECT_FALSE(Exists(Base() + ".KVJ"));
    // A failed close is rolled back to both elements and A1's data. A successful one leaves only
    // STN10.
    ASSERT_EQ(failed ? 2 : 1, db.elements.GetCount());
    CStream read;
    if (failed) {
      EXPECT_EQ(datBefore, ReadBytes(Dat()));
      EXPECT_EQ(kvoBefore, ReadBytes(Kvo()));
      ASSERT_EQ(0u, db.ReadElementData(read, "A1", 0, 288));
      EXPECT_EQ(a1, Bytes(read));
    }
    ASSERT_EQ(0u, db.ReadElementData(read, "STN10", 0, 288));
    EXPECT_EQ(stn, Bytes(read));
    db.Close();
  }
  // At least ten of the 42 cases must hit a failure.
  EXPECT_GE(failures, 10);
}

}  // namespace
