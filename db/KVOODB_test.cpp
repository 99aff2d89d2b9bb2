// Opening and reading KVOODB databases built byte by byte from the layout.
#include "db/KVOODB.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/testing/DbBuilder.h"
#include "lib/ErrorText.h"
#include "port/Syscalls.h"

namespace {

using kvtest::CDbBuilder;
using kvtest::SDbFiles;

// Any format code that is neither PrimaryCopy nor NG1 is shown as "NG2" in trace messages.
const char* FormatName(int32_t format) {
  return format == PrimaryCopy ? "PrimaryCopy" : format == NG1 ? "NG1" : "NG2";
}

// The example database: A1 (type 1, 4-byte records) and STN10 (type 2,
// 8-byte records), 288 columns.
CDbBuilder Example(int32_t format = NG1, bool expand = false) {
  // Each name-list entry holds the name and its NUL, a 2-byte type, a 2-byte record size and a
  // 4-byte data offset. So "A1" takes 11 bytes and "STN10" takes 14, which gives the 25 bytes of
  // names the layout checks rely on. With the default 288 columns the two blocks take 288 x 4 =
  // 1152 and 288 x 8 = 2304 bytes.
  CDbBuilder b;
  b.format = format;
  b.expand = expand;
  b.Add("A1", 1, 4).Add("STN10", 2, 8);
  return b;
}

// A stream with no buffer gives an empty vector, so a stream that never received data compares
// equal to an empty expectation.
std::vector<uint8_t> Bytes(const CStream& stream) {
  const uint8_t* p = stream.GetBuffer();
  return p ? std::vector<uint8_t>(p, p + stream.GetCount()) : std::vector<uint8_t>();
}

// Every byte of the field is kept, leading spaces included, so width and padding are compared
// exactly.
std::string Text(const CStream& stream) {
  const char* p = reinterpret_cast<const char*>(stream.GetBuffer());
  return p ? std::string(p, static_cast<size_t>(stream.GetCount())) : std::string();
}

// The pattern bytes of `count` records from column `first` of element i.
std::vector<uint8_t> Pattern(const CDbBuilder& b, size_t i, uint32_t first, uint32_t count) {
  std::vector<uint8_t> bytes;
  uint64_t size = b.elements[i].recordSize;
  // k counts bytes from the start of the element's block. For STN10 (8-byte records), first 100
  // and count 1 give k = 800..807. The product is taken in uint64_t because size is 64-bit.
  for (uint64_t k = first * size; k < (first + count) * size; ++k) {
    bytes.push_back(CDbBuilder::RecordByte(i, k));
  }
  return bytes;
}

// This is the state every failing Open must leave, and the state a new object starts in.
void ExpectClosed(const CKVOODB& db) {
  EXPECT_EQ(-1, db.format);
  EXPECT_EQ(-1, db.mode);
  EXPECT_EQ(0u, db.columnCount);
  EXPECT_EQ(0, db.elements.GetCount());
  EXPECT_EQ(0, db.sortedElements.GetCount());
  EXPECT_STREQ("", db.basePath.GetText());
  for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) EXPECT_EQ(0, db.fieldOffset[slot]);
  // IsOpen is reached through const_cast because the database is taken here by const reference.
  EXPECT_FALSE(const_cast<CKVOODB&>(db).datFile.IsOpen());
  EXPECT_FALSE(const_cast<CKVOODB&>(db).kvoFile.IsOpen());
}

// Each test gets its own temporary folder and one database object. Loops reuse that object across
// cases, calling Close between them or relying on Open to replace what was open.
class KVOODBRead : public testing::Test {
 protected:
  // This is a path without extension: the builder and WriteAndOpen append ".DAT" and ".KVO".
  std::string Base(const std::string& name = "day") const { return dir.File(name); }
  // Writes the builder's files at Base() and opens them with `openMode`.
  // The reason the message for the last failure gives after the code's
  // own text (empty when it gives none); the reason is taken with it.
  static std::string Reason(DWORD code) {
    // Code 0 has no message, so it has no reason either.
    if (code == 0) return "";
    // The order of the two calls matters. The first returns the message with the reason and takes
    // the reason away, so the second returns only the code's own text. What follows one separator
    // character after that text is the reason. If the first call is not longer, there was no
    // reason.
    const std::string full = GetErrorText(code).GetText();
    const std::string plain = GetErrorText(code).GetText();
    return full.size() > plain.size() ? full.substr(plain.size() + 1) : "";
  }
  // `reason` with "$KVO" the path of the .KVO and "$DAT" the size of the .DAT.
  std::string Expected(std::string reason) const {
    // The placeholders stand for values known only at run time: the temporary path of the .KVO and
    // the size of the .DAT as written. Every occurrence is replaced.
    for (size_t at; (at = reason.find("$KVO")) != std::string::npos;)
      reason.replace(at, 4, Base() + ".KVO");
    for (size_t at; (at = reason.find("$DAT")) != std::string::npos;)
      reason.replace(at, 4, std::to_string(std::filesystem::file_size(Base() + ".DAT")));
    return reason;
  }
  DWORD WriteAndOpen(const CDbBuilder& b, int32_t openMode = FixedRead) {
    // If writing fails, the EXPECT marks the test failed without stopping it, and Open still runs
    // on whatever is on disk.
    EXPECT_TRUE(b.Write(Base()));
    return db.Open((Base() + ".DAT").c_str(), openMode);
  }
  DWORD WriteAndOpen(const SDbFiles& files, int32_t openMode = FixedRead) {
    EXPECT_TRUE(kvtest::WriteBytes(Base() + ".DAT", files.dat));
    // A .KVO is written only when the image has one. A .KVO left by an earlier case at the same
    // Base() stays on disk, which is why some loops remove it first.
    if (!files.kvo.empty()) {
      EXPECT_TRUE(kvtest::WriteBytes(Base() + ".KVO", files.kvo));
    }
    return db.Open((Base() + ".DAT").c_str(), openMode);
  }

  kvtest::CTempDir dir;
  CKVOODB db;
};

// A never-opened object answers every reader with an error instead of reading, and Close on it
// leaves it as it was.
TEST_F(KVOODBRead, NewObjectIsClosed) {
  ExpectClosed(db);
  CStream stream;
  // The closed object reports OUT_OF_RANGE here rather than NAME_NOT_FOUND, although it has no A1
  // either.
  EXPECT_EQ(KVOODB_ERROR_OUT_OF_RANGE, db.ReadElementData(stream, "A1", 0, 1));
  EXPECT_EQ(KVOODB_ERROR_NO_SUCH_FIELD, db.ReadField(stream, FieldVersion));
  CStrA title;
  EXPECT_EQ(KVOODB_ERROR_NO_SUCH_FIELD, db.GetTitle(title));
  EXPECT_EQ(nullptr, db.FindName("A1"));
  db.Close();  // nothing happens
  ExpectClosed(db);
}

TEST_F(KVOODBRead, WorkedExampleLayout) {
  // FIXED: 25 bytes of names, blocks at 537 and 1689, data ends at 3993,
  // 103 bytes of fill: a 4096-byte .DAT. EXPAND: blocks at 512 and 1664, a
  // 1024-byte .KVO and a 4096-byte .DAT.
  struct {
    bool expand;
    uint32_t a1, stn10;
    size_t datSize, kvoSize;
    uint64_t column100;
  } cases[] = {{false, 537, 1689, 4096, 0, 2489}, {true, 512, 1664, 4096, 1024, 2464}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expand ? "EXPAND" : "FIXED");
    CDbBuilder b = Example(NG1, c.expand);
    SDbFiles files = b.Build();
    ASSERT_EQ(c.datSize, files.dat.size());
    ASSERT_EQ(c.kvoSize, files.kvo.size());
    // Both organisations start the name list right after the 512-byte header: in the .KVO for
    // EXPAND, in the .DAT for FIXED.
    const std::vector<uint8_t>& list = c.expand ? files.kvo : files.dat;
    const std::vector<uint8_t> a1Entry = {
        0x41, 0x31, 0x00, 0x01, 0x00, 0x04, 0x00, uint8_t(c.a1), uint8_t(c.a1 >> 8), 0x00, 0x00};
    EXPECT_EQ(a1Entry, std::vector<uint8_t>(list.begin() + 512, list.begin() + 523));
    std::string header(files.dat.begin(), files.dat.begin() + 512);
    // The .DAT's own size appears in the header as text right-aligned in 8 characters.
    EXPECT_EQ("    4096", header.substr(428, 8));

    ASSERT_EQ(0u, WriteAndOpen(files));
    EXPECT_EQ(NG1, db.format);
    EXPECT_EQ(c.expand ? ExpandRead : FixedRead, db.mode);
    EXPECT_EQ(288u, db.columnCount);
    ASSERT_EQ(2, db.elements.GetCount());
    EXPECT_STREQ("A1", db.elements[0]->NameText());
    EXPECT_EQ(1, db.elements[0]->type);
    EXPECT_EQ(4, db.elements[0]->recordSize);
    EXPECT_EQ(c.a1, db.elements[0]->dataOffset);
    EXPECT_STREQ("STN10", db.elements[1]->NameText());
    EXPECT_EQ(2, db.elements[1]->type);
    EXPECT_EQ(8, db.elements[1]->recordSize);
    EXPECT_EQ(c.stn10, db.elements[1]->dataOffset);

    CStream record;
    ASSERT_EQ(0u, db.ReadElementData(record, "STN10", 100, 1));
    // record.Offset holds the file position the read started at, so the offset arithmetic is
    // checked, not only the bytes.
    EXPECT_EQ(static_cast<int64_t>(c.column100), record.Offset);
    // In both organisations the data lives in the .DAT, so the expected bytes come straight from
    // the .DAT image.
    EXPECT_EQ(
        std::vector<uint8_t>(files.dat.begin() + c.column100, files.dat.begin() + c.column100 + 8),
        Bytes(record));
    db.Close();
    ExpectClosed(db);
  }
}

// Each format is paired with the organisations it supports, and PrimaryCopy only with FIXED. With
// 4320 columns, a whole-day read of SEG9 alone is 4320 x 20 = 86400 bytes.
TEST_F(KVOODBRead, EveryFormatAndOrganisationReadsBack) {
  struct {
    int32_t format;
    bool expand;
  } cases[] = {{PrimaryCopy, false}, {NG1, false}, {NG1, true}, {NG2, false}, {NG2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << FormatName(c.format) << (c.expand ? " EXPAND" : " FIXED"));
    CDbBuilder b;
    b.format = c.format;
    b.expand = c.expand;
    b.columns = 4320;
    // The record sizes include an odd one (9), and the names mix case, digits and underscore.
    b.Add("LOOP_1", 80, 6).Add("Station20", 84, 12).Add("SEG9", 92, 20).Add("m1", 96, 9);
    ASSERT_EQ(0u, WriteAndOpen(b));
    EXPECT_EQ(c.format, db.format);
    EXPECT_EQ(c.expand ? ExpandRead : FixedRead, db.mode);
    EXPECT_EQ(4320u, db.columnCount);
    ASSERT_EQ(4, db.elements.GetCount());
    for (size_t i = 0; i < b.elements.size(); ++i) {
      SCOPED_TRACE(b.elements[i].name);
      const CKVOO* e = db.elements[static_cast<int>(i)];
      EXPECT_EQ(b.elements[i].name, e->NameText());
      EXPECT_EQ(b.elements[i].type, e->type);
      EXPECT_EQ(b.elements[i].recordSize, e->recordSize);
      // DataOffset is the builder's own layout, which serves as the reference for the offsets the
      // reader takes from the name list.
      EXPECT_EQ(b.DataOffset(i), e->dataOffset);
      // The whole day with one request, and a range in the middle.
      CStream day;
      ASSERT_EQ(0u,
                db.ReadElementData(day, e->NameText(), 0, static_cast<int32_t>(db.columnCount)));
      EXPECT_EQ(Pattern(b, i, 0, 4320), Bytes(day));
      CStream range;
      // 4000 + 320 = 4320 ends exactly at the last column, so the range sits on the accepted
      // boundary.
      ASSERT_EQ(0u, db.ReadElementData(range, e->NameText(), 4000, 320));
      EXPECT_EQ(Pattern(b, i, 4000, 320), Bytes(range));
    }
    std::string base = Base();
    // basePath keeps the path without any extension.
    EXPECT_EQ(base, db.basePath.GetText());
    db.Close();
    ExpectClosed(db);
  }
}

// Read requests take the organisation the file has. Write requests must match it exactly, and
// PrimaryCopy accepts neither write mode.
TEST_F(KVOODBRead, ModeFollowsTheFile) {
  // (organisation of the file, requested mode) -> result and adopted mode.
  struct {
    int32_t format;
    bool expand;
    int32_t requested;
    DWORD result;
    int32_t mode;
  } cases[] = {
      {NG1, false, FixedRead, 0, FixedRead},
      {NG1, false, ExpandRead, 0, FixedRead},
      {NG1, false, ExpandWrite, KVOODB_ERROR_WRONG_MODE, -1},
      {NG2, true, FixedRead, 0, ExpandRead},
      {NG2, true, ExpandRead, 0, ExpandRead},
      {NG2, true, FixedWrite, KVOODB_ERROR_WRONG_MODE, -1},
      {PrimaryCopy, false, FixedRead, 0, FixedRead},
      {PrimaryCopy, false, ExpandRead, 0, FixedRead},
      {PrimaryCopy, false, FixedWrite, KVOODB_ERROR_WRONG_MODE, -1},
      {PrimaryCopy, false, ExpandWrite, KVOODB_ERROR_WRONG_MODE, -1},
      {NG1, false, 4, KVOODB_ERROR_WRONG_MODE, -1},
      {NG1, false, -1, KVOODB_ERROR_WRONG_MODE, -1},
      {NG1, false, FixedWrite, 0, FixedWrite},
      {NG2, true, ExpandWrite, 0, ExpandWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << FormatName(c.format) << (c.expand ? " EXPAND" : " FIXED")
                                    << " requested " << c.requested);
    CDbBuilder b = Example(c.format, c.expand);
    // The image is built once so the same bytes can be compared against the files after a refusal.
    SDbFiles before = b.Build();
    EXPECT_EQ(c.result, WriteAndOpen(before, c.requested));
    // After a refusal, mode is -1, as in the table.
    EXPECT_EQ(c.mode, db.mode);
    if (c.result == 0) {
      EXPECT_EQ(c.format, db.format);
      EXPECT_EQ(2, db.elements.GetCount());
    } else {
      ExpectClosed(db);
    }
    // Close runs after both outcomes so the next case starts closed.
    db.Close();
    if (c.result != 0) {
      // A refused open writes nothing into the files.
      EXPECT_EQ(before.dat, kvtest::ReadBytes(Base() + ".DAT"));
      EXPECT_EQ(before.kvo, kvtest::ReadBytes(Base() + ".KVO"));
    }
    // Without this removal, a FIXED case would find the previous EXPAND case's .KVO beside its
    // .DAT, because WriteAndOpen writes a .KVO only when one is present.
    std::remove((Base() + ".KVO").c_str());
  }
}

TEST_F(KVOODBRead, PathsAndExtensions) {
  // Any extension of the file name opens base.DAT (and base.KVO); a "." in a
  // folder name is not an extension.
  std::filesystem::create_directories(dir.File("day.v2"));
  // The database in the dotted folder is NG1 and EXPAND, while "day" is NG2. The format reported
  // in each case therefore shows which of the two files was opened.
  CDbBuilder expand = Example(NG1, true);
  ASSERT_TRUE(expand.Write(dir.File("day.v2/0704")));
  CDbBuilder other = Example(NG2, false);
  ASSERT_TRUE(other.Write(dir.File("day")));  // what a cut at the folder's "." would open

  struct {
    std::string path;
    DWORD result;
    int32_t format;
  } cases[] = {
      {dir.File("day.v2/0704.KVO"), 0, NG1}, {dir.File("day.v2/0704.DAT"), 0, NG1},
      {dir.File("day.v2/0704.TXT"), 0, NG1}, {dir.File("day.v2/0704"), 0, NG1},
      {dir.File("day.DAT"), 0, NG2},         {dir.File("missing.DAT"), ERROR_FILE_NOT_FOUND, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The same object is reused: each successful Open replaces the previous database, and the
    // missing file leaves it closed with format -1.
    EXPECT_EQ(c.result, db.Open(c.path.c_str(), FixedRead));
    EXPECT_EQ(c.format, db.format);
    if (c.result != 0) ExpectClosed(db);
  }
}

TEST_F(KVOODBRead, OpenChecks) {
  // Every check made at open, each with the code it gives; the object ends
  // closed after every failure.
  using Mutate = std::function<void(CDbBuilder&, SDbFiles&)>;
  // These helpers return mutations that replace the text of one header slot in one copy. The
  // replacement keeps the field's width: 8 characters in NG1, and 11 in NG2, as the NG2 File Size
  // case shows.
  auto datValue = [](int32_t slot, std::string text) {
    return [=](CDbBuilder& b, SDbFiles&) { b.datOverrides[slot] = text; };
  };
  auto kvoValue = [](int32_t slot, std::string text) {
    return [=](CDbBuilder& b, SDbFiles&) { b.kvoOverrides[slot] = text; };
  };
  struct {
    const char* what;
    int32_t format;
    bool expand;
    Mutate mutate;
    DWORD result;
    // What the message says after the code's text ("$KVO": the .KVO's path,
    // "$DAT": the .DAT's size).
    const char* reason;
  } cases[] = {
      {"well formed", NG1, false, nullptr, 0, ""},
      {"Header Size not 512", NG1, false, datValue(FieldHeaderSize, "     511"),
       ERROR_INVALID_PARAMETER, "Header Size is 511, not 512."},
      {"negative column count", NG1, false, datValue(FieldNumberOfColumns, "      -1"),
       ERROR_INVALID_PARAMETER, "Number of Columns is negative."},
      {"File Size one byte more", NG1, false, datValue(FieldFileSize, "    4097"),
       ERROR_INVALID_PARAMETER, "File Size (4097) differs from the file's size (4096)."},
      {"File Size one byte less", NG2, false, datValue(FieldFileSize, "       4095"),
       ERROR_INVALID_PARAMETER, "File Size (4095) differs from the file's size (4096)."},
      {"PrimaryCopy File Size smaller", PrimaryCopy, false, datValue(FieldFileSize, "    4000"), 0,
       ""},
      {"PrimaryCopy File Size larger", PrimaryCopy, false, datValue(FieldFileSize, "    9000"),
       ERROR_INVALID_PARAMETER, "File Size (9000) exceeds the file's size ($DAT)."},
      {"DB Mode neither value", NG1, false, datValue(FieldDbMode, " fixed "),
       ERROR_INVALID_PARAMETER, "DB Mode is neither FIXED nor EXPAND."},
      {"entry count above Number of Names", NG1, false, datValue(FieldNumberOfNames, "       1"),
       ERROR_INVALID_PARAMETER, "The name list holds more entries than Number of Names (1)."},
      {"entry count below Number of Names", NG1, true,
       [](CDbBuilder& b, SDbFiles&) {
         // Both copies claim 3, so the check comparing the .KVO with the .DAT passes and the open
         // reaches the check of the count against Name List Size.
         b.datOverrides[FieldNumberOfNames] = b.kvoOverrides[FieldNumberOfNames] = "       3";
       },
       ERROR_INVALID_PARAMETER, "Number of Names (3) is more than Name List Size (25) can hold."},
      {"fewer entries than Number of Names", NG1, false,
       [](CDbBuilder& b, SDbFiles&) {
         // The builder starts over with a single 19-byte entry while Number of Names claims 2. The
         // message then reports the one entry actually found.
         b = CDbBuilder();
         b.format = NG1;
         b.Add("LONGNAME12", 92, 3);
         b.datOverrides[FieldNumberOfNames] = "       2";
       },
       ERROR_INVALID_PARAMETER,
       "Number of Names (2) differs from the entries of the name list (1)."},
      {"name list runs past the file", NG1, false, datValue(FieldNameListSize, "    9000"),
       ERROR_INVALID_PARAMETER, "Name List Size (9000) runs past the end of the file."},
      {"entry cut off by Name List Size", NG1, false, datValue(FieldNameListSize, "      24"),
       ERROR_INVALID_PARAMETER, "Entry 2 of the name list is cut off by Name List Size."},
      {"NUL in the header", NG1, false,
       [](CDbBuilder& b, SDbFiles&) { b.title = std::string("Ex\0mple", 7); },
       KVOODB_ERROR_BAD_HEADER_TEXT, "The header holds a NUL byte at offset 2."},
      {".KVO DB Mode FIXED", NG1, true, kvoValue(FieldDbMode, " FIXED "), ERROR_INVALID_PARAMETER,
       "DB Mode of $KVO is not EXPAND."},
      {".KVO Number of Names", NG1, true, kvoValue(FieldNumberOfNames, "       3"),
       ERROR_INVALID_PARAMETER, "Number of Names of $KVO differs from the .DAT's."},
      {".KVO Number of Columns", NG1, true, kvoValue(FieldNumberOfColumns, "     289"),
       ERROR_INVALID_PARAMETER, "Number of Columns of $KVO differs from the .DAT's."},
      {".KVO Name List Size", NG1, true, kvoValue(FieldNameListSize, "      26"),
       ERROR_INVALID_PARAMETER, "Name List Size of $KVO differs from the .DAT's."},
      {".KVO Data Size", NG1, true, kvoValue(FieldDataSize, "       0"), ERROR_INVALID_PARAMETER,
       "Data Size of $KVO differs from the .DAT's."},
      {".KVO Header Size", NG1, true, kvoValue(FieldHeaderSize, "    1024"),
       ERROR_INVALID_PARAMETER, "Header Size of $KVO is 1024, not 512."},
      {".KVO File Size", NG1, true, kvoValue(FieldFileSize, "    1023"), ERROR_INVALID_PARAMETER,
       "File Size of $KVO (1023) differs from its size (1024)."},
      {".KVO other times still open", NG1, true,
       kvoValue(FieldDataStartTime, " 01/01/2020 00:00:00.00"), 0, ""},
  };
  // For the "entry cut off" case, the entries take 11 + 14 = 25 bytes, so a Name List Size of 24
  // ends one byte inside entry 2. For the NUL case, the title starts at header offset 0, so its
  // third character sits at offset 2.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDbBuilder b = Example(c.format, c.expand);
    // Every mutation here changes only the builder, so the SDbFiles argument is a throwaway.
    SDbFiles unused;
    if (c.mutate) c.mutate(b, unused);
    EXPECT_EQ(c.result, WriteAndOpen(b));
    // The reason is read right after the open, because it belongs to the last failure only.
    EXPECT_EQ(Expected(c.reason), Reason(c.result));
    if (c.result != 0) {
      ExpectClosed(db);
      // The same file refused in a writable mode: closed again without a
      // single byte written (no File Write Time stamp into a file that was
      // not accepted).
      SDbFiles before = b.Build();
      // The write mode matches the file's organisation, so the refusal comes from the file's
      // content and not from the mode check.
      EXPECT_NE(0u, db.Open((Base() + ".DAT").c_str(), c.expand ? ExpandWrite : FixedWrite));
      ExpectClosed(db);
      EXPECT_EQ(before.dat, kvtest::ReadBytes(Base() + ".DAT"));
      if (c.expand) {
        EXPECT_EQ(before.kvo, kvtest::ReadBytes(Base() + ".KVO"));
      }
    }
    // Close also runs after a successful case so the next one starts closed.
    db.Close();
  }
}

TEST_F(KVOODBRead, OpenChecksOnTheFiles) {
  struct {
    const char* what;
    std::function<void(SDbFiles&)> mutate;
    DWORD result;
    const char* reason;  // as in OpenChecks
  } cases[] = {
      {"header text cut short", [](SDbFiles& f) { f.dat.resize(300); },
       KVOODB_ERROR_BAD_HEADER_TEXT,
       "The file is too short to be a database: 300 bytes, where its header alone takes 512."},
      {"a short text file",
       [](SDbFiles& f) {
         // These 12 bytes are shorter than a header and give BAD_HEADER_TEXT. The 600-byte text
         // below is long enough to be taken as a header and gives BAD_FORMAT instead.
         f.dat.assign({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
       },
       KVOODB_ERROR_BAD_HEADER_TEXT, "The file is not a KVOODB database."},
      {"a text file of a header's length",
       [](SDbFiles& f) {
         std::string text;
         while (text.size() < 600) text += "a line of text\r\n";
         f.dat.assign(text.begin(), text.end());
       },
       KVOODB_ERROR_BAD_FORMAT, "The file is not a KVOODB database."},
      {"empty .DAT", [](SDbFiles& f) { f.dat.clear(); }, CIOObject::ERROR_SOURCE_ELEMENT_EMPTY,
       "The file is empty: it has no header."},
      {"no .KVO", [](SDbFiles& f) { f.kvo.clear(); }, ERROR_FILE_NOT_FOUND,
       "The database is EXPAND, and its $KVO is missing."},
      {".KVO of another format",
       [](SDbFiles& f) {
         // The organisation matches, since both are EXPAND, but the .KVO header is in NG.2 Format.
         CDbBuilder other = Example(NG2, true);
         f.kvo = other.Build().kvo;
       },
       ERROR_INVALID_PARAMETER,
       "The header of $KVO is in NG.2 Format, the .DAT header in NG.1 Format."},
      {".KVO header malformed", [](SDbFiles& f) { f.kvo[100] = 0; }, KVOODB_ERROR_BAD_HEADER_TEXT,
       "$KVO: The header holds a NUL byte at offset 100."},
      {"label missing in the .DAT",
       [](SDbFiles& f) {
         std::string header(f.dat.begin(), f.dat.begin() + 512);
         // Only the first 6 bytes of the label are overwritten, so that line no longer names the
         // field while its value stays.
         std::memcpy(f.dat.data() + header.find("Number of Names"), "Nomber", 6);
       },
       KVOODB_ERROR_NO_SUCH_FIELD, "The header has no Number of Names line."},
      {"\"=\" missing in the .DAT",
       [](SDbFiles& f) {
         std::string header(f.dat.begin(), f.dat.begin() + 512);
         // The search for "=" starts at the Data Size label, so only that line loses its
         // separator.
         f.dat[header.find("=", header.find("Data Size"))] = ':';
       },
       KVOODB_ERROR_BAD_FORMAT, "The header's Data Size line has no \"=\"."},
      {"stray bytes in the .KVO name list are ignored beyond Name List Size",
       [](SDbFiles& f) { f.kvo[600] = 0x55; }, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The .KVO is removed first because WriteAndOpen writes one only when the image holds one. The
    // "no .KVO" case depends on that, as does the stray-byte case at 600, which lies past the
    // .KVO's 25 bytes of names.
    std::remove((Base() + ".KVO").c_str());
    // Every case starts from an EXPAND NG1 image, so the .KVO checks have a second file to act on.
    SDbFiles files = Example(NG1, true).Build();
    c.mutate(files);
    EXPECT_EQ(c.result, WriteAndOpen(files));
    EXPECT_EQ(Expected(c.reason), Reason(c.result));
    if (c.result != 0) ExpectClosed(db);
    db.Close();
  }

  // A folder of the database's name.
  const std::string folder = dir.File("folder.DAT");
  // A folder whose name ends in .DAT is refused with ACCESS_DENIED, and the reason names its path.
  std::filesystem::create_directory(folder);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), db.Open(folder.c_str(), FixedRead));
  EXPECT_EQ(folder + " is a folder.", Reason(ERROR_ACCESS_DENIED));
  ExpectClosed(db);
}

// A reason is given once, with its own code: a later failure of another
// kind, or another open, does not carry it.
TEST_F(KVOODBRead, AReasonGoesWithItsOwnFailureOnly) {
  CDbBuilder b = Example();
  b.datOverrides[FieldHeaderSize] = "     511";
  ASSERT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), WriteAndOpen(b));
  // Asking with a different code gets nothing: the pending reason is tied to
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ("", Reason(KVOODB_ERROR_BAD_HEADER_TEXT));
  ASSERT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), WriteAndOpen(b));
  // The open of a missing file gives FILE_NOT_FOUND with no reason, and it also drops the reason
  // left by the second ERROR_INVALID_PARAMETER failure.
  ASSERT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), db.Open(Base("none").c_str(), FixedRead));
  EXPECT_EQ("", Reason(ERROR_INVALID_PARAMETER));
  EXPECT_EQ("", Reason(ERROR_FILE_NOT_FOUND));
}

// A writer that may not create its file names the file in the message.
TEST_F(KVOODBRead, CreateNamesTheFileItCouldNotCreate) {
  CPortSyscallOverride o;
  // Any open carrying O_CREAT fails with EACCES, while opens without it go to the default table.
  // So only the creation of a file is refused.
  o.table().open = [](const char* path, int flags, unsigned mode) -> int {
    if (flags & O_CREAT) {
      errno = EACCES;  // a folder the user may not write to
      return -1;
    }
    return PortDefaultSyscalls().open(path, flags, mode);
  };
  // A single element is handed to Create by pointer. It lives on the stack for the whole call.
  CKVOO element("A1", 92, 3);
  CAdrArray<CKVOO> names;
  names.Add(&element);
  CKVOODB writer;
  const std::string path = Base("new") + ".DAT";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
            writer.Create(path.c_str(), FixedWrite, names, 288, "New", 1, NG2));
  EXPECT_EQ(path + " could not be created.", Reason(ERROR_ACCESS_DENIED));
}

TEST_F(KVOODBRead, EmptyNameListOpensWithNoElements) {
  // A builder with no Add writes an empty name list in both organisations, and the default 288
  // columns are still reported.
  for (bool expand : {false, true}) {
    CDbBuilder b;
    b.expand = expand;
    ASSERT_EQ(0u, WriteAndOpen(b));
    EXPECT_EQ(0, db.elements.GetCount());
    EXPECT_EQ(288u, db.columnCount);
    CStream stream;
    EXPECT_EQ(KVOODB_ERROR_NAME_NOT_FOUND, db.ReadElementData(stream, "A1", 0, 1));
    db.Close();
  }
}

TEST_F(KVOODBRead, PrimaryCopyNames) {
  // At most 15 characters: a 15-character name is followed by its NUL, which
  // is the skipped 16th byte; a name list entry without NUL in the first 15
  // bytes takes those 15 and skips the 16th whatever it holds.
  CDbBuilder b;
  b.format = PrimaryCopy;
  b.columns = 288;
  // The third entry has an empty name, which the reader accepts as an element named "".
  b.Add("ABCDEFGHIJKLMNO", 92, 3).Add("S", 96, 255).Add("", 100, 1);
  SDbFiles files = b.Build();
  // Turn the NUL after the 15 characters into another byte: still 15.
  files.dat[512 + 15] = 'Z';
  ASSERT_EQ(0u, WriteAndOpen(files));
  ASSERT_EQ(3, db.elements.GetCount());
  EXPECT_STREQ("ABCDEFGHIJKLMNO", db.elements[0]->NameText());
  EXPECT_EQ(92, db.elements[0]->type);
  EXPECT_EQ(3, db.elements[0]->recordSize);
  EXPECT_EQ(b.DataOffset(0), db.elements[0]->dataOffset);
  EXPECT_STREQ("S", db.elements[1]->NameText());
  EXPECT_EQ(255, db.elements[1]->recordSize);
  EXPECT_EQ(b.DataOffset(1), db.elements[1]->dataOffset);
  EXPECT_STREQ("", db.elements[2]->NameText());
  CStream stream;
  // The lookup ignores case, and 287 is the last of the 288 columns.
  ASSERT_EQ(0u, db.ReadElementData(stream, "abcdefghijklmno", 287, 1));
  EXPECT_EQ(Pattern(b, 0, 287, 1), Bytes(stream));
}

TEST_F(KVOODBRead, NameCountIsBounded) {
  // A Number of Names above what the reader takes (1048576) is refused
  // before the name list is read, rather than costing some 200 bytes a name;
  // one that the name list's bytes cannot hold is refused before the list
  // is read, so what is allocated stays proportional to the file.
  const struct {
    const char* names;
    DWORD result;
    const char* reason;
  } cases[] = {{" 1048577", KVOODB_ERROR_BAD_HEADER_TEXT,
                "Number of Names (1048577) is more than this reader takes (1048576)."},
               {"99999999", KVOODB_ERROR_BAD_HEADER_TEXT,
                "Number of Names (99999999) is more than this reader takes (1048576)."},
               {"    1000", ERROR_INVALID_PARAMETER,
                "Number of Names (1000) is more than Name List Size (25) can hold."},
               {"      -1", ERROR_INVALID_PARAMETER, "Number of Names is negative."}};
  // The cases are: 1048577, one above the cap; 99999999, the largest value that 8 characters can
  // claim; 1000, under the cap but more than 25 bytes of names can hold; and -1, a negative count.
  // Each ends closed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    CDbBuilder claims = Example();
    claims.datOverrides[FieldNumberOfNames] = c.names;
    EXPECT_EQ(c.result, WriteAndOpen(claims));
    EXPECT_EQ(c.reason, Reason(c.result));
    ExpectClosed(db);
  }
}

TEST_F(KVOODBRead, NameOrderAndLookup) {
  // Case folded to lower case, then byte order: "_" (0x5F) sorts before the
  // letters, digits before "_"; equal names keep their name-list order.
  CDbBuilder b;
  // The names make folding matter: unfolded, "A" (0x41) would sort before "_x" (0x5F), but folded
  // "a" (0x61) sorts after it. Three spellings of "ab" sit at list positions 3, 4 and 8.
  const char* names[] = {"b", "_x", "A", "ab", "AB", "a_", "Z", "a9", "Ab", "aa"};
  for (const char* name : names) b.Add(name, 92, 1);
  ASSERT_EQ(0u, WriteAndOpen(b));
  // "A" comes before "a9" because it is a prefix. "a9" comes before "a_" because '9' (0x39) < '_'
  // (0x5F). "ab", "AB" and "Ab" keep their list order 3, 4 and 8.
  const char* sorted[] = {"_x", "A", "a9", "a_", "aa", "ab", "AB", "Ab", "b", "Z"};
  ASSERT_EQ(10, db.sortedElements.GetCount());
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(sorted[i], db.sortedElements[i]->NameText()) << i;
  // File order is kept in elements.
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(names[i], db.elements[i]->NameText()) << i;

  struct {
    const char* query;
    const char* found;  // null: none; "ab*": one of the three equal names
  } lookups[] = {{"_X", "_x"},  {"a", "A"},    {"A9", "a9"},   {"z", "Z"},       {"B", "b"},
                 {"aB", "ab*"}, {"", nullptr}, {"c", nullptr}, {"a_x", nullptr}, {"0", nullptr}};
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.query);
    // "aB" matches one of three equal names without saying which. "a_x" shares a prefix with "a_"
    // but finds nothing.
    CKVOO* e = db.FindName(l.query);
    if (!l.found) {
      EXPECT_EQ(nullptr, e);
    } else if (std::strcmp(l.found, "ab*") == 0) {
      ASSERT_NE(nullptr, e);
      EXPECT_EQ(0, _stricmp("ab", e->NameText()));
    } else {
      ASSERT_NE(nullptr, e);
      EXPECT_STREQ(l.found, e->NameText());
    }
  }
  // A null query gives null.
  EXPECT_EQ(nullptr, db.FindName(nullptr));
}

TEST_F(KVOODBRead, StableSortOfManyNames) {
  // Enough names for several merge passes, with runs of equal names: in a
  // scrambled order, and in a mostly sorted one (runs already in order are
  // taken whole) with one block out of place.
  auto scrambled = [](int i) {
    // Since 7919 is not a multiple of 97, the key repeats every 97 values of i. So each of the 97
    // keys occurs 3 or 4 times (300 = 3 x 97 + 9). Because 97 is odd, i and i + 97 differ in
    // parity, and equal names therefore differ in the case of their 'N'.
    std::string name = std::string("N") + std::to_string((i * 7919) % 97);
    if (i % 2) name[0] = 'n';
    return name;
  };
  auto mostlySorted = [](int i) {
    // i / 3 gives runs of three equal names per key. Indices 200 to 229 take key 5 instead: a
    // 30-name block that belongs beside indices 15 to 17.
    int key = i >= 200 && i < 230 ? 5 : i / 3;  // equal triples; one block of "N0005"
    char name[16];
    std::snprintf(name, sizeof name, "%c%04d", i % 2 ? 'n' : 'N', key);
    return std::string(name);
  };
  // Unary + turns each captureless lambda into a plain function pointer, so both share one type in
  // the initializer list.
  for (auto nameOf : {+scrambled, +mostlySorted}) {
    CDbBuilder b;
    b.columns = 1;
    // The type is the file position i, so a rising type among equal names shows that the sort kept
    // file order.
    for (int i = 0; i < 300; ++i) b.Add(nameOf(i), static_cast<uint16_t>(i), 1);
    ASSERT_EQ(0u, WriteAndOpen(b));
    ASSERT_EQ(300, db.sortedElements.GetCount());
    for (int i = 1; i < 300; ++i) {
      const CKVOO* prev = db.sortedElements[i - 1];
      const CKVOO* cur = db.sortedElements[i];
      int order = _stricmp(prev->NameText(), cur->NameText());
      ASSERT_LE(order, 0) << i;
      if (order == 0) {
        EXPECT_LT(prev->type, cur->type) << "equal names keep file order at " << i;
      }
    }
    for (const kvtest::SElement& e : b.elements) EXPECT_NE(nullptr, db.FindName(e.name.c_str()));
    db.Close();
  }
}

TEST_F(KVOODBRead, ReadElementDataChecks) {
  CDbBuilder b = Example();
  b.Add("GONE", TypeDeleted, 2);
  ASSERT_EQ(0u, WriteAndOpen(b));
  // A1 over the whole day is 288 x 4 = 1152 bytes. 10 + 279 = 289 columns passes the end and is
  // refused, while 10 + 278 ends at 288 and gives 278 x 4 = 1112. A count of 0 has a code of its
  // own.
  struct {
    const char* name;
    int32_t first, count;
    DWORD result;
    size_t bytes;
  } cases[] = {
      {"A1", 0, 288, 0, 1152},
      {"stn10", 287, 1, 0, 8},
      {"A1", 288, 1, KVOODB_ERROR_OUT_OF_RANGE, 0},
      {"A1", -1, 1, KVOODB_ERROR_OUT_OF_RANGE, 0},
      {"A1", 10, 279, KVOODB_ERROR_BAD_COUNT, 0},
      {"A1", 10, 278, 0, 1112},
      {"A1", 0, -1, KVOODB_ERROR_BAD_COUNT, 0},
      {"A1", 0, INT32_MIN, KVOODB_ERROR_BAD_COUNT, 0},
      {"NONE", 0, 1, KVOODB_ERROR_NAME_NOT_FOUND, 0},
      {"GONE", 0, 1, KVOODB_ERROR_BAD_COUNT, 0},
      {"A1", 0, 0, CIOObject::RPC_X_BYTE_COUNT_TOO_SMALL, 0},
      {nullptr, 0, 1, KVOODB_ERROR_NAME_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.name ? c.name : "null") << " " << c.first << " " << c.count);
    CStream stream;
    EXPECT_EQ(c.result, db.ReadElementData(stream, c.name, c.first, c.count));
    if (c.result == 0) {
      EXPECT_EQ(c.bytes, static_cast<size_t>(stream.GetCount()));
    }
  }
  // A failing reader leaves the database open and unchanged.
  EXPECT_EQ(3, db.elements.GetCount());
  EXPECT_EQ(FixedRead, db.mode);
}

TEST_F(KVOODBRead, BlocksPastTheEndOfTheFile) {
  // The file ends inside STN10's block: the read gives the bytes up to the
  // end; a block that starts beyond the end gives the end-of-file code; no
  // byte outside the file is read or allocated for.
  CDbBuilder b = Example();
  // FAR asks for 6000 x 288 = 1728000 bytes.
  b.Add("FAR", 92, 6000);  // 6000 x 288 bytes: far beyond the file
  SDbFiles files = b.Build();
  // The file is cut to 2000 bytes. A header claiming File Size 2000 is then copied over the first
  // 512 bytes, so the open accepts the size while the name list keeps the full layout's offsets.
  files.dat.resize(2000);
  b.datOverrides[FieldFileSize] = CDbBuilder::Number(2000, 8);
  SDbFiles patched = b.Build();
  std::copy(patched.dat.begin(), patched.dat.begin() + 512, files.dat.begin());
  ASSERT_EQ(0u, WriteAndOpen(files));
  CStream stream;
  ASSERT_EQ(0u, db.ReadElementData(stream, "STN10", 0, 288));
  // The name list is 11 + 14 + 12 = 37 bytes, so STN10 starts at 512 + 37 + 1152 = 1701, leaving
  // 299 bytes before the cut.
  const size_t available = 2000 - b.DataOffset(1);
  EXPECT_EQ(available, static_cast<size_t>(stream.GetCount()));
  std::vector<uint8_t> expect = Pattern(b, 1, 0, 288);
  expect.resize(available);
  EXPECT_EQ(expect, Bytes(stream));
  // FAR's block starts at 1701 + 2304 = 4005, past the 2000-byte end, so both reads give EOF
  // whatever the first column.
  EXPECT_EQ(ERROR_HANDLE_EOF, db.ReadElementData(stream, "FAR", 0, 288));
  EXPECT_EQ(ERROR_HANDLE_EOF, db.ReadElementData(stream, "FAR", 200, 88));
}

TEST_F(KVOODBRead, HugeColumnCountReadsOnlyTheFile) {
  // A header that claims 99999999 columns: a whole-day read of a wide
  // element asks for 6 TB; it gets the bytes up to the end of the file.
  CDbBuilder b;
  // One real column keeps the written file small, while the header claims 99999999.
  b.columns = 1;
  b.Add("A1", 1, 4).Add("WIDE", 92, 60000);
  b.datOverrides[FieldNumberOfColumns] = "99999999";
  SDbFiles files = b.Build();
  ASSERT_EQ(0u, WriteAndOpen(files));
  EXPECT_EQ(99999999u, db.columnCount);
  CStream stream;
  // WIDE asks for 60000 x 99999999, about 6 x 10^12 bytes. The stream receives only the bytes from
  // WIDE's offset to the end of the file.
  ASSERT_EQ(0u, db.ReadElementData(stream, "WIDE", 0, 99999999));
  EXPECT_EQ(files.dat.size() - b.DataOffset(1), static_cast<size_t>(stream.GetCount()));
  ASSERT_EQ(0u, db.ReadElementData(stream, "A1", 0, 99999999));
  EXPECT_EQ(files.dat.size() - b.DataOffset(0), static_cast<size_t>(stream.GetCount()));
}

TEST_F(KVOODBRead, FieldsInFullWidth) {
  struct {
    int32_t format;
    bool expand;
    int32_t slot;
    DWORD result;
    std::string text;
  } cases[] = {
      {NG1, false, FieldVersion, 0, "       1"},
      {NG2, true, FieldVersion, 0, "          1"},
      {NG1, false, FieldDbMode, 0, " FIXED "},
      {NG2, true, FieldDbMode, 0, " EXPAND"},
      {NG1, false, FieldCreationTime, 0, " 03/07/2025 00:00:00"},
      {NG1, true, FieldDataEndTime, 0, " 03/07/2025 23:59:59.99"},
      {NG1, false, FieldNameListSize, 0, "      25"},
      {NG2, true, FieldDataSize, 0, "       3456"},
      {NG1, true, FieldFileSize, 0, "    4096"},  // the .DAT's own size
      {PrimaryCopy, false, FieldFileName, 0, "  EXAMPLE.DAT"},
      {PrimaryCopy, false, FieldDataSize, 0, "    3456"},
      {NG1, false, FieldFileName, KVOODB_ERROR_NO_SUCH_FIELD, ""},
      {PrimaryCopy, false, FieldVersion, KVOODB_ERROR_NO_SUCH_FIELD, ""},
      {PrimaryCopy, false, FieldDbMode, KVOODB_ERROR_NO_SUCH_FIELD, ""},
      {NG1, false, 0, KVOODB_ERROR_NO_SUCH_FIELD, ""},
      {NG1, false, 14, KVOODB_ERROR_OUT_OF_RANGE, ""},
      {NG1, false, -1, KVOODB_ERROR_OUT_OF_RANGE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << FormatName(c.format) << (c.expand ? " EXPAND" : " FIXED")
                                    << " slot " << c.slot);
    // Each case opens a fresh database with FixedRead, which takes EXPAND where the file is
    // EXPAND.
    ASSERT_EQ(0u, WriteAndOpen(Example(c.format, c.expand)));
    CStream stream;
    // Slot 0 and absent fields give NO_SUCH_FIELD. Slots 14 and -1 give OUT_OF_RANGE. The text is
    // the field's full width with its padding.
    EXPECT_EQ(c.result, db.ReadField(stream, c.slot));
    if (c.result == 0) {
      EXPECT_EQ(c.text, Text(stream));
    }
    db.Close();
  }
}

TEST_F(KVOODBRead, TypedReaders) {
  CDbBuilder b = Example(NG2, true);
  // The negative version checks that the sign survives GetIntField.
  b.version = -5;
  ASSERT_EQ(0u, WriteAndOpen(b));
  int32_t version = 0;
  EXPECT_EQ(0u, db.GetIntField(FieldVersion, version));
  EXPECT_EQ(-5, version);
  int32_t columns = 0;
  EXPECT_EQ(0u, db.GetIntField(FieldNumberOfColumns, columns));
  EXPECT_EQ(288, columns);
  uint32_t listSize = 0;
  EXPECT_EQ(0u, db.GetUIntField(FieldNameListSize, listSize));
  EXPECT_EQ(25u, listSize);
  uint64_t fileSize = 0;
  EXPECT_EQ(0u, db.GetUInt64Field(FieldFileSize, fileSize));
  EXPECT_EQ(4096u, fileSize);
  // A text without digits gives 0.
  uint32_t mode = 99;
  // " EXPAND" holds no digit, so the unsigned reader succeeds and gives 0.
  EXPECT_EQ(0u, db.GetUIntField(FieldDbMode, mode));
  EXPECT_EQ(0u, mode);
  // Absent field and slot out of range pass the reader's code on unchanged.
  int32_t untouched = 42;
  EXPECT_EQ(KVOODB_ERROR_NO_SUCH_FIELD, db.GetIntField(FieldFileName, untouched));
  EXPECT_EQ(KVOODB_ERROR_OUT_OF_RANGE, db.GetIntField(99, untouched));
  // A failing reader leaves the caller's variable unchanged.
  EXPECT_EQ(42, untouched);
}

TEST_F(KVOODBRead, CopiesThatDifferGive8238) {
  CDbBuilder b = Example(NG1, true);
  // Only the .KVO copy of Data Start Time differs. The open accepts it, but reading that field
  // compares both copies.
  b.kvoOverrides[FieldDataStartTime] = " 01/01/2020 00:00:00.00";
  ASSERT_EQ(0u, WriteAndOpen(b));
  CStream stream;
  EXPECT_EQ(KVOODB_ERROR_COPIES_DIFFER, db.ReadField(stream, FieldDataStartTime));
  KvoodbTime time{};
  EXPECT_EQ(KVOODB_ERROR_COPIES_DIFFER, db.GetTimeField(FieldDataStartTime, time));
  // The fields the copies agree on still read.
  EXPECT_EQ(0u, db.ReadField(stream, FieldDataEndTime));
  db.Close();

  CDbBuilder titled = Example(NG1, true);
  SDbFiles files = titled.Build();
  // Byte 3 of the .KVO header is the fourth letter of the title, since the title starts at offset
  // 0.
  files.kvo[3] = 'M';  // "ExaMple" in the .KVO
  ASSERT_EQ(0u, WriteAndOpen(files));
  CStrA title;
  EXPECT_EQ(KVOODB_ERROR_COPIES_DIFFER, db.GetTitle(title));
}

// wDayOfWeek counts from Sunday as 0, so 03/07/2025 is a Friday, giving 5. The 13th month of 2025
// is taken as 01/05/2026, a Monday, giving 1.
TEST_F(KVOODBRead, TimeFields) {
  struct {
    std::string text;
    DWORD result;
    WORD year, month, dayOfWeek, day, hour, minute, second, milliseconds;
  } cases[] = {
      {" 03/07/2025 00:00:00.00", 0, 2025, 3, 5, 7, 0, 0, 0, 0},
      {" 12/31/1999 23:59:59.99", 0, 1999, 12, 5, 31, 23, 59, 59, 990},
      {" 02/29/2024 12:34:56.50", 0, 2024, 2, 4, 29, 12, 34, 56, 500},
      {" 01/01/2000 00:00:00.01", 0, 2000, 1, 6, 1, 0, 0, 0, 10},
      {" 03/01/1900 00:00:00.00", 0, 1900, 3, 4, 1, 0, 0, 0, 0},
      // No range check: a 13th month rolls into the next year for the day
      // of the week (01/05/2026 is a Monday).
      {" 13/05/2025 00:00:00.00", 0, 2025, 13, 1, 5, 0, 0, 0, 0},
      {" 03/07/2025 00:00:00   ", 13, 0, 0, 0, 0, 0, 0, 0, 0},
      {" 03/07/2025            ", 13, 0, 0, 0, 0, 0, 0, 0, 0},
      {"                       ", 13, 0, 0, 0, 0, 0, 0, 0, 0},
      {" xx/07/2025 00:00:00.00", 13, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CDbBuilder b = Example();
    b.dataStartTime = c.text;
    ASSERT_EQ(0u, WriteAndOpen(b));
    KvoodbTime time;
    // Filling with 0xAB makes any partly written field visible after a failure.
    std::memset(&time, 0xAB, sizeof time);
    KvoodbTime before = time;
    EXPECT_EQ(c.result, db.GetTimeField(FieldDataStartTime, time));
    if (c.result == 0) {
      EXPECT_EQ(c.year, time.wYear);
      EXPECT_EQ(c.month, time.wMonth);
      EXPECT_EQ(c.dayOfWeek, time.wDayOfWeek);
      EXPECT_EQ(c.day, time.wDay);
      EXPECT_EQ(c.hour, time.wHour);
      EXPECT_EQ(c.minute, time.wMinute);
      EXPECT_EQ(c.second, time.wSecond);
      EXPECT_EQ(c.milliseconds, time.wMilliseconds);
    } else {
      // The caller's record keeps every part: no date of another file
      // survives half-overwritten.
      EXPECT_EQ(0, std::memcmp(&before, &time, sizeof time));
    }
    db.Close();
  }
}

TEST_F(KVOODBRead, SecondsTimeField) {
  CDbBuilder b = Example();
  // The creation time has seconds only, while the data times carry hundredths.
  b.creationTime = " 07/04/2026 14:05:09";
  ASSERT_EQ(0u, WriteAndOpen(b));
  KvoodbTime time;
  std::memset(&time, 0xAB, sizeof time);
  ASSERT_EQ(0u, db.GetSecondsTimeField(FieldCreationTime, time));
  EXPECT_EQ(2026, time.wYear);
  EXPECT_EQ(7, time.wMonth);
  EXPECT_EQ(4, time.wDay);
  EXPECT_EQ(6, time.wDayOfWeek);  // a Saturday
  EXPECT_EQ(14, time.wHour);
  EXPECT_EQ(5, time.wMinute);
  EXPECT_EQ(9, time.wSecond);
  EXPECT_EQ(0, time.wMilliseconds);
  // The time of day of a hundredths field is read to the second here.
  EXPECT_EQ(0u, db.GetSecondsTimeField(FieldDataEndTime, time));
  EXPECT_EQ(59, time.wSecond);
  // The creation time has no hundredths: the full form refuses it.
  KvoodbTime before = time;
  EXPECT_EQ(ERROR_INVALID_DATA, db.GetTimeField(FieldCreationTime, time));
  EXPECT_EQ(0, std::memcmp(&before, &time, sizeof time));
}

TEST_F(KVOODBRead, Titles) {
  struct {
    int32_t format;
    bool expand;
    std::string title;
  } cases[] = {
      {NG1, false, "Example"}, {NG2, true, "Traffic day 07/04"},   {PrimaryCopy, false, "Old"},
      {NG1, true, ""},         {NG1, false, std::string(79, 'T')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    CDbBuilder b = Example(c.format, c.expand);
    // The titles run from empty up to 79 characters.
    b.title = c.title;
    ASSERT_EQ(0u, WriteAndOpen(b));
    // The "stale" content is replaced wholly, even by an empty title.
    CStrA title("stale");
    ASSERT_EQ(0u, db.GetTitle(title));
    EXPECT_EQ(c.title, title.GetText());
    CStrW wide;
    ASSERT_EQ(0u, db.GetTitle(wide));
    // The wide title is the narrow one widened character by character, which holds for these ASCII
    // titles.
    EXPECT_EQ(std::wstring(c.title.begin(), c.title.end()), wide.GetText());
    db.Close();
  }
}

TEST_F(KVOODBRead, SecondOpenClosesTheFirst) {
  CDbBuilder first = Example(NG1, true);
  ASSERT_TRUE(first.Write(dir.File("one")));
  CDbBuilder second;
  second.format = NG2;
  second.Add("ONLY", 96, 2);
  ASSERT_TRUE(second.Write(dir.File("two")));
  // Three rounds show that repeated open and switch cycles leave nothing behind.
  for (int round = 0; round < 3; ++round) {
    // The FixedRead request takes the file's EXPAND, and the .KVO is held open.
    ASSERT_EQ(0u, db.Open(dir.File("one.DAT").c_str(), FixedRead));
    EXPECT_EQ(ExpandRead, db.mode);
    EXPECT_TRUE(db.kvoFile.IsOpen());
    // Opening the FIXED database closes the .KVO of the first.
    ASSERT_EQ(0u, db.Open(dir.File("two.DAT").c_str(), ExpandRead));
    EXPECT_EQ(FixedRead, db.mode);
    EXPECT_FALSE(db.kvoFile.IsOpen());
    ASSERT_EQ(1, db.elements.GetCount());
    EXPECT_STREQ("ONLY", db.elements[0]->NameText());
    EXPECT_EQ(nullptr, db.FindName("A1"));
    // A mode out of range changes nothing: the database stays open.
    EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.Open(dir.File("one.DAT").c_str(), 4));
    EXPECT_EQ(FixedRead, db.mode);
    EXPECT_EQ(1, db.elements.GetCount());
    // A failing open after a good one ends closed.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, db.Open(dir.File("none.DAT").c_str(), FixedRead));
    ExpectClosed(db);
  }
}

}  // namespace
