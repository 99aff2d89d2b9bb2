// Mode changes of KVOODB databases: read-only and writable through the
// read-only attribute, the conversions between FIXED and EXPAND with their
// _TEMP and _BACKUP files, and moving a database to another base path.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "lib/ErrorText.h"
#include "port/Syscalls.h"

namespace {

using kvtest::CDbBuilder;
using kvtest::ReadBytes;

std::vector<uint8_t> Bytes(const CStream& stream) {
  const uint8_t* p = stream.GetBuffer();
  return p ? std::vector<uint8_t>(p, p + stream.GetCount()) : std::vector<uint8_t>();
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool ReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// The example database (A1 with 4-byte, STN10 with 8-byte records, 288
// columns) with pattern data.
CDbBuilder Example(bool expand, int32_t format = NG1) {
  CDbBuilder b;
  b.format = format;
  b.expand = expand;
  b.title = "Example day";
  b.version = 17;
  b.Add("A1", 1, 4).Add("STN10", 2, 8);
  return b;
}

// The `renameFailAt`-th rename fails with an access error (0: none fails);
// writes fail with a full disk once `writesLeft` more have succeeded
// (negative: never), and `writeFailed` tells that one did.
std::atomic<int> renameCalls{0};
std::atomic<int> renameFailAt{0};
std::atomic<int> writesLeft{-1};
std::atomic<bool> writeFailed{false};

int FailingRename(const char* from, const char* to) {
  if (renameFailAt > 0 && ++renameCalls == renameFailAt) {
    errno = EACCES;
    return -1;
  }
  return PortDefaultSyscalls().rename(from, to);
}

long FailingPwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
  if (writesLeft.fetch_sub(1) == 0) {
    writesLeft = 0;
    writeFailed = true;
    errno = ENOSPC;
    return -1;
  }
  return PortDefaultSyscalls().pwrite(fd, buffer, bytes, offset);
}

class KVOODBMode : public testing::Test {
 protected:
  void SetUp() override {
    renameCalls = 0;
    renameFailAt = 0;
    writesLeft = -1;
    m_Override.table().rename = FailingRename;
    m_Override.table().pwrite = FailingPwrite;
  }
  void TearDown() override { db.Close(); }

  std::string Base(const std::string& name = "day") const { return dir.File(name); }
  std::string File(const std::string& suffix, const std::string& name = "day") const {
    return Base(name) + suffix;
  }
  // Writes the builder's files at Base(name) and opens them.
  DWORD WriteAndOpen(const CDbBuilder& b, int32_t openMode, const std::string& name = "day") {
    EXPECT_TRUE(b.Write(Base(name)));
    return db.Open(File(".DAT", name).c_str(), openMode);
  }
  void ExpectPattern(const CDbBuilder& b) {
    for (size_t i = 0; i < b.elements.size(); ++i) {
      CStream read;
      ASSERT_EQ(0u, db.ReadElementData(read, b.elements[i].name.c_str(), 0, b.columns));
      std::vector<uint8_t> expected;
      for (uint64_t k = 0; k < uint64_t{b.elements[i].recordSize} * b.columns; ++k) {
        expected.push_back(CDbBuilder::RecordByte(i, k));
      }
      EXPECT_EQ(expected, Bytes(read)) << b.elements[i].name;
    }
  }

  CPortSyscallOverride m_Override;
  kvtest::CTempDir dir;
  CKVOODB db;
};

TEST_F(KVOODBMode, ClosedDatabaseGives5023) {
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.ChangeMode(FixedRead));
  EXPECT_EQ(KVOODB_ERROR_WRONG_MODE, db.ChangeMode(7));
}

TEST_F(KVOODBMode, SameModeOrAnUnknownOneOnlyCloses) {
  for (bool expand : {false, true}) {
    for (int32_t newMode : {0, 4, -1}) {
      SCOPED_TRACE(testing::Message() << (expand ? "EXPAND " : "FIXED ") << newMode);
      CDbBuilder b = Example(expand);
      int32_t current = expand ? ExpandRead : FixedRead;
      ASSERT_EQ(0u, WriteAndOpen(b, current));
      EXPECT_EQ(0u, db.ChangeMode(newMode == 0 ? current : newMode));
      EXPECT_EQ(-1, db.mode);
      kvtest::SDbFiles files = b.Build();
      EXPECT_EQ(files.dat, ReadBytes(File(".DAT")));
      EXPECT_FALSE(ReadOnly(File(".DAT")));
      EXPECT_FALSE(Exists(File("_TEMP.DAT")));
    }
  }
}

TEST_F(KVOODBMode, ReadOnlyAndBackToWritable) {
  for (bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "EXPAND" : "FIXED");
    int32_t writeMode = expand ? ExpandWrite : FixedWrite;
    int32_t readMode = expand ? ExpandRead : FixedRead;
    ASSERT_EQ(0u, WriteAndOpen(Example(expand), writeMode));
    ASSERT_EQ(0u, db.ChangeMode(readMode));
    EXPECT_EQ(-1, db.mode);
    EXPECT_TRUE(ReadOnly(File(".DAT")));
    EXPECT_EQ(expand, ReadOnly(File(".KVO")));
    EXPECT_EQ(ERROR_ACCESS_DENIED, db.Open(File(".DAT").c_str(), writeMode));
    ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
    EXPECT_EQ(readMode, db.mode);
    ASSERT_EQ(0u, db.ChangeMode(writeMode));
    EXPECT_FALSE(ReadOnly(File(".DAT")));
    EXPECT_FALSE(ReadOnly(File(".KVO")));
    ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), writeMode));
    ExpectPattern(Example(expand));
    db.Close();
  }
  // A file that is gone gives the platform's code.
  ASSERT_EQ(0u, WriteAndOpen(Example(false), FixedWrite, "gone"));
  std::filesystem::remove(File(".DAT", "gone"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, db.ChangeMode(FixedRead));
}

// Opens of a journal fail with `journalError` (0: they do not).
std::atomic<int> journalError{0};
int FailingJournalOpen(const char* path, int flags, unsigned mode) {
  std::string name(path);
  if (journalError != 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".KVJ") == 0) {
    errno = journalError;
    return -1;
  }
  return PortDefaultSyscalls().open(path, flags, mode);
}

TEST_F(KVOODBMode, ReadOnlyOnlyOnceEveryCloseStepIsDone) {
  // The journal of the close cannot be written (a full disk, a folder that
  // may not be written): the change fails with that code and names the
  // journal; nothing is written, the files stay writable, and the deleted
  // element waits for the next close, which compacts.
  struct {
    int error;
    DWORD code;
  } const cases[] = {{ENOSPC, ERROR_DISK_FULL}, {EACCES, ERROR_ACCESS_DENIED}};
  m_Override.table().open = FailingJournalOpen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    CDbBuilder b = Example(true);
    b.elements[0].type = TypeDeleted;
    ASSERT_EQ(0u, WriteAndOpen(b, ExpandWrite));
    std::vector<uint8_t> dat = ReadBytes(File(".DAT")), kvo = ReadBytes(File(".KVO"));
    journalError = c.error;
    EXPECT_EQ(c.code, db.ChangeMode(ExpandRead));
    journalError = 0;
    EXPECT_EQ(File(".KVJ"), std::string(db.closeProblemFile.GetText()));
    if (c.code == ERROR_ACCESS_DENIED) {
      // What the user reads names the journal that could not be made.
      EXPECT_NE(std::string::npos, std::string(GetErrorText(c.code).GetText())
                                       .find(File(".KVJ") + " could not be created."));
    }
    EXPECT_FALSE(ReadOnly(File(".DAT")));
    EXPECT_FALSE(ReadOnly(File(".KVO")));
    EXPECT_EQ(dat, ReadBytes(File(".DAT")));
    EXPECT_EQ(kvo, ReadBytes(File(".KVO")));

    ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), ExpandWrite));
    ASSERT_EQ(0u, db.ChangeMode(ExpandRead));
    EXPECT_TRUE(db.closeProblemFile.IsEmpty());
    EXPECT_TRUE(ReadOnly(File(".DAT")));
    ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
    EXPECT_EQ(1, db.elements.GetCount());
    db.Close();
    for (const char* suffix : {".DAT", ".KVO"}) {
      ASSERT_TRUE(SetFileAttributesA(File(suffix).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
  }
}

TEST_F(KVOODBMode, AReaderKeepsItsBlocksAndTheCloseSaysSo) {
  // Another open of the database (a reader) while the writer closes: no
  // block moves under it, the deletion is kept in the name list, the close
  // reports KVOODB_ERROR_NOT_COMPACTED and the change to read-only does not happen. The next
  // close alone compacts.
  CDbBuilder b = Example(true);
  ASSERT_TRUE(b.Write(Base()));
  CKVOODB reader;
  ASSERT_EQ(0u, reader.Open(File(".DAT").c_str(), FixedRead));
  CStream before;
  ASSERT_EQ(0u, reader.ReadElementData(before, "STN10", 0, b.columns));
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), ExpandWrite));
  ASSERT_EQ(0u, db.DeleteName("A1"));
  EXPECT_EQ(KVOODB_ERROR_NOT_COMPACTED, db.ChangeMode(ExpandRead));
  EXPECT_FALSE(ReadOnly(File(".DAT")));
  CStream after;
  ASSERT_EQ(0u, reader.ReadElementData(after, "STN10", 0, b.columns));
  EXPECT_EQ(Bytes(before), Bytes(after));
  reader.Close();

  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), ExpandWrite));
  ASSERT_EQ(2, db.elements.GetCount());
  EXPECT_TRUE(db.elements[0]->IsDeleted());
  EXPECT_EQ(0u, db.CloseChecked());
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
  ASSERT_EQ(1, db.elements.GetCount());
  CStream moved;
  ASSERT_EQ(0u, db.ReadElementData(moved, "STN10", 0, b.columns));
  EXPECT_EQ(Bytes(before), Bytes(moved));
}

TEST_F(KVOODBMode, FilesLeftInTwoStatesAreBroughtToOne) {
  // A stop between the two permission changes: the .DAT takes the state of
  // the .KVO, which changes first.
  struct {
    bool kvoReadOnly, datReadOnly;
  } const cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kvoReadOnly << c.datReadOnly);
    ASSERT_TRUE(Example(true).Write(Base()));
    SetFileAttributesA(File(".KVO").c_str(), c.kvoReadOnly ? FILE_ATTRIBUTE_READONLY : 0);
    SetFileAttributesA(File(".DAT").c_str(), c.datReadOnly ? FILE_ATTRIBUTE_READONLY : 0);
    bool changed = false;
    EXPECT_EQ(0u, CKVOODB::MatchFileAccess(File(".DAT").c_str(), &changed));
    EXPECT_EQ(c.kvoReadOnly != c.datReadOnly, changed);
    EXPECT_EQ(c.kvoReadOnly, ReadOnly(File(".DAT")));
    EXPECT_EQ(c.kvoReadOnly, ReadOnly(File(".KVO")));
    for (const char* suffix : {".DAT", ".KVO"}) {
      ASSERT_TRUE(SetFileAttributesA(File(suffix).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
  }
}

// Both conversions of the example, in both formats, from a read and from a
// writable mode: the new files are byte for byte those the fixture builds
// for the other organisation with the same values, the old ones are the
// backups, and the target's access is granted.
TEST_F(KVOODBMode, ConversionsOfTheExample) {
  for (int32_t format : {NG1, NG2}) {
    for (bool toExpand : {true, false}) {
      for (int32_t newMode : toExpand ? std::vector<int32_t>{ExpandRead, ExpandWrite}
                                      : std::vector<int32_t>{FixedRead, FixedWrite}) {
        for (bool fromWritable : {false, true}) {
          SCOPED_TRACE(testing::Message() << "format " << format << " to mode " << newMode
                                          << (fromWritable ? " from writable" : " from read"));
          std::string name =
              "c" + std::to_string(format) + std::to_string(newMode) + std::to_string(fromWritable);
          CDbBuilder before = Example(!toExpand, format);
          int32_t openMode = toExpand ? (fromWritable ? FixedWrite : FixedRead)
                                      : (fromWritable ? ExpandWrite : ExpandRead);
          ASSERT_EQ(0u, WriteAndOpen(before, openMode, name));
          kvtest::SDbFiles old = before.Build();
          ASSERT_EQ(0u, db.ChangeMode(newMode));
          EXPECT_EQ(-1, db.mode);

          CDbBuilder after = Example(toExpand, format);
          kvtest::SDbFiles expected = after.Build();
          std::vector<uint8_t> dat = ReadBytes(File(".DAT", name));
          ASSERT_EQ(expected.dat.size(), dat.size());
          // The new files carry the old File Write Time; the close of a
          // writable old database stamps a new one into the backups.
          EXPECT_EQ(expected.dat, dat);
          if (!fromWritable) {
            EXPECT_EQ(old.dat, ReadBytes(File("_BACKUP.DAT", name)));
          }
          if (toExpand) {
            EXPECT_EQ(expected.kvo, ReadBytes(File(".KVO", name)));
          } else {
            EXPECT_FALSE(Exists(File(".KVO", name)));
            EXPECT_EQ(old.kvo.size(), ReadBytes(File("_BACKUP.KVO", name)).size());
          }
          EXPECT_TRUE(Exists(File("_BACKUP.DAT", name)));
          EXPECT_FALSE(Exists(File("_TEMP.DAT", name)));
          EXPECT_FALSE(Exists(File("_TEMP.KVO", name)));
          bool readOnly = newMode == FixedRead || newMode == ExpandRead;
          EXPECT_EQ(readOnly, ReadOnly(File(".DAT", name)));

          ASSERT_EQ(0u, db.Open(File(".DAT", name).c_str(), newMode));
          EXPECT_EQ(newMode, db.mode);
          ExpectPattern(after);
          db.Close();
          if (readOnly && kvtest::ReadOnlyStopsWriters()) {
            EXPECT_EQ(ERROR_ACCESS_DENIED,
                      db.Open(File(".DAT", name).c_str(), toExpand ? ExpandWrite : FixedWrite));
          }
        }
      }
    }
  }
}

TEST_F(KVOODBMode, TitleWithALoneLineFeedOrReturnConvertsBothWays) {
  // Only CR LF ends the title line; a lone LF or CR is title text and
  // travels through both conversions unchanged.
  CDbBuilder b = Example(false);
  b.title = "Morning\npeak\rday";
  ASSERT_EQ(0u, WriteAndOpen(b, FixedWrite));
  for (int32_t target : {ExpandWrite, FixedRead}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(0u, db.ChangeMode(target));
    ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), target));
    CStrA title;
    ASSERT_EQ(0u, db.GetTitle(title));
    EXPECT_EQ(b.title, std::string(title.GetText()));
    ExpectPattern(Example(target == ExpandWrite));
  }
}

TEST_F(KVOODBMode, WorkedExampleSizesAndOffsets) {
  // FIXED to ExpandWrite: a 1024-byte .KVO and a 4096-byte .DAT with blocks
  // at 512 and 1664; the old 4096-byte file is day_BACKUP.DAT.
  ASSERT_EQ(0u, WriteAndOpen(Example(false), FixedRead));
  ASSERT_EQ(0u, db.ChangeMode(ExpandWrite));
  EXPECT_EQ(1024u, ReadBytes(File(".KVO")).size());
  EXPECT_EQ(4096u, ReadBytes(File(".DAT")).size());
  EXPECT_EQ(4096u, ReadBytes(File("_BACKUP.DAT")).size());
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), ExpandWrite));
  EXPECT_EQ(512u, db.elements[0]->dataOffset);
  EXPECT_EQ(1664u, db.elements[1]->dataOffset);
  // And back to FixedRead: a read-only 4096-byte .DAT with blocks at 537 and
  // 1689, the EXPAND pair as backups.
  ASSERT_EQ(0u, db.ChangeMode(FixedRead));
  EXPECT_EQ(4096u, ReadBytes(File(".DAT")).size());
  EXPECT_TRUE(ReadOnly(File(".DAT")));
  EXPECT_EQ(1024u, ReadBytes(File("_BACKUP.KVO")).size());
  EXPECT_EQ(4096u, ReadBytes(File("_BACKUP.DAT")).size());
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
  EXPECT_EQ(537u, db.elements[0]->dataOffset);
  EXPECT_EQ(1689u, db.elements[1]->dataOffset);
  ExpectPattern(Example(false));
  // A read-only database converts again: its read-only backups are replaced.
  ASSERT_EQ(0u, db.ChangeMode(ExpandRead));
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
  ASSERT_EQ(0u, db.ChangeMode(FixedRead));
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
  ExpectPattern(Example(false));
  ASSERT_EQ(0u, db.Open(File(".DAT", "day_BACKUP").c_str(), FixedRead));
  EXPECT_EQ(ExpandRead, db.mode);
  ExpectPattern(Example(false));
}

TEST_F(KVOODBMode, DeletedElementsTravelIntoTheFixedFile) {
  CDbBuilder b = Example(true);
  ASSERT_EQ(0u, WriteAndOpen(b, ExpandWrite));
  ASSERT_EQ(0u, db.DeleteName("A1"));
  ASSERT_EQ(0u, db.ChangeMode(FixedWrite));
  std::vector<uint8_t> dat = ReadBytes(File(".DAT"));
  ASSERT_EQ(4096u, dat.size());
  // A1's entry, now deleted, and its data stay.
  EXPECT_EQ(0xFF, dat[515]);
  EXPECT_EQ(0xFF, dat[516]);
  for (uint64_t k = 0; k < 1152; ++k) ASSERT_EQ(CDbBuilder::RecordByte(0, k), dat[537 + k]);
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
  ASSERT_EQ(2, db.elements.GetCount());
  EXPECT_TRUE(db.elements[0]->IsDeleted());
  CStream read;
  EXPECT_EQ(KVOODB_ERROR_BAD_COUNT, db.ReadElementData(read, "A1", 0, 1));
  db.Close();
  // The old files were compacted when they were closed.
  ASSERT_EQ(0u, db.Open(File(".DAT", "day_BACKUP").c_str(), FixedRead));
  ASSERT_EQ(1, db.elements.GetCount());
  EXPECT_STREQ("STN10", db.elements[0]->NameText());
}

TEST_F(KVOODBMode, EmptyDatabaseConverts) {
  CDbBuilder b;
  b.title = "";
  ASSERT_EQ(0u, WriteAndOpen(b, FixedWrite));
  ASSERT_EQ(0u, db.ChangeMode(ExpandWrite));
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), ExpandWrite));
  EXPECT_EQ(0, db.elements.GetCount());
  ASSERT_EQ(0u, db.ChangeMode(FixedWrite));
  ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedWrite));
  EXPECT_EQ(0, db.elements.GetCount());
  EXPECT_EQ(1024u, ReadBytes(File(".DAT")).size());
}

TEST_F(KVOODBMode, EarlyFailuresLeaveTheDatabaseOpen) {
  // A PrimaryCopy database has no Version field: KVOODB_ERROR_NO_SUCH_FIELD, nothing created.
  CDbBuilder primary;
  primary.format = PrimaryCopy;
  primary.Add("A1", 1, 4);
  ASSERT_EQ(0u, WriteAndOpen(primary, FixedRead, "primary"));
  EXPECT_EQ(KVOODB_ERROR_NO_SUCH_FIELD, db.ChangeMode(ExpandRead));
  EXPECT_EQ(FixedRead, db.mode);
  EXPECT_FALSE(Exists(File("_TEMP.KVO", "primary")));
  db.Close();

  // _TEMP.DAT cannot be created: the code, the database open, no _TEMP.KVO.
  std::filesystem::create_directory(File("_TEMP.DAT"));
  ASSERT_EQ(0u, WriteAndOpen(Example(false), FixedWrite));
  EXPECT_NE(0u, db.ChangeMode(ExpandWrite));
  EXPECT_EQ(FixedWrite, db.mode);
  EXPECT_FALSE(Exists(File("_TEMP.KVO")));
  ExpectPattern(Example(false));
}

// A full disk at any write of a conversion: the code, the database still
// open in its mode and unchanged, no _TEMP file left.
TEST_F(KVOODBMode, DiskFullAtEveryWriteOfAConversion) {
  for (bool toExpand : {true, false}) {
    SCOPED_TRACE(toExpand ? "to EXPAND" : "to FIXED");
    CDbBuilder b = Example(!toExpand);
    b.columns = 8000;  // blocks of several pieces
    kvtest::SDbFiles files = b.Build();
    int failures = 0;
    for (int writes = 0;; ++writes) {
      SCOPED_TRACE(writes);
      int32_t mode = toExpand ? FixedRead : ExpandRead;
      ASSERT_EQ(0u, WriteAndOpen(b, mode));
      writeFailed = false;
      writesLeft = writes;
      DWORD rc = db.ChangeMode(toExpand ? ExpandWrite : FixedWrite);
      bool hit = writeFailed;
      writesLeft = -1;
      if (!hit) {
        ASSERT_EQ(0u, rc);
        break;
      }
      ++failures;
      ASSERT_EQ(ERROR_DISK_FULL, rc);
      EXPECT_EQ(mode, db.mode);
      ExpectPattern(b);
      db.Close();
      EXPECT_FALSE(Exists(File("_TEMP.DAT")));
      EXPECT_FALSE(Exists(File("_TEMP.KVO")));
      EXPECT_FALSE(Exists(File("_BACKUP.DAT")));
      EXPECT_EQ(files.dat, ReadBytes(File(".DAT")));
    }
    EXPECT_GE(failures, 6);
    ASSERT_EQ(0u, db.Open(File(".DAT").c_str(), FixedRead));
    ExpectPattern(b);
    db.Close();
    std::filesystem::remove(File("_BACKUP.DAT"));
    std::filesystem::remove(File("_BACKUP.KVO"));
  }
}

// A rename that fails, whichever of the three: the code, and the renames
// that had succeeded moved back, so the previous database is whole under its
// name and no _TEMP file is left.
TEST_F(KVOODBMode, FailedRenamesAreMovedBack) {
  for (bool toExpand : {true, false}) {
    for (int failAt = 1; failAt <= 3; ++failAt) {
      SCOPED_TRACE(testing::Message()
                   << (toExpand ? "to EXPAND" : "to FIXED") << ", rename " << failAt);
      std::string name = (toExpand ? "e" : "f") + std::to_string(failAt);
      CDbBuilder b = Example(!toExpand);
      kvtest::SDbFiles old = b.Build();
      // An older backup that this conversion would replace.
      ASSERT_TRUE(kvtest::WriteBytes(File("_BACKUP.DAT", name), {1, 2, 3}));
      SetFileAttributesA(File("_BACKUP.DAT", name).c_str(), FILE_ATTRIBUTE_READONLY);
      ASSERT_EQ(0u, WriteAndOpen(b, toExpand ? FixedRead : ExpandRead, name));
      renameCalls = 0;
      renameFailAt = failAt;
      EXPECT_EQ(ERROR_ACCESS_DENIED, db.ChangeMode(toExpand ? ExpandRead : FixedRead));
      renameFailAt = 0;
      EXPECT_EQ(-1, db.mode);

      EXPECT_EQ(old.dat, ReadBytes(File(".DAT", name)));
      if (toExpand) {
        EXPECT_FALSE(Exists(File(".KVO", name)));
      } else {
        EXPECT_EQ(old.kvo, ReadBytes(File(".KVO", name)));
      }
      EXPECT_FALSE(Exists(File("_TEMP.DAT", name)));
      EXPECT_FALSE(Exists(File("_TEMP.KVO", name)));
      ASSERT_EQ(0u, db.Open(File(".DAT", name).c_str(), FixedRead));
      ExpectPattern(b);
      db.Close();
    }
  }
}

TEST_F(KVOODBMode, RenameDatabase) {
  // FIXED: only the .DAT moves; any extension or none names the base.
  ASSERT_TRUE(Example(false).Write(Base("fixed")));
  EXPECT_EQ(0u, CKVOODB::RenameDatabase(File(".KVO", "fixed").c_str(), Base("moved").c_str()));
  EXPECT_FALSE(Exists(File(".DAT", "fixed")));
  ASSERT_EQ(0u, db.Open(File(".DAT", "moved").c_str(), FixedRead));
  ExpectPattern(Example(false));
  db.Close();

  // EXPAND: both files, replacing what was there.
  ASSERT_TRUE(Example(true).Write(Base("expand")));
  ASSERT_TRUE(kvtest::WriteBytes(File(".KVO", "moved"), {9}));
  EXPECT_EQ(0u,
            CKVOODB::RenameDatabase(File(".DAT", "expand").c_str(), File(".DAT", "moved").c_str()));
  ASSERT_EQ(0u, db.Open(File(".DAT", "moved").c_str(), FixedRead));
  EXPECT_EQ(ExpandRead, db.mode);
  ExpectPattern(Example(true));
  db.Close();

  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            CKVOODB::RenameDatabase(File(".DAT", "none").c_str(), File(".DAT", "x").c_str()));

  // The .KVO cannot follow: the .DAT goes back, the database stays whole.
  renameCalls = 0;
  renameFailAt = 2;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            CKVOODB::RenameDatabase(File(".DAT", "moved").c_str(), File(".DAT", "again").c_str()));
  renameFailAt = 0;
  EXPECT_FALSE(Exists(File(".DAT", "again")));
  ASSERT_EQ(0u, db.Open(File(".DAT", "moved").c_str(), FixedRead));
  ExpectPattern(Example(true));
}

}  // namespace
