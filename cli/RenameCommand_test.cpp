// kvoodb rename: databases and elements, the protection of an existing
// database, failures and usage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"

namespace {

using kvtest::SToolRun;

// Each test runs the built tool in a fresh folder from CToolTest, so no files carry over from one
// test to the next.
class RenameCommand : public kvtest::CToolTest {
 protected:
  // `args` is shell text, so quoting and command substitution in it reach the shell unchanged.
  SToolRun Rename(const std::string& args) { return Tool("rename " + args); }
};

TEST_F(RenameCommand, Databases) {
  ASSERT_TRUE(Day(false).Write(dir.File("fixed")));
  SToolRun run = Rename("fixed.DAT moved");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("fixed.DAT: renamed to moved.DAT\n", run.out);
  EXPECT_FALSE(Exists("fixed.DAT"));
  // A FIXED database has no .KVO, and its .DAT arrives at the new name byte for byte as the
  // builder made it.
  EXPECT_EQ(Day(false).Build().dat, kvtest::ReadBytes(dir.File("moved.DAT")));

  ASSERT_TRUE(Day(true).Write(dir.File("expand")));
  // The .KVO name still names the base "expand". moved.DAT exists from the first step, so without
  // --force the rename is refused and the source stays.
  run = Rename("expand.KVO moved.DAT");
  EXPECT_EQ(1, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("--force"));
  EXPECT_TRUE(Exists("expand.KVO"));
  ASSERT_EQ(0, Rename("--force expand.KVO moved.DAT").exit);
  EXPECT_FALSE(Exists("expand.DAT"));
  EXPECT_FALSE(Exists("expand.KVO"));
  CKVOODB db;
  // The open is asked for FixedRead but reports ExpandRead, which shows that the EXPAND database
  // replaced the FIXED one at moved.
  ASSERT_EQ(0u, db.Open(dir.File("moved.DAT").c_str(), FixedRead));
  EXPECT_EQ(ExpandRead, db.mode);
  db.Close();

  // Only a database moves.
  std::ofstream(dir.File("text.DAT")) << "not a database";
  // The file does not open as a database, so RenameDatabase stops before any move and reports the
  // open's code through PrintFileError.
  run = Rename("text.DAT other");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(0u, run.err.find("text.DAT: Error renaming KVOODB file: "));
  EXPECT_TRUE(Exists("text.DAT"));
  EXPECT_EQ(1, Rename("none.DAT other").exit);
}

TEST_F(RenameCommand, Elements) {
  ASSERT_TRUE(Day(false).Write(dir.File("fixed")));
  ASSERT_TRUE(Day(true).Write(dir.File("expand")));
  // A name of the same length can be renamed in a FIXED database.
  SToolRun run = Rename("--element fixed.DAT STN10 STN11");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("fixed.DAT: element STN10 renamed to STN11\n", run.out);
  // The lengths differ in a FIXED database, so RenameElement adds the hint about EXPAND to the
  // prefix of its error.
  run = Rename("-e fixed.DAT STN11 STATION_11");
  EXPECT_EQ(1, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("needs an EXPAND database"));
  // The test expects the lowercase "stn10" to find the element STN10.
  ASSERT_EQ(0, Rename("-e expand.DAT stn10 STATION_10").exit);
  EXPECT_EQ(1, Rename("-e expand.DAT nobody X").exit);
  // "station_10" differs from the existing STATION_10 only in case, and the test expects the
  // rename to be refused.
  EXPECT_EQ(1, Rename("-e expand.DAT L101 station_10").exit);

  CKVOODB db;
  ASSERT_EQ(0u, db.Open(dir.File("fixed.DAT").c_str(), FixedRead));
  EXPECT_NE(nullptr, db.FindName("STN11"));
  ASSERT_EQ(0u, db.Open(dir.File("expand.DAT").c_str(), FixedRead));
  ASSERT_NE(nullptr, db.FindName("STATION_10"));
  CStream read;
  // Column 0 of the renamed element still holds the builder's pattern byte, so its records stayed
  // with it.
  ASSERT_EQ(0u, db.ReadElementData(read, "STATION_10", 0, 1));
  EXPECT_EQ(kvtest::CDbBuilder::RecordByte(1, 0), read[0]);
}

TEST_F(RenameCommand, WhatLiesAtTheNewNameIsNeverLost) {
  // A read-only database is not replaced, and files of an unfinished change
  // of a database of the new name refuse the rename: the message names the
  // file, and both databases stay as they were.
  const struct {
    const char* what;
    const char* file;  // made read-only, or left over at the new name
    bool readOnly;
  } cases[] = {
      {"a read-only .KVO", "night.KVO", true},
      {"a read-only .DAT", "night.DAT", true},
      {"a journal", "night.KVJ", false},
      {"a _TEMP file", "night_TEMP.DAT", false},
      {"a _BACKUP file", "night_BACKUP.KVO", false},
      {"the record of a rename", "night_RENAME.END", false},
  };
  const kvtest::SDbFiles day = Day(true).Build();
  kvtest::CDbBuilder nightBuilder = Day(true);
  // Only the title differs, which is enough to tell night's bytes from day's in the checks at the
  // end.
  nightBuilder.title = "Night";
  const kvtest::SDbFiles night = nightBuilder.Build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      // Write permission is added before removal so that a file made read-only in the previous
      // case can be deleted.
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
      std::filesystem::remove(entry.path());
    }
    ASSERT_TRUE(Day(true).Write(dir.File("day")));
    ASSERT_TRUE(nightBuilder.Write(dir.File("night")));
    if (c.readOnly) {
      ASSERT_TRUE(SetFileAttributesA(dir.File(c.file).c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
      // One byte at the leftover name is enough to refuse the rename.
      ASSERT_TRUE(kvtest::WriteBytes(dir.File(c.file), {'x'}));
    }
    // --force gets past the existence check, so the refusal comes from CKVOODB::RenameDatabase,
    // which names the file in `inTheWay`.
    SToolRun run = Rename("--force day.DAT night.DAT");
    EXPECT_EQ(1, run.exit);
    EXPECT_EQ("", run.out);
    // The message starts with the source path, then the file in the way followed by a space, as
    // RenameDatabase's format prints it.
    EXPECT_EQ(0u, run.err.find(std::string("day.DAT: Error renaming KVOODB file: ") + c.file + " "))
        << run.err;
    EXPECT_EQ(day.dat, kvtest::ReadBytes(dir.File("day.DAT")));
    EXPECT_EQ(day.kvo, kvtest::ReadBytes(dir.File("day.KVO")));
    EXPECT_EQ(night.dat, kvtest::ReadBytes(dir.File("night.DAT")));
    EXPECT_EQ(night.kvo, kvtest::ReadBytes(dir.File("night.KVO")));
    EXPECT_TRUE(Exists(c.file));
  }
}

TEST_F(RenameCommand, StatusLinesOfTheChangingCommandsEscapePaths) {
  // A line feed in a file name cannot forge a line on standard output, be
  // it a file or a pipe: create, convert, mode, recover and rename print
  // the path escaped, one line each.
  const std::string name = "\"$(printf 'x\\ny')\"";
  const struct {
    std::string args;
    std::string line;
  } steps[] = {
      {"create " + name + " -", "x\\ny.DAT: 1 element of 288 columns, NG2, FIXED"},
      {"convert --to expand " + name + ".DAT",
       "x\\ny.DAT: converted to EXPAND; the previous files are x\\ny_BACKUP.*"},
      {"mode --read-only " + name + ".DAT", "x\\ny.DAT: read-only"},
      {"mode --writable " + name + ".DAT", "x\\ny.DAT: writable"},
      {"recover " + name + ".DAT", "x\\ny.DAT: nothing to recover"},
      {"rename " + name + ".DAT \"$(printf 'z\\nw')\".DAT", "x\\ny.DAT: renamed to z\\nw.DAT"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args);
    // The same input is given to every step; only create reads it, and the "-" tells it to take
    // its element list from there.
    SToolRun run = Tool(step.args, std::string("L101,92,3\n"));
    EXPECT_EQ(0, run.exit) << run.err;
    EXPECT_EQ(step.line + "\n", run.out);
  }
}

// A wrong argument count throws ValidationError, which main turns into exit 2. --help makes
// app.exit return 0, which main passes on.
TEST_F(RenameCommand, Usage) {
  EXPECT_EQ(2, Rename("only-one").exit);
  EXPECT_EQ(2, Rename("a b c").exit);
  EXPECT_EQ(2, Rename("--element a b").exit);
  SToolRun run = Rename("--help");
  EXPECT_EQ(0, run.exit);
  EXPECT_NE(std::string::npos, run.out.find("--element"));
}

}  // namespace
