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
// On a terminal the path and the names show control bytes escaped
// (ForOutput); the name column is as wide as the longest name up to
// kMaxNameWidth characters, longer names run past it.
//
// Exit status: 0 every file was read; 1 a file failed; 2 usage.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"
#include "extract/TrafficRecord.h"

namespace {

std::string TypeText(uint16_t code) {
  const STrafficType* type = FindTrafficType(code);
  std::string text = std::to_string(code);
  if (type) text += std::string(" ") + type->name;
  return text;
}

// The widest name column: one long name must not pad every line of a
// large list (the output would grow with the name's length times the
// number of names).
constexpr size_t kMaxNameWidth = 40;

// The name of `e` as it goes to standard output.
std::string NameText(const CKVOO& e) {
  return ForOutput(e.NameText(), static_cast<size_t>(e.NameLength()));
}

// The columns `text` takes on a terminal: one per character, so that a
// name of several-byte UTF-8 characters is padded like any other.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

bool PrintDatabase(CKVOODB& db, const char* path) {
  size_t nameWidth = 4;
  for (int i = 0; i < db.elements.GetCount() && nameWidth < kMaxNameWidth; ++i) {
    nameWidth = std::max(nameWidth, std::min(Columns(NameText(*db.elements[i])), kMaxNameWidth));
  }
  std::printf("%s\n", ForOutput(path, std::strlen(path)).c_str());
  std::printf("  %-*s  %-20s  %6s  %10s  %s\n", static_cast<int>(nameWidth), "NAME", "TYPE",
              "RECORD", "OFFSET", "DELETED");
  for (int i = 0; i < db.elements.GetCount(); ++i) {
    const CKVOO* e = db.elements[i];
    const std::string name = NameText(*e);
    const size_t columns = Columns(name);
    const int pad = static_cast<int>(columns < nameWidth ? nameWidth - columns : 0);
    std::printf("  %s%*s  %-20s  %6u  %10u  %s\n", name.c_str(), pad, "", TypeText(e->type).c_str(),
                unsigned{e->recordSize}, unsigned{e->dataOffset}, e->IsDeleted() ? "yes" : "no");
  }
  return true;
}

}  // namespace

void AddListOptions(CLI::App* cmd, int* exitStatus) {
  AddDatabaseFilesOptions(cmd, exitStatus, PrintDatabase);
}
