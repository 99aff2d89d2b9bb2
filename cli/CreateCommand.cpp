// kvoodb create: a new KVOODB database from a list of elements.
//
//   kvoodb create [--columns N] [--format ng1|ng2] [--organisation fixed|expand]
//                 [--title TEXT] [--db-version N] [--force] DATABASE LIST
//
// LIST is a text file ("-": standard input) with one element a line:
// "name,type,record size". The type is a type code (0 to 65534) or the name
// of one of the nine traffic types (Loop5M, Station20S, ...); the record size
// may be left out for those, which then get their own. Blank lines and lines
// starting with "#" are skipped. Without --columns the column count follows
// from the traffic types when they all have the same slot length (288 or
// 4320). An existing database is replaced only with --force; it then stays
// as base_BACKUP.DAT (and base_BACKUP.KVO). The new database is built under
// the names base_TEMP.* and takes the database's name only once it is
// complete and on disk, so a failure (a full disk) or a stop leaves the
// previous database as it was.
//
// Exit status: 0 created; 1 the database could not be created, or names were
// left out as duplicates (each is named on standard error); 2 usage or a
// malformed list ("<list>:<line>: <message>").
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"
#include "extract/TrafficRecord.h"

namespace {

struct SCreateOptions {
  std::string database;
  std::string list;
  uint32_t columns = 0;
  std::string format = "ng2";
  std::string organisation = "fixed";
  std::string title;
  int32_t version = 1;
  bool force = false;
};

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool SameText(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

// A decimal number in [0, maximum]; false for anything else.
bool ParseNumber(const std::string& text, uint32_t maximum, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > maximum) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

// Reads the list into `elements`; false (with the message on standard
// error) for a line that is not an element.
bool ReadList(std::istream& in, const std::string& listName, std::vector<CKVOO>& elements) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    auto fail = [&](const std::string& message) {
      std::fprintf(stderr, "%s:%d: %s\n", Printable(listName).c_str(), number,
                   Printable(message).c_str());
      return false;
    };
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t comma = text.find(',', start);
      fields.push_back(Trim(text.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (fields.size() < 2 || fields.size() > 3) {
      return fail("expected \"name,type,record size\"");
    }
    const std::string& name = fields[0];
    if (name.empty()) return fail("the element has no name");
    uint32_t type = 0;
    const STrafficType* known = nullptr;
    for (const STrafficType& t : g_TrafficTypes) {
      if (SameText(fields[1], t.name)) known = &t;
    }
    if (known) {
      type = known->code;
    } else if (ParseNumber(fields[1], TypeDeleted - 1, type)) {
      known = FindTrafficType(static_cast<uint16_t>(type));
    } else {
      return fail("\"" + fields[1] + "\" is neither a type code (0 to 65534) nor a traffic type");
    }
    uint32_t recordSize = 0;
    if (fields.size() == 3 && !fields[2].empty()) {
      if (!ParseNumber(fields[2], 65535, recordSize)) {
        return fail("\"" + fields[2] + "\" is not a record size (0 to 65535)");
      }
    } else if (known) {
      recordSize = known->recordBytes;
    } else {
      return fail("a record size is needed for type " + std::to_string(type));
    }
    if (known && recordSize < known->recordBytes) {
      return fail("records of " + std::string(known->name) + " take " +
                  std::to_string(known->recordBytes) + " bytes, not " + std::to_string(recordSize));
    }
    elements.emplace_back(name.c_str(), static_cast<uint16_t>(type),
                          static_cast<uint16_t>(recordSize));
  }
  return true;
}

int RunCreate(const SCreateOptions& options) {
  std::vector<CKVOO> elements;
  bool listOk;
  if (options.list == "-") {
    listOk = ReadList(std::cin, "<standard input>", elements);
  } else {
    std::ifstream in(options.list);
    if (!in) {
      std::fprintf(stderr, "%s: the list of elements cannot be read\n",
                   Printable(options.list).c_str());
      return 2;
    }
    listOk = ReadList(in, options.list, elements);
  }
  if (!listOk) return 2;

  // The column count: given, or the one slot length of the traffic types.
  uint32_t columns = options.columns;
  if (columns == 0) {
    for (const CKVOO& e : elements) {
      const STrafficType* type = FindTrafficType(e.type);
      uint32_t slots = type ? type->slotsPerDay : 0;
      if (slots == 0 || (columns != 0 && slots != columns)) {
        columns = 0;
        break;
      }
      columns = slots;
    }
    if (columns == 0) {
      std::fprintf(stderr,
                   "%s: --columns is needed: the element types do not give one slot length\n",
                   Printable(options.database).c_str());
      return 2;
    }
  }

  CStrA datPath = DatFileOf(options.database);
  if (!options.force && GetFileAttributesA(datPath.GetText()) != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "%s: the database exists; --force replaces it\n",
                 Printable(datPath).c_str());
    return 1;
  }

  CAdrArray<CKVOO> names;
  for (CKVOO& e : elements) names.Add(&e);
  CObjArray<CKVOO> duplicates;
  bool expand = SameText(options.organisation, "expand");
  int32_t format = SameText(options.format, "ng1") ? NG1 : NG2;
  CKVOODB db;
  DWORD code =
      db.CreateAndSwap(datPath.GetText(), expand ? ExpandWrite : FixedWrite, names, columns,
                       options.title.c_str(), options.version, format, &duplicates, options.force);
  int status = 0;
  if (code == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "%s: the database exists; --force replaces it\n",
                 Printable(datPath).c_str());
    return 1;
  }
  if (code == KVOODB_ERROR_DUPLICATE_NAME) {
    for (int i = 0; i < duplicates.GetCount(); ++i) {
      std::fprintf(stderr, "%s: element %s left out: its name is already taken\n",
                   Printable(datPath).c_str(),
                   Printable(std::string(duplicates[i]->NameText())).c_str());
    }
    status = 1;
  } else if (code != 0) {
    PrintFileError(datPath.GetText(), "Error creating KVOODB file: ", code);
    return 1;
  }
  int count = db.elements.GetCount();
  db.Close();
  std::printf("%s: %d element%s of %u columns, %s, %s\n", StatusText(datPath).c_str(), count,
              count == 1 ? "" : "s", columns, format == NG1 ? "NG1" : "NG2",
              expand ? "EXPAND" : "FIXED");
  return status;
}

}  // namespace

void AddCreateOptions(CLI::App* cmd, int* exitStatus) {
  auto options = std::make_shared<SCreateOptions>();
  cmd->footer(
      "LIST holds one element a line: \"name,type,record size\". The type is a code or one of\n"
      "Segment5M, SmallSegment5M, Loop5M, Station5M, SpeedTrap5M, Loop20S, Station20S,\n"
      "SpeedTrap20S, MeteredLane20S, whose record size may be left out.");
  cmd->add_option("DATABASE", options->database, "The database to create (base.DAT)")->required();
  cmd->add_option("LIST", options->list, "The list of elements (\"-\": standard input)")
      ->required();
  cmd->add_option("-c,--columns", options->columns,
                  "Records per element (288 for 5-minute, 4320 for 20-second days)")
      ->check(CLI::Range(1u, 2147483647u));
  cmd->add_option("-f,--format", options->format, "Header format")
      ->check(CLI::IsMember({"ng1", "ng2"}, CLI::ignore_case))
      ->capture_default_str();
  cmd->add_option("-g,--organisation,--organization", options->organisation,
                  "One file (fixed) or two (expand)")
      ->check(CLI::IsMember({"fixed", "expand"}, CLI::ignore_case))
      ->capture_default_str();
  cmd->add_option("-t,--title", options->title, "Title line of the header");
  cmd->add_option("--db-version", options->version, "Version number in the header")
      ->capture_default_str();
  cmd->add_flag("--force", options->force, "Replace an existing database");
  cmd->callback([options, exitStatus] { *exitStatus = RunCreate(*options); });
}
