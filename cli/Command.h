#pragma once
// The subcommands of the kvoodb tool. Each lives in its own <Name>Command.cpp
// and offers Add<Name>Options; the command table in main.cpp gives each its
// name, its place in the help and its one-line help, makes the subcommand
// and hands it to that function, which adds the options and the callback.
//
// The callback stores the subcommand's exit status (0 done, 1 a file or
// element failed, 2 usage or output error) in *exitStatus.

#include <CLI/CLI.hpp>

using AddCommandOptions = void (*)(CLI::App* command, int* exitStatus);

void AddInfoOptions(CLI::App* command, int* exitStatus);
void AddListOptions(CLI::App* command, int* exitStatus);
void AddExtractOptions(CLI::App* command, int* exitStatus);
void AddCreateOptions(CLI::App* command, int* exitStatus);
void AddConvertOptions(CLI::App* command, int* exitStatus);
void AddModeOptions(CLI::App* command, int* exitStatus);
void AddRenameOptions(CLI::App* command, int* exitStatus);
void AddRecoverOptions(CLI::App* command, int* exitStatus);
void AddSampleOptions(CLI::App* command, int* exitStatus);
