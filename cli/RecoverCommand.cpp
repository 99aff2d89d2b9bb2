// kvoodb recover: brings KVOODB databases back to a whole state after a
// program was stopped while it changed them.
//
//   kvoodb recover FILE...
//
// A change in place that was interrupted (its journal base.KVJ is beside the
// database) is rolled back. A conversion, or a create --force, stopped
// between its renames is completed when the new files are whole, or undone
// from the base_BACKUP.* files; base_TEMP.* files that nothing needs are
// removed. A database that needs nothing is left as it is.
//
// Exit status: 0 every database opens afterwards; 1 a file failed
// ("<path>: <message>" on standard error); 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"

namespace {

int RunRecover(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    uint32_t actions = 0;
    DWORD code = CKVOODB::Recover(file.c_str(), &actions);
    const struct {
      uint32_t action;
      const char* text;
    } reports[] = {
        {RecoverRolledBack, "the interrupted change was rolled back from its journal"},
        {RecoverCompleted, "the interrupted conversion was completed"},
        {RecoverRestored, "the interrupted conversion was undone: the previous database is back"},
        {RecoverRemovedTemp, "the temporary files left over were removed"},
    };
    for (const auto& report : reports) {
      if (actions & report.action) std::printf("%s: %s\n", file.c_str(), report.text);
    }
    if (code != 0) {
      PrintFileError(file, "Error recovering KVOODB file: ", code);
      status = 1;
      continue;
    }
    if (actions == 0) std::printf("%s: nothing to recover\n", file.c_str());
  }
  std::fflush(stdout);
  return status;
}

KvoodbCommand g_RecoverCommand(75, [](CLI::App& app, int* exitStatus) {
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd =
      app.add_subcommand("recover", "Complete or undo an interrupted change of KVOODB databases");
  cmd->add_option("FILE", *files, "KVOODB database files (.DAT, .KVO, or the base name)")
      ->required()
      ->type_name("FILE");
  cmd->callback([files, exitStatus] { *exitStatus = RunRecover(*files); });
});

}  // namespace
