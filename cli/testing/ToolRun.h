#pragma once
// Test support for the kvoodb tool's tests: runs the built program in a
// fresh folder and captures its exit status, standard output and standard
// error; small file helpers the tool's tests share; the set of fixture
// databases that the info and list tests read.
//
// Test code only, header-only. The test program defines KVOODB_PROGRAM, the
// built tool's path (cli/CMakeLists.txt does so for every cli test).

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "port/Port.h"

namespace kvtest {

// What one run of the tool gave.
struct SToolRun {
  int exit;
  std::string out, err;
};

// Whether the file exists and has the read-only attribute.
inline bool ReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Runs "kvoodb ARGS" (a shell text) with `folder` as the working folder.
// Standard output and error go to out.txt and err.txt there; with `input`,
// standard input comes from input.txt holding that text.
inline SToolRun RunTool(const std::string& folder, const std::string& args,
                        const std::optional<std::string>& input = std::nullopt) {
  std::string command = "cd '" + folder + "' && '" KVOODB_PROGRAM "' " + args;
  if (input) {
    WriteText(folder + "/input.txt", *input);
    command += " < input.txt";
  }
  command += " > out.txt 2> err.txt; echo $? > '" + folder + "/rc.txt'";
  EXPECT_EQ(0, std::system(command.c_str()));
  return {std::stoi(ReadText(folder + "/rc.txt")), ReadText(folder + "/out.txt"),
          ReadText(folder + "/err.txt")};
}

// Expects `lines` in `out`, each a whole line, in this order (others may
// stand between them).
inline void ExpectLines(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = out.find(line + "\n", at);
    EXPECT_NE(std::string::npos, found) << "missing or out of order: [" << line << "]\n" << out;
    if (found != std::string::npos) at = found + line.size();
  }
}

// Writes the fixture databases to `dir`: fixed.DAT (NG1, FIXED, four
// elements, one deleted, one of an unknown type), expand.DAT/.KVO (the same
// elements, NG2, EXPAND), old.DAT (PrimaryCopy, 4320 columns) and bad.DAT
// (fixed.DAT with a Header Size that does not fit).
inline void WriteFixtureDatabases(const CTempDir& dir) {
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

// A test of the tool: a fresh folder (`dir`) to run it in.
class CToolTest : public testing::Test {
 protected:
  SToolRun Tool(const std::string& args, const std::optional<std::string>& input = std::nullopt) {
    return RunTool(dir.Path(), args, input);
  }
  // A day of two elements with pattern records, L101 (Loop5M, 3-byte
  // records) and STN10 (Station5M, 4-byte records), FIXED or EXPAND.
  static CDbBuilder Day(bool expand) {
    CDbBuilder b;
    b.expand = expand;
    b.Add("L101", 92, 3).Add("STN10", 96, 4);
    return b;
  }
  // Whether `name` exists in the folder.
  bool Exists(const std::string& name) const {
    return GetFileAttributesA(dir.File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  CTempDir dir;
};

// A tool test whose folder holds the fixture databases (WriteFixtureDatabases).
class CFixtureToolTest : public CToolTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(WriteFixtureDatabases(dir)); }
};

}  // namespace kvtest
