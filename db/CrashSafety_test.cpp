// Databases survive a program that is stopped at any moment, and other
// programs that use them at the same time.
//
// The crash matrix runs each change of a database (a conversion either way, a
// mode change that compacts, the close of an ExpandWrite database with and
// without a compaction, names added or renamed, a create that replaces a
// database) in a child process that is killed at its k-th system call that
// can change a file (open, write, truncate, fsync, rename, unlink, chmod),
// for k = 1, 2, ... until the change completes. After each stop the database
// must open (after Recover when its .DAT is missing) and hold exactly the
// content before or after the change, and Recover leaves no _TEMP file or
// journal behind. The default run takes a sample of the k values;
// KV_CRASH_FULL=1 runs them all.
//
// Also here: a second process that writes the database refuses a conversion;
// two conversions at once; links planted at the temporary and backup names;
// a full disk under a create that replaces a database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "port/Syscalls.h"

namespace {

using kvtest::CDbBuilder;
using kvtest::ReadBytes;
namespace fs = std::filesystem;

constexpr int kKilled = 77;  // exit status of a child stopped at its k-th call

// ---- Counting and stopping at system calls -------------------------------------

std::atomic<int> g_calls{0};
std::atomic<int> g_stopAt{0};  // 0: never

void Count() {
  int n = ++g_calls;
  if (n == g_stopAt) _exit(kKilled);
}

// The call that created the mark saying new files are whole (0: none yet).
std::atomic<int> g_markCall{0};
int CountedOpen(const char* path, int flags, unsigned mode) {
  Count();
  std::string_view name(path);
  if (g_markCall == 0 && (flags & O_CREAT) && name.size() >= 9 &&
      name.substr(name.size() - 9) == "_TEMP.END") {
    g_markCall = g_calls.load();
  }
  return PortDefaultSyscalls().open(path, flags, mode);
}
long CountedPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  Count();
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}
long CountedPwritev(int fd, const struct iovec* segments, int count, int64_t offset) {
  Count();
  return PortDefaultSyscalls().pwritev(fd, segments, count, offset);
}
int CountedFtruncate(int fd, int64_t length) {
  Count();
  return PortDefaultSyscalls().ftruncate(fd, length);
}
// Set: fsync is counted but not done (a stopped process keeps what the
// kernel holds, so a stop cannot tell; it saves the test its waits).
std::atomic<bool> g_countSyncsOnly{false};
int CountedFsync(int fd) {
  Count();
  return g_countSyncsOnly ? 0 : PortDefaultSyscalls().fsync(fd);
}
// Set: a rename between two folders fails as one between file systems.
std::atomic<bool> g_crossDevice{false};
int CountedRename(const char* from, const char* to) {
  Count();
  if (g_crossDevice && fs::path(from).parent_path() != fs::path(to).parent_path()) {
    errno = EXDEV;
    return -1;
  }
  return PortDefaultSyscalls().rename(from, to);
}
int CountedUnlink(const char* path) {
  Count();
  return PortDefaultSyscalls().unlink(path);
}
int CountedFchmod(int fd, unsigned mode) {
  Count();
  return PortDefaultSyscalls().fchmod(fd, mode);
}
int CountedChmod(const char* path, unsigned mode) {
  Count();
  return PortDefaultSyscalls().chmod(path, mode);
}

void ArmCounting(int stopAt) {
  SPortSyscalls& table = PortGetSyscalls();
  table.open = CountedOpen;
  table.pwrite = CountedPwrite;
  table.pwritev = CountedPwritev;
  table.ftruncate = CountedFtruncate;
  table.fsync = CountedFsync;
  table.rename = CountedRename;
  table.unlink = CountedUnlink;
  table.fchmod = CountedFchmod;
  table.chmod = CountedChmod;
  g_calls = 0;
  g_markCall = 0;
  g_stopAt = stopAt;
}

// ---- What a database holds ------------------------------------------------------

// The organisation, the title, and per element (in name-list order) its name,
// type, record size and, unless deleted, its data; and whether the File Write
// Time reads (in EXPAND its two copies must agree). One text, to compare.
std::string Snapshot(CKVOODB& db) {
  std::string s = db.mode == ExpandRead || db.mode == ExpandWrite ? "EXPAND" : "FIXED";
  CStrA title;
  db.GetTitle(title);
  s += std::string("|") + title.GetText() + "|" + std::to_string(db.columnCount);
  CStream stamp;
  s += db.ReadField(stamp, FieldFileWriteTime) == 0 ? "|stamp" : "|copies differ";
  for (int i = 0; i < db.elements.GetCount(); ++i) {
    const CKVOO& e = *db.elements[i];
    s += '\n';
    s += e.NameText();
    s += ' ';
    s += std::to_string(e.type);
    s += ' ';
    s += std::to_string(e.recordSize);
    s += ' ';
    if (e.IsDeleted()) continue;
    CStream data;
    DWORD rc = db.ReadElementData(data, e.NameText(), 0, static_cast<int32_t>(db.columnCount));
    if (rc != 0) {
      s += "read error " + std::to_string(rc);
      continue;
    }
    const unsigned char* p = data.GetBuffer();
    s.append(reinterpret_cast<const char*>(p), p ? data.GetCount() : 0);
  }
  return s;
}

// The snapshot of the database at `dat`, opened read-only; "open error N"
// when it does not open.
std::string SnapshotOf(const std::string& dat) {
  CKVOODB db;
  DWORD rc = db.Open(dat.c_str(), FixedRead);
  if (rc != 0) return "open error " + std::to_string(rc);
  std::string s = Snapshot(db);
  db.Close();
  return s;
}

CObjArray<CKVOO> Names(std::initializer_list<std::pair<const char*, uint16_t>> names) {
  CObjArray<CKVOO> list;
  for (const auto& n : names) {
    CKVOO element(n.first, 1, n.second);
    list.Add(&element);
  }
  return list;
}

// ---- The changes ---------------------------------------------------------------

// A day with four elements, most of several 32 KiB pieces; `deleted` marks
// the second one deleted.
CDbBuilder Day(bool expand, bool deleted) {
  CDbBuilder b;
  b.expand = expand;
  b.title = "Crash day";
  b.columns = 10000;
  b.Add("A1", 1, 4).Add("DEL", deleted ? TypeDeleted : 2, 8).Add("STN10", 2, 8).Add("Z9", 3, 2);
  return b;
}

struct SScenario {
  const char* name;
  CDbBuilder before;  // without elements: no database before
  // Runs in the child from the database's files on: 0, or a code.
  std::function<DWORD(CKVOODB& db, const std::string& dat, int stopAt)> change;
  // A conversion from ExpandWrite closes (compacts) the old files before it
  // swaps them: the old database as its close leaves it is whole too.
  bool closedOldIsWhole = false;
};

// Opens in `mode`, then counts calls from `stopAt` on and runs `then`.
auto OpenThen(int32_t mode, std::function<DWORD(CKVOODB&, const std::string&)> then) {
  return [mode, then](CKVOODB& db, const std::string& dat, int stopAt) -> DWORD {
    DWORD rc = db.Open(dat.c_str(), mode);
    if (rc != 0) return rc;
    ArmCounting(stopAt);
    return then(db, dat);
  };
}

std::vector<SScenario> Scenarios() {
  std::vector<SScenario> list;
  list.push_back({"convert FIXED to EXPAND", Day(false, false),
                  OpenThen(FixedRead, [](CKVOODB& db, const std::string&) {
                    return db.ChangeMode(ExpandWrite);
                  })});
  list.push_back(
      {"convert EXPAND (writable, a deleted element) to FIXED", Day(true, true),
       OpenThen(ExpandWrite,
                [](CKVOODB& db, const std::string&) { return db.ChangeMode(FixedWrite); }),
       true});
  list.push_back({"mode change that compacts", Day(true, true),
                  OpenThen(ExpandWrite, [](CKVOODB& db, const std::string&) {
                    return db.ChangeMode(ExpandRead);
                  })});
  list.push_back({"close that compacts", Day(true, true),
                  OpenThen(ExpandWrite, [](CKVOODB& db, const std::string&) {
                    db.Close();
                    return DWORD{0};
                  })});
  list.push_back({"close that stamps only", Day(true, false),
                  OpenThen(ExpandWrite, [](CKVOODB& db, const std::string&) {
                    db.Close();
                    return DWORD{0};
                  })});
  list.push_back({"add names to an EXPAND database", Day(true, false),
                  OpenThen(ExpandWrite, [](CKVOODB& db, const std::string&) {
                    CObjArray<CKVOO> names = Names({{"NEW1", 4}, {"NEW2", 2}});
                    return db.AddNames(names);
                  })});
  list.push_back({"rename to a longer name in EXPAND", Day(true, false),
                  OpenThen(ExpandWrite, [](CKVOODB& db, const std::string&) {
                    return db.RenameName("A1", "A1_LONGER_NAME");
                  })});
  list.push_back({"rename to a shorter name in EXPAND", Day(true, false),
                  OpenThen(ExpandWrite, [](CKVOODB& db, const std::string&) {
                    return db.RenameName("STN10", "S");
                  })});
  list.push_back({"rename in place in FIXED", Day(false, false),
                  OpenThen(FixedWrite, [](CKVOODB& db, const std::string&) {
                    return db.RenameName("STN10", "STN11");
                  })});
  list.push_back({"create of a new database", CDbBuilder(),
                  [](CKVOODB& db, const std::string& dat, int stopAt) -> DWORD {
                    ArmCounting(stopAt);
                    CObjArray<CKVOO> names = Names({{"NEW1", 4}, {"NEW2", 2}});
                    DWORD rc = db.CreateAndSwap(dat.c_str(), ExpandWrite, names, 20000, "New day",
                                                3, NG2, nullptr, false);
                    db.Close();
                    return rc;
                  }});
  list.push_back({"create --force over a database", Day(true, false),
                  [](CKVOODB& db, const std::string& dat, int stopAt) -> DWORD {
                    ArmCounting(stopAt);
                    CObjArray<CKVOO> names = Names({{"NEW1", 4}, {"NEW2", 2}});
                    DWORD rc = db.CreateAndSwap(dat.c_str(), FixedWrite, names, 100, "New day", 3,
                                                NG1, nullptr, true);
                    db.Close();
                    return rc;
                  }});
  return list;
}

// Runs the change in a child process stopped at call `stopAt` (0: never):
// its exit status (kKilled when stopped, 0 when the change succeeded). The
// child writes the number of calls it made to `countFile`.
int RunChild(const SScenario& scenario, const std::string& dat, int stopAt,
             const std::string& countFile) {
  pid_t child = fork();
  if (child == 0) {
    CKVOODB db;
    DWORD rc = scenario.change(db, dat, stopAt);
    db.Close();
    int calls = g_calls;
    g_stopAt = 0;
    std::string text = std::to_string(calls) + " " + std::to_string(g_markCall.load());
    kvtest::WriteBytes(countFile, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class CrashSafety : public testing::Test {
 protected:
  void LeaveACloseJournal(std::string* before) const;
  std::string Run(const std::string& suffix) const { return dir.File("run/day" + suffix); }
  // A fresh folder holding only the scenario's database.
  void Reset(const CDbBuilder& b) const {
    fs::remove_all(dir.File("run"));
    fs::create_directory(dir.File("run"));
    if (!b.elements.empty()) {
      ASSERT_TRUE(b.Write(Run("")));
    }
  }
  kvtest::CTempDir dir;
};

TEST_F(CrashSafety, EveryStopLeavesTheOldOrTheNewDatabase) {
  const bool full =
      std::getenv("KV_CRASH_FULL") && std::string(std::getenv("KV_CRASH_FULL")) == "1";
  std::string countFile = dir.File("calls.txt");
  int totalStops = 0;
  for (const SScenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    // The content before, and after a run that is not stopped.
    Reset(scenario.before);
    std::string before = SnapshotOf(Run(".DAT"));
    std::string closedOld = before;
    if (scenario.closedOldIsWhole) {
      CKVOODB db;
      ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), ExpandWrite));
      db.Close();
      closedOld = SnapshotOf(Run(".DAT"));
      Reset(scenario.before);
    }
    ASSERT_EQ(0, RunChild(scenario, Run(".DAT"), 0, countFile));
    std::string after = SnapshotOf(Run(".DAT"));
    ASSERT_EQ(std::string::npos, after.find("error")) << after.substr(0, 200);
    ASSERT_EQ(std::string::npos, after.find("copies differ"));
    std::vector<uint8_t> countText = ReadBytes(countFile);
    int calls = 0, mark = 0;
    ASSERT_EQ(2, std::sscanf(std::string(countText.begin(), countText.end()).c_str(), "%d %d",
                             &calls, &mark));
    ASSERT_GT(calls, 3);

    // Every call, or a sample: the first and last few, the last few before
    // the mark that says the new files are whole, and some between.
    std::set<int> stops;
    for (int k = 1; k <= calls; ++k) {
      if (full || k <= 3 || k > calls - 3 || k % (calls / 8 + 1) == 0 ||
          (mark > 0 && k > mark - 4 && k <= mark)) {
        stops.insert(k);
      }
    }
    if (full) stops.insert(calls + 1);  // the counts of runs differ a little (threads)
    for (int k : stops) {
      SCOPED_TRACE(testing::Message() << "stopped at call " << k << " of " << calls);
      Reset(scenario.before);
      int status = RunChild(scenario, Run(".DAT"), k, countFile);
      ASSERT_TRUE(status == kKilled || status == 0) << status;
      if (status == kKilled) ++totalStops;

      // Open as a user would: an interrupted swap is reported, and Recover
      // puts a whole database back (or none, when there was none before).
      // Without the mark that says the new files are whole, Recover never
      // takes them.
      bool marked = fs::exists(Run("_TEMP.END"));
      std::string now = SnapshotOf(Run(".DAT"));
      if (now == "open error " + std::to_string(KVOODB_ERROR_CONVERSION_INTERRUPTED)) {
        uint32_t actions = 0;
        CKVOODB::Recover(Run(".DAT").c_str(), &actions);
        now = SnapshotOf(Run(".DAT"));
        EXPECT_NE(0u, actions);
        if (!marked) {
          EXPECT_TRUE(now == before || now == closedOld) << now.substr(0, 200);
        }
      }
      EXPECT_TRUE(now == before || now == after || now == closedOld) << now.substr(0, 200);
      if (status == 0) {
        EXPECT_EQ(after, now);
      }
      EXPECT_FALSE(CJournal::Exists(Run("").c_str()));

      // Recover then leaves nothing over, and the content as it was.
      CKVOODB::Recover(Run(".DAT").c_str(), nullptr);
      for (const char* left : {"_TEMP.DAT", "_TEMP.KVO", "_TEMP.END", ".KVJ"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(Run(left)))) << left;
      }
      EXPECT_EQ(now, SnapshotOf(Run(".DAT")));
    }
  }
  std::printf("crash matrix: %d stops\n", totalStops);
}

// ---- Moving a database to another name ---------------------------------------------

// The names in `folder` (none when it is not there), sorted.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(CrashSafety, EveryStopOfARenameLeavesTheDatabaseUnderOneName) {
  // A rename stopped at any call, then "kvoodb recover" of both names (in
  // either order): exactly one name holds the database, whole; a database
  // replaced is either still there as it was or gone; nothing else is left
  // in either folder. Without the mark that says the moved files are whole
  // at the new name, nothing is carried forward.
  CDbBuilder night = Day(true, false);
  night.title = "Night";
  night.Add("N7", 1, 4);
  struct SRename {
    const char* what;
    CDbBuilder source;
    CDbBuilder target;  // without elements: no database at the new name
    bool crossDevice;
  } const renames[] = {
      {"rename EXPAND to another folder", Day(true, true), CDbBuilder(), false},
      {"rename --force FIXED onto EXPAND", Day(false, false), night, false},
      {"rename EXPAND across file systems", Day(true, false), CDbBuilder(), true},
      {"rename --force EXPAND onto EXPAND across file systems", Day(true, true), night, true},
  };
  std::string countFile = dir.File("calls.txt");
  const std::string source = Run(""), target = dir.File("run/other/night");
  for (const SRename& r : renames) {
    SCOPED_TRACE(r.what);
    auto reset = [&] {
      Reset(r.source);
      fs::create_directory(dir.File("run/other"));
      if (!r.target.elements.empty()) {
        ASSERT_TRUE(r.target.Write(target));
      }
    };
    reset();
    const std::string moving = SnapshotOf(source + ".DAT");
    const std::string replaced = SnapshotOf(target + ".DAT");
    std::set<std::string> sourceNames = NamesIn(dir.File("run"));
    sourceNames.erase("other");
    const std::set<std::string> targetNames = NamesIn(dir.File("run/other"));
    std::set<std::string> movedNames;
    for (const std::string& name : sourceNames) movedNames.insert("night" + name.substr(3));
    auto namesHere = [this] {
      std::set<std::string> names = NamesIn(dir.File("run"));
      names.erase("other");
      return names;
    };
    SScenario scenario{r.what, r.source,
                       [&r, &target](CKVOODB&, const std::string& dat, int stopAt) -> DWORD {
                         ArmCounting(stopAt);
                         g_crossDevice = r.crossDevice;
                         g_countSyncsOnly = true;
                         return CKVOODB::RenameDatabase(dat.c_str(), (target + ".DAT").c_str());
                       }};
    ASSERT_EQ(0, RunChild(scenario, source + ".DAT", 0, countFile));
    EXPECT_EQ(moving, SnapshotOf(target + ".DAT"));
    EXPECT_EQ(std::set<std::string>{}, namesHere());
    EXPECT_EQ(movedNames, NamesIn(dir.File("run/other")));
    std::vector<uint8_t> countText = ReadBytes(countFile);
    int calls = std::stoi(std::string(countText.begin(), countText.end()));
    ASSERT_GT(calls, 3);
    for (int k = 1; k <= calls + 1; ++k) {
      SCOPED_TRACE(testing::Message() << "stopped at call " << k << " of " << calls);
      reset();
      int status = RunChild(scenario, source + ".DAT", k, countFile);
      ASSERT_TRUE(status == kKilled || status == 0) << status;
      bool marked = fs::exists(target + "_TEMP.END");
      bool unmoved = fs::exists(source + ".DAT") || fs::exists(target + "_TEMP.DAT");
      const std::string first = k % 2 ? source : target, second = k % 2 ? target : source;
      DWORD firstCode = CKVOODB::Recover((first + ".DAT").c_str(), nullptr);
      DWORD secondCode = CKVOODB::Recover((second + ".DAT").c_str(), nullptr);

      std::string sourceNow = SnapshotOf(source + ".DAT"), targetNow = SnapshotOf(target + ".DAT");
      bool moved = sourceNow == "open error 2" && targetNow == moving;
      bool stayed = sourceNow == moving && targetNow == replaced;
      EXPECT_TRUE(moved || stayed) << sourceNow.substr(0, 100) << "\n" << targetNow.substr(0, 100);
      // The name that holds the database recovers without an error; the
      // other one finds nothing (ERROR_FILE_NOT_FOUND) once the rename was over.
      const std::string holder = moved ? target : source;
      EXPECT_EQ(0u, first == holder ? firstCode : secondCode);
      DWORD otherCode = first == holder ? secondCode : firstCode;
      EXPECT_TRUE(otherCode == 0 || otherCode == ERROR_FILE_NOT_FOUND) << otherCode;
      if (status == 0) {
        EXPECT_TRUE(moved);
      }
      if (!marked && unmoved) {
        EXPECT_TRUE(stayed);
      }
      EXPECT_EQ(moved ? std::set<std::string>{} : sourceNames, namesHere());
      EXPECT_EQ(moved ? movedNames : targetNames, NamesIn(dir.File("run/other")));
    }
  }
  g_crossDevice = false;
}

// ---- Other programs at the same time --------------------------------------------

// Waits up to 20 s for `path` to exist.
bool WaitFor(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Touch(const std::string& path) { kvtest::WriteBytes(path, {1}); }

// The path an open descriptor of this process names.
std::string PathOfFd(int fd) {
  std::error_code error;
  fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string() : target.string();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int Wait(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(CrashSafety, AWriterInAnotherProcessRefusesAConversion) {
  // Another program has the database open for writing: the conversion is
  // refused (ERROR_SHARING_VIOLATION), nothing is created, and the writer's later writes land in
  // the database, not in a backup.
  Reset(Day(false, false));
  std::string ready = dir.File("ready"), done = dir.File("done");
  pid_t child = fork();
  if (child == 0) {
    CKVOODB writer;
    if (writer.Open(Run(".DAT").c_str(), FixedWrite) != 0) _exit(1);
    Touch(ready);
    if (!WaitFor(done)) _exit(2);
    std::vector<uint8_t> records(4 * 10000, 0x5A);
    CStream stream(records.data(), static_cast<int>(records.size()));
    DWORD rc = writer.WriteElementData(stream, "A1", 0, 10000);
    writer.Close();
    _exit(rc == 0 ? 0 : 3);
  }
  ASSERT_TRUE(WaitFor(ready));
  CKVOODB db;
  ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), FixedRead));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, db.ChangeMode(ExpandRead));
  EXPECT_EQ(FixedRead, db.mode);
  db.Close();
  Touch(done);
  ASSERT_EQ(0, Wait(child));
  for (const char* name : {"_TEMP.DAT", "_TEMP.KVO", "_BACKUP.DAT", ".KVO"}) {
    EXPECT_FALSE(fs::exists(Run(name))) << name;
  }
  ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), FixedRead));
  CStream read;
  ASSERT_EQ(0u, db.ReadElementData(read, "A1", 0, 1));
  EXPECT_EQ(0x5A, read.GetBuffer()[0]);
}

TEST_F(CrashSafety, AWriterSharesTheDatabaseWithReadersOnly) {
  // A writable open shares the files with readers only; a read open lets
  // writers in. The second open is made in this process and in another one.
  const struct {
    int32_t first, second;
    bool secondOpens;
  } cases[] = {
      {FixedWrite, FixedWrite, false},   {FixedWrite, FixedRead, true},
      {FixedRead, FixedWrite, true},     {FixedRead, FixedRead, true},
      {ExpandWrite, ExpandWrite, false}, {ExpandWrite, ExpandRead, true},
      {ExpandRead, ExpandWrite, true},
  };
  for (const auto& c : cases) {
    for (bool otherProcess : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.first << " then " << c.second
                                      << (otherProcess ? " in another process" : ""));
      bool expand = c.first == ExpandRead || c.first == ExpandWrite;
      Reset(Day(expand, false));
      CKVOODB first;
      ASSERT_EQ(0u, first.Open(Run(".DAT").c_str(), c.first));
      DWORD code = 0;
      if (otherProcess) {
        pid_t child = fork();
        if (child == 0) {
          CKVOODB second;
          DWORD rc = second.Open(Run(".DAT").c_str(), c.second);
          // Leaves without closing: a writer's close would write.
          _exit(rc == 0 ? 0 : rc == ERROR_SHARING_VIOLATION ? 1 : 2);
        }
        int status = Wait(child);
        ASSERT_TRUE(status == 0 || status == 1) << status;
        code = status == 0 ? 0 : ERROR_SHARING_VIOLATION;
      } else {
        CKVOODB second;
        code = second.Open(Run(".DAT").c_str(), c.second);
        second.Close();
      }
      EXPECT_EQ(c.secondOpens ? 0u : ERROR_SHARING_VIOLATION, code);
      first.Close();
    }
  }
}

// While `g_pauseFile` is not empty, the first write to a file whose name ends
// so announces itself (`g_pausedFile` created) and waits for `g_goFile`.
std::string g_pauseSuffix, g_pausedFile, g_goFile;
long PausingPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  if (!g_pauseSuffix.empty() && EndsWith(PathOfFd(fd), g_pauseSuffix)) {
    g_pauseSuffix.clear();
    Touch(g_pausedFile);
    if (!WaitFor(g_goFile)) _exit(4);
  }
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}

// While `g_pauseSync` is set, the first fsync of a file or folder whose path
// ends in `g_pauseSuffix` announces itself and waits, as PausingPwrite does.
bool g_pauseSync = false;
int PausingFsync(int fd) {
  if (g_pauseSync && EndsWith(PathOfFd(fd), g_pauseSuffix)) {
    g_pauseSync = false;
    Touch(g_pausedFile);
    if (!WaitFor(g_goFile)) _exit(4);
  }
  return PortDefaultSyscalls().fsync(fd);
}

// The same for the first rename of a file whose name ends in `g_pauseSuffix`.
bool g_pauseRename = false;
int PausingRename(const char* from, const char* to) {
  if (g_pauseRename && EndsWith(from, g_pauseSuffix)) {
    g_pauseRename = false;
    Touch(g_pausedFile);
    if (!WaitFor(g_goFile)) _exit(4);
  }
  return PortDefaultSyscalls().rename(from, to);
}

TEST_F(CrashSafety, TwoConversionsAtOnce) {
  // A second conversion, and recover, while the first conversion runs: its
  // files are in use (ERROR_SHARING_VIOLATION), never taken for those of an
  // interrupted conversion, and nothing of them is touched; the first
  // completes.
  enum EPause { kWrite, kSync, kRename };
  const struct {
    const char* what;
    EPause at;
    const char* suffix;  // of the file or folder written, synced or moved
    bool marked;         // the new files are marked whole then
    bool datThere;       // the database's .DAT is under its name then
  } pauses[] = {
      {"while the new files are written", kWrite, "_TEMP.DAT", false, true},
      {"closed and marked, before the swap", kSync, "/run", true, true},
      {"while the new .DAT takes the name", kRename, "_TEMP.DAT", true, false},
  };
  for (const auto& pause : pauses) {
    for (bool toExpand : {true, false}) {
      SCOPED_TRACE(testing::Message() << pause.what << (toExpand ? ", to EXPAND" : ", to FIXED"));
      CDbBuilder b = Day(!toExpand, false);
      Reset(b);
      std::string before = SnapshotOf(Run(".DAT"));
      g_pausedFile = dir.File("run/paused");
      g_goFile = dir.File("run/go");
      int32_t from = toExpand ? FixedRead : ExpandRead, to = toExpand ? ExpandRead : FixedRead;
      pid_t child = fork();
      if (child == 0) {
        g_pauseSuffix = pause.suffix;
        if (pause.at == kRename) {
          g_pauseRename = true;
          PortGetSyscalls().rename = PausingRename;
        } else if (pause.at == kSync) {
          g_pauseSync = true;
          PortGetSyscalls().fsync = PausingFsync;
        } else {
          PortGetSyscalls().pwrite = PausingPwrite;
        }
        CKVOODB first;
        if (first.Open(Run(".DAT").c_str(), from) != 0) _exit(1);
        _exit(first.ChangeMode(to) == 0 ? 0 : 2);
      }
      ASSERT_TRUE(WaitFor(g_pausedFile));
      CKVOODB second;
      DWORD opened = second.Open(Run(".DAT").c_str(), from);
      if (pause.datThere) {
        ASSERT_EQ(0u, opened);
        EXPECT_EQ(ERROR_SHARING_VIOLATION, second.ChangeMode(to));
      } else {
        EXPECT_EQ(KVOODB_ERROR_CONVERSION_INTERRUPTED, opened);
        EXPECT_TRUE(CKVOODB::ChangeUnderWay(Run(".DAT").c_str()));
      }
      second.Close();
      std::set<std::string> files = NamesIn(dir.File("run"));
      DWORD recovered = CKVOODB::Recover(Run(".DAT").c_str(), nullptr);
      if (pause.marked) {
        EXPECT_EQ(ERROR_SHARING_VIOLATION, recovered);
      }
      EXPECT_EQ(files, NamesIn(dir.File("run")));
      Touch(g_goFile);
      ASSERT_EQ(0, Wait(child));
      fs::remove(g_pausedFile);
      fs::remove(g_goFile);
      std::string after = SnapshotOf(Run(".DAT"));
      EXPECT_EQ(toExpand ? "EXPAND" : "FIXED", after.substr(0, after.find('|')));
      EXPECT_EQ(before.substr(before.find('|')), after.substr(after.find('|')));
      EXPECT_FALSE(fs::exists(Run("_TEMP.DAT")));
      EXPECT_FALSE(fs::exists(Run("_TEMP.KVO")));
      EXPECT_FALSE(fs::exists(Run("_TEMP.END")));
    }
  }
}

// ---- Links at the temporary and backup names --------------------------------------

TEST_F(CrashSafety, LinksAtTheTemporaryAndBackupNamesAreNeverFollowed) {
  // A link planted at a name the change creates or replaces: the file it
  // points to keeps its bytes and its permissions. A link at a _TEMP name
  // refuses the change (KVOODB_ERROR_STALE_TEMP) and stays; one at a _BACKUP name is replaced.
  struct SChange {
    const char* what;
    bool expand;    // the database before
    bool makesKvo;  // the new database is EXPAND
    std::function<DWORD(CKVOODB&, const std::string&)> run;
  };
  const SChange changes[] = {
      {"convert to EXPAND, read-only", false, true,
       [](CKVOODB& db, const std::string& dat) {
         DWORD rc = db.Open(dat.c_str(), FixedRead);
         return rc != 0 ? rc : db.ChangeMode(ExpandRead);
       }},
      {"convert to FIXED, read-only", true, false,
       [](CKVOODB& db, const std::string& dat) {
         DWORD rc = db.Open(dat.c_str(), ExpandRead);
         return rc != 0 ? rc : db.ChangeMode(FixedRead);
       }},
      {"create --force", true, true,
       [](CKVOODB& db, const std::string& dat) {
         CObjArray<CKVOO> names = Names({{"NEW1", 4}});
         return db.CreateAndSwap(dat.c_str(), ExpandWrite, names, 100, "New", 1, NG2, nullptr,
                                 true);
       }},
  };
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  for (const SChange& change : changes) {
    for (const char* planted : {"_TEMP.DAT", "_TEMP.KVO", "_BACKUP.DAT", "_BACKUP.KVO"}) {
      SCOPED_TRACE(testing::Message() << change.what << ", a link at " << planted);
      Reset(Day(change.expand, false));
      std::string victim = dir.File("victim");
      ASSERT_TRUE(kvtest::WriteBytes(victim, precious));
      fs::permissions(victim, fs::perms(0644));
      fs::create_symlink(victim, Run(planted));
      bool temp = std::string(planted).find("_TEMP") != std::string::npos;
      // A conversion to FIXED makes no _TEMP.KVO: a link there is no concern.
      bool inTheWay = temp && (std::string(planted) != "_TEMP.KVO" || change.makesKvo);

      CKVOODB db;
      DWORD rc = change.run(db, Run(".DAT"));
      db.Close();
      EXPECT_EQ(precious, ReadBytes(victim));
      EXPECT_EQ(fs::perms(0644), fs::status(victim).permissions() & fs::perms::mask);
      EXPECT_EQ(inTheWay ? KVOODB_ERROR_STALE_TEMP : 0u, rc);
      if (temp) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Run(planted))));
      } else {
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Run(planted))));
      }
      fs::remove(victim);
    }
  }
}

// ---- A full disk; what is made durable before the renames ---------------------------

std::atomic<int> g_writesLeft{-1};
std::atomic<bool> g_writeFailed{false};
long FullDiskPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  if (g_writesLeft.fetch_sub(1) == 0) {
    g_writesLeft = 0;
    g_writeFailed = true;
    errno = ENOSPC;
    return -1;
  }
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}

TEST_F(CrashSafety, FullDiskUnderCreateForceKeepsTheDatabase) {
  // Whichever write finds the disk full, the database there before stays
  // as it was, byte for byte, and no _TEMP file is left.
  for (bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "new EXPAND" : "new FIXED");
    CDbBuilder b = Day(true, false);
    kvtest::SDbFiles old = b.Build();
    int failures = 0;
    for (int writes = 0;; ++writes) {
      SCOPED_TRACE(writes);
      Reset(b);
      CPortSyscallOverride full;
      full.table().pwrite = FullDiskPwrite;
      g_writeFailed = false;
      g_writesLeft = writes;
      CKVOODB db;
      CObjArray<CKVOO> names = Names({{"NEW1", 4}, {"NEW2", 8}});
      DWORD rc = db.CreateAndSwap(Run(".DAT").c_str(), expand ? ExpandWrite : FixedWrite, names,
                                  4000, "New", 1, NG1, nullptr, true);
      bool hit = g_writeFailed;
      g_writesLeft = -1;
      db.Close();
      if (!hit) {
        ASSERT_EQ(0u, rc);
        break;
      }
      ++failures;
      EXPECT_EQ(ERROR_DISK_FULL, rc);
      EXPECT_EQ(old.dat, ReadBytes(Run(".DAT")));
      EXPECT_EQ(old.kvo, ReadBytes(Run(".KVO")));
      EXPECT_FALSE(fs::exists(Run("_TEMP.DAT")));
      EXPECT_FALSE(fs::exists(Run("_TEMP.KVO")));
    }
    EXPECT_GE(failures, 3);
    // Created at last: the previous database is the backup.
    EXPECT_EQ(old.dat, ReadBytes(Run("_BACKUP.DAT")));
    EXPECT_EQ(old.kvo, ReadBytes(Run("_BACKUP.KVO")));
  }
}

// What the layer asked of the system, in order: "sync NAME" for an fsync
// (NAME the file's or folder's last part), "move FROM TO" for a rename.
std::vector<std::string> g_events;
std::string LastPart(const std::string& path) { return fs::path(path).filename().string(); }
int RecordingFsync(int fd) {
  g_events.push_back("sync " + LastPart(PathOfFd(fd)));
  return PortDefaultSyscalls().fsync(fd);
}
int RecordingRename(const char* from, const char* to) {
  g_events.push_back("move " + LastPart(from) + " " + LastPart(to));
  return PortDefaultSyscalls().rename(from, to);
}

TEST_F(CrashSafety, NewFilesAreDurableBeforeTheyTakeTheName) {
  // The new files and the folder holding their names are synced before the
  // first rename; the folder again after the last.
  struct {
    const char* what;
    bool expandBefore;
    bool expandAfter;
  } const cases[] = {{"convert to EXPAND", false, true},
                     {"convert to FIXED", true, false},
                     {"create --force", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset(Day(c.expandBefore, false));
    CKVOODB db;
    g_events.clear();
    {
      CPortSyscallOverride recording;
      recording.table().fsync = RecordingFsync;
      recording.table().rename = RecordingRename;
      if (std::string(c.what) == "create --force") {
        CObjArray<CKVOO> names = Names({{"NEW1", 4}});
        ASSERT_EQ(0u, db.CreateAndSwap(Run(".DAT").c_str(), ExpandWrite, names, 100, "New", 1, NG1,
                                       nullptr, true));
      } else {
        ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), c.expandBefore ? ExpandRead : FixedRead));
        ASSERT_EQ(0u, db.ChangeMode(c.expandAfter ? ExpandRead : FixedRead));
      }
      db.Close();
    }
    auto at = [](const std::string& event) {
      auto it = std::find(g_events.begin(), g_events.end(), event);
      return it == g_events.end() ? -1 : static_cast<int>(it - g_events.begin());
    };
    int firstMove = -1, lastMove = -1;
    for (size_t i = 0; i < g_events.size(); ++i) {
      if (g_events[i].rfind("move ", 0) == 0) {
        if (firstMove < 0) firstMove = static_cast<int>(i);
        lastMove = static_cast<int>(i);
      }
    }
    ASSERT_GE(firstMove, 0);
    std::string folder = "sync " + LastPart(dir.File("run"));
    EXPECT_GE(at("sync day_TEMP.DAT"), 0);
    EXPECT_LT(at("sync day_TEMP.DAT"), firstMove);
    if (c.expandAfter) {
      EXPECT_GE(at("sync day_TEMP.KVO"), 0);
      EXPECT_LT(at("sync day_TEMP.KVO"), firstMove);
    }
    bool folderBefore = false, folderAfter = false;
    for (size_t i = 0; i < g_events.size(); ++i) {
      if (g_events[i] != folder) continue;
      if (static_cast<int>(i) < firstMove) folderBefore = true;
      if (static_cast<int>(i) > lastMove) folderAfter = true;
    }
    EXPECT_TRUE(folderBefore);
    EXPECT_TRUE(folderAfter);
  }
}

// ---- A journal left behind -------------------------------------------------------

// Leaves the database of the scenario "close that compacts" in the run
// folder as a close stopped furthest on leaves it: the change made, its
// journal (committed) still there. Its snapshot before the close in *before.
void CrashSafety::LeaveACloseJournal(std::string* before) const {
  std::vector<SScenario> scenarios = Scenarios();
  const SScenario& close = scenarios[3];
  ASSERT_EQ(std::string("close that compacts"), close.name);
  Reset(close.before);
  if (before) *before = SnapshotOf(Run(".DAT"));
  std::string countFile = dir.File("calls.txt");
  ASSERT_EQ(0, RunChild(close, Run(".DAT"), 0, countFile));
  std::vector<uint8_t> countText = ReadBytes(countFile);
  int calls = std::stoi(std::string(countText.begin(), countText.end()));
  // The latest stop that leaves a journal: the change is then furthest on.
  int stop = 0;
  for (int k = calls; k > 0 && stop == 0; --k) {
    Reset(close.before);
    int status = RunChild(close, Run(".DAT"), k, countFile);
    ASSERT_TRUE(status == kKilled || status == 0) << status;  // the counts differ a little
    if (status == kKilled && CJournal::Exists(Run("").c_str())) stop = k;
  }
  ASSERT_GT(stop, 0);
}

TEST_F(CrashSafety, AJournalIsRolledBackByAnyOpenOrRefusedClearly) {
  // A close stopped half way through its compaction leaves the journal.
  // Files that cannot be written keep it and refuse every open with KVOODB_ERROR_JOURNAL_PENDING;
  // once they can be written, any open (writable too) rolls it back first.
  std::string before;
  ASSERT_NO_FATAL_FAILURE(LeaveACloseJournal(&before));
  std::vector<uint8_t> dat = ReadBytes(Run(".DAT")), kvo = ReadBytes(Run(".KVO"));

  for (const char* name : {".DAT", ".KVO"}) {
    ASSERT_TRUE(SetFileAttributesA(Run(name).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  CKVOODB db;
  EXPECT_EQ(KVOODB_ERROR_JOURNAL_PENDING, db.Open(Run(".DAT").c_str(), FixedRead));
  EXPECT_EQ(-1, db.mode);
  EXPECT_TRUE(CJournal::Exists(Run("").c_str()));
  EXPECT_EQ(dat, ReadBytes(Run(".DAT")));
  EXPECT_EQ(kvo, ReadBytes(Run(".KVO")));

  for (const char* name : {".DAT", ".KVO"}) {
    ASSERT_TRUE(SetFileAttributesA(Run(name).c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), ExpandWrite));
  EXPECT_FALSE(CJournal::Exists(Run("").c_str()));
  EXPECT_EQ(before, Snapshot(db));
  db.Close();
}

// Writes to the files whose names end so fail with a full disk.
std::string g_fullSuffix;
long FullForPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  if (EndsWith(PathOfFd(fd), g_fullSuffix)) {
    errno = ENOSPC;
    return -1;
  }
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}

TEST_F(CrashSafety, AJournalTheCloseLeftKeepsTheOldFilesInPlace) {
  // The close of the old files (it compacts them) fails and cannot roll
  // back either: the disk is full for the .DAT. The journal stays with the
  // files it belongs to: a conversion does not swap them for its new files,
  // a change to read-only leaves them writable (and gives the reason the
  // close failed), and the next open rolls the journal back.
  for (int32_t target : {FixedWrite, ExpandRead}) {
    SCOPED_TRACE(target);
    Reset(Day(true, true));
    std::string before = SnapshotOf(Run(".DAT"));
    CKVOODB db;
    ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), ExpandWrite));
    {
      CPortSyscallOverride full;
      g_fullSuffix = "/day.DAT";
      full.table().pwrite = FullForPwrite;
      EXPECT_EQ(target == ExpandRead ? ERROR_DISK_FULL : KVOODB_ERROR_JOURNAL_PENDING,
                db.ChangeMode(target));
    }
    EXPECT_TRUE(CJournal::Exists(Run("").c_str()));
    for (const char* name : {"_TEMP.DAT", "_BACKUP.DAT", "_BACKUP.KVO"}) {
      EXPECT_FALSE(fs::exists(Run(name))) << name;
    }
    EXPECT_EQ(0u, GetFileAttributesA(Run(".DAT").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(before, SnapshotOf(Run(".DAT")));
    EXPECT_FALSE(CJournal::Exists(Run("").c_str()));
  }
}

TEST_F(CrashSafety, AJournalThatDoesNotCheckOutIsNeverApplied) {
  // A committed journal that was damaged, or that belongs to other files, is
  // refused by every open with its own code: nothing is written into the
  // database, the files keep their sizes, and the journal stays for
  // "kvoodb recover" and the user to look at (Describe says what is wrong).
  const std::string journal = Run(".KVJ");
  struct {
    const char* what;
    std::function<void()> spoil;
    DWORD code;
    const char* described;
  } const cases[] = {
      {"a byte of a region's data flipped",
       [&] {
         std::vector<uint8_t> bytes = ReadBytes(journal);
         if (!bytes.empty()) bytes.back() ^= 0x01;
         kvtest::WriteBytes(journal, bytes);
       },
       KVOODB_ERROR_JOURNAL_DAMAGED, "damaged, its checksum does not match"},
      {"cut short",
       [&] {
         std::vector<uint8_t> bytes = ReadBytes(journal);
         if (!bytes.empty()) bytes.pop_back();
         kvtest::WriteBytes(journal, bytes);
       },
       KVOODB_ERROR_JOURNAL_DAMAGED, "damaged, it is cut short"},
      {"the .DAT smaller than the journal says",
       [&] { fs::resize_file(Run(".DAT"), fs::file_size(Run(".DAT")) - 512); },
       KVOODB_ERROR_JOURNAL_FOREIGN, "fewer than the"},
      {"the journal of another database",
       [&] {
         CDbBuilder other = Day(true, true);
         other.title = "Another day";
         ASSERT_TRUE(other.Write(Run("")));
       },
       KVOODB_ERROR_JOURNAL_FOREIGN, "written for another .DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(LeaveACloseJournal(nullptr));
    c.spoil();
    std::vector<uint8_t> dat = ReadBytes(Run(".DAT")), kvo = ReadBytes(Run(".KVO"));
    std::vector<uint8_t> kept = ReadBytes(journal);
    for (int32_t mode : {FixedRead, ExpandWrite}) {
      CKVOODB db;
      EXPECT_EQ(c.code, db.Open(Run(".DAT").c_str(), mode));
      EXPECT_EQ(-1, db.mode);
    }
    EXPECT_EQ(dat, ReadBytes(Run(".DAT")));
    EXPECT_EQ(kvo, ReadBytes(Run(".KVO")));
    EXPECT_EQ(kept, ReadBytes(journal));
    std::string described = CJournal::Describe(Run("").c_str()).GetText();
    EXPECT_NE(std::string::npos, described.find(c.described)) << described;
  }
}

TEST_F(CrashSafety, ALinkAtTheJournalNameIsNeitherFollowedNorRemoved) {
  // The link is reported with its own code by an open and by the close of a
  // writer; the file it points to keeps its bytes.
  Reset(Day(true, true));
  std::string victim = dir.File("victim");
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  ASSERT_TRUE(kvtest::WriteBytes(victim, precious));
  CKVOODB writer;
  ASSERT_EQ(0u, writer.Open(Run(".DAT").c_str(), ExpandWrite));
  fs::create_symlink(victim, Run(".KVJ"));
  EXPECT_EQ(KVOODB_ERROR_JOURNAL_LINK, writer.CloseChecked());
  EXPECT_EQ(Run(".KVJ"), std::string(writer.closeProblemFile.GetText()));
  CKVOODB db;
  EXPECT_EQ(KVOODB_ERROR_JOURNAL_LINK, db.Open(Run(".DAT").c_str(), FixedRead));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Run(".KVJ"))));
  EXPECT_EQ(precious, ReadBytes(victim));
}

// What a close asked of the system, in order: "sync NAME", "write NAME",
// "unlink NAME" (NAME the last part of the file's or folder's path).
std::vector<std::string> g_calls_seen;
int SeeFsync(int fd) {
  g_calls_seen.push_back("sync " + LastPart(PathOfFd(fd)));
  return PortDefaultSyscalls().fsync(fd);
}
long SeePwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  g_calls_seen.push_back("write " + LastPart(PathOfFd(fd)));
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}
long SeePwritev(int fd, const struct iovec* segments, int count, int64_t offset) {
  g_calls_seen.push_back("write " + LastPart(PathOfFd(fd)));
  return PortDefaultSyscalls().pwritev(fd, segments, count, offset);
}
int SeeUnlink(const char* path) {
  g_calls_seen.push_back("unlink " + LastPart(path));
  return PortDefaultSyscalls().unlink(path);
}

TEST_F(CrashSafety, ACloseThatCompactsIsDurableInOrder) {
  // The journal and its folder entry are durable before the first byte of
  // the database is overwritten; the database files are durable after their
  // last write and before the journal is deleted. (A stop keeps what the
  // kernel holds, so the crash matrix cannot see a missing sync.)
  Reset(Day(true, true));
  CKVOODB db;
  ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), ExpandWrite));
  g_calls_seen.clear();
  {
    CPortSyscallOverride recording;
    recording.table().fsync = SeeFsync;
    recording.table().pwrite = SeePwrite;
    recording.table().pwritev = SeePwritev;
    recording.table().unlink = SeeUnlink;
    ASSERT_EQ(0u, db.CloseChecked());
  }
  const std::vector<std::string>& seen = g_calls_seen;
  auto first = [&](const std::string& call) {
    auto it = std::find(seen.begin(), seen.end(), call);
    return it == seen.end() ? -1 : static_cast<int>(it - seen.begin());
  };
  auto last = [&](const std::string& call) {
    auto it = std::find(seen.rbegin(), seen.rend(), call);
    return it == seen.rend() ? -1 : static_cast<int>(seen.rend() - it) - 1;
  };
  int firstDatabaseWrite = std::min(first("write day.DAT"), first("write day.KVO"));
  int unlink = first("unlink day.KVJ");
  ASSERT_GE(firstDatabaseWrite, 0);
  ASSERT_GT(unlink, 0);
  int journalSynced = last("sync day.KVJ");
  EXPECT_GE(journalSynced, 0);
  EXPECT_LT(journalSynced, firstDatabaseWrite);
  EXPECT_LT(last("write day.KVJ"), journalSynced);
  std::string folder = "sync " + LastPart(dir.File("run"));
  bool folderSynced = false;
  for (int i = journalSynced; i >= 0 && i < firstDatabaseWrite; ++i) {
    folderSynced = folderSynced || seen[static_cast<size_t>(i)] == folder;
  }
  EXPECT_TRUE(folderSynced);
  for (const char* name : {"day.DAT", "day.KVO"}) {
    SCOPED_TRACE(name);
    int synced = last(std::string("sync ") + name);
    EXPECT_GT(synced, last(std::string("write ") + name));
    EXPECT_LT(synced, unlink);
  }
  // The close did compact: the deleted element is gone.
  ASSERT_EQ(0u, db.Open(Run(".DAT").c_str(), FixedRead));
  EXPECT_EQ(3, db.elements.GetCount());
}

// The writer's side of the race below: its first sync of the file whose
// name ends so (the .DAT, made durable last before the journal goes)
// announces itself (g_pausedFile) and waits for g_goFile.
int PausingCloseFsync(int fd) {
  if (!g_pauseSuffix.empty() && EndsWith(PathOfFd(fd), g_pauseSuffix)) {
    g_pauseSuffix.clear();
    Touch(g_pausedFile);
    if (!WaitFor(g_goFile)) _exit(4);
  }
  return PortDefaultSyscalls().fsync(fd);
}
// The reader's side: a read of the journal lets the writer go on and then
// keeps the journal open for a while.
std::atomic<bool> g_readerSawJournal{false};
long LingeringPread(int fd, void* buffer, size_t bytes, int64_t offset) {
  if (EndsWith(PathOfFd(fd), ".KVJ") && !g_readerSawJournal.exchange(true)) {
    Touch(g_goFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return PortDefaultSyscalls().pread(fd, buffer, bytes, offset);
}

TEST_F(CrashSafety, AReaderNeverRollsBackTheJournalOfALiveWriter) {
  // A writer's close has compacted the database and is making it durable
  // before it deletes its journal when a reader opens the database. The reader waits for the
  // writer instead of reading (or rolling back) the journal; the writer's
  // close completes, and never undoes its own change; the reader then opens
  // the compacted database.
  Reset(Day(true, true));
  g_pausedFile = dir.File("paused");
  g_goFile = dir.File("go");
  pid_t child = fork();
  if (child == 0) {
    g_pauseSuffix = "/day.DAT";
    PortGetSyscalls().fsync = PausingCloseFsync;
    CKVOODB writer;
    if (writer.Open(Run(".DAT").c_str(), ExpandWrite) != 0) _exit(1);
    _exit(writer.CloseChecked() == 0 ? 0 : 2);
  }
  ASSERT_TRUE(WaitFor(g_pausedFile));
  ASSERT_TRUE(CJournal::Exists(Run("").c_str()));
  g_readerSawJournal = false;
  DWORD opened = ~0u;
  std::string seen;
  {
    CPortSyscallOverride lingering;
    lingering.table().pread = LingeringPread;
    std::thread reader([&] {
      CKVOODB db;
      opened = db.Open(Run(".DAT").c_str(), FixedRead);
      if (opened == 0) seen = Snapshot(db);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Touch(g_goFile);  // the writer goes on, whether the reader read or not
    reader.join();
  }
  EXPECT_EQ(0, Wait(child));
  EXPECT_FALSE(g_readerSawJournal);
  EXPECT_FALSE(CJournal::Exists(Run("").c_str()));
  EXPECT_EQ(0u, opened);
  std::string after = SnapshotOf(Run(".DAT"));
  EXPECT_EQ(after, seen);
  EXPECT_EQ(std::string::npos, after.find("\nDEL "));  // compacted
}

}  // namespace
