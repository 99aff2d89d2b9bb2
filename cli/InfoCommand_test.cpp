// kvoodb info (and the error handling it shares with kvoodb list) on
// fixture files: what it prints, the error line of a file that cannot be
// opened, and the exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "lib/ErrorText.h"

namespace {

using kvtest::CDbBuilder;

struct SToolResult {
  int exit;
  std::string out;
  std::string err;
};

class KvoodbTool : public testing::Test {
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

TEST_F(KvoodbTool, InfoPrintsEveryHeaderFieldByItsLabel) {
  SToolResult r = Tool("info fixed.DAT expand.KVO old.DAT");
  EXPECT_EQ(0, r.exit) << r.err;
  EXPECT_EQ("", r.err);
  ExpectLines(r.out, {
                         "fixed.DAT",
                         "  Title:               Example",
                         "  Format:              NG1 (NG.1 Format)",
                         "  Organisation:        FIXED",
                         "  Version:             1",
                         "  DB Mode:             FIXED",
                         "  DB Creation Time:    03/07/2025 00:00:00",
                         "  File Write Time:     03/07/2025 23:59:59.99",
                         "  Data Start Time:     03/07/2025 00:00:00.00",
                         "  Data End Time:       03/07/2025 23:59:59.99",
                         "  Number of Names:     4",
                         "  Number of Columns:   288",
                         "  Header Size:         512",
                         "  Name List Size:      50",
                         "  Data Size:           4320",
                         "  File Size:           5120",
                         "  Elements:            4",
                         "  Columns:             288",
                         "",
                         "expand.KVO",
                         "  Title:               Expand day",
                         "  Format:              NG2 (NG.2 Format)",
                         "  Organisation:        EXPAND",
                         "  DB Mode:             EXPAND",
                         "  File Size:           5120",
                         "  .KVO File Size:      1024",
                         "  Elements:            4",
                         "",
                         "old.DAT",
                         "  Title:               Old",
                         "  Format:              PrimaryCopy (Primary Copy)",
                         "  File Name:           EXAMPLE.DAT",
                         "  JVDB Creation Time:  03/07/2025 00:00:00",
                         "  Daily Data Size:     25920",
                         "  Columns:             4320",
                     });
  // A PrimaryCopy header has neither Version nor DB Mode.
  std::string old = r.out.substr(r.out.find("old.DAT"));
  EXPECT_EQ(std::string::npos, old.find("Version"));
  EXPECT_EQ(std::string::npos, old.find("DB Mode"));
}

TEST_F(KvoodbTool, AFileThatFailsIsReportedAndTheNextOneFollows) {
  for (const char* command : {"info", "list"}) {
    SCOPED_TRACE(command);
    SToolResult r = Tool(std::string(command) + " missing.DAT bad.DAT fixed.DAT");
    EXPECT_EQ(1, r.exit);
    EXPECT_EQ(std::string("missing.DAT: Error opening KVOODB file: ") +
                  GetErrorText(ERROR_FILE_NOT_FOUND).GetText() + "\n" +
                  "bad.DAT: Error opening KVOODB file: " +
                  GetErrorText(ERROR_INVALID_PARAMETER).GetText() + "\n",
              r.err);
    EXPECT_EQ(0u, r.out.find("fixed.DAT\n")) << r.out;
  }
}

TEST_F(KvoodbTool, HelpAndUsage) {
  for (const char* command : {"info", "list"}) {
    SCOPED_TRACE(command);
    SToolResult help = Tool(std::string(command) + " --help");
    EXPECT_EQ(0, help.exit);
    EXPECT_NE(std::string::npos, help.out.find("FILE")) << help.out;
    SToolResult none = Tool(command);
    EXPECT_EQ(2, none.exit);
    EXPECT_NE(std::string::npos, none.err.find("FILE is required")) << none.err;
  }
}

}  // namespace
