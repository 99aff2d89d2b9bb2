// kvoodb rename: databases and elements, the protection of an existing
// database, failures and usage.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"

namespace {

using kvtest::SToolRun;

class RenameCommand : public kvtest::CToolTest {
 protected:
  SToolRun Rename(const std::string& args) { return Tool("rename " + args); }
};

TEST_F(RenameCommand, Databases) {
  ASSERT_TRUE(Day(false).Write(dir.File("fixed")));
  SToolRun run = Rename("fixed.DAT moved");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("fixed.DAT: renamed to moved.DAT\n", run.out);
  EXPECT_FALSE(Exists("fixed.DAT"));
  EXPECT_EQ(Day(false).Build().dat, kvtest::ReadBytes(dir.File("moved.DAT")));

  ASSERT_TRUE(Day(true).Write(dir.File("expand")));
  run = Rename("expand.KVO moved.DAT");
  EXPECT_EQ(1, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("--force"));
  EXPECT_TRUE(Exists("expand.KVO"));
  ASSERT_EQ(0, Rename("--force expand.KVO moved.DAT").exit);
  EXPECT_FALSE(Exists("expand.DAT"));
  EXPECT_FALSE(Exists("expand.KVO"));
  CKVOODB db;
  ASSERT_EQ(0u, db.Open(dir.File("moved.DAT").c_str(), FixedRead));
  EXPECT_EQ(ExpandRead, db.mode);
  db.Close();

  // Only a database moves.
  std::ofstream(dir.File("text.DAT")) << "not a database";
  run = Rename("text.DAT other");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(0u, run.err.find("text.DAT: Error renaming KVOODB file: "));
  EXPECT_TRUE(Exists("text.DAT"));
  EXPECT_EQ(1, Rename("none.DAT other").exit);
}

TEST_F(RenameCommand, Elements) {
  ASSERT_TRUE(Day(false).Write(dir.File("fixed")));
  ASSERT_TRUE(Day(true).Write(dir.File("expand")));
  SToolRun run = Rename("--element fixed.DAT STN10 STN11");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("fixed.DAT: element STN10 renamed to STN11\n", run.out);
  run = Rename("-e fixed.DAT STN11 STATION_11");
  EXPECT_EQ(1, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("needs an EXPAND database"));
  ASSERT_EQ(0, Rename("-e expand.DAT stn10 STATION_10").exit);
  EXPECT_EQ(1, Rename("-e expand.DAT nobody X").exit);
  EXPECT_EQ(1, Rename("-e expand.DAT L101 station_10").exit);

  CKVOODB db;
  ASSERT_EQ(0u, db.Open(dir.File("fixed.DAT").c_str(), FixedRead));
  EXPECT_NE(nullptr, db.FindName("STN11"));
  ASSERT_EQ(0u, db.Open(dir.File("expand.DAT").c_str(), FixedRead));
  ASSERT_NE(nullptr, db.FindName("STATION_10"));
  CStream read;
  ASSERT_EQ(0u, db.ReadElementData(read, "STATION_10", 0, 1));
  EXPECT_EQ(kvtest::CDbBuilder::RecordByte(1, 0), read[0]);
}

TEST_F(RenameCommand, Usage) {
  EXPECT_EQ(2, Rename("only-one").exit);
  EXPECT_EQ(2, Rename("a b c").exit);
  EXPECT_EQ(2, Rename("--element a b").exit);
  SToolRun run = Rename("--help");
  EXPECT_EQ(0, run.exit);
  EXPECT_NE(std::string::npos, run.out.find("--element"));
}

}  // namespace
