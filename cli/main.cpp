// kvoodb: batch work over KVOODB day files with the same code as the dialog.

#include "cli/Command.h"

namespace {

// One subcommand: its name, its one-line help and what adds its options.
struct SKvoodbCommand {
  const char* name;
  const char* help;
  AddCommandOptions addOptions;
};

// Every subcommand, in the order the help lists them.
constexpr SKvoodbCommand kCommands[] = {
    {"info", "Show the header fields, format, organisation and counts of KVOODB files",
     AddInfoOptions},
    {"list", "List the elements of KVOODB files: name, type, record size, offset", AddListOptions},
    {"extract", "Write the records of chosen elements of KVOODB files as CSV lines",
     AddExtractOptions},
    {"create", "Create a KVOODB database from a list of elements", AddCreateOptions},
    {"convert", "Convert KVOODB databases between the FIXED and EXPAND organisations",
     AddConvertOptions},
    {"mode", "Make KVOODB databases read-only or writable", AddModeOptions},
    {"rename", "Rename a KVOODB database, or one of its elements", AddRenameOptions},
    {"recover", "Complete or undo an interrupted change of KVOODB databases", AddRecoverOptions},
    {"sample", "Write a small sample archive of traffic days into a folder", AddSampleOptions},
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kvoodb: reads, extracts and maintains KVOODB traffic databases"};
  app.require_subcommand(1);
  int exitStatus = 0;
  for (const SKvoodbCommand& command : kCommands)
    command.addOptions(app.add_subcommand(command.name, command.help), &exitStatus);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return exitStatus;
}
