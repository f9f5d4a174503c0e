// maptool: inspect, dump, export and render map files without a display.
#include <cstdio>
#include <vector>

#include "tools/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"maptool: inspect, dump, export, render and time map files"};
  app.set_version_flag("--version", "maptool " MAPVIEW_VERSION);
  app.require_subcommand(1);
  std::vector<Command> commands = {AddInfoCommand(app), AddMeshCommand(app), AddExportCommand(app),
                                   AddRenderCommand(app), AddBenchCommand(app)};
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with status 0; anything else is a usage error.
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  for (const Command& command : commands) {
    if (command.sub->parsed()) return command.run();
  }
  return 2;
}
