// kvoodb sample: the archive in a new folder, readable and extractable by
// the tool itself, and a folder that cannot be made.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"
#include "extract/SampleArchive.h"

namespace {

using kvtest::ReadText;
using kvtest::SToolRun;

class SampleCommand : public kvtest::CToolTest {};

TEST_F(SampleCommand, WritesTheArchive) {
  SToolRun run = Tool("sample archive/march");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("archive/march/20250303_5MIN.DAT: 03/03/2025, 5-minute, 12 elements, NG1, FIXED\n",
            run.out.substr(0, run.out.find('\n') + 1));
  int lines = 0;
  for (char c : run.out) lines += c == '\n';
  EXPECT_EQ(g_SampleDatabaseCount, lines);

  // Every database opens and extracts: one header line and a day of lines
  // per element.
  for (int d = 0; d < g_SampleDatabaseCount; ++d) {
    const SSampleDatabase& database = g_SampleDatabases[d];
    SCOPED_TRACE(database.baseName);
    std::string path = "archive/march/" + std::string(database.baseName) + ".DAT";
    CKVOODB db;
    ASSERT_EQ(0u, db.Open(dir.File(path).c_str(), FixedRead));
    int elements = db.elements.GetCount();
    uint32_t columns = db.columnCount;
    db.Close();
    run = Tool("extract --all -o day.csv " + path);
    ASSERT_EQ(0, run.exit) << run.err;
    std::string csv = ReadText(dir.File("day.csv"));
    size_t count = 0;
    for (char c : csv) count += c == '\n';
    EXPECT_EQ(static_cast<size_t>(elements) * (columns + 1), count);
    EXPECT_EQ(std::string::npos, csv.find("Unknown")) << "every type is known";
  }
  // Again over the same folder: the databases are replaced.
  EXPECT_EQ(0, Tool("sample archive/march").exit);
}

TEST_F(SampleCommand, FolderThatCannotBeMade) {
  std::ofstream(dir.File("file")) << "x";
  SToolRun run = Tool("sample file/archive");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ(0u, run.err.find("file/archive: the folder cannot be created"));
  EXPECT_EQ(2, Tool("sample").exit);
  run = Tool("sample --help");
  EXPECT_EQ(0, run.exit);
  EXPECT_NE(std::string::npos, run.out.find("DIR"));
}

}  // namespace
