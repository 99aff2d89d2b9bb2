// kvoodb mode: read-only and writable, for both organisations, with the
// usage errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"
#include "lib/ErrorText.h"

namespace {

using kvtest::ReadOnly;
using kvtest::SToolRun;

class ModeCommand : public kvtest::CToolTest {
 protected:
  SToolRun Mode(const std::string& args) { return Tool("mode " + args); }
};

TEST_F(ModeCommand, ReadOnlyAndWritable) {
  for (bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "EXPAND" : "FIXED");
    kvtest::CDbBuilder b;
    b.expand = expand;
    b.Add("L101", 92, 3);
    ASSERT_TRUE(b.Write(dir.File("day")));
    SToolRun run = Mode("--read-only day.DAT");
    ASSERT_EQ(0, run.exit) << run.err;
    EXPECT_EQ("day.DAT: read-only\n", run.out);
    EXPECT_TRUE(ReadOnly(dir.File("day.DAT")));
    EXPECT_EQ(expand, ReadOnly(dir.File("day.KVO")));
    CKVOODB db;
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              db.Open(dir.File("day.DAT").c_str(), expand ? ExpandWrite : FixedWrite));
    run = Mode("--read-only day.DAT");
    EXPECT_EQ(0, run.exit);
    EXPECT_EQ("day.DAT: already read-only\n", run.out);

    run = Mode("--writable day");
    ASSERT_EQ(0, run.exit) << run.err;
    EXPECT_EQ("day: writable\n", run.out);
    EXPECT_FALSE(ReadOnly(dir.File("day.DAT")));
    EXPECT_FALSE(ReadOnly(dir.File("day.KVO")));
    ASSERT_EQ(0u, db.Open(dir.File("day.DAT").c_str(), expand ? ExpandWrite : FixedWrite));
    db.Close();
    EXPECT_EQ("day.DAT: already writable\n", Mode("--writable day.DAT").out);
  }
}

TEST_F(ModeCommand, AReaderInAnotherProcessKeepsTheBlocksInPlace) {
  // This test's process holds the database open for reading while the tool
  // makes it read-only: no block moves under the reader, the tool says that
  // the deleted element was not removed and exits 1, and the database stays
  // writable. Once the reader is gone, the tool compacts and succeeds.
  kvtest::CDbBuilder b;
  b.expand = true;
  b.columns = 2000;
  b.Add("GONE", TypeDeleted, 4).Add("L101", 92, 3);
  ASSERT_TRUE(b.Write(dir.File("day")));
  CKVOODB reader;
  ASSERT_EQ(0u, reader.Open(dir.File("day.DAT").c_str(), FixedRead));
  CStream before, after;
  ASSERT_EQ(0u, reader.ReadElementData(before, "L101", 0, 2000));
  SToolRun run = Mode("--read-only day.DAT");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(std::string("day.DAT: Error making KVOODB file read-only: ") +
                GetErrorText(KVOODB_ERROR_NOT_COMPACTED).GetText() + "\n",
            run.err);
  EXPECT_FALSE(ReadOnly(dir.File("day.DAT")));
  ASSERT_EQ(0u, reader.ReadElementData(after, "L101", 0, 2000));
  ASSERT_EQ(before.GetCount(), after.GetCount());
  EXPECT_EQ(0, std::memcmp(before.GetBuffer(), after.GetBuffer(), after.GetCount()));
  reader.Close();

  run = Mode("--read-only day.DAT");
  EXPECT_EQ(0, run.exit) << run.err;
  EXPECT_TRUE(ReadOnly(dir.File("day.DAT")));
  ASSERT_EQ(0u, reader.Open(dir.File("day.DAT").c_str(), FixedRead));
  EXPECT_EQ(1, reader.elements.GetCount());
}

TEST_F(ModeCommand, FilesLeftInTwoStatesAreBroughtToOne) {
  // Stopped between the two permission changes: the .KVO read-only, the
  // .DAT writable. Either request succeeds and leaves both files alike.
  for (const char* request : {"--read-only", "--writable"}) {
    SCOPED_TRACE(request);
    kvtest::CDbBuilder b;
    b.expand = true;
    b.Add("L101", 92, 3);
    ASSERT_TRUE(b.Write(dir.File("day")));
    ASSERT_TRUE(SetFileAttributesA(dir.File("day.KVO").c_str(), FILE_ATTRIBUTE_READONLY));
    SToolRun run = Mode(std::string(request) + " day.DAT");
    EXPECT_EQ(0, run.exit) << run.err;
    bool readOnly = std::string(request) == "--read-only";
    EXPECT_EQ(readOnly, ReadOnly(dir.File("day.DAT")));
    EXPECT_EQ(readOnly, ReadOnly(dir.File("day.KVO")));
    for (const char* name : {"day.DAT", "day.KVO"}) {
      ASSERT_TRUE(SetFileAttributesA(dir.File(name).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
  }
}

TEST_F(ModeCommand, FailuresAndUsage) {
  kvtest::CDbBuilder b;
  b.Add("L101", 92, 3);
  ASSERT_TRUE(b.Write(dir.File("day")));
  SToolRun run = Mode("--read-only none.DAT day.DAT");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(std::string("none.DAT: Error making KVOODB file read-only: ") +
                GetErrorText(ERROR_FILE_NOT_FOUND).GetText() + "\n",
            run.err);
  EXPECT_TRUE(ReadOnly(dir.File("day.DAT")));
  EXPECT_EQ(2, Mode("day.DAT").exit);
  EXPECT_EQ(2, Mode("--read-only --writable day.DAT").exit);
  EXPECT_EQ(2, Mode("--writable").exit);
  EXPECT_EQ(0, Mode("--help").exit);
}

}  // namespace
