// kvoodb mode: makes KVOODB databases read-only or writable.
//
//   kvoodb mode --read-only|--writable FILE...
//
// Read-only is the read-only attribute of the database files (both files of
// an EXPAND database). Making a database read-only closes it as a writer
// does: its File Write Time is stamped and an EXPAND database loses the
// elements deleted from it. When a step of that close cannot be done (another
// program has the database open, so its blocks cannot move; the journal
// cannot be written) the database stays writable and the file fails, naming
// the journal where it is the journal that could not be written. Files of an
// EXPAND database left in two states by an interrupted change are brought to
// one first.
//
// Exit status: 0 every file is in the state asked for; 1 a file failed
// ("<path>: <message>" on standard error); 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"

namespace {

struct SModeOptions {
  bool readOnly = false;
  bool writable = false;
  std::vector<std::string> files;
};

bool IsReadOnly(const CStrA& base, const char* extension) {
  return IsReadOnlyFile(DatabaseFile(base.GetText(), extension));
}

// Brings one database into the state asked for; 0 or the code.
DWORD ChangeOne(CKVOODB& db, const std::string& file, bool readOnly, bool& changed) {
  changed = false;
  DWORD code = db.Open(file.c_str(), FixedRead);
  if (code != 0) return code;
  if (db.mode == ExpandRead) {
    // A change of the two files that was stopped between them is completed.
    CStrA dat = DatabaseFile(db.basePath.GetText(), ".DAT");
    if (IsReadOnly(db.basePath, ".DAT") != IsReadOnly(db.basePath, ".KVO")) {
      db.Close();
      code = CKVOODB::MatchFileAccess(dat.GetText(), nullptr);
      if (code == 0) code = db.Open(dat.GetText(), FixedRead);
      if (code != 0) return code;
    }
  }
  bool expand = db.mode == ExpandRead;
  int32_t readMode = expand ? ExpandRead : FixedRead;
  int32_t writeMode = expand ? ExpandWrite : FixedWrite;
  CStrA base(db.basePath);
  bool isReadOnly = IsReadOnly(base, ".DAT") && (!expand || IsReadOnly(base, ".KVO"));
  bool isWritable = !IsReadOnly(base, ".DAT") && (!expand || !IsReadOnly(base, ".KVO"));
  if (readOnly ? isReadOnly : isWritable) {
    db.Close();
    return 0;
  }
  changed = true;
  if (!readOnly) return db.ChangeMode(writeMode);
  // To read-only from a writable mode: reopen for writing, then change.
  db.Close();
  code = db.Open(DatabaseFile(base.GetText(), ".DAT").GetText(), writeMode);
  if (code != 0) return code;
  return db.ChangeMode(readMode);
}

int RunMode(const SModeOptions& options) {
  int status = 0;
  CKVOODB db;
  for (const std::string& file : options.files) {
    bool changed = false;
    DWORD code = ChangeOne(db, file, options.readOnly, changed);
    std::string problemFile = db.closeProblemFile.GetText();
    db.Close();
    if (code != 0) {
      std::string prefix = options.readOnly ? "Error making KVOODB file read-only: "
                                            : "Error making KVOODB file writable: ";
      // The file the failed step concerns (the journal), when it is not the
      // database's own.
      if (!problemFile.empty()) prefix += problemFile + ": ";
      PrintFileError(file, prefix.c_str(), code);
      status = 1;
      continue;
    }
    std::printf("%s: %s%s\n", StatusText(file).c_str(), changed ? "" : "already ",
                options.readOnly ? "read-only" : "writable");
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

void AddModeOptions(CLI::App* cmd, int* exitStatus) {
  auto options = std::make_shared<SModeOptions>();
  // Exactly one of the two.
  CLI::Option_group* access = cmd->add_option_group("access", "The state to move to");
  access->add_flag("--read-only", options->readOnly, "Set the read-only attribute");
  access->add_flag("--writable", options->writable, "Remove the read-only attribute");
  access->require_option(1);
  cmd->add_option("FILE", options->files, "KVOODB database files (.DAT or .KVO)")
      ->required()
      ->type_name("FILE");
  cmd->callback([options, exitStatus] { *exitStatus = RunMode(*options); });
}
