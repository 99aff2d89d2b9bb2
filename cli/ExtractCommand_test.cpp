// kvoodb extract: the same bytes as the extraction run for the same files
// and selection, names resolved as the dialog lists them, standard output,
// errors and exit codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "extract/ElementNames.h"
#include "extract/ExtractionRun.h"
#include "extract/TrafficRecord.h"
#include "lib/AdrArray.h"
#include "lib/ErrorText.h"
#include "lib/ObjArray.h"

namespace fs = std::filesystem;

using kvtest::ReadText;

namespace {

struct SToolResult {
  int exit;
  std::string err;
};

class ExtractCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Dir =
        fs::temp_directory_path() / ("kv_extract_cli_" + std::to_string(std::random_device()()));
    fs::create_directories(m_Dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_Dir, ec);
  }

  // Runs the tool in the test's folder with `args` (a shell text); its
  // standard output goes to `pipe` when given.
  SToolResult Tool(const std::string& args, const std::string& pipe = "") {
    std::string command = "cd '" + m_Dir.string() + "' && { '" KVOODB_PROGRAM "' extract " + args +
                          " 2> err.txt; echo $? > rc.txt; }" + pipe;
    EXPECT_EQ(std::system(command.c_str()), 0);
    return {std::stoi(ReadText(m_Dir / "rc.txt")), ReadText(m_Dir / "err.txt")};
  }

  // A database written with the database writer, random records.
  std::string MakeDb(const std::string& name, uint32_t columns, const std::vector<CKVOO>& elements,
                     int32_t mode = FixedWrite) {
    std::string path = (m_Dir / (name + ".DAT")).string();
    CAdrArray<CKVOO> names;
    for (const CKVOO& e : elements) names.Add(const_cast<CKVOO*>(&e));
    CKVOODB db;
    EXPECT_EQ(db.Create(path.c_str(), mode, names, columns, "Test day", 1, NG2), 0u);
    // Each database holds another day.
    KvoodbTime date{};
    date.wYear = 2025, date.wMonth = 7, date.wDay = static_cast<WORD>(4 + m_DbCount++ % 24);
    EXPECT_EQ(db.SetTimeField(date, FieldDataStartTime), 0u);
    std::mt19937 rng(static_cast<unsigned>(columns + elements.size()));
    for (const CKVOO& e : elements) {
      std::vector<unsigned char> bytes(size_t{e.recordSize} * columns);
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
      CStream data(bytes.data(), static_cast<int>(bytes.size()));
      EXPECT_EQ(db.WriteElementData(data, e.NameText(), 0, static_cast<int32_t>(columns)), 0u);
    }
    db.Close();
    return path;
  }

  // What the extraction run writes for `files` (already in order) with the
  // names the dialog lists (`names` empty: all of them).
  std::string RunOutput(const std::vector<std::string>& files,
                        const std::vector<std::string>& names) {
    CObjArray<CKVOO> available;
    CKVOODB db;
    AddElementNames(db, files.front().c_str(), available);
    if (files.size() > 1) AddElementNames(db, files.back().c_str(), available);
    CAdrArray<CKVOO> selected;
    if (names.empty()) {
      selected = available;
    } else {
      for (const std::string& n : names) {
        CKVOO key(n.c_str(), 0, 0);
        selected.InsertSortedUnique(available[available.FindSorted(key, true)], true);
      }
    }
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    std::string out = (m_Dir / "reference.csv").string();
    SExtractionJob job;
    job.files = paths.data();
    job.fileCount = static_cast<int>(paths.size());
    job.elements = selected.GetBuffer();
    job.elementCount = selected.GetCount();
    job.outputPath = out.c_str();
    struct : IExtractionView {
      void SetTitle(const char*) override {}
      void ShowErrorBox(DWORD, const char*, const char*, UINT) override {}
      void ShowMessageBoxEx(const char*, const char*, UINT) override {}
      int GetExtractTo() override { return 0; }
    } view;
    CExtractionRun run;
    SExtractionResult result;
    run.Run(job, view, result);
    EXPECT_EQ(result.outcome, ExtractionCompleted);
    return ReadText(out);
  }

  fs::path m_Dir;
  int m_DbCount = 0;
};

TEST_F(ExtractCommandTest, WritesTheRunsBytesInTheDialogsOrder) {
  std::string b = MakeDb(
      "b_day", 288,
      {CKVOO("Loop_1", Loop5M, 3), CKVOO("SEG 9", Segment5M, 7), CKVOO("stn2", Station5M, 4)});
  std::string a =
      MakeDb("a_day", 288,
             {CKVOO("STN2", Station5M, 4), CKVOO("Trap", SpeedTrap5M, 7), CKVOO("odd", 0x4242, 2)});
  // Files given out of order; --all takes every name the first (a_day) and
  // the last (b_day) file list, "stn2" once, from the first file.
  SToolResult r = Tool("--all -o all.csv b_day.DAT a_day.DAT");
  std::string expected = RunOutput({a, b}, {});
  EXPECT_EQ(r.exit, 1);  // "odd" is of an unknown type
  EXPECT_EQ(ReadText(m_Dir / "all.csv"), expected);
  EXPECT_NE(expected.find("Unknown VXM Data Type\r\n"), std::string::npos);
  EXPECT_NE(r.err.find("Unknown VXM Data Type"), std::string::npos) << r.err;

  // -e picks names without regard to case; the default output is
  // Output.csv in the current folder. A name in both files reads cleanly.
  r = Tool("-e sTn2 a_day.DAT b_day.DAT");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadText(m_Dir / "Output.csv"), RunOutput({a, b}, {"STN2"}));

  // Standard output through a pipe gives the same bytes; each name missing
  // from a file is reported.
  r = Tool("-e Trap -e 'SEG 9' -e loop_1 -o - b_day.DAT a_day.DAT", " | cat > piped.csv");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err,
            std::string("a_day.DAT: Error retrieving Loop_1 data: The element was not found.\n") +
                "a_day.DAT: Error retrieving SEG 9 data: The element was not found.\n" +
                "b_day.DAT: Error retrieving Trap data: The element was not found.\n");
  EXPECT_EQ(ReadText(m_Dir / "piped.csv"), RunOutput({a, b}, {"Trap", "SEG 9", "Loop_1"}));
}

// Messages show the control bytes of names and paths escaped.
TEST_F(ExtractCommandTest, MessagesShowControlBytesEscaped) {
  MakeDb("a", 288, {CKVOO("A\x1b[2JB", Loop5M, 3), CKVOO("C\rD", Loop5M, 3)});
  MakeDb("b", 288, {CKVOO("OTHER", Loop5M, 3)});
  SToolResult r = Tool("--all -o x.csv a.DAT b.DAT");
  EXPECT_EQ(r.exit, 1);
  const std::string missing =
      std::string(" data: ") + GetErrorText(KVOODB_ERROR_NAME_NOT_FOUND).GetText() + "\n";
  EXPECT_EQ(r.err, "a.DAT: Error retrieving OTHER" + missing +
                       "b.DAT: Error retrieving A\\x1B[2JB" + missing +
                       "b.DAT: Error retrieving C\\rD" + missing);
  r = Tool("-e 'E\x1b[1m' -o y.csv a.DAT");
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err, "kvoodb extract: element E\\x1B[1m is not in a.DAT\n");
}

// Names come from the first and the last file only; one in neither is a
// usage error that names it.
TEST_F(ExtractCommandTest, NamesResolveAgainstTheFirstAndLastFile) {
  MakeDb("a", 288, {CKVOO("FIRST", Loop5M, 3)});
  MakeDb("b", 288, {CKVOO("MIDDLE", Loop5M, 3)});
  std::string c = MakeDb("c", 288, {CKVOO("LAST", Loop5M, 3), CKVOO("MIDDLE", Loop5M, 3)});
  // Listed by the last file, c; read from every file, so a.DAT reports it
  // missing.
  SToolResult r = Tool("-e middle -o x.csv c.DAT b.DAT a.DAT");
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_EQ(r.err, std::string("a.DAT: Error retrieving MIDDLE data: ") +
                       GetErrorText(KVOODB_ERROR_NAME_NOT_FOUND).GetText() + "\n");
  r = Tool("-e FIRST -e nowhere -o y.csv b.DAT a.DAT");
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("nowhere"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a.DAT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("b.DAT"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(m_Dir / "y.csv"));
}

// Expectations written out by hand, independent of the name listing: the
// first file's entry of a name wins over the last file's (its record size
// steps through both files' data), and a name only a middle file holds is
// a usage error naming the first and the last file.
TEST_F(ExtractCommandTest, FirstFilesEntryWinsAndMiddleNamesAreRefused) {
  // One record repeated over the day, under one element name, on 7/day/2025.
  auto make = [&](const char* file, WORD day, const char* name, uint16_t recordSize,
                  const std::vector<unsigned char>& record) {
    const std::string path = (m_Dir / file).string();
    CKVOO element(name, Loop5M, recordSize);
    CAdrArray<CKVOO> names;
    names.Add(&element);
    CKVOODB db;
    ASSERT_EQ(db.Create(path.c_str(), FixedWrite, names, 288, "Test day", 1, NG2), 0u);
    KvoodbTime date{};
    date.wYear = 2025, date.wMonth = 7, date.wDay = day;
    ASSERT_EQ(db.SetTimeField(date, FieldDataStartTime), 0u);
    std::vector<unsigned char> bytes;
    for (int s = 0; s < 288; ++s) bytes.insert(bytes.end(), record.begin(), record.end());
    CStream data(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(db.WriteElementData(data, name, 0, 288), 0u);
    db.Close();
  };
  make("a.DAT", 4, "SAME", 3, {0x80, 0x0A, 0x05});
  make("b.DAT", 5, "MID", 3, {0x41, 0x2C, 0x07});
  make("c.DAT", 6, "SAME", 4, {0x41, 0x2C, 0x07, 0x00});

  // Slot s of a 5-minute day at hour s / 12, minute (s mod 12) * 5.
  auto line = [](const char* date, int s, const char* fields) {
    char text[80];
    std::snprintf(text, sizeof text, "SAME,5MLp,%s,%d:%02d,%s\r\n", date, s / 12, s % 12 * 5,
                  fields);
    return std::string(text);
  };
  const std::string header = "Name,Type,Date,Time,Volume,Occupancy,#Periods,Flag\r\n";
  // a.DAT: 80 0A 05 is Flag 2, #Periods 0, Occupancy 10, Volume 5.
  std::string expected = header;
  for (int s = 0; s < 288; ++s) expected += line("7/4/2025", s, "5, 1.0%,0,2");
  // c.DAT's 4-byte records read 3 bytes at a time: 384 records, whose bytes
  // go round 41 2C 07 | 00 41 2C | 07 00 41 | 2C 07 00.
  const char* const shifted[] = {"7,30.0%,0,1", "44, 6.5%,0,0", "65,76.8%,1,0", "0, 0.7%,11,0"};
  expected += header;
  for (int s = 0; s < 384; ++s) expected += line("7/6/2025", s, shifted[s % 4]);

  SToolResult r = Tool("-e same -o x.csv c.DAT b.DAT a.DAT");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "b.DAT: Error retrieving SAME data: The element was not found.\n");
  EXPECT_EQ(ReadText(m_Dir / "x.csv"), expected);

  r = Tool("-e mid -o y.csv a.DAT b.DAT c.DAT");
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err, "kvoodb extract: element mid is in neither a.DAT nor c.DAT\n");
  EXPECT_FALSE(fs::exists(m_Dir / "y.csv"));
}

// A file that fails is reported as "<path>: <message>" and the rest is
// written (exit 1); an output that cannot be created gives exit 2.
TEST_F(ExtractCommandTest, FailuresAndExitCodes) {
  std::string day = MakeDb("day", 288, {CKVOO("L1", Loop5M, 3), CKVOO("L2", Loop5M, 3)});
  std::string missing = (m_Dir / "zz_missing.DAT").string();
  const std::string cannotOpen =
      std::string(": Error opening KVOODB file: ") + GetErrorText(ERROR_FILE_NOT_FOUND).GetText();
  // The last file cannot be listed: the first file's names are read from
  // every file, and the failure is reported once.
  SToolResult r = Tool("--all -o out.csv day.DAT zz_missing.DAT");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "zz_missing.DAT" + cannotOpen + "\n");
  EXPECT_EQ(ReadText(m_Dir / "out.csv"), RunOutput({day}, {}));
  // The first file cannot be listed: as in the dialog, the last is not
  // opened for its names either, so nothing is chosen and the output is
  // empty.
  r = Tool("--all -o first.csv aa_missing.DAT day.DAT");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "aa_missing.DAT" + cannotOpen + "\n");
  EXPECT_TRUE(fs::exists(m_Dir / "first.csv"));
  EXPECT_EQ(ReadText(m_Dir / "first.csv"), "");

  // Standard output that cannot take the lines.
  r = Tool("--all -o - day.DAT > /dev/full");
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err, std::string("(standard output): Error writing output file: ") +
                       GetErrorText(ERROR_DISK_FULL).GetText() + "\n");

  r = Tool("--all -o no/such/folder/out.csv day.DAT");
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err.rfind("no/such/folder/out.csv: Error opening output file: ", 0), 0u) << r.err;

  for (const char* usage : {"day.DAT", "--all", "--all -e L1 day.DAT", "--all --open paint day.DAT",
                            "--all -o - --open text day.DAT", "--bogus day.DAT"}) {
    SCOPED_TRACE(usage);
    EXPECT_EQ(Tool(usage).exit, 2);
  }
}

}  // namespace

namespace {

// The files of the folder whose names end in ".tmp" (temporary outputs).
std::vector<std::string> TemporaryFiles(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
  }
  return found;
}

// An output naming a file the run reads would destroy that database: a
// usage error, before anything is written, however the file is named.
TEST_F(ExtractCommandTest, OutputThatIsAnInputDatabaseIsRefused) {
  const std::vector<CKVOO> elements = {CKVOO("L1", Loop5M, 3), CKVOO("S2", Station5M, 4)};
  MakeDb("day", 288, elements);
  MakeDb("ex", 288, elements, ExpandWrite);
  fs::create_symlink("day.DAT", m_Dir / "link.csv");
  fs::create_hard_link(m_Dir / "day.DAT", m_Dir / "hard.csv");
  fs::create_directory(m_Dir / "sub");
  const std::string day = ReadText(m_Dir / "day.DAT");
  const std::string exDat = ReadText(m_Dir / "ex.DAT");
  const std::string exKvo = ReadText(m_Dir / "ex.KVO");
  for (const char* args :
       {"-o day.DAT day.DAT", "-o ./sub/../day.DAT day.DAT", "-o day.DAT day.KVO", "-o day.DAT day",
        "-o link.csv day.DAT", "-o hard.csv day.DAT", "-o ex.KVO day.DAT ex.DAT",
        "-o ex.DAT ex.KVO", "-o \"$PWD/day.DAT\" ex.DAT day.DAT"}) {
    SCOPED_TRACE(args);
    SToolResult r = Tool(std::string("--all ") + args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("which the run reads"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(m_Dir / "day.DAT"), day);
    EXPECT_EQ(ReadText(m_Dir / "ex.DAT"), exDat);
    EXPECT_EQ(ReadText(m_Dir / "ex.KVO"), exKvo);
    EXPECT_EQ(TemporaryFiles(m_Dir), std::vector<std::string>{});
  }
}

// What the output names is said in its own words; the null device takes a
// dry run; a folder given as a database is reported as a folder.
TEST_F(ExtractCommandTest, OutputsThatAreNotFiles) {
  std::string day = MakeDb("day", 288, {CKVOO("L1", Loop5M, 3)});
  fs::create_directory(m_Dir / "folder");
  fs::create_symlink("missing.csv", m_Dir / "dangling.csv");
  ASSERT_EQ(std::system(("mkfifo '" + (m_Dir / "fifo").string() + "'").c_str()), 0);
  struct {
    const char* output;
    const char* message;
  } cases[] = {
      {"folder", "folder: Error opening output file: The path is a folder.\n"},
      {"dangling.csv",
       "dangling.csv: Error opening output file: The path is a link to a missing "
       "file.\n"},
      {"fifo", "fifo: Error opening output file: The path is not a regular file.\n"},
      {"/dev/zero", "/dev/zero: Error opening output file: The path is not a regular file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    SToolResult r = Tool(std::string("--all -o ") + c.output + " day.DAT");
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(fs::exists(m_Dir / "missing.csv"));

  SToolResult r = Tool("--all -o /dev/null day.DAT");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Tool("--all -o /dev/null --open text day.DAT");
  EXPECT_EQ(r.exit, 2);

  r = Tool("--all -o out.csv folder");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("folder: Error opening KVOODB file: The path is a folder.\n"),
            std::string::npos)
      << r.err;
}

// The previous output stays as it was when the run cannot finish it; when
// no file can be read the new output is empty; an output that is a link is
// written where it points.
TEST_F(ExtractCommandTest, ThePreviousOutputStaysUntilTheRunIsComplete) {
  std::string day = MakeDb("day", 288, {CKVOO("L1", Loop5M, 3), CKVOO("L2", Loop5M, 3)});
  const std::string previous = "the previous run's lines\n";

  // Writing fails after the first kilobyte (the file size limit): the
  // temporary file goes, the previous output stays; the message names the
  // output, given or default.
  for (const char* name : {"out.csv", "Output.csv"}) {
    SCOPED_TRACE(name);
    std::ofstream(m_Dir / name) << previous;
    const std::string option = std::string(name) == "out.csv" ? "-o out.csv" : "";
    std::string command = "cd '" + m_Dir.string() +
                          "' && (trap '' XFSZ; ulimit -f 1; '" KVOODB_PROGRAM "' extract --all " +
                          option + " day.DAT 2> err.txt; echo $? > rc.txt)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadText(m_Dir / "rc.txt"), "2\n");
    EXPECT_EQ(
        ReadText(m_Dir / "err.txt").rfind(std::string(name) + ": Error writing output file: ", 0),
        0u)
        << ReadText(m_Dir / "err.txt");
    EXPECT_EQ(ReadText(m_Dir / name), previous);
    EXPECT_EQ(TemporaryFiles(m_Dir), std::vector<std::string>{});
  }

  // No file can be read: the output is there, empty, in place of the old.
  SToolResult r;
  for (const char* args : {"--all -o out.csv missing.DAT", "-e L1 -o out.csv missing.DAT"}) {
    SCOPED_TRACE(args);
    std::ofstream(m_Dir / "out.csv", std::ios::trunc) << previous;
    r = Tool(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(fs::exists(m_Dir / "out.csv"));
    EXPECT_EQ(ReadText(m_Dir / "out.csv"), "");
  }

  // Through a link: the link stays and its file gets the lines, with its
  // permissions.
  fs::create_directory(m_Dir / "keep");
  std::ofstream(m_Dir / "keep" / "real.csv") << previous;
  fs::permissions(m_Dir / "keep" / "real.csv", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("keep/real.csv", m_Dir / "link.csv");
  r = Tool("--all -o link.csv day.DAT");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(m_Dir / "link.csv"));
  EXPECT_EQ(ReadText(m_Dir / "keep" / "real.csv"), RunOutput({day}, {}));
  EXPECT_EQ(fs::status(m_Dir / "keep" / "real.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(TemporaryFiles(m_Dir / "keep"), std::vector<std::string>{});
}

// Ctrl-C during a run: the previous output stays and the temporary file
// is removed.
TEST_F(ExtractCommandTest, InterruptKeepsThePreviousOutput) {
  // Many names for one large day: a run that takes seconds (the file size
  // limit stops it should the interrupt not come).
  std::vector<CKVOO> elements;
  for (int i = 0; i < 100; ++i) {
    std::string name(1, 'L');
    name += std::to_string(i);
    elements.emplace_back(name.c_str(), Loop20S, 6);
  }
  MakeDb("big", 4320, elements);
  std::string files;
  for (int i = 0; i < 400; ++i) {
    std::string name(1, 'd');
    name += std::to_string(1000 + i);
    name += ".DAT";
    fs::create_hard_link(m_Dir / "big.DAT", m_Dir / name);
    files += ' ';
    files += name;
  }
  const std::string previous = "the previous run's lines\n";
  std::ofstream(m_Dir / "out.csv") << previous;

  // A background job ignores SIGINT unless told otherwise.
  std::string command = "cd '" + m_Dir.string() +
                        "' && ( ulimit -f 200000; env --default-signal=INT '" KVOODB_PROGRAM
                        "' extract --all -o out.csv" +
                        files + " 2> err.txt & echo $! > pid.txt; wait $!; echo $? > rc.txt ) &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Until the run writes (the temporary file is there, or the old output
  // has changed).
  bool writing = false;
  for (int i = 0; i < 20000 && !writing; ++i) {
    writing = fs::exists(m_Dir / "pid.txt") &&
              (!TemporaryFiles(m_Dir).empty() || ReadText(m_Dir / "out.csv") != previous);
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_TRUE(writing);
  const std::string pid = ReadText(m_Dir / "pid.txt");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(std::system(("kill -INT " + pid).c_str()), 0);
  for (int i = 0; i < 1000 && !fs::exists(m_Dir / "rc.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!fs::exists(m_Dir / "rc.txt")) {
    std::system(("kill -KILL " + pid).c_str());
    FAIL() << "the run did not end on the interrupt";
  }
  EXPECT_EQ(ReadText(m_Dir / "rc.txt"), "130\n");  // ended by SIGINT
  EXPECT_EQ(ReadText(m_Dir / "out.csv"), previous);
  EXPECT_EQ(TemporaryFiles(m_Dir), std::vector<std::string>{});
}

// --jobs: the number of formatting threads changes nothing of what the tool
// writes, prints or returns.
class ExtractJobsTest : public ExtractCommandTest {
 protected:
  struct SOutcome {
    int exit;
    std::string err, out;
  };
  // kvoodb extract ARGS -o - into out.csv (or `sink`), with --jobs N.
  SOutcome Extract(const std::string& args, int jobs, const std::string& sink = "out.csv") {
    fs::remove(m_Dir / "out.csv");
    SToolResult r = Tool("--jobs " + std::to_string(jobs) + " -o - " + args, " > " + sink);
    return {r.exit, r.err, fs::exists(m_Dir / "out.csv") ? ReadText(m_Dir / "out.csv") : ""};
  }
};

TEST_F(ExtractJobsTest, EveryNumberOfJobsWritesAndReportsTheSame) {
  ASSERT_EQ(
      std::system(
          ("'" KVOODB_PROGRAM "' sample '" + (m_Dir / "s").string() + "' > /dev/null").c_str()),
      0);
  // A file in the middle of the list that cannot be opened.
  {
    const std::string whole = ReadText(m_Dir / "s/20250304_20SEC.DAT");
    kvtest::WriteText((m_Dir / "s/20250304_20SEC_cut.DAT").string(),
                      whole.substr(0, whole.size() / 2));
  }
  struct {
    const char* what;
    std::string args;
    std::string sink;
    int exit;
  } cases[] = {
      {"the sample archive, 20-second days", "--all s/*_20SEC.DAT", "out.csv", 0},
      {"every sample file: mismatches, the cut file", "--all s/*.DAT", "out.csv", 1},
      {"names missing from the middle file",
       "-e SEG_I5_N1 -e SSEG_R7 s/20250303_5MIN.DAT s/20250304_20SEC.DAT s/20250305_5MIN.DAT",
       "out.csv", 1},
      {"a full disk", "--all s/*_20SEC.DAT", "/dev/full", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SOutcome one = Extract(c.args, 1, c.sink);
    EXPECT_EQ(one.exit, c.exit) << one.err;
    if (c.sink == "out.csv") {
      EXPECT_GT(one.out.size(), 0u);
    } else {
      EXPECT_NE(one.err.find("Error writing output file: "), std::string::npos) << one.err;
    }
    for (int jobs : {2, 3, 8}) {
      const SOutcome many = Extract(c.args, jobs, c.sink);
      EXPECT_EQ(many.exit, one.exit) << jobs;
      EXPECT_EQ(many.err, one.err) << jobs;
      EXPECT_TRUE(many.out == one.out) << jobs << " jobs: the output differs";
    }
  }
}

TEST_F(ExtractJobsTest, JobsAreCountedFromOne) {
  MakeDb("day", 288, {CKVOO("A", Loop5M, 3)});
  for (const char* bad : {"0", "-1", "65", "x"}) {
    SToolResult r = Tool(std::string("--all --jobs ") + bad + " -o x.csv day.DAT");
    EXPECT_EQ(r.exit, 2) << bad;
    EXPECT_FALSE(fs::exists(m_Dir / "x.csv")) << bad;
  }
  SToolResult help = Tool("--help", " > help.txt");
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(ReadText(m_Dir / "help.txt").find("--jobs N"), std::string::npos);
}

}  // namespace
