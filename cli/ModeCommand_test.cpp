// kvoodb mode: read-only and writable, for both organisations, with the
// usage errors.
#include <gtest/gtest.h>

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
