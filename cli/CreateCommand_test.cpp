// kvoodb create: databases from lists of elements, the options, refused lists
// and exit codes.
#include <gtest/gtest.h>

#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"
#include "lib/ErrorText.h"

namespace {

using kvtest::ReadText;
using kvtest::SToolRun;
using kvtest::WriteText;

class CreateCommand : public kvtest::CToolTest {
 protected:
  // Runs "kvoodb create ARGS" in the test's folder (a shell text), with
  // `input` on standard input.
  SToolRun Create(const std::string& args, const std::string& input = "") {
    return Tool("create " + args, input);
  }
};

TEST_F(CreateCommand, DatabaseFromAList) {
  // The list mixes a comment line, CRLF line ends, an empty line, a numeric type with its record
  // size, and spaces around fields with a type name in lower case; all five lines must be accepted
  // for three elements to come out.
  WriteText(dir.File("list.txt"),
            "# loops and stations\r\n"
            "L101, Loop5M\r\n"
            "\r\n"
            "STN10,96,4\r\n"
            "SEG_1 , segment5m , 9\r\n");
  SToolRun run = Create(
      "day.DAT list.txt --organisation expand --format ng1 -t 'Test day' "
      "--db-version 7");
  ASSERT_EQ(0, run.exit) << run.err;
  // The tool prints the database path as it was given (relative), so the test puts the folder in
  // front of run.out before it compares.
  EXPECT_EQ(dir.File("day.DAT") + ": 3 elements of 288 columns, NG1, EXPAND\n",
            dir.Path() + "/" + run.out);
  CKVOODB db;
  ASSERT_EQ(0u, db.Open(dir.File("day.DAT").c_str(), FixedRead));
  EXPECT_EQ(ExpandRead, db.mode);
  EXPECT_EQ(NG1, db.format);
  EXPECT_EQ(288u, db.columnCount);
  ASSERT_EQ(3, db.elements.GetCount());
  const struct {
    const char* name;
    uint16_t type, recordSize;
  } expected[] = {{"L101", 92, 3}, {"STN10", 96, 4}, {"SEG_1", 259, 9}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(expected[i].name, db.elements[i]->NameText());
    EXPECT_EQ(expected[i].type, db.elements[i]->type);
    EXPECT_EQ(expected[i].recordSize, db.elements[i]->recordSize);
  }
  CStrA title;
  ASSERT_EQ(0u, db.GetTitle(title));
  EXPECT_STREQ("Test day", title.GetText());
  int32_t version = 0;
  ASSERT_EQ(0u, db.GetIntField(FieldVersion, version));
  EXPECT_EQ(7, version);
}

TEST_F(CreateCommand, ListFromStandardInputAndColumns) {
  // 20-second types give 4320 columns; a mix needs --columns.
  SToolRun run = Create("a - ", "ML1,MeteredLane20S\nL1,Loop20S\n");
  ASSERT_EQ(0, run.exit) << run.err;
  CKVOODB db;
  ASSERT_EQ(0u, db.Open(dir.File("a.DAT").c_str(), FixedRead));
  EXPECT_EQ(4320u, db.columnCount);
  EXPECT_EQ(NG2, db.format);
  EXPECT_EQ(FixedRead, db.mode);
  db.Close();

  // A 20-second type together with a 5-minute type has no common column count, so the tool exits
  // with 2 and writes no file.
  run = Create("b -", "ML1,MeteredLane20S\nL1,Loop5M\n");
  EXPECT_EQ(2, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("--columns"));
  EXPECT_FALSE(Exists("b.DAT"));
  // An explicit --columns overrides the column count that the types would give, and it lets a
  // 20-second type stand beside a numeric type.
  run = Create("b - --columns 12", "ML1,MeteredLane20S\nX,7,1\n");
  ASSERT_EQ(0, run.exit) << run.err;
  ASSERT_EQ(0u, db.Open(dir.File("b.DAT").c_str(), FixedRead));
  EXPECT_EQ(12u, db.columnCount);
}

TEST_F(CreateCommand, MalformedListsAreUsageErrors) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"A1", "expected \"name,type,record size\""},
      {"A1,1,2,3", "expected"},
      {",Loop5M", "no name"},
      {"A1,Loop7M", "neither a type code"},
      {"A1,65535,4", "neither a type code"},
      {"A1,-3,4", "neither a type code"},
      {"A1,7", "a record size is needed"},
      {"A1,7,65536", "not a record size"},
      {"A1,Station5M,3", "take 4 bytes, not 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteText(dir.File("list.txt"), std::string("OK,Loop5M\n") + c.line + "\n");
    SToolRun run = Create("bad list.txt");
    EXPECT_EQ(2, run.exit);
    EXPECT_EQ(0u, run.err.find("list.txt:2: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_FALSE(Exists("bad.DAT"));
  }
  // A missing list, no list at all, an unknown format, an unknown organisation and zero columns
  // all give a usage error (2).
  EXPECT_EQ(2, Create("bad missing.txt").exit);
  EXPECT_EQ(2, Create("bad").exit);  // no list
  EXPECT_EQ(2, Create("bad - --format ng3").exit);
  EXPECT_EQ(2, Create("bad - --organisation tree").exit);
  EXPECT_EQ(2, Create("bad - --columns 0").exit);
}

TEST_F(CreateCommand, DuplicatesExistingFilesAndRefusedHeaders) {
  // Names are compared without regard to case, so a1 clashes with A1; the tool leaves it out with
  // exit 1 but still writes the other two elements.
  SToolRun run = Create("dup -", "A1,Loop5M\nB,Loop5M\na1,Loop5M\n");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(dir.File("dup.DAT") + ": element a1 left out: its name is already taken\n",
            dir.Path() + "/" + run.err);
  CKVOODB db;
  ASSERT_EQ(0u, db.Open(dir.File("dup.DAT").c_str(), FixedRead));
  EXPECT_EQ(2, db.elements.GetCount());
  db.Close();

  // An existing database is replaced only with --force.
  std::string before = ReadText(dir.File("dup.DAT"));
  // Without --force the tool exits with 1 and leaves the old file byte for byte as it was.
  run = Create("dup.DAT -", "C,Loop5M\n");
  EXPECT_EQ(1, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("--force"));
  EXPECT_EQ(before, ReadText(dir.File("dup.DAT")));
  ASSERT_EQ(0, Create("dup.DAT - --force", "C,Loop5M\n").exit);
  ASSERT_EQ(0u, db.Open(dir.File("dup.DAT").c_str(), FixedRead));
  EXPECT_EQ(1, db.elements.GetCount());
  db.Close();
  // The replaced database stays whole as the backup; no _TEMP file is left.
  EXPECT_EQ(before, ReadText(dir.File("dup_BACKUP.DAT")));
  EXPECT_FALSE(Exists("dup_TEMP.DAT"));

  // A title that does not fit the header: nothing is written.
  run = Create("long - --format ng2 --title " + std::string(70, 'x'), "A,Loop5M\n");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(dir.File("long.DAT") + ": Error creating KVOODB file: " +
                GetErrorText(KVOODB_ERROR_BAD_HEADER_TEXT).GetText() + "\n",
            dir.Path() + "/" + run.err);
  EXPECT_FALSE(Exists("long.DAT"));
  // A folder that is not there.
  run = Create("no/such/day -", "A,Loop5M\n");
  EXPECT_EQ(1, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("Error creating KVOODB file: "));
}

TEST_F(CreateCommand, Help) {
  SToolRun run = Create("--help");
  EXPECT_EQ(0, run.exit);
  EXPECT_NE(std::string::npos, run.out.find("name,type,record size"));
  EXPECT_NE(std::string::npos, run.out.find("--organisation"));
}

}  // namespace
