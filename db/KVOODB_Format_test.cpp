// The header layout: parsing, building, base paths and block arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"

namespace {

using kvtest::CDbBuilder;

// The value texts of a well-formed header of `format` (blank values).
std::map<int32_t, std::string> BlankValues(int32_t format) {
  // Slot 0 is skipped. A slot the format lacks has width 0 and maps to an empty string; for NG1,
  // slot 2 (Version) gets 8 blanks and slot 1 gets none.
  std::map<int32_t, std::string> values;
  for (int32_t slot = 1; slot < kHeaderFieldSlots; ++slot) {
    values[slot] = std::string(static_cast<size_t>(CKVOODB::FieldWidth(format, slot)), ' ');
  }
  return values;
}

// The copy hands ParseHeader a NUL-terminated buffer whose strlen must equal 512, so a text
// holding a NUL or shorter than 512 bytes fails there.
DWORD Parse(const std::string& text, int32_t& format, int32_t offsets[kHeaderFieldSlots]) {
  std::string padded = text;
  return CKVOODB::ParseHeader(padded.c_str(), static_cast<int32_t>(padded.size()), format, offsets);
}

// Pads a header text with BEL bytes to 512 (or cuts it there).
std::string To512(std::string text) {
  // BuildHeader fills with the same byte (7), so an edited text of changed length still reads as a
  // built header; a longer text loses its last bytes.
  text.resize(512, '\x07');
  return text;
}

// Traced for NG1: "Example\r\n" (9) and "NG.1 Format\r\n" (13) put the Version value at 22 + 20 =
// 42. Each field line is 18 + 2 + width + 2 bytes, ending at 438, and the 45-byte marker leaves
// 512 - 483 = 29 fill bytes. NG2 widens seven fields by 3, so 21 more bytes leave 8.
TEST(KVOODBHeader, WorkedExampleOffsetsAndFill) {
  // NG1 with the 7-character title "Example": the value offsets of the
  // layout, 29 fill bytes; NG2 with the same title: 8 fill bytes.
  const int32_t expected[kHeaderFieldSlots] = {0,   0,   42,  72,  101, 143, 188,
                                               233, 278, 308, 338, 368, 398, 428};
  struct {
    int32_t format;
    size_t fill;
  } cases[] = {{NG1, 29}, {NG2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CStream built;
    int32_t offsets[kHeaderFieldSlots];
    ASSERT_EQ(0u, CKVOODB::BuildHeader(built, "Example", c.format, offsets));
    ASSERT_EQ(512, built.GetCount());
    std::string text(reinterpret_cast<const char*>(built.GetBuffer()), 512);
    EXPECT_EQ(text, CDbBuilder::Header(c.format, "Example", BlankValues(c.format)));
    EXPECT_EQ(std::string(c.fill, '\x07'), text.substr(512 - c.fill));
    // The marker's last 15 characters sit right before the fill, so the marker was written whole.
    EXPECT_EQ("packed binary\r\n", text.substr(512 - c.fill - 15, 15));
    if (c.format == NG1) {
      for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) {
        EXPECT_EQ(expected[slot], offsets[slot]) << "slot " << slot;
      }
    }
    int32_t format = -1;
    int32_t parsed[kHeaderFieldSlots];
    // The parse must find each value where BuildHeader recorded it, with absent fields at 0 on
    // both sides.
    ASSERT_EQ(0u, Parse(text, format, parsed));
    EXPECT_EQ(c.format, format);
    for (int32_t slot = 0; slot < kHeaderFieldSlots; ++slot) {
      EXPECT_EQ(offsets[slot], parsed[slot]) << "slot " << slot;
    }
  }
}

// Slot 0 passes the range check but has an empty row; slot 14 and formats -1 and 3 fail the
// checks. All of them give null texts and width 0.
TEST(KVOODBHeader, FieldTables) {
  struct {
    int32_t format, slot;
    const char* label;
    int32_t width;
    const char* valueFormat;
  } cases[] = {
      {PrimaryCopy, FieldFileName, "File Name", 13, "%13.13s"},
      {PrimaryCopy, FieldVersion, nullptr, 0, nullptr},
      {PrimaryCopy, FieldDbMode, nullptr, 0, nullptr},
      {PrimaryCopy, FieldCreationTime, "JVDB Creation Time", 20,
       " %02hu/%02hu/%04hu %02hu:%02hu:%02hu"},
      {PrimaryCopy, FieldDataSize, "Daily Data Size", 8, "%8u"},
      {NG1, FieldFileName, nullptr, 0, nullptr},
      {NG1, FieldVersion, "Version", 8, "%8i"},
      {NG2, FieldVersion, "Version", 11, "%11i"},
      {NG1, FieldDbMode, "DB Mode", 7, " %-6.6s"},
      {NG2, FieldCreationTime, "DB Creation Time", 20, " %02hu/%02hu/%04hu %02hu:%02hu:%02hu"},
      {NG1, FieldDataEndTime, "Data End Time", 23, " %02hu/%02hu/%04hu %02hu:%02hu:%02hu.%02hu"},
      {NG2, FieldNumberOfColumns, "Number of Columns", 11, "%11i"},
      {NG1, FieldNameListSize, "Name List Size", 8, "%8u"},
      {NG2, FieldDataSize, "Data Size", 11, "%11u"},
      {NG1, FieldFileSize, "File Size", 8, "%8llu"},
      {NG2, FieldFileSize, "File Size", 11, "%11llu"},
      {NG1, 0, nullptr, 0, nullptr},
      {NG1, 14, nullptr, 0, nullptr},
      {-1, FieldFileSize, nullptr, 0, nullptr},
      {3, FieldFileSize, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " slot " << c.slot);
    const char* label = CKVOODB::FieldLabel(c.format, c.slot);
    EXPECT_EQ(c.label == nullptr, label == nullptr);
    if (c.label && label) {
      EXPECT_STREQ(c.label, label);
    }
    EXPECT_EQ(c.width, CKVOODB::FieldWidth(c.format, c.slot));
    const char* valueFormat = CKVOODB::FieldValueFormat(c.format, c.slot);
    EXPECT_EQ(c.valueFormat == nullptr, valueFormat == nullptr);
    if (c.valueFormat && valueFormat) {
      EXPECT_STREQ(c.valueFormat, valueFormat);
    }
  }
  EXPECT_STREQ("Primary Copy", CKVOODB::FormatLineText(PrimaryCopy));
  EXPECT_STREQ("NG.1 Format", CKVOODB::FormatLineText(NG1));
  EXPECT_STREQ("NG.2 Format", CKVOODB::FormatLineText(NG2));
  EXPECT_EQ(nullptr, CKVOODB::FormatLineText(-1));
}

TEST(KVOODBHeader, TitleLengthLimits) {
  // Whole marker: titles up to 36 (NG1) and 15 (NG2) characters. The marker
  // is cut for longer titles; lines before it longer than 510 bytes leave no
  // room for its CR LF and are refused.
  struct {
    int32_t format;
    size_t title;
    DWORD result;
    size_t fill;  // BEL bytes at the end
  } cases[] = {
      {NG1, 36, 0, 0},
      {NG1, 37, 0, 0},
      {NG1, 79, 0, 0},
      {NG1, 80, KVOODB_ERROR_BAD_HEADER_TEXT, 0},
      {NG1, 200, KVOODB_ERROR_BAD_HEADER_TEXT, 0},
      {NG2, 15, 0, 0},
      {NG2, 14, 0, 1},
      {NG2, 58, 0, 0},
      {NG2, 59, KVOODB_ERROR_BAD_HEADER_TEXT, 0},
      {PrimaryCopy, 0, 0, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " title " << c.title);
    std::string title(c.title, 'T');
    CStream built;
    int32_t offsets[kHeaderFieldSlots];
    ASSERT_EQ(c.result, CKVOODB::BuildHeader(built, title.c_str(), c.format, offsets));
    if (c.result != 0) {
      // On refusal BuildHeader clears the offsets it had already set, so even the last slot reads
      // 0.
      EXPECT_EQ(0, offsets[FieldFileSize]);
      continue;
    }
    ASSERT_EQ(512, built.GetCount());
    std::string text(reinterpret_cast<const char*>(built.GetBuffer()), 512);
    if (c.fill == 0) {
      EXPECT_EQ("\r\n", text.substr(510));
    }
    // Counts the trailing BEL bytes; without fill the last byte is '\n', giving 0.
    size_t bel = text.size() - text.find_last_not_of('\x07') - 1;
    EXPECT_EQ(c.fill, bel);
    int32_t format;
    int32_t parsed[kHeaderFieldSlots];
    EXPECT_EQ(0u, Parse(text, format, parsed));
    EXPECT_EQ(c.format, format);
  }
  CStream built;
  int32_t offsets[kHeaderFieldSlots];
  // Format 3 is out of range and is refused before the title is used.
  EXPECT_EQ(KVOODB_ERROR_BAD_HEADER_TEXT, CKVOODB::BuildHeader(built, "x", 3, offsets));
}

TEST(KVOODBHeader, ParseFailuresAndTolerances) {
  const std::string good = CDbBuilder::Header(NG1, "Example", BlankValues(NG1));
  // Replaces the first occurrence and re-pads to 512. The blank-and-junk case adds 25 bytes, which
  // the 29 fill bytes absorb, leaving 4.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
    return To512(text);
  };
  // The codes follow ParseHeader's checks in order. Wrong length or a NUL gives BAD_HEADER_TEXT. A
  // line before the first field line that never reaches a CR LF gives BAD_FORMAT; this includes a
  // missing format line, whose scan runs into the fill, and a case-sensitive mismatch. A missing
  // '=', or a field line without CR LF, also gives BAD_FORMAT. A label other than the next
  // expected one gives NO_SUCH_FIELD.
  struct {
    const char* what;
    std::string text;
    DWORD result;
  } cases[] = {
      {"well formed", good, 0},
      {"NUL inside", replaced("Example", std::string("Exa\0ple", 7)), KVOODB_ERROR_BAD_HEADER_TEXT},
      {"short", good.substr(0, 300), KVOODB_ERROR_BAD_HEADER_TEXT},
      {"no CR LF at all", std::string(512, 'x'), KVOODB_ERROR_BAD_FORMAT},
      {"no format line", replaced("NG.1 Format", "NG.3 Format"), KVOODB_ERROR_BAD_FORMAT},
      {"format text in lower case", replaced("NG.1 Format", "ng.1 format"),
       KVOODB_ERROR_BAD_FORMAT},
      {"label missing", replaced("Number of Names", "Number of Nomes"), KVOODB_ERROR_NO_SUCH_FIELD},
      {"fields out of order", replaced("  Version =", "  Verzion ="), KVOODB_ERROR_NO_SUCH_FIELD},
      {"no equals sign", replaced("Header Size =", "Header Size :"), KVOODB_ERROR_BAD_FORMAT},
      {"field line without CR LF",
       To512(good.substr(0, good.find("File Size =") + 11) + std::string(512, ' ')),
       KVOODB_ERROR_BAD_FORMAT},
      {"blanks before the label and before '='", replaced("       Version =", "     Version   ="),
       0},
      {"blank and unknown lines before the format line",
       replaced("NG.1 Format\r\n", "\r\n  junk line\r\n\tNG.1 Format and more\r\n"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t format = 77;
    int32_t offsets[kHeaderFieldSlots];
    std::string text = c.text;
    EXPECT_EQ(c.result, CKVOODB::ParseHeader(text.c_str(), static_cast<int32_t>(text.size()),
                                             format, offsets));
    if (c.result == 0) {
      EXPECT_EQ(NG1, format);
      // Every value offset follows its "=".
      for (int32_t slot = FieldVersion; slot < kHeaderFieldSlots; ++slot) {
        // Asserted first, since a zero offset would make the next check read text[-1].
        ASSERT_GT(offsets[slot], 0);
        EXPECT_EQ('=', text[static_cast<size_t>(offsets[slot] - 1)]) << slot;
      }
    }
  }
}

TEST(KVOODBHeader, PrimaryCopyHeaderParses) {
  std::string text = CDbBuilder::Header(PrimaryCopy, "Old", BlankValues(PrimaryCopy));
  int32_t format = -1;
  int32_t offsets[kHeaderFieldSlots];
  ASSERT_EQ(0u, Parse(text, format, offsets));
  EXPECT_EQ(PrimaryCopy, format);
  // A PrimaryCopy header has no Version or DB Mode lines, so those offsets stay 0.
  EXPECT_EQ(0, offsets[FieldVersion]);
  EXPECT_EQ(0, offsets[FieldDbMode]);
  // "Old\r\n" + "Primary Copy\r\n" + 20 characters before the first value.
  EXPECT_EQ(5 + 14 + 20, offsets[FieldFileName]);
  // "JVDB Creation Time" takes the whole 18 characters: no leading blank.
  EXPECT_NE(std::string::npos, text.find("\r\nJVDB Creation Time ="));
}

// Per these cases, only an extension in the last path component is dropped, a bare trailing '.'
// goes too, and an empty or null path gives an empty base.
TEST(KVOODBHeader, BasePath) {
  struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"/x/Day.KVO", "/x/Day"},
      {"/x/Day.DAT", "/x/Day"},
      {"/x/Day.TXT", "/x/Day"},
      {"/x/Day.v1.DAT", "/x/Day.v1"},
      {"/data/day.v2/0704", "/data/day.v2/0704"},  // a "." in a folder name stays
      {"/data/day.v2/0704.DAT", "/data/day.v2/0704"},
      {"Day", "Day"},
      {"Day.", "Day"},
      {"rel/Day.DAT", "rel/Day"},
      {"", ""},
  };
  for (const auto& c : cases) {
    CStrA base;
    CKVOODB::MakeBasePath(base, c.path);
    EXPECT_STREQ(c.base, base.GetText()) << c.path;
  }
  CStrA base;
  CKVOODB::MakeBasePath(base, nullptr);
  EXPECT_STREQ("", base.GetText());
}

// ParseDecimal skips leading blanks and tabs and stops at the first non-digit ("12ab34" gives 12).
// It saturates instead of wrapping: once the value exceeds (UINT64_MAX - digit) / 10 it becomes
// UINT64_MAX and stays there.
TEST(KVOODBHeader, NumbersAndBlocks) {
  EXPECT_EQ(512u, CKVOODB::ParseDecimal("     512"));
  EXPECT_EQ(0u, CKVOODB::ParseDecimal("        "));
  EXPECT_EQ(12u, CKVOODB::ParseDecimal("12ab34"));
  EXPECT_EQ(99999999999u, CKVOODB::ParseDecimal("99999999999"));
  EXPECT_EQ(UINT64_MAX, CKVOODB::ParseDecimal("999999999999999999999999"));
  EXPECT_EQ(0u, CKVOODB::ParseDecimal(nullptr));

  // 3993 needs 103 bytes of fill; an end on a 512 boundary gets a full block.
  EXPECT_EQ(103u, CKVOODB::ZeroFillSize(3993));
  // The fill is 512 - end % 512: 3993 % 512 = 409 gives 103, 537 % 512 = 25 gives 487, and a
  // remainder of 0 gives 512, never 0.
  EXPECT_EQ(512u, CKVOODB::ZeroFillSize(1024));
  EXPECT_EQ(1u, CKVOODB::ZeroFillSize(511));
  EXPECT_EQ(487u, CKVOODB::ZeroFillSize(537));

  // An entry is the name length plus 9 in NG formats and plus 7 in PrimaryCopy. "A1" gives 2 + 9 =
  // 11; "STN10" gives 5 + 9 = 14 or 5 + 7 = 12.
  CKVOO a1("A1", 1, 4);
  CKVOO stn10("STN10", 2, 8);
  EXPECT_EQ(11u, CKVOODB::EntryLength(NG1, a1));
  EXPECT_EQ(14u, CKVOODB::EntryLength(NG2, stn10));
  EXPECT_EQ(12u, CKVOODB::EntryLength(PrimaryCopy, stn10));
}

}  // namespace
