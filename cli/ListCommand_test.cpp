// kvoodb list on fixture files: one line per element with its type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"

namespace {

using kvtest::CDbBuilder;

struct SToolResult {
  int exit;
  std::string out;
  std::string err;
};

class KvoodbListTool : public testing::Test {
 protected:
  void SetUp() override {
    CDbBuilder fixed;
    fixed.Add("A1", 92, 4).Add("STN10", 96, 8).Add("GONE", TypeDeleted, 2).Add("odd", 7, 1);
    ASSERT_TRUE(fixed.Write(dir.File("fixed")));
    CDbBuilder expand = fixed;
    expand.format = NG2;
    expand.expand = true;
    expand.title = "Expand day";
    ASSERT_TRUE(expand.Write(dir.File("expand")));
    CDbBuilder old;
    old.format = PrimaryCopy;
    old.title = "Old";
    old.columns = 4320;
    old.Add("L20", 80, 6);
    ASSERT_TRUE(old.Write(dir.File("old")));
    CDbBuilder bad = fixed;
    bad.datOverrides[FieldHeaderSize] = "     511";
    ASSERT_TRUE(bad.Write(dir.File("bad")));
  }

  // Runs the tool in the fixture folder with `args` (a shell text).
  SToolResult Tool(const std::string& args) {
    std::string command = "cd '" + dir.Path() + "' && '" KVOODB_PROGRAM "' " + args +
                          " > out.txt 2> err.txt; echo $? > rc.txt";
    EXPECT_EQ(0, std::system(command.c_str()));
    auto text = [&](const char* name) {
      std::vector<uint8_t> bytes = kvtest::ReadBytes(dir.File(name));
      return std::string(bytes.begin(), bytes.end());
    };
    return {std::stoi(text("rc.txt")), text("out.txt"), text("err.txt")};
  }

  static void ExpectLines(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      size_t found = out.find(line + "\n", at);
      EXPECT_NE(std::string::npos, found) << "missing or out of order: [" << line << "]\n" << out;
      if (found != std::string::npos) at = found + line.size();
    }
  }

  kvtest::CTempDir dir;
};

TEST_F(KvoodbListTool, ListPrintsOneLinePerElement) {
  SToolResult r = Tool("list fixed.DAT expand.DAT");
  EXPECT_EQ(0, r.exit) << r.err;
  ExpectLines(r.out, {
                         "fixed.DAT",
                         "  NAME   TYPE                  RECORD      OFFSET  DELETED",
                         "  A1     92 Loop5M                  4         562  no",
                         "  STN10  96 Station5M               8        1714  no",
                         "  GONE   65535                      2        4018  yes",
                         "  odd    7                          1        4594  no",
                         "",
                         "expand.DAT",
                         "  A1     92 Loop5M                  4         512  no",
                         "  STN10  96 Station5M               8        1664  no",
                     });
  // The nine traffic types by name.
  CDbBuilder types;
  const struct {
    uint16_t code;
    const char* name;
  } nine[] = {{259, "Segment5M"}, {258, "SmallSegment5M"}, {92, "Loop5M"},
              {96, "Station5M"},  {100, "SpeedTrap5M"},    {80, "Loop20S"},
              {84, "Station20S"}, {88, "SpeedTrap20S"},    {261, "MeteredLane20S"}};
  for (const auto& t : nine) types.Add(std::string("E") + t.name, t.code, 1);
  ASSERT_TRUE(types.Write(dir.File("types")));
  r = Tool("list types.DAT");
  EXPECT_EQ(0, r.exit) << r.err;
  for (const auto& t : nine) {
    size_t line = r.out.find(std::string("  E") + t.name + " ");
    ASSERT_NE(std::string::npos, line) << t.name;
    std::string text = r.out.substr(line, r.out.find('\n', line) - line);
    EXPECT_NE(std::string::npos, text.find(" " + std::to_string(t.code) + " " + t.name + " "))
        << text;
  }
}

}  // namespace
