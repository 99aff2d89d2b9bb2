// Viewer programs: the association probe in the temporary folder, and a
// program started on a document.
#include "extract/ViewerPrograms.h"
#include "db/testing/DbBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

using kvtest::ReadText;

namespace {

// Desktop folders of the test's own, with a program declared the default for
// plain text; they must be in place before the first association query.
class CDesktopEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("kv_desktop_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    program = root / "bin" / "text-viewer";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(root / "data" / "applications" / "kv-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << program.string()
        << " %f\nMimeType=text/plain;\n";
    // A spreadsheet launcher with arguments and an environment setting of
    // its own, and a terminal program for CSV files.
    launched = root / "launched";
    fs::create_directories(launched);
    sheet = launched / "sheet";
    std::ofstream(sheet)
        << "#!/bin/sh\n"
           "printf '%s|%s|%s|%s|%s' \"$KV_SHEET_MODE\" \"$#\" \"$1\" \"$2\" \"$3\" "
           "> \"$(dirname \"$0\")/sheet.tmp\" && "
           "mv \"$(dirname \"$0\")/sheet.tmp\" \"$(dirname \"$0\")/sheet.txt\"\n";
    fs::permissions(sheet, fs::perms::owner_all);
    std::ofstream(root / "data" / "applications" / "kv-sheet.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sheet\nExec=env KV_SHEET_MODE=view "
        << sheet.string() << " --table \"two words\" %f\nMimeType=application/vnd.ms-excel;\n";
    std::ofstream(root / "data" / "applications" / "kv-console.desktop")
        << "[Desktop Entry]\nType=Application\nName=Console viewer\nExec=" << sheet.string()
        << " %f\nTerminal=true\nMimeType=text/csv;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\ntext/plain=kv-viewer.desktop\n"
           "application/vnd.ms-excel=kv-sheet.desktop\ntext/csv=kv-console.desktop\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static inline fs::path root, program, launched, sheet;
};
testing::Environment* const g_Desktop = testing::AddGlobalTestEnvironment(new CDesktopEnvironment);

// A folder of its own, set as the temporary folder while the test runs.
class ViewerProgramsTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) m_SavedTmp = old, m_HadTmp = true;
    m_Root = fs::temp_directory_path() /
             ("kv_viewer_" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(m_Root / "tmp");
    setenv("TMPDIR", (m_Root / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (m_HadTmp) {
      setenv("TMPDIR", m_SavedTmp.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(m_Root, ec);
  }

  fs::path m_Root;
  std::string m_SavedTmp;
  bool m_HadTmp = false;
};

TEST_F(ViewerProgramsTest, ProbeFileIsRemovedAfterTheQuery) {
  char path[MAX_PATH];
  for (const char* ext : {".TXT", ".XLS", ".kvtest-none"}) {
    SCOPED_TRACE(ext);
    HINSTANCE_RESULT r = FindAssociatedProgram(ext, path);
    EXPECT_FALSE(r == 1 || r == 4) << r;
    if (r <= 32) {
      EXPECT_STREQ(path, "");
    }
    EXPECT_TRUE(fs::is_empty(m_Root / "tmp"));
  }
  // An association that surely does not exist.
  EXPECT_LE(FindAssociatedProgram(".kvtest-none", path), 32);
}

TEST_F(ViewerProgramsTest, FindsTheProgramOfTheProbesType) {
  char path[MAX_PATH];
  EXPECT_GT(FindAssociatedProgram(".TXT", path), 32);
  EXPECT_EQ(path, CDesktopEnvironment::program.string());
  EXPECT_TRUE(fs::is_empty(m_Root / "tmp"));
}

TEST_F(ViewerProgramsTest, ProbeFailuresGiveTheirCodes) {
  char path[MAX_PATH];
  // The temporary folder does not exist: the probe cannot be created.
  setenv("TMPDIR", (m_Root / "missing").c_str(), 1);
  EXPECT_EQ(FindAssociatedProgram(".TXT", path), 4);
  // A temporary folder whose name does not fit the 260-character buffer.
  setenv("TMPDIR", ("/" + std::string(300, 'd')).c_str(), 1);
  EXPECT_EQ(FindAssociatedProgram(".TXT", path), 1);
}

// In a folder every user can write to, a symbolic link planted under the
// probe's name is neither followed nor removed.
TEST_F(ViewerProgramsTest, ProbeIsNeverCreatedThroughAPlantedLink) {
  fs::path shared = m_Root / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  setenv("TMPDIR", shared.c_str(), 1);
  fs::path victim = m_Root / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, shared / "~dummy.TXT");
  char path[MAX_PATH];
  EXPECT_EQ(FindAssociatedProgram(".TXT", path), 4);
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(shared / "~dummy.TXT"));
}

// A small program that writes its one argument to argv.txt beside itself.
fs::path MakeEchoProgram(const fs::path& folder) {
  fs::create_directories(folder);
  fs::path program = folder / "echo arg.sh";
  std::ofstream(program) << "#!/bin/sh\n"
                            "d=$(dirname \"$0\")\n"
                            "printf '%s|%s' \"$#\" \"$1\" > \"$d/argv.tmp\" && "
                            "mv \"$d/argv.tmp\" \"$d/argv.txt\"\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

std::string WaitForFile(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(p) ? ReadText(p) : "<none>";
}

TEST_F(ViewerProgramsTest, ProgramGetsTheDocumentWholeAsItsOneArgument) {
  // Paths with blanks, quotes, non-ASCII characters, and longer than any
  // command line of 527 characters.
  fs::path folder =
      m_Root / "my programs" / std::string(200, 'p') / std::string(200, 'q') / "caf\xC3\xA9 \"x\"";
  fs::path program = MakeEchoProgram(folder);
  std::string document = (m_Root / "out put" / std::string(220, 'o') / std::string(220, 'u') /
                          "Output \"1\" \xC3\xA9.csv")
                             .string();
  ASSERT_GT(program.string().size() + document.size(), 900u);
  EXPECT_EQ(OpenFileInProgram(document.c_str(), program.c_str()), 0u);
  EXPECT_EQ(WaitForFile(folder / "argv.txt"), "1|" + document);
}

TEST_F(ViewerProgramsTest, ProgramThatCannotStartGivesTheSystemCode) {
  fs::path missing = m_Root / "no such program";
  EXPECT_EQ(OpenFileInProgram("doc.csv", missing.c_str()), ERROR_FILE_NOT_FOUND);
  fs::path notRunnable = m_Root / "plain.txt";
  std::ofstream(notRunnable) << "text";
  EXPECT_NE(OpenFileInProgram("doc.csv", notRunnable.c_str()), 0u);
}

// The association itself is started, as the desktop's launcher starts it:
// the launcher's own arguments and environment reach the program, and the
// document takes the place of its field code.
TEST_F(ViewerProgramsTest, ApplicationStartsWithItsLaunchersArguments) {
  CViewerApplication sheet;
  ASSERT_TRUE(sheet.Find(".XLS"));
  EXPECT_STREQ(sheet.GetName(), "Sheet");
  const fs::path result = CDesktopEnvironment::launched / "sheet.txt";
  fs::remove(result);
  const std::string document = (m_Root / "out put" / "Output \"1\".csv").string();
  EXPECT_EQ(sheet.Open(document.c_str()), 0u);
  EXPECT_EQ(WaitForFile(result), "view|3|--table|two words|" + document);

  // A terminal program runs inside a terminal emulator (here the only one on
  // the search path, which runs what it is given).
  const fs::path terminals = m_Root / "terminals";
  fs::create_directories(terminals);
  std::ofstream(terminals / "xterm")
      << "#!/bin/sh\n"
         "printf '%s ' \"$@\" > \""
      << (m_Root / "terminal.txt").string()
      << "\"\nwhile [ $# -gt 0 ] && [ \"$1\" != \"-e\" ]; do shift; done\n"
         "shift\nPATH=/usr/bin:/bin exec \"$@\"\n";
  fs::permissions(terminals / "xterm", fs::perms::owner_all);
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", terminals.c_str(), 1);
  CViewerApplication console;
  ASSERT_TRUE(console.Find(".CSV"));
  fs::remove(result);
  const DWORD started = console.Open(document.c_str());
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(started, 0u);
  EXPECT_EQ(WaitForFile(result), "|1|" + document + "||");
  const std::string terminal = WaitForFile(m_Root / "terminal.txt");
  EXPECT_NE(terminal.find(CDesktopEnvironment::sheet.string() + " " + document), std::string::npos)
      << terminal;

  // Nothing kept, or a program that cannot start: a code, nothing thrown.
  CViewerApplication none;
  EXPECT_FALSE(none.Find(".kvtest-none"));
  EXPECT_EQ(none.Open(document.c_str()), ERROR_FILE_NOT_FOUND);
}

}  // namespace
