// kvoodb list: the elements of each KVOODB database.
//
//   kvoodb list FILE...
//
// For each file: a line with its path, a heading, then one line per element
// in name-list order: name, type code (with the type's name when it is one
// of the nine traffic types), record size, data offset in the .DAT, and
// whether the element is deleted. A file that cannot be opened is reported
// on standard error as "<path>: Error opening KVOODB file: <error text>" and
// the next one follows.
//
// Exit status: 0 every file was read; 1 a file failed; 2 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/TrafficRecord.h"
#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"

namespace {

std::string TypeText(uint16_t code) {
  const STrafficType* type = FindTrafficType(code);
  std::string text = std::to_string(code);
  if (type) text += std::string(" ") + type->name;
  return text;
}

bool PrintDatabase(CKVOODB& db, const char* path) {
  int nameWidth = 4;
  for (int i = 0; i < db.elements.GetCount(); ++i) {
    int length = db.elements[i]->NameLength();
    if (length > nameWidth) nameWidth = length;
  }
  std::printf("%s\n", path);
  std::printf("  %-*s  %-20s  %6s  %10s  %s\n", nameWidth, "NAME", "TYPE", "RECORD", "OFFSET",
              "DELETED");
  for (int i = 0; i < db.elements.GetCount(); ++i) {
    const CKVOO* e = db.elements[i];
    std::printf("  %-*s  %-20s  %6u  %10u  %s\n", nameWidth, e->NameText(),
                TypeText(e->type).c_str(), unsigned{e->recordSize}, unsigned{e->dataOffset},
                e->IsDeleted() ? "yes" : "no");
  }
  return true;
}

KvoodbCommand g_ListCommand(20, [](CLI::App& app, int* exitStatus) {
  AddDatabaseFilesCommand(app, exitStatus, "list",
                          "List the elements of KVOODB files: name, type, record size, offset",
                          PrintDatabase);
});

}  // namespace
