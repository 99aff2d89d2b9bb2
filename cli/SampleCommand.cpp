// kvoodb sample: writes the sample archive, a few days of believable traffic
// data in every traffic type, into a folder.
//
//   kvoodb sample DIR
//
// The folder is created when it is missing; databases of the same names in
// it are replaced. One line per database on standard output.
//
// Exit status: 0 written; 1 a database could not be written ("<path>:
// <message>" on standard error); 2 usage.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "cli/Command.h"
#include "cli/DatabaseFiles.h"
#include "db/KVOODB.h"
#include "extract/SampleArchive.h"

namespace {

int RunSample(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "%s: the folder cannot be created: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  for (int i = 0; i < g_SampleDatabaseCount; ++i) {
    const SSampleDatabase& database = g_SampleDatabases[i];
    CStrA path = SampleDatabasePath(folder.c_str(), database);
    DWORD code = WriteSampleDatabase(folder.c_str(), database);
    if (code != 0) {
      PrintFileError(path.GetText(), "Error writing sample database: ", code);
      return 1;
    }
    int elements = 0;
    for (int e = 0; e < g_SampleElementCount; ++e) {
      if (SampleElementFits(g_SampleElements[e], database)) ++elements;
    }
    std::printf("%s: %02u/%02u/%04u, %s, %d elements, %s, %s\n", path.GetText(), database.month,
                database.day, database.year, database.twentySeconds ? "20-second" : "5-minute",
                elements, database.format == NG1 ? "NG1" : "NG2",
                database.expand ? "EXPAND" : "FIXED");
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

void AddSampleOptions(CLI::App* cmd, int* exitStatus) {
  auto folder = std::make_shared<std::string>();
  cmd->add_option("DIR", *folder, "The folder (created when missing)")->required();
  cmd->callback([folder, exitStatus] { *exitStatus = RunSample(*folder); });
}
