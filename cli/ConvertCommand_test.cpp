// kvoodb convert: both directions with the data kept, the read-only state
// kept, databases already converted, failures and exit codes.
#include <gtest/gtest.h>

#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"
#include "lib/ErrorText.h"

namespace {

using kvtest::ReadOnly;
using kvtest::SToolRun;

// Fixture for the convert tests: Convert prefixes the subcommand name, and ExpectDay opens a
// database and checks both its organisation and the content of every element.
class ConvertCommand : public kvtest::CToolTest {
 protected:
  SToolRun Convert(const std::string& args) { return Tool("convert " + args); }
  // Opens with FixedRead even for an EXPAND database, since db.mode then reports the organisation
  // found. It rebuilds the same day with Day() only to get the element names, and compares every
  // byte read with RecordByte(i, k).
  void ExpectDay(const std::string& name, int32_t mode) {
    CKVOODB db;
    ASSERT_EQ(0u, db.Open(dir.File(name + ".DAT").c_str(), FixedRead));
    EXPECT_EQ(mode, db.mode);
    kvtest::CDbBuilder b = Day(mode == ExpandRead);
    for (size_t i = 0; i < b.elements.size(); ++i) {
      CStream read;
      ASSERT_EQ(0u, db.ReadElementData(read, b.elements[i].name.c_str(), 0, 288));
      for (int k = 0; k < read.GetCount(); ++k) {
        ASSERT_EQ(kvtest::CDbBuilder::RecordByte(i, static_cast<uint64_t>(k)), read[k]);
      }
    }
  }
};

TEST_F(ConvertCommand, BothWaysKeepingTheData) {
  ASSERT_TRUE(Day(false).Write(dir.File("day")));
  SToolRun run = Convert("--to expand day.DAT");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("day.DAT: converted to EXPAND; the previous files are day_BACKUP.*\n", run.out);
  ExpectDay("day", ExpandRead);
  EXPECT_FALSE(ReadOnly(dir.File("day.DAT")));
  ExpectDay("day_BACKUP", FixedRead);

  // The upper-case value passes because --to ignores case. Naming the .KVO reaches the same
  // database, which is left alone with status 0.
  run = Convert("--to EXPAND day.KVO");
  EXPECT_EQ(0, run.exit);
  EXPECT_EQ("day.KVO: already EXPAND\n", run.out);

  // A bare base name is enough. Converting back turns the EXPAND files into the backup, so
  // day_BACKUP now reads as ExpandRead.
  run = Convert("--to fixed day");
  ASSERT_EQ(0, run.exit) << run.err;
  ExpectDay("day", FixedRead);
  ExpectDay("day_BACKUP", ExpandRead);
}

TEST_F(ConvertCommand, ReadOnlyStaysReadOnly) {
  ASSERT_TRUE(Day(true).Write(dir.File("ro")));
  // Both files are marked read-only, so the converted FIXED database must come out read-only too.
  SetFileAttributesA(dir.File("ro.DAT").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesA(dir.File("ro.KVO").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(0, Convert("--to fixed ro.DAT").exit);
  EXPECT_TRUE(ReadOnly(dir.File("ro.DAT")));
  ExpectDay("ro", FixedRead);
}

TEST_F(ConvertCommand, FailuresAndUsage) {
  ASSERT_TRUE(Day(false).Write(dir.File("good")));
  kvtest::CDbBuilder primary;
  primary.format = PrimaryCopy;
  primary.Add("A", 1, 1);
  ASSERT_TRUE(primary.Write(dir.File("old")));
  // The missing file fails on open and the PrimaryCopy one fails in ChangeMode. Both are reported
  // in order with exit 1, yet the loop goes on and converts good.DAT.
  SToolRun run = Convert("--to expand missing.DAT old.DAT good.DAT");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(std::string("missing.DAT: Error opening KVOODB file: ") +
                GetErrorText(ERROR_FILE_NOT_FOUND).GetText() +
                "\nold.DAT: Error converting KVOODB file: " +
                GetErrorText(KVOODB_ERROR_NO_SUCH_FIELD).GetText() + "\n",
            run.err);
  ExpectDay("good", ExpandRead);  // the next file was converted
  // A missing --to, a value outside fixed/expand, or no FILE is a usage error with exit 2.
  EXPECT_EQ(2, Convert("good.DAT").exit);
  EXPECT_EQ(2, Convert("--to sideways good.DAT").exit);
  EXPECT_EQ(2, Convert("--to fixed").exit);
  run = Convert("--help");
  EXPECT_EQ(0, run.exit);
  EXPECT_NE(std::string::npos, run.out.find("--to"));
}

}  // namespace
