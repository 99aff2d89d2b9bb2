// kvoodb recover: a conversion stopped between its renames is completed or
// undone; _TEMP files left over are removed; what opening such a database
// says.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "cli/testing/ToolRun.h"
#include "db/KVOODB.h"
#include "lib/ErrorText.h"
#include "port/Syscalls.h"

namespace {

using kvtest::CDbBuilder;
using kvtest::SToolRun;

class RecoverCommand : public kvtest::CToolTest {
 public:
  std::string File(const std::string& name) const { return dir.File(name); }
  void Move(const std::string& from, const std::string& to) const {
    std::filesystem::rename(File(from), File(to));
  }
  // The organisation day.DAT opens in, or "" when it does not open.
  std::string Organisation() const {
    CKVOODB db;
    if (db.Open(File("day.DAT").c_str(), FixedRead) != 0) return "";
    return db.mode == ExpandRead ? "EXPAND" : "FIXED";
  }
};

TEST_F(RecoverCommand, InterruptedConversions) {
  const struct {
    const char* what;
    // Lays out the files as the stop left them.
    void (*layOut)(const RecoverCommand& t);
    const char* report;
    const char* organisation;  // of the recovered database
  } cases[] = {
      {"to EXPAND, stopped before the new .DAT took its name",
       [](const RecoverCommand& t) {
         ASSERT_TRUE(Day(false).Write(t.File("day_BACKUP")));
         ASSERT_TRUE(Day(true).Write(t.File("day_TEMP")));
         ASSERT_TRUE(kvtest::WriteBytes(t.File("day_TEMP.END"), {}));
         t.Move("day_TEMP.KVO", "day.KVO");
       },
       "the interrupted conversion was completed", "EXPAND"},
      {"to FIXED, stopped after the old .KVO left",
       [](const RecoverCommand& t) {
         ASSERT_TRUE(Day(true).Write(t.File("day")));
         ASSERT_TRUE(Day(false).Write(t.File("day_TEMP")));
         t.Move("day.KVO", "day_BACKUP.KVO");
       },
       "the interrupted conversion was undone: the previous database is back", "EXPAND"},
      {"new files not marked whole",
       [](const RecoverCommand& t) {
         ASSERT_TRUE(Day(false).Write(t.File("day_BACKUP")));
         ASSERT_TRUE(Day(true).Write(t.File("day_TEMP")));
       },
       "the interrupted conversion was undone: the previous database is back", "FIXED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"day.DAT", "day.KVO", "day_TEMP.DAT", "day_TEMP.KVO", "day_BACKUP.DAT",
                             "day_BACKUP.KVO"}) {
      std::filesystem::remove(File(name));
    }
    c.layOut(*this);

    SToolRun info = Tool("info day.DAT");
    EXPECT_EQ(1, info.exit);
    EXPECT_EQ(std::string("day.DAT: Error opening KVOODB file: ") +
                  GetErrorText(KVOODB_ERROR_CONVERSION_INTERRUPTED).GetText() + "\n",
              info.err);

    SToolRun run = Tool("recover day.DAT");
    EXPECT_EQ(0, run.exit) << run.err;
    EXPECT_EQ(std::string("day.DAT: ") + c.report + "\n",
              run.out.substr(0, run.out.find('\n') + 1));
    EXPECT_EQ(c.organisation, Organisation());
    EXPECT_FALSE(Exists("day_TEMP.DAT"));
    EXPECT_FALSE(Exists("day_TEMP.KVO"));
    EXPECT_FALSE(Exists("day_TEMP.END"));
    EXPECT_EQ(0, Tool("info day.DAT").exit);
  }
}

TEST_F(RecoverCommand, LeftOverTemporaryFilesAndNothingToDo) {
  // A whole database with the _TEMP file of a conversion stopped while it
  // built it: a conversion refuses to use or delete it; recover removes it.
  ASSERT_TRUE(Day(false).Write(File("day")));
  ASSERT_TRUE(kvtest::WriteBytes(File("day_TEMP.DAT"), {1, 2}));
  SToolRun convert = Tool("convert day.DAT --to expand");
  EXPECT_EQ(1, convert.exit);
  EXPECT_NE(std::string::npos, convert.err.find(GetErrorText(KVOODB_ERROR_STALE_TEMP).GetText()))
      << convert.err;
  EXPECT_TRUE(Exists("day_TEMP.DAT"));

  SToolRun run = Tool("recover day.DAT");
  EXPECT_EQ(0, run.exit);
  EXPECT_EQ("day.DAT: the temporary files left over were removed\n", run.out);
  EXPECT_FALSE(Exists("day_TEMP.DAT"));
  EXPECT_EQ("FIXED", Organisation());

  run = Tool("recover day.DAT none.DAT");
  EXPECT_EQ(1, run.exit);
  EXPECT_EQ("day.DAT: nothing to recover\n", run.out);
  EXPECT_EQ(std::string("none.DAT: Error recovering KVOODB file: ") +
                GetErrorText(ERROR_FILE_NOT_FOUND).GetText() + "\n",
            run.err);
}

TEST_F(RecoverCommand, AStoppedFirstCreateIsCleanedUp) {
  // Nothing was there before the create, whose new files never took the
  // name: recover removes them and succeeds.
  ASSERT_TRUE(kvtest::WriteBytes(File("day_TEMP.DAT"), {1, 2, 3}));
  ASSERT_TRUE(kvtest::WriteBytes(File("day_TEMP.KVO"), {1}));
  SToolRun run = Tool("recover day.DAT");
  EXPECT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("day.DAT: the temporary files left over were removed\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_FALSE(Exists("day_TEMP.DAT"));
  EXPECT_FALSE(Exists("day_TEMP.KVO"));
}

TEST_F(RecoverCommand, FilesInTwoAccessStatesAreBroughtToOne) {
  // A mode change stopped between its two permission changes: the .KVO
  // (changed first) says which state the database is in.
  ASSERT_TRUE(Day(true).Write(File("day")));
  std::filesystem::permissions(File("day.KVO"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  SToolRun run = Tool("recover day.DAT");
  EXPECT_EQ(0, run.exit) << run.err;
  EXPECT_EQ("day.DAT: the .DAT was given the read-only state of the .KVO\n", run.out);
  EXPECT_TRUE(kvtest::ReadOnly(File("day.DAT")));
  run = Tool("recover day.DAT");
  EXPECT_EQ("day.DAT: nothing to recover\n", run.out);
}

// Stops the process at its n-th rename of a file.
std::atomic<int> g_renamesLeft{0};
int StoppingRename(const char* from, const char* to) {
  if (--g_renamesLeft == 0) _exit(77);
  return PortDefaultSyscalls().rename(from, to);
}

TEST_F(RecoverCommand, AStoppedRenameIsResolvedFromBothNames) {
  // A rename of an EXPAND database to a free name moves day.KVO, day.DAT to
  // night_TEMP.*, then those to night.*. Stopped between, recover of both
  // names (in either order) leaves the database whole under one of them.
  const struct {
    int stopAtRename;
    const char* args;
    bool moved;
  } cases[] = {
      {2, "recover day.DAT night.DAT", false},
      {2, "recover night.DAT day.DAT", false},
      {4, "recover day.DAT night.DAT", true},
      {4, "recover night.DAT day.DAT", true},
  };
  const kvtest::SDbFiles day = Day(true).Build();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stopped at rename " << c.stopAtRename << ", " << c.args);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      std::filesystem::remove(entry.path());
    }
    ASSERT_TRUE(Day(true).Write(File("day")));
    pid_t child = fork();
    if (child == 0) {
      PortGetSyscalls().rename = StoppingRename;
      g_renamesLeft = c.stopAtRename;
      CKVOODB::RenameDatabase(File("day.DAT").c_str(), File("night.DAT").c_str());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(77, WEXITSTATUS(status));
    EXPECT_EQ(1, Tool("info day.DAT").exit);

    SToolRun run = Tool(c.args);
    EXPECT_EQ(0, run.exit) << run.err;
    const std::string holder = c.moved ? "night.DAT" : "day.DAT";
    std::string resolved = std::string("the interrupted rename was ") +
                           (c.moved ? "completed" : "undone") + ": the database is ";
    EXPECT_NE(std::string::npos, run.out.find(resolved)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("/" + holder + "\n")) << run.out;
    EXPECT_EQ(day.dat, kvtest::ReadBytes(File(holder)));
    EXPECT_EQ(day.kvo, kvtest::ReadBytes(File(c.moved ? "night.KVO" : "day.KVO")));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      std::string name = entry.path().filename().string();
      if (name.find(".txt") == std::string::npos) names.insert(name);
    }
    EXPECT_EQ((std::set<std::string>{c.moved ? "night.DAT" : "day.DAT",
                                     c.moved ? "night.KVO" : "day.KVO"}),
              names);
  }
}

}  // namespace
