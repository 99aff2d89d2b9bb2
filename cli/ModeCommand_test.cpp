// kvoodb mode: read-only and writable, for both organisations, with the
// usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "lib/ErrorText.h"

namespace {

struct SRun {
  int exit;
  std::string out, err;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

class ModeCommand : public testing::Test {
 protected:
  SRun Mode(const std::string& args) {
    std::string command = "cd '" + dir.Path() + "' && '" KVOODB_PROGRAM "' mode " + args +
                          " > out.txt 2> err.txt; echo $? > '" + dir.Path() + "/rc.txt'";
    EXPECT_EQ(0, std::system(command.c_str()));
    return {std::stoi(ReadText(dir.File("rc.txt"))), ReadText(dir.File("out.txt")),
            ReadText(dir.File("err.txt"))};
  }
  kvtest::CTempDir dir;
};

TEST_F(ModeCommand, ReadOnlyAndWritable) {
  for (bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "EXPAND" : "FIXED");
    kvtest::CDbBuilder b;
    b.expand = expand;
    b.Add("L101", 92, 3);
    ASSERT_TRUE(b.Write(dir.File("day")));
    SRun run = Mode("--read-only day.DAT");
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
  SRun run = Mode("--read-only none.DAT day.DAT");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(std::string("none.DAT: Error making KVOODB file read-only: ") +
                GetErrorText(2).GetText() + "\n",
            run.err);
  EXPECT_TRUE(ReadOnly(dir.File("day.DAT")));
  EXPECT_EQ(2, Mode("day.DAT").exit);
  EXPECT_EQ(2, Mode("--read-only --writable day.DAT").exit);
  EXPECT_EQ(2, Mode("--writable").exit);
  EXPECT_EQ(0, Mode("--help").exit);
}

}  // namespace
