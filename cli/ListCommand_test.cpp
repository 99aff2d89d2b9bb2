// kvoodb list on fixture files: one line per element with its type.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Names (and titles) may hold any byte but NUL. On a terminal the control
// bytes are shown escaped, so that a name cannot clear the screen or
// rewrite a line; into a file or a pipe the bytes go as they are.
TEST_F(KvoodbListTool, ControlBytesAreEscapedOnATerminal) {
  CDbBuilder b;
  b.title = "Day\x1b]0;owned\x07";
  const std::string longName(60, 'N');
  b.Add("A\x1b[2JB", 92, 3)
      .Add("C\rD\tE", 92, 3)
      .Add(
          "F\xC2\x9B"
          "1m",
          92, 3)
      .Add("Caf\xC3\xA9", 92, 3)
      .Add("G\\x1B", 92, 3)
      .Add("H\xFF", 92, 3)
      .Add(longName, 92, 3);
  ASSERT_TRUE(b.Write(dir.File("esc")));

  // Through a terminal (the program's output runs through a pseudo-terminal).
  const std::string command = "cd '" + dir.Path() +
                              "' && script -qec \"'" KVOODB_PROGRAM
                              "' list esc.DAT; '" KVOODB_PROGRAM
                              "' info esc.DAT\" /dev/null > tty.txt 2>&1 < /dev/null";
  ASSERT_EQ(0, std::system(command.c_str()));
  const std::string tty = kvtest::ReadText(dir.File("tty.txt"));
  for (const char* shown : {"  A\\x1B[2JB ", "  C\\rD\\tE ", "  F\\xC2\\x9B1m ", "  Caf\xC3\xA9 ",
                            "  G\\\\x1B ", "  H\\xFF ", "Day\\x1B]0;owned\\x07"}) {
    EXPECT_NE(std::string::npos, tty.find(shown)) << shown << "\n" << tty;
  }
  for (char raw : {'\x1b', '\x07', '\x9b', '\xff', '\t'}) {
    EXPECT_EQ(std::string::npos, tty.find(raw)) << int{static_cast<unsigned char>(raw)};
  }
  // The name column is as wide as the longest name up to 40 characters.
  EXPECT_NE(std::string::npos, tty.find("  NAME" + std::string(36, ' ') + "  TYPE")) << tty;
  EXPECT_NE(std::string::npos, tty.find("  " + longName + "  92 Loop5M")) << tty;
  // A name of several-byte characters is padded by its characters.
  EXPECT_NE(std::string::npos, tty.find("  Caf\xC3\xA9" + std::string(36, ' ') + "  92 Loop5M"))
      << tty;

  // Into a file: the bytes as stored.
  SToolRun r = Tool("list esc.DAT");
  EXPECT_EQ(0, r.exit) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("  A\x1b[2JB ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("  C\rD\tE ")) << r.out;
}

}  // namespace
