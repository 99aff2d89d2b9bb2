// kvoodb info (and the error handling it shares with kvoodb list) on
// fixture files: what it prints, the error line of a file that cannot be
// opened, and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"
#include "lib/ErrorText.h"

namespace {

using kvtest::ExpectLines;
using kvtest::SToolRun;

using KvoodbTool = kvtest::CFixtureToolTest;

// Three fixtures in one run cover each of the three formats and both organisations; each file's
// block starts with its path and the blocks are separated by an empty line.
TEST_F(KvoodbTool, InfoPrintsEveryHeaderFieldByItsLabel) {
  // Exit 0 with empty standard error means every file opened and every header field of every file
  // was read.
  SToolRun r = Tool("info fixed.DAT expand.KVO old.DAT");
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
  // The search covers only the text after old.DAT, so the Version and DB Mode lines of fixed.DAT
  // above it cannot match; PrintDatabase skips any slot whose label is null.
  EXPECT_EQ(std::string::npos, old.find("Version"));
  EXPECT_EQ(std::string::npos, old.find("DB Mode"));
}

// Run for both info and list, since both commands register through AddDatabaseFilesOptions and
// report a file that cannot be opened the same way.
TEST_F(KvoodbTool, AFileThatFailsIsReportedAndTheNextOneFollows) {
  for (const char* command : {"info", "list"}) {
    SCOPED_TRACE(command);
    SToolRun r = Tool(std::string(command) + " missing.DAT bad.DAT fixed.DAT");
    EXPECT_EQ(1, r.exit);
    // Standard error holds exactly the two open errors, in argument order; bad.DAT's line adds a
    // reason after the error text, here a Header Size of 511 where 512 is expected.
    EXPECT_EQ(std::string("missing.DAT: Error opening KVOODB file: ") +
                  GetErrorText(ERROR_FILE_NOT_FOUND).GetText() + "\n" +
                  "bad.DAT: Error opening KVOODB file: " +
                  GetErrorText(ERROR_INVALID_PARAMETER).GetText() +
                  " Header Size is 511, not 512.\n",
              r.err);
    // Position 0 means fixed.DAT's path is the first thing on standard output: the two failed
    // files printed nothing there.
    EXPECT_EQ(0u, r.out.find("fixed.DAT\n")) << r.out;
  }
}

// Files a user may give by mistake: the message says what is wrong with
// each, after the text of its code.
TEST_F(KvoodbTool, MessagesSayWhatIsWrongWithTheFile) {
  // Each broken file comes from the bytes of expand.DAT, so each case has one thing wrong.
  std::vector<uint8_t> expand = kvtest::ReadBytes(dir.File("expand.DAT"));
  // The copy keeps its EXPAND header, but no lone.KVO sits beside it.
  ASSERT_TRUE(kvtest::WriteBytes(dir.File("lone.DAT"), expand));  // without its .KVO
  // 300 bytes is less than the 512 the header alone takes.
  ASSERT_TRUE(kvtest::WriteBytes(dir.File("short.DAT"), expand.data(), 300));
  // 600 bytes holds the whole header, but its File Size field still says 5120.
  ASSERT_TRUE(kvtest::WriteBytes(dir.File("cut.DAT"), expand.data(), 600));
  kvtest::WriteText(dir.File("text.DAT"), "hello world\n");
  // A directory under a database name, which opening reports as access denied.
  std::filesystem::create_directory(dir.File("folder.DAT"));
  const struct {
    const char* file;
    DWORD code;
    std::string reason;
  } cases[] = {
      {"lone.DAT", ERROR_FILE_NOT_FOUND, "The database is EXPAND, and its lone.KVO is missing."},
      {"short.DAT", KVOODB_ERROR_BAD_HEADER_TEXT,
       "The file is too short to be a database: 300 bytes, where its header alone takes 512."},
      {"cut.DAT", ERROR_INVALID_PARAMETER, "File Size (5120) differs from the file's size (600)."},
      {"text.DAT", KVOODB_ERROR_BAD_HEADER_TEXT, "The file is not a KVOODB database."},
      {"folder.DAT", ERROR_ACCESS_DENIED, "folder.DAT is a folder."},
  };
  // Each file runs alone, so standard error holds just its line: path, fixed prefix, the code's
  // text, a space, then the reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SToolRun r = Tool(std::string("info ") + c.file);
    EXPECT_EQ(1, r.exit);
    EXPECT_EQ(std::string(c.file) + ": Error opening KVOODB file: " +
                  GetErrorText(c.code).GetText() + " " + c.reason + "\n",
              r.err);
  }
}

// Both commands share the FILE argument: --help exits 0 and names FILE, while no file at all is a
// usage error with exit 2.
TEST_F(KvoodbTool, HelpAndUsage) {
  for (const char* command : {"info", "list"}) {
    SCOPED_TRACE(command);
    SToolRun help = Tool(std::string(command) + " --help");
    EXPECT_EQ(0, help.exit);
    EXPECT_NE(std::string::npos, help.out.find("FILE")) << help.out;
    SToolRun none = Tool(command);
    EXPECT_EQ(2, none.exit);
    EXPECT_NE(std::string::npos, none.err.find("FILE is required")) << none.err;
  }
}

}  // namespace
