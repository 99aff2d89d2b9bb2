// kvoodb: batch work over KVOODB day files with the same code as the dialog.
#include <algorithm>
#include <utility>
#include <vector>

#include "cli/Command.h"

namespace {
std::vector<std::pair<int, KvoodbCommand::Registrar>>& Registry() {
  static std::vector<std::pair<int, KvoodbCommand::Registrar>> registry;
  return registry;
}
}  // namespace

KvoodbCommand::KvoodbCommand(int order, Registrar registrar) {
  Registry().emplace_back(order, std::move(registrar));
}

int main(int argc, char** argv) {
  CLI::App app{"kvoodb: reads, extracts and maintains KVOODB traffic databases"};
  app.require_subcommand(1);
  int exitStatus = 0;
  auto& registry = Registry();
  std::stable_sort(registry.begin(), registry.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, registrar] : registry) registrar(app, &exitStatus);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return exitStatus;
}
