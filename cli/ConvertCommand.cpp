// kvoodb convert: moves KVOODB databases to the other organisation.
//
//   kvoodb convert --to fixed|expand FILE...
//
// Each database is rebuilt in the organisation asked for (FIXED: one file;
// EXPAND: base.DAT and base.KVO); the previous files stay as base_BACKUP.DAT
// (and base_BACKUP.KVO). A read-only database stays read-only. A database
// already in that organisation is left alone.
//
// Exit status: 0 every file was converted or already was; 1 a file failed
// ("<path>: <message>" on standard error); 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"

namespace {

struct SConvertOptions {
  std::string to;
  std::vector<std::string> files;
};

int RunConvert(const SConvertOptions& options) {
  bool toExpand = _stricmp(options.to.c_str(), "expand") == 0;
  int status = 0;
  CKVOODB db;
  for (const std::string& file : options.files) {
    DWORD code = db.Open(file.c_str(), FixedRead);
    // The files of a conversion (or rename) that another program is making
    // right now are in use, not left by an interrupted one.
    if (code == KVOODB_ERROR_CONVERSION_INTERRUPTED && CKVOODB::ChangeUnderWay(file.c_str())) {
      code = ERROR_SHARING_VIOLATION;
    }
    if (code != 0) {
      PrintFileError(file, "Error opening KVOODB file: ", code);
      status = 1;
      continue;
    }
    bool expand = db.mode == ExpandRead;
    if (expand == toExpand) {
      db.Close();
      std::printf("%s: already %s\n", StatusText(file).c_str(), toExpand ? "EXPAND" : "FIXED");
      continue;
    }
    // The access stays as it was: a read-only database becomes a read-only one.
    bool readOnly = IsReadOnlyFile(DatabaseFile(db.basePath.GetText(), ".DAT"));
    int32_t target =
        toExpand ? (readOnly ? ExpandRead : ExpandWrite) : (readOnly ? FixedRead : FixedWrite);
    CStrA base(db.basePath);
    code = db.ChangeMode(target);
    db.Close();
    if (code != 0) {
      PrintFileError(file, "Error converting KVOODB file: ", code);
      status = 1;
      continue;
    }
    std::printf("%s: converted to %s; the previous files are %s_BACKUP.*\n",
                StatusText(file).c_str(), toExpand ? "EXPAND" : "FIXED", StatusText(base).c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

void AddConvertOptions(CLI::App* cmd, int* exitStatus) {
  auto options = std::make_shared<SConvertOptions>();
  cmd->add_option("--to", options->to, "The organisation to convert to")
      ->required()
      ->check(CLI::IsMember({"fixed", "expand"}, CLI::ignore_case));
  cmd->add_option("FILE", options->files, "KVOODB database files (.DAT or .KVO)")
      ->required()
      ->type_name("FILE");
  cmd->callback([options, exitStatus] { *exitStatus = RunConvert(*options); });
}
