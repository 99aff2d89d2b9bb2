// kvoodb rename: moves a KVOODB database to another name, or renames one of
// its elements.
//
//   kvoodb rename [--force] OLD NEW
//   kvoodb rename --element DATABASE OLDNAME NEWNAME
//
// A database moves with its .DAT and, when it has one, its .KVO (any
// extension, or none, names the base), whole at every stop: a rename that
// was stopped is completed or undone by "kvoodb recover" of either name. An
// existing database at NEW is replaced only with --force, and never when it
// is read-only. Files of an unfinished change of the database of the new
// name (its journal, _TEMP, _BACKUP or _RENAME.END files) refuse the rename,
// named. An element keeps its records; a name of another length needs an
// EXPAND database.
//
// Exit status: 0 renamed; 1 the rename failed ("<path>: <message>" on
// standard error); 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"

namespace {

struct SRenameOptions {
  bool element = false;
  bool force = false;
  std::vector<std::string> arguments;
};

int RenameDatabase(const std::string& from, const std::string& to, bool force) {
  CStrA target = DatFileOf(to);
  if (!force && GetFileAttributesA(target.GetText()) != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "%s: a database of that name exists; --force replaces it\n",
                 Printable(target).c_str());
    return 1;
  }
  // Only a database is moved: the old name must open as one.
  CKVOODB db;
  DWORD code = db.Open(from.c_str(), FixedRead);
  db.Close();
  CStrA inTheWay;
  if (code == 0) code = CKVOODB::RenameDatabase(from.c_str(), to.c_str(), &inTheWay);
  if (code != 0 && !inTheWay.IsEmpty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: Error renaming KVOODB file: %s %s\n", Printable(from).c_str(),
                 Printable(inTheWay).c_str(),
                 code == ERROR_ACCESS_DENIED
                     ? "is read-only: a read-only database is not replaced"
                     : "belongs to an unfinished change or conversion of a database of that "
                       "name: \"kvoodb recover\" resolves it (a _BACKUP file holds previous "
                       "files: remove it when they are not needed)");
    return 1;
  }
  if (code != 0) {
    PrintFileError(from, "Error renaming KVOODB file: ", code);
    return 1;
  }
  std::printf("%s: renamed to %s\n", StatusText(from).c_str(), StatusText(target).c_str());
  return 0;
}

int RenameElement(const std::string& file, const std::string& from, const std::string& to) {
  CKVOODB db;
  DWORD code = db.Open(file.c_str(), FixedRead);
  if (code == 0) {
    int32_t writeMode = db.mode == ExpandRead ? ExpandWrite : FixedWrite;
    code = db.Open(DatabaseFile(db.basePath.GetText(), ".DAT").GetText(), writeMode);
  }
  if (code != 0) {
    PrintFileError(file, "Error opening KVOODB file: ", code);
    return 1;
  }
  code = db.RenameName(from.c_str(), to.c_str());
  db.Close();
  if (code != 0) {
    std::string prefix = "Error renaming element " + from + ": ";
    if (code == KVOODB_ERROR_BAD_HEADER_TEXT && from.size() != to.size()) {
      prefix = "Error renaming element " + from +
               " (a name of another length needs an EXPAND database): ";
    }
    PrintFileError(file, prefix.c_str(), code);
    return 1;
  }
  std::printf("%s: element %s renamed to %s\n", StatusText(file).c_str(), StatusText(from).c_str(),
              StatusText(to).c_str());
  return 0;
}

}  // namespace

void AddRenameOptions(CLI::App* cmd, int* exitStatus) {
  auto options = std::make_shared<SRenameOptions>();
  cmd->add_flag("-e,--element", options->element,
                "Rename the element OLDNAME of DATABASE to NEWNAME");
  cmd->add_flag("--force", options->force, "Replace a database of the new name");
  cmd->add_option("ARGS", options->arguments, "OLD NEW, or with --element DATABASE OLDNAME NEWNAME")
      ->required()
      ->type_name("NAME");
  cmd->callback([options, exitStatus] {
    size_t needed = options->element ? 3 : 2;
    if (options->arguments.size() != needed) {
      throw CLI::ValidationError("ARGS", options->element
                                             ? "--element takes DATABASE OLDNAME NEWNAME"
                                             : "rename takes OLD NEW");
    }
    const std::vector<std::string>& a = options->arguments;
    *exitStatus = options->element ? RenameElement(a[0], a[1], a[2])
                                   : RenameDatabase(a[0], a[1], options->force);
  });
}
