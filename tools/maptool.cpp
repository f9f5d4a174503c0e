// maptool: inspect, dump, export and render map files without a display.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/commands.h"

int main(int argc, char** argv) {
  // The map the subcommand works on, for the last word on a failure nothing below caught.
  std::string file;
  try {
    CLI::App app{"maptool: inspect, dump, export and render map files"};
    app.set_version_flag("--version", "maptool " MAPVIEW_VERSION);
    app.require_subcommand(1);
    std::vector<Command> commands = {AddInfoCommand(app), AddMeshCommand(app),
                                     AddExportCommand(app), AddRenderCommand(app)};
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      // --help and --version end here with status 0; anything else is a usage error.
      int rc = app.exit(e);
      return rc == 0 ? 0 : 2;
    }
    for (const Command& command : commands) {
      if (!command.sub->parsed()) continue;
      const CLI::Option* map = command.sub->get_option_no_throw("MAP");
      if (map != nullptr && map->count() > 0) file = map->as<std::string>();
      return command.run();
    }
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "maptool: %s%snot enough memory\n", file.c_str(),
                 file.empty() ? "" : ": ");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "maptool: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ", e.what());
  } catch (...) {
    std::fprintf(stderr, "maptool: %s%san unexpected failure\n", file.c_str(),
                 file.empty() ? "" : ": ");
  }
  return 1;
}
