// The extraction run end to end on fixture databases: output bytes, order,
// skip rules, every error with its prefix, caption and style, the output's
// fallback, and a failing disk; the same with several formatting jobs, whose
// units are made small so that the fixtures cross many unit boundaries.
#include "extract/ExtractionRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "db/testing/DbBuilder.h"
#include "extract/CsvFormat.h"
#include "extract/ElementNames.h"
#include "extract/TrafficRecord.h"
#include "port/Syscalls.h"

namespace fs = std::filesystem;
using kvtest::CDbBuilder;
using kvtest::CTempDir;

using kvtest::ReadText;

namespace {

struct SBox {
  DWORD code;
  std::string text;  // prefix of an error box, or the whole text of a message box
  std::string caption;
  UINT type;
  bool operator==(const SBox&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SBox& b) {
  return os << "{" << b.code << ", \"" << b.text << "\", \"" << b.caption << "\", 0x" << std::hex
            << b.type << std::dec << "}";
}

class CRecordingView : public IExtractionView {
 public:
  bool IsBusy() override { return busy; }
  void BeginBusy() override { ++beginBusy; }
  void EndBusy() override { ++endBusy; }
  void StartCompletionTimer() override { ++timers; }
  void SetTitle(const char* title) override { titles.push_back(title); }
  void ShowErrorBox(DWORD code, const char* prefix, const char* caption, UINT type) override {
    boxes.push_back({code, prefix, caption, type});
  }
  void ShowMessageBoxEx(const char* text, const char* caption, UINT type) override {
    boxes.push_back({0, text, caption, type});
  }
  void UnknownType(const char* path, const CKVOO& element) override {
    unknown.push_back(element.NameText());
  }
  void Progress(int filesDone, int fileCount, uint64_t linesWritten, int64_t remainingMs) override {
    progress.push_back(filesDone);
    estimated.push_back(remainingMs >= 0);
    lines.push_back(linesWritten);
  }
  int GetExtractTo() override { return extractTo; }
  DWORD OpenFileInProgram(const char* document, const char* program) override {
    opened.push_back(std::string(program) + " <- " + document);
    return 0;
  }

  bool busy = false;
  int extractTo = 0;
  int beginBusy = 0, endBusy = 0, timers = 0;
  std::vector<std::string> titles, unknown, opened;
  std::vector<SBox> boxes;
  std::vector<int> progress;
  std::vector<bool> estimated;  // per Progress call: an estimate came with it
  std::vector<uint64_t> lines;  // per Progress call: the lines written so far
};

// Everything a view was told, but the estimates' times.
void ExpectSameCalls(const CRecordingView& a, const CRecordingView& b) {
  EXPECT_EQ(a.titles.size(), b.titles.size());
  EXPECT_EQ(a.boxes, b.boxes);
  EXPECT_EQ(a.unknown, b.unknown);
  EXPECT_EQ(a.opened, b.opened);
  EXPECT_EQ(a.progress, b.progress);
  EXPECT_EQ(a.estimated, b.estimated);
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.beginBusy, b.beginBusy);
  EXPECT_EQ(a.endBusy, b.endBusy);
  EXPECT_EQ(a.timers, b.timers);
}

// One database written for a test, with what the output should hold of it.
struct SDb {
  std::string path;
  CDbBuilder builder;
  kvtest::SDbFiles files;
  int month = 7, day = 4, year = 2025;  // its Data Start Time

  // Header line and data lines of `entry` read from this file (walking the
  // element's block with the entry's record size, whole records only).
  std::string Block(const CKVOO& entry) const {
    size_t index = 0;
    while (builder.elements[index].name != entry.NameText()) ++index;
    const size_t bytes = size_t{builder.elements[index].recordSize} * builder.columns;
    const uint8_t* block = files.dat.data() + builder.DataOffset(index);
    const int t = TrafficTypeIndex(entry.type);
    std::string out = CsvHeaderLine(t);
    std::string prefix(std::strlen(entry.NameText()) + kMaxPrefixTail, '\0');
    prefix.resize(FormatLinePrefix(t, entry.NameText(), std::strlen(entry.NameText()), month, day,
                                   year, prefix.data()));
    char line[512];
    for (size_t s = 0; (s + 1) * entry.recordSize <= bytes; ++s) {
      out.append(line, FormatDataLine(t, prefix.data(), prefix.size(), static_cast<uint32_t>(s),
                                      block + s * entry.recordSize, line));
    }
    return out;
  }
};

class ExtractionRunTest : public testing::Test {
 protected:
  void SetUp() override {
    m_ProgramFolder = m_Dir.Path() + "/prog/";
    fs::create_directories(m_ProgramFolder);
    fs::create_directories(m_Dir.File("tmp"));
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) m_SavedTmp = old, m_HadTmp = true;
    setenv("TMPDIR", m_Dir.File("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (m_HadTmp) {
      setenv("TMPDIR", m_SavedTmp.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  SDb MakeDb(const std::string& name, uint32_t columns, std::vector<kvtest::SElement> elements,
             bool expand = false) {
    // Every database holds another day, so that each file's lines must
    // carry that file's own date.
    SDb db;
    db.day = 4 + m_DbCount++ % 24;
    db.path = m_Dir.File(name + ".DAT");
    db.builder.columns = columns;
    db.builder.expand = expand;
    char date[32];
    std::snprintf(date, sizeof date, " %02d/%02d/%04d 00:00:00.00", db.month, db.day, db.year);
    db.builder.dataStartTime = date;
    db.builder.elements = std::move(elements);
    db.files = db.builder.Build();
    EXPECT_TRUE(db.builder.Write(m_Dir.File(name)));
    return db;
  }

  // Runs over `files` with `entries` selected.
  SExtractionResult Run(const std::vector<std::string>& files, const std::vector<CKVOO>& entries,
                        CRecordingView& view, CExtractionRun* reuse = nullptr) {
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    std::vector<const CKVOO*> selected;
    for (const CKVOO& e : entries) selected.push_back(&e);
    SExtractionJob job;
    job.files = paths.data();
    job.fileCount = static_cast<int>(paths.size());
    job.elements = selected.data();
    job.elementCount = static_cast<int>(selected.size());
    job.programFolder = m_ProgramFolder.c_str();
    job.spreadsheetEditor = "/usr/bin/sheets";
    job.textEditor = "/usr/bin/text";
    job.jobs = m_Jobs;
    SExtractionResult result;
    CExtractionRun own;
    CExtractionRun& run = reuse != nullptr ? *reuse : own;
    if (m_UnitBytes != 0) run.SetUnitBytes(m_UnitBytes);
    run.Run(job, view, result);
    m_OutputPath = run.OutputPath();
    return result;
  }

  std::string Output() const { return ReadText(m_ProgramFolder + "Output.csv"); }

  CTempDir m_Dir;
  int m_DbCount = 0;
  int m_Jobs = 0;          // the run's default
  size_t m_UnitBytes = 0;  // the run's default
  std::string m_ProgramFolder;
  std::string m_OutputPath;
  std::string m_SavedTmp;
  bool m_HadTmp = false;
};

// The run with one job, and with several whose units hold a few lines each
// (a unit boundary inside nearly every element, more units than may wait at
// once), so that every expectation holds for the parallel run too.
struct SJobs {
  int jobs;
  size_t unitBytes;
};

class ExtractionRunJobsTest : public ExtractionRunTest, public testing::WithParamInterface<SJobs> {
 protected:
  void SetUp() override {
    ExtractionRunTest::SetUp();
    m_Jobs = GetParam().jobs;
    m_UnitBytes = GetParam().unitBytes;
  }
};

INSTANTIATE_TEST_SUITE_P(Jobs, ExtractionRunJobsTest,
                         testing::Values(SJobs{1, 0}, SJobs{2, 1500}, SJobs{5, 600}),
                         [](const testing::TestParamInfo<SJobs>& info) {
                           return "Jobs" + std::to_string(info.param.jobs);
                         });

const std::vector<std::string> kOneFileTitles = {
    "Processing...", "Processing (1 minute remaining)...", "Process Completed"};

TEST_P(ExtractionRunJobsTest, EveryTypeEndToEndInBothOrganisations) {
  SDb day5 = MakeDb("day5", 288,
                    {{"SEG_1", Segment5M, 7},
                     {"seg_small", SmallSegment5M, 4},
                     {"LOOP 5", Loop5M, 3},
                     {"STN_5", Station5M, 5},  // records wider than the layout
                     {"TRAP5", SpeedTrap5M, 7}});
  SDb day20 = MakeDb("day20", 4320,
                     {{"LP20", Loop20S, 3},
                      {"STN20", Station20S, 3},
                      {"TRAP20", SpeedTrap20S, 6},
                      {"METER", MeteredLane20S, 2}},
                     true);
  struct SCase {
    const SDb& db;
    std::vector<CKVOO> entries;
  } cases[] = {
      {day5,
       {CKVOO("LOOP 5", Loop5M, 3), CKVOO("SEG_1", Segment5M, 7),
        CKVOO("seg_small", SmallSegment5M, 4), CKVOO("STN_5", Station5M, 5),
        CKVOO("TRAP5", SpeedTrap5M, 7)}},
      {day20,
       {CKVOO("LP20", Loop20S, 3), CKVOO("METER", MeteredLane20S, 2), CKVOO("STN20", Station20S, 3),
        CKVOO("TRAP20", SpeedTrap20S, 6)}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.db.path);
    CRecordingView view;
    SExtractionResult r = Run({c.db.path}, c.entries, view);
    std::string expected;
    for (const CKVOO& e : c.entries) expected += c.db.Block(e);
    EXPECT_EQ(Output(), expected);
    EXPECT_EQ(r.outcome, ExtractionCompleted);
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.linesWritten, c.entries.size() * c.db.builder.columns);
    EXPECT_EQ(view.titles, kOneFileTitles);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.beginBusy, 1);
    EXPECT_EQ(view.endBusy, 0);
    EXPECT_EQ(view.timers, 1);
    EXPECT_EQ(m_OutputPath, m_ProgramFolder + "Output.csv");
  }
}

// A 5-minute selection with a 20-second element, over a 5-minute and a
// 20-second file: the mismatch skips the rest of a file's elements; names
// missing from a file are reported one by one.
TEST_P(ExtractionRunJobsTest, MixedSelectionMismatchAndMissingElements) {
  SDb day5 = MakeDb("a_day5", 288,
                    {{"A_LOOP", Loop5M, 3},
                     {"B_LP20", Loop20S, 3},
                     {"C_STN", Station5M, 4},
                     {"D_SEG", Segment5M, 7}});
  SDb day20 = MakeDb("b_day20", 4320, {{"B_LP20", Loop20S, 3}, {"E_MTR", MeteredLane20S, 2}});
  std::vector<CKVOO> entries = {CKVOO("A_LOOP", Loop5M, 3), CKVOO("B_LP20", Loop20S, 3),
                                CKVOO("C_STN", Station5M, 4)};
  CRecordingView view;
  view.extractTo = 2;
  SExtractionResult r = Run({day5.path, day20.path}, entries, view);

  EXPECT_EQ(Output(), day5.Block(entries[0]) + day20.Block(entries[1]));
  std::vector<SBox> boxes = {
      {0,
       "File mismatch error: Number of columns in file (288) does not match that expected for "
       "20-second loop (4320)",
       day5.path, kRunBoxModeless},
      {KVOODB_ERROR_NAME_NOT_FOUND, "Error retrieving A_LOOP data: ", day20.path, kRunBoxModeless},
      {KVOODB_ERROR_NAME_NOT_FOUND, "Error retrieving C_STN data: ", day20.path, kRunBoxModeless},
  };
  EXPECT_EQ(view.boxes, boxes);
  EXPECT_EQ(r.outcome, ExtractionCompleted);
  EXPECT_EQ(r.failures, 4);
  EXPECT_EQ(r.linesWritten, 288u + 4320u);
  EXPECT_EQ(view.titles,
            (std::vector<std::string>{"Processing...", "Processing (1 minute remaining)...",
                                      "Processing (1 minute remaining)...", "Process Completed"}));
  EXPECT_EQ(view.progress, (std::vector<int>{1, 2}));
  EXPECT_EQ(view.estimated, (std::vector<bool>{true, true}));
  EXPECT_EQ(view.opened,
            (std::vector<std::string>{"/usr/bin/text <- " + m_ProgramFolder + "Output.csv"}));
  EXPECT_EQ(r.extractTo, 2);
}

// Reads at or beyond this offset fail (EIO).
std::atomic<int64_t> g_nFailReadFrom{INT64_MAX};

// Reads run ahead of the formatting: over more elements than are read
// ahead at once, failures (names missing, reads that fail) still reach the
// view in the selection's order, each with its own code, and every other
// element's lines come in that order too.
TEST_P(ExtractionRunJobsTest, ReadsAheadKeepTheOrderOfLinesAndFailures) {
  std::vector<kvtest::SElement> elements;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "E%02d", i);
    elements.push_back({name, static_cast<uint16_t>(i % 2 ? Loop5M : Station5M),
                        static_cast<uint16_t>(i % 2 ? 3 : 5)});
  }
  SDb day = MakeDb("day", 288, elements);
  const size_t firstFailing = 29;

  std::vector<CKVOO> entries;
  std::vector<SBox> boxes;
  std::string expected;
  for (int i = 39; i >= 0; --i) {  // the reverse of the file's order
    const kvtest::SElement& e = elements[static_cast<size_t>(i)];
    entries.emplace_back(e.name.c_str(), e.type, e.recordSize);
    if (static_cast<size_t>(i) >= firstFailing) {
      boxes.push_back({PortErrorFromErrno(EIO), "Error retrieving " + e.name + " data: ", day.path,
                       kRunBoxModeless});
    } else {
      expected += day.Block(entries.back());
    }
    if (i % 7 == 0) {
      const std::string missing = "NO_" + e.name;
      entries.emplace_back(missing.c_str(), Loop5M, 3);
      boxes.push_back({KVOODB_ERROR_NAME_NOT_FOUND,
                       "Error retrieving " + missing + " data: ", day.path, kRunBoxModeless});
    }
  }
  CRecordingView view;
  SExtractionResult r;
  {
    g_nFailReadFrom = day.builder.DataOffset(firstFailing);
    CPortSyscallOverride o;
    o.table().pread = [](int fd, void* b, size_t n, int64_t off) -> long {
      if (off >= g_nFailReadFrom) {
        errno = EIO;
        return -1;
      }
      return PortDefaultSyscalls().pread(fd, b, n, off);
    };
    r = Run({day.path}, entries, view);
    g_nFailReadFrom = INT64_MAX;
  }
  EXPECT_TRUE(Output() == expected) << "the output differs from the expected lines";
  EXPECT_EQ(view.boxes, boxes);
  EXPECT_EQ(r.failures, static_cast<int>(boxes.size()));
  EXPECT_EQ(r.outcome, ExtractionCompleted);
}

// Files that cannot be opened or have no readable date are skipped with a
// box each; an unknown type writes its single line, without header or
// column check.
TEST_P(ExtractionRunJobsTest, UnreadableFilesBadDateAndUnknownType) {
  std::string garbage = m_Dir.File("garbage.DAT");
  std::ofstream(garbage) << "this is not a database";
  SDb badDate;
  badDate.path = m_Dir.File("baddate.DAT");
  badDate.builder.dataStartTime = " 07/04/2025 xx:00:00.00";
  badDate.builder.Add("A_LOOP", Loop5M, 3);
  ASSERT_TRUE(badDate.builder.Write(m_Dir.File("baddate")));
  SDb good = MakeDb("good", 288, {{"A_LOOP", Loop5M, 3}, {"U_ELEM", 0x7777, 3}});
  std::string missing = m_Dir.File("missing.DAT");

  std::vector<CKVOO> entries = {CKVOO("A_LOOP", Loop5M, 3), CKVOO("U_ELEM", 0x7777, 3)};
  CRecordingView view;
  SExtractionResult r = Run({garbage, badDate.path, missing, good.path}, entries, view);

  EXPECT_EQ(Output(), good.Block(entries[0]) + "Unknown VXM Data Type\r\n");
  ASSERT_EQ(view.boxes.size(), 3u);
  EXPECT_EQ(view.boxes[0].text, "Error opening KVOODB file: ");
  EXPECT_EQ(view.boxes[0].caption, garbage);
  EXPECT_NE(view.boxes[0].code, 0u);
  EXPECT_EQ(view.boxes[0].type, kRunBoxModeless);
  EXPECT_EQ(view.boxes[1], (SBox{ERROR_INVALID_DATA,
                                 "Error retrieving data start time of KVOODB file: ", badDate.path,
                                 kRunBoxModeless}));
  EXPECT_EQ(view.boxes[2],
            (SBox{ERROR_FILE_NOT_FOUND, "Error opening KVOODB file: ", missing, kRunBoxModeless}));
  EXPECT_EQ(view.unknown, (std::vector<std::string>{"U_ELEM"}));
  // Every file counts as handled; only the one that was read shows an
  // estimate.
  EXPECT_EQ(view.progress, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(view.estimated, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(view.titles, kOneFileTitles);
  EXPECT_EQ(r.outcome, ExtractionCompleted);
  EXPECT_EQ(r.failures, 4);

  // An unknown type is not checked against the column count: in a
  // 20-second file it still gives its line, and the next element the
  // mismatch.
  SDb day20 = MakeDb("day20", 4320, {{"A_LOOP", Loop5M, 3}, {"U_ELEM", 0x7777, 3}});
  std::vector<CKVOO> unknownFirst = {CKVOO("U_ELEM", 0x7777, 3), CKVOO("A_LOOP", Loop5M, 3)};
  CRecordingView view2;
  Run({day20.path}, unknownFirst, view2);
  EXPECT_EQ(Output(), "Unknown VXM Data Type\r\n");
  ASSERT_EQ(view2.boxes.size(), 1u);
  EXPECT_EQ(view2.boxes[0].text,
            "File mismatch error: Number of columns in file (4320) does not match that expected "
            "for 5-minute loop (288)");
}

// When no file can be read, the output is still created (empty, replacing
// the previous one) and handed to the chosen program.
TEST_P(ExtractionRunJobsTest, NoReadableFileStillCompletes) {
  std::ofstream(m_ProgramFolder + "Output.csv") << "an old output that is much longer";
  CRecordingView view;
  view.extractTo = 1;
  SExtractionResult r =
      Run({m_Dir.File("none1.DAT"), m_Dir.File("none2.DAT")}, {CKVOO("X", Loop5M, 3)}, view);
  EXPECT_TRUE(fs::exists(m_ProgramFolder + "Output.csv"));
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(r.outcome, ExtractionCompleted);
  EXPECT_EQ(r.failures, 2);
  EXPECT_EQ(view.titles.back(), "Process Completed");
  EXPECT_EQ(view.opened,
            (std::vector<std::string>{"/usr/bin/sheets <- " + m_ProgramFolder + "Output.csv"}));
}

TEST_F(ExtractionRunTest, NothingSelectedOrBusyDoesNothing) {
  SDb day = MakeDb("day", 288, {{"A", Loop5M, 3}});
  for (bool busy : {false, true}) {
    CRecordingView view;
    view.busy = busy;
    std::vector<CKVOO> entries;
    if (busy) entries.push_back(CKVOO("A", Loop5M, 3));
    SExtractionResult r = Run({day.path}, entries, view);
    EXPECT_EQ(r.outcome, ExtractionNotStarted);
    EXPECT_EQ(r.extractTo, -1);
    EXPECT_TRUE(view.titles.empty());
    EXPECT_EQ(view.beginBusy, 0);
    EXPECT_FALSE(fs::exists(m_ProgramFolder + "Output.csv"));
  }
}

// The Extract-To choice decides the program: none for "File Only" and for
// no choice at all.
TEST_F(ExtractionRunTest, ExtractToChoosesTheProgram) {
  SDb day = MakeDb("day", 288, {{"A", Loop5M, 3}});
  const std::string out = m_ProgramFolder + "Output.csv";
  struct {
    int choice;
    std::vector<std::string> opened;
  } cases[] = {{-1, {}},
               {0, {}},
               {1, {"/usr/bin/sheets <- " + out}},
               {2, {"/usr/bin/text <- " + out}},
               {3, {}}};
  for (const auto& c : cases) {
    CRecordingView view;
    view.extractTo = c.choice;
    SExtractionResult r = Run({day.path}, {CKVOO("A", Loop5M, 3)}, view);
    EXPECT_EQ(r.extractTo, c.choice);
    EXPECT_EQ(view.opened, c.opened) << c.choice;
  }
}

// An entry's record size decides the walk: too small for the type (or 0)
// is reported as a failed read; larger than the file's gives fewer lines,
// whole records only; the run object is reused with the same result.
TEST_P(ExtractionRunJobsTest, EntryRecordSizeGuardsTheWalk) {
  SDb day = MakeDb("day", 288, {{"A_LOOP", Loop5M, 3}, {"B_STN", Station5M, 4}});
  CExtractionRun run;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<CKVOO> entries = {CKVOO("A_LOOP", Loop5M, 0), CKVOO("A_LOOP", Loop5M, 2),
                                  CKVOO("A_LOOP", Loop5M, 4), CKVOO("B_STN", Station5M, 3),
                                  CKVOO("B_STN", Station5M, 5)};
    CRecordingView view;
    SExtractionResult r = Run({day.path}, entries, view, &run);
    EXPECT_EQ(Output(), day.Block(entries[2]) + day.Block(entries[4]));
    EXPECT_EQ(r.linesWritten, 216u + 230u);
    std::vector<SBox> boxes = {
        {ERROR_INVALID_DATA, "Error retrieving A_LOOP data: ", day.path, kRunBoxModeless},
        {ERROR_INVALID_DATA, "Error retrieving A_LOOP data: ", day.path, kRunBoxModeless},
        {ERROR_INVALID_DATA, "Error retrieving B_STN data: ", day.path, kRunBoxModeless},
    };
    EXPECT_EQ(view.boxes, boxes);
  }
}

// The estimate after file f (from 0) of N: (N - f - 1) x elapsed / (f + 1),
// multiplied first and truncated; the title shows that / 60000 (truncated)
// + 1 minutes.
TEST_F(ExtractionRunTest, EstimateIsAFunctionOfFilesAndElapsedTime) {
  struct {
    int n, f;
    int64_t elapsed, remaining, minutes;
  } cases[] = {
      {1, 0, 5000, 0, 1},                         // the last file: always 1 minute
      {10, 9, 3600000, 0, 1},                     //
      {3, 0, 1, 2, 1},                            // multiplied before dividing
      {4, 2, 7, 2, 1},                            // 1 x 7 / 3 truncated
      {10, 2, 100, 233, 1},                       // 7 x 100 / 3 = 233.3
      {2, 0, 59999, 59999, 1},                    // just under a minute
      {2, 0, 60000, 60000, 2},                    //
      {3, 1, 119999, 59999, 1},                   // 1 x 119999 / 2
      {5, 0, 60000, 240000, 5},                   //
      {1000, 0, 86400000, 86313600000, 1438561},  // a day for the first of 1000 files
      {5, 1, -60000, 0, 1},                       // the clock was set back
  };
  CStrA title;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.f << " " << c.elapsed);
    const int64_t remaining = CExtractionRun::RemainingMs(c.n, c.f, c.elapsed);
    EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(CExtractionRun::EstimateMinutes(remaining), c.minutes);
    CExtractionRun::FormatEstimate(title, remaining);
    EXPECT_EQ(std::string(title.GetText()),
              c.minutes == 1
                  ? std::string("Processing (1 minute remaining)...")
                  : "Processing (" + std::to_string(c.minutes) + " minutes remaining)...");
  }
}

TEST_F(ExtractionRunTest, EstimateTitles) {
  CStrA title;
  struct {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "Processing (1 minute remaining)..."},
               {59999, "Processing (1 minute remaining)..."},
               {60000, "Processing (2 minutes remaining)..."},
               {3600000 * 24LL, "Processing (1441 minutes remaining)..."},
               {600000000000LL, "Processing (10000001 minutes remaining)..."}};
  for (const auto& c : cases) {
    CExtractionRun::FormatEstimate(title, c.ms);
    EXPECT_STREQ(title.GetText(), c.text);
  }
  auto t = [](WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
    KvoodbTime k{};
    k.wYear = y, k.wMonth = mo, k.wDay = d, k.wHour = h, k.wMinute = mi, k.wSecond = s,
    k.wMilliseconds = ms;
    return CExtractionRun::TimeMs(k);
  };
  EXPECT_EQ(t(2025, 3, 1, 0, 0, 0, 0) - t(2025, 2, 28, 23, 59, 59, 999), 1);
  EXPECT_EQ(t(2024, 3, 1, 0, 0, 0, 0) - t(2024, 2, 28, 0, 0, 0, 0), 2 * 86400000LL);
  EXPECT_EQ(t(2100, 3, 1, 0, 0, 0, 0) - t(2100, 2, 28, 0, 0, 0, 0), 86400000LL);
  EXPECT_EQ(t(2000, 3, 1, 0, 0, 0, 0) - t(2000, 2, 28, 0, 0, 0, 0), 2 * 86400000LL);
  EXPECT_EQ(t(2026, 1, 1, 0, 0, 0, 0) - t(2025, 12, 31, 23, 0, 0, 0), 3600000);
  EXPECT_EQ(t(2025, 1, 1, 0, 0, 0, 0) - t(2024, 1, 1, 0, 0, 0, 0), 366 * 86400000LL);
}

// "Output.csv" cannot be created (a folder of that name): the output goes to
// a numbered file in the temporary folder.
TEST_F(ExtractionRunTest, FallsBackToTheTemporaryFolder) {
  fs::create_directories(m_ProgramFolder + "Output.csv");
  SDb day = MakeDb("day", 288, {{"A", Loop5M, 3}});
  CRecordingView view;
  view.extractTo = 1;
  SExtractionResult r = Run({day.path}, {CKVOO("A", Loop5M, 3)}, view);
  EXPECT_EQ(r.outcome, ExtractionCompleted);
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(m_Dir.File("tmp"))) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  // The decimal digits of a number from 0 to 32767, then Output.csv.
  std::string name = made[0].filename().string();
  const size_t digits = name.find_first_not_of("0123456789");
  ASSERT_TRUE(digits >= 1 && digits <= 5 && name.substr(digits) == "Output.csv") << name;
  EXPECT_LE(std::stoi(name.substr(0, digits)), 32767);
  EXPECT_EQ(m_OutputPath, m_Dir.File("tmp") + "/" + name);
  EXPECT_EQ(ReadText(m_OutputPath), day.Block(CKVOO("A", Loop5M, 3)));
  EXPECT_EQ(view.opened, (std::vector<std::string>{"/usr/bin/sheets <- " + m_OutputPath}));
  EXPECT_EQ(view.titles, kOneFileTitles);
}

// The output can be created nowhere: a modal box, the run aborts, no file is
// read and no program started.
TEST_F(ExtractionRunTest, AbortsWhenNoOutputCanBeCreated) {
  fs::create_directories(m_ProgramFolder + "Output.csv");
  SDb day = MakeDb("day", 288, {{"A", Loop5M, 3}});
  struct {
    std::string tmp;
    DWORD code;
    const char* prefix;
    std::string captionStart;
  } cases[] = {
      {m_Dir.File("missing"), ERROR_PATH_NOT_FOUND,
       "Error opening output file: ", m_Dir.File("missing") + "/"},
      {"/" + std::string(300, 'd'), ERROR_INSUFFICIENT_BUFFER,
       "Error getting temporary path for output file: ", "Win32 Error"},
  };
  for (const auto& c : cases) {
    setenv("TMPDIR", c.tmp.c_str(), 1);
    CRecordingView view;
    view.extractTo = 1;
    SExtractionResult r = Run({day.path}, {CKVOO("A", Loop5M, 3)}, view);
    EXPECT_EQ(r.outcome, ExtractionAborted);
    EXPECT_EQ(r.outputError, c.code);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].code, c.code);
    EXPECT_EQ(view.boxes[0].text, c.prefix);
    EXPECT_EQ(view.boxes[0].caption.rfind(c.captionStart, 0), 0u) << view.boxes[0].caption;
    EXPECT_EQ(view.boxes[0].type, kRunBoxModal);
    EXPECT_EQ(view.titles, (std::vector<std::string>{"Processing...", "Process Aborted (ERROR)"}));
    EXPECT_EQ(view.beginBusy, 1);
    EXPECT_EQ(view.endBusy, 1);
    EXPECT_EQ(view.timers, 0);
    EXPECT_TRUE(view.opened.empty());
    EXPECT_TRUE(view.progress.empty());
  }
}

// In a temporary folder every user can write to, a symbolic link planted
// under the fallback name is never written through. The name's number comes
// from the generator seeded with the time in seconds: links are planted for
// the next few seconds' numbers.
TEST_F(ExtractionRunTest, FallbackIsNeverCreatedThroughAPlantedLink) {
  fs::create_directories(m_ProgramFolder + "Output.csv");
  fs::path shared = m_Dir.File("shared");
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  std::string victim = m_Dir.File("victim.txt");
  std::ofstream(victim) << "keep me";
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 5; ++t) {
    crt_srand(static_cast<unsigned>(t));
    fs::path link = shared / (std::to_string(crt_rand()) + "Output.csv");
    if (!fs::is_symlink(link)) fs::create_symlink(victim, link);
  }
  setenv("TMPDIR", shared.c_str(), 1);
  SDb day = MakeDb("day", 288, {{"A", Loop5M, 3}});
  CRecordingView view;
  SExtractionResult r = Run({day.path}, {CKVOO("A", Loop5M, 3)}, view);
  EXPECT_EQ(r.outcome, ExtractionAborted);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "Error opening output file: ");
  EXPECT_EQ(view.boxes[0].code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadText(victim), "keep me");
}

// Writes of the output, recorded by size.
std::mutex g_WritesLock;
std::vector<size_t> g_Writes;
// Writes as the system does, recording the size of each write in g_Writes.
long RecordingPwrite(int fd, const void* b, size_t n, int64_t off) {
  {
    std::lock_guard<std::mutex> lock(g_WritesLock);
    g_Writes.push_back(n);
  }
  return PortDefaultSyscalls().pwrite(fd, b, n, off);
}

TEST_F(ExtractionRunTest, OutputIsWrittenInBlocksOfJustOver8000Bytes) {
  m_Jobs = 1;  // the helpers' units are written whole
  SDb day = MakeDb("day", 4320, {{"A", Loop20S, 3}, {"B", MeteredLane20S, 2}});
  std::vector<CKVOO> entries = {CKVOO("A", Loop20S, 3), CKVOO("B", MeteredLane20S, 2)};
  g_Writes.clear();
  CRecordingView view;
  {
    CPortSyscallOverride o;
    o.table().pwrite = RecordingPwrite;
    Run({day.path}, entries, view);
  }
  std::string expected = day.Block(entries[0]) + day.Block(entries[1]);
  EXPECT_EQ(Output(), expected);
  std::lock_guard<std::mutex> lock(g_WritesLock);
  ASSERT_GT(g_Writes.size(), 10u);
  size_t total = 0;
  for (size_t i = 0; i < g_Writes.size(); ++i) {
    total += g_Writes[i];
    if (i + 1 < g_Writes.size()) {
      EXPECT_GT(g_Writes[i], 8000u) << i;
      EXPECT_LE(g_Writes[i], 8000u + 80u) << i;
    }
  }
  EXPECT_EQ(total, expected.size());
}

// A disk that fills up: the write error is reported, not "Process
// Completed"; what was written stays and no program is started. The run
// reads every file, as it does after any failed block.
TEST_P(ExtractionRunJobsTest, DiskFullIsReportedAtTheEnd) {
  std::vector<kvtest::SElement> many;
  std::vector<CKVOO> entries;
  for (int i = 0; i < 40; ++i) {
    std::string name = "LOOP" + std::to_string(100 + i);
    many.push_back({name, Loop20S, 3});
    entries.push_back(CKVOO(name.c_str(), Loop20S, 3));
  }
  SDb day = MakeDb("day", 4320, many);
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    std::vector<CKVOO> selection(entries.begin(), large ? entries.end() : entries.begin() + 1);
    CRecordingView view;
    view.extractTo = 1;
    SExtractionResult r;
    {
      CPortSyscallOverride o;
      o.table().pwrite = [](int, const void*, size_t, int64_t) -> long {
        errno = ENOSPC;
        return -1;
      };
      r = Run({day.path, m_Dir.File("missing.DAT")}, selection, view);
    }
    EXPECT_EQ(r.outcome, ExtractionAborted);
    EXPECT_EQ(r.outputError, ERROR_DISK_FULL);
    ASSERT_FALSE(view.boxes.empty());
    EXPECT_EQ(view.boxes.back(), (SBox{ERROR_DISK_FULL, "Error writing output file: ",
                                       m_ProgramFolder + "Output.csv", kRunBoxModal}));
    EXPECT_EQ(view.titles.back(), "Process Aborted (ERROR)");
    EXPECT_EQ(view.endBusy, 1);
    EXPECT_EQ(view.timers, 0);
    EXPECT_TRUE(view.opened.empty());
    EXPECT_TRUE(fs::exists(m_ProgramFolder + "Output.csv"));
    // The missing file's box, then the write error's.
    EXPECT_EQ(view.boxes.size(), 2u);
  }
}

// Several jobs: the helpers' units reach the output whole, in writes far
// larger than the one-job run's blocks.
TEST_F(ExtractionRunTest, ParallelOutputIsWrittenInLargeBlocks) {
  std::vector<kvtest::SElement> elements;
  std::vector<CKVOO> entries;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "LP" + std::to_string(10 + i);
    elements.push_back({name, Loop20S, 3});
    entries.push_back(CKVOO(name.c_str(), Loop20S, 3));
  }
  SDb day = MakeDb("day", 4320, elements);
  m_Jobs = 2;
  g_Writes.clear();
  CRecordingView view;
  {
    CPortSyscallOverride o;
    o.table().pwrite = RecordingPwrite;
    Run({day.path}, entries, view);
  }
  std::string expected;
  for (const CKVOO& e : entries) expected += day.Block(e);
  EXPECT_TRUE(Output() == expected) << "the output differs from the expected lines";
  std::lock_guard<std::mutex> lock(g_WritesLock);
  ASSERT_GT(g_Writes.size(), 2u);
  for (size_t i = 0; i + 1 < g_Writes.size(); ++i) EXPECT_GT(g_Writes[i], 64u << 10) << i;
}

// ftruncate calls, and the opens that would truncate, of any file.
std::atomic<int> g_nTruncations{0};

// An output that must be new is created by the run, with the handle that
// writes it: never truncated, never opened twice; one that is there already
// (a file, a link to nothing) is left alone and the run aborts.
TEST_F(ExtractionRunTest, OutputThatMustBeNewIsCreatedOnceAndNeverTruncated) {
  SDb day = MakeDb("day", 288, {{"A", Loop5M, 3}});
  const std::string fresh = m_Dir.File("fresh.csv");
  std::vector<const char*> paths = {day.path.c_str()};
  CKVOO entry("A", Loop5M, 3);
  const CKVOO* selected[] = {&entry};
  SExtractionJob job;
  job.files = paths.data();
  job.fileCount = 1;
  job.elements = selected;
  job.elementCount = 1;
  job.outputMustBeNew = true;
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    fs::remove(fresh);
    job.outputPath = fresh.c_str();
    job.jobs = jobs;
    CRecordingView view;
    SExtractionResult r;
    CExtractionRun run;
    g_nTruncations = 0;
    {
      CPortSyscallOverride o;
      o.table().ftruncate = [](int fd, int64_t length) -> int {
        ++g_nTruncations;
        return PortDefaultSyscalls().ftruncate(fd, length);
      };
      o.table().open = [](const char* path, int flags, unsigned mode) -> int {
        if (flags & O_TRUNC) ++g_nTruncations;
        return PortDefaultSyscalls().open(path, flags, mode);
      };
      run.Run(job, view, r);
    }
    EXPECT_EQ(g_nTruncations, 0);
    EXPECT_EQ(r.outcome, ExtractionCompleted);
    EXPECT_TRUE(r.outputCreated);
    EXPECT_EQ(ReadText(fresh), day.Block(entry));
  }

  const std::string dangling = m_Dir.File("dangling.csv");
  fs::create_symlink(m_Dir.File("nothing"), dangling);
  for (const std::string& taken : {fresh, dangling}) {
    SCOPED_TRACE(taken);
    job.outputPath = taken.c_str();
    CRecordingView view;
    SExtractionResult r;
    CExtractionRun run;
    run.Run(job, view, r);
    EXPECT_EQ(r.outcome, ExtractionAborted);
    EXPECT_FALSE(r.outputCreated);
    EXPECT_EQ(view.boxes, (std::vector<SBox>{{ERROR_FILE_EXISTS, "Error opening output file: ",
                                              taken, kRunBoxModal}}));
  }
  EXPECT_EQ(ReadText(fresh), day.Block(entry));
  EXPECT_FALSE(fs::exists(m_Dir.File("nothing")));
}

// The inputs the fuzz target keeps, from app/fuzz_corpus/ExtractionRun: the
// test program lies in <build>/app, and a relative source path is relative to
// <build>.
std::vector<fs::path> FuzzCorpus() {
  fs::path source = __FILE__;
  if (source.is_relative())
    source = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
  std::vector<fs::path> inputs;
  std::error_code ec;
  for (const auto& e :
       fs::directory_iterator(source.parent_path() / "fuzz_corpus/ExtractionRun", ec)) {
    inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Every kept fuzz input, read as the fuzz target reads it, with each of its
// selections: the same bytes, results and view calls for any number of jobs.
TEST_F(ExtractionRunTest, FuzzCorpusRunsTheSameForAnyJobs) {
  const std::vector<fs::path> corpus = FuzzCorpus();
  ASSERT_FALSE(corpus.empty());
  const std::string base = m_Dir.File("day");
  for (const fs::path& input : corpus) {
    const std::vector<uint8_t> bytes = kvtest::ReadBytes(input.string());
    ASSERT_GE(bytes.size(), 3u);
    size_t datLength = std::min<size_t>(bytes[1] | (size_t{bytes[2]} << 8), bytes.size() - 3);
    kvtest::WriteBytes(base + ".DAT", bytes.data() + 3, datLength);
    fs::remove(base + ".KVO");
    if (bytes.size() - 3 > datLength) {
      kvtest::WriteBytes(base + ".KVO", bytes.data() + 3 + datLength, bytes.size() - 3 - datLength);
    }
    CKVOODB database;
    CObjArray<CKVOO> available;
    AddElementNames(database, (base + ".DAT").c_str(), available);
    for (int sizes = 0; sizes < 4; ++sizes) {
      SCOPED_TRACE(testing::Message() << input.filename() << " record sizes " << sizes);
      std::vector<CKVOO> entries;
      for (int i = 0; i < available.GetCount(); ++i) {
        CKVOO entry(*available[i]);
        entry.recordSize = static_cast<uint16_t>(sizes == 3 ? 0 : entry.recordSize + sizes - 1);
        entries.push_back(entry);
      }
      entries.push_back(CKVOO("not in any file", Loop5M, 3));
      const std::string dat = base + ".DAT";
      m_Jobs = 1;
      m_UnitBytes = 0;
      CRecordingView one;
      const SExtractionResult r1 = Run({dat, dat}, entries, one);
      const std::string expected = Output();
      for (SJobs jobs : {SJobs{2, 0}, SJobs{3, 700}}) {
        m_Jobs = jobs.jobs;
        m_UnitBytes = jobs.unitBytes;
        CRecordingView view;
        const SExtractionResult r = Run({dat, dat}, entries, view);
        EXPECT_TRUE(Output() == expected) << jobs.jobs << " jobs: the output differs";
        EXPECT_EQ(r.outcome, r1.outcome);
        EXPECT_EQ(r.failures, r1.failures);
        EXPECT_EQ(r.linesWritten, r1.linesWritten);
        ExpectSameCalls(view, one);
      }
    }
  }
}

}  // namespace
