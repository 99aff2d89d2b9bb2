#pragma once
// The subcommands of the kvoodb tool. Each subcommand lives in its own
// <Name>Command.cpp and registers itself with a static KvoodbCommand object;
// main builds the command line from the registered subcommands.

#include <CLI/CLI.hpp>

#include <functional>

struct KvoodbCommand {
  // Adds the subcommand and its options to `app`. The subcommand's callback
  // stores its exit status (0 done, 1 a file or element failed, 2 usage or
  // output error) in *exitStatus.
  using Registrar = std::function<void(CLI::App& app, int* exitStatus)>;
  KvoodbCommand(int order, Registrar registrar);
};
