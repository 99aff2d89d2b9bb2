// kvoodb list on fixture files: one line per element with its type.
#include <gtest/gtest.h>

#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"

namespace {

using kvtest::CDbBuilder;
using kvtest::ExpectLines;
using kvtest::SToolRun;

using KvoodbListTool = kvtest::CFixtureToolTest;

TEST_F(KvoodbListTool, ListPrintsOneLinePerElement) {
  SToolRun r = Tool("list fixed.DAT expand.DAT");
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
