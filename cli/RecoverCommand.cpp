// kvoodb recover: brings KVOODB databases back to a whole state after a
// program was stopped while it changed them.
//
//   kvoodb recover FILE...
//
// A change in place that was interrupted (its journal base.KVJ is beside the
// database) is rolled back. A conversion, or a create --force, stopped
// between its renames is completed when the new files are whole, or undone
// from the base_BACKUP.* files; base_TEMP.* files that nothing needs are
// removed. A rename stopped half way is completed or undone from either of
// its names (give both). A database that needs nothing is left as it is.
//
// Exit status: 0 every database opens afterwards (or, after a clean-up,
// nothing is left under a name: a rename moved the database to its other
// name, or a first create was stopped); 1 a file failed
// ("<path>: <message>" on standard error); 2 usage.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/DatabaseFiles.h"
#include "db/Journal.h"
#include "db/KVOODB.h"

namespace {

int RunRecover(const std::vector<std::string>& files) {
  int status = 0;
  // The other names of the renames resolved so far, and where each left
  // the database: given as well, such a name has nothing left to recover.
  std::vector<std::pair<CStrA, CStrA>> renamed;
  for (const std::string& file : files) {
    uint32_t actions = 0;
    CStrA databaseAt, otherName;
    DWORD code = CKVOODB::Recover(file.c_str(), &actions, &databaseAt, &otherName);
    if (actions & (RecoverRenameCompleted | RecoverRenameUndone)) {
      renamed.emplace_back(otherName, databaseAt);
    }
    if (code == ERROR_FILE_NOT_FOUND && actions == 0) {
      auto resolved = std::find_if(renamed.begin(), renamed.end(), [&file](const auto& entry) {
        return CKVOODB::SameDatabaseName(file.c_str(), entry.first.GetText());
      });
      if (resolved != renamed.end()) {
        std::printf("%s: the interrupted rename was resolved above: the database is %s\n",
                    StatusText(file).c_str(), StatusText(resolved->second).c_str());
        continue;
      }
    }
    const std::string at = StatusText(databaseAt);
    const std::string completed = "the interrupted rename was completed: the database is " + at;
    const std::string undone = "the interrupted rename was undone: the database is " + at;
    const struct {
      uint32_t action;
      const char* text;
    } reports[] = {
        {RecoverRolledBack, "the interrupted change was rolled back from its journal"},
        {RecoverCompleted, "the interrupted conversion was completed"},
        {RecoverRestored, "the interrupted conversion was undone: the previous database is back"},
        {RecoverRemovedTemp, "the temporary files left over were removed"},
        {RecoverRenameCompleted, completed.c_str()},
        {RecoverRenameUndone, undone.c_str()},
    };
    const std::string name = StatusText(file);
    for (const auto& report : reports) {
      if (actions & report.action) std::printf("%s: %s\n", name.c_str(), report.text);
    }
    if (code == KVOODB_ERROR_JOURNAL_DAMAGED || code == KVOODB_ERROR_JOURNAL_FOREIGN ||
        code == KVOODB_ERROR_JOURNAL_LINK) {
      // What lies at the journal's name, so that a person can decide.
      CStrA base;
      CKVOODB::MakeBasePath(base, file.c_str());
      std::printf("%s: found %s\n", name.c_str(),
                  StatusText(CJournal::Describe(base.GetText())).c_str());
    }
    // A stop between the two permission changes of a mode change.
    bool accessMatched = false;
    if (code == 0) {
      code = CKVOODB::MatchFileAccess(file.c_str(), &accessMatched);
      if (accessMatched) {
        std::printf("%s: the .DAT was given the read-only state of the .KVO\n", name.c_str());
      }
    }
    if (code != 0) {
      PrintFileError(file, "Error recovering KVOODB file: ", code);
      status = 1;
      continue;
    }
    if (actions == 0 && !accessMatched) std::printf("%s: nothing to recover\n", name.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

void AddRecoverOptions(CLI::App* cmd, int* exitStatus) {
  auto files = std::make_shared<std::vector<std::string>>();
  cmd->add_option("FILE", *files, "KVOODB database files (.DAT, .KVO, or the base name)")
      ->required()
      ->type_name("FILE");
  cmd->callback([files, exitStatus] { *exitStatus = RunRecover(*files); });
}
