// maptool: inspect, dump, export and render map files without a display.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <vector>

#include "tools/commands.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // Dumps are compared byte for byte with Linux's: no line ending may turn into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  CLI::App app{"maptool: inspect, dump, export and render map files"};
  // A path that starts with '/' is a path, on Windows too; subcommands inherit this.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "maptool " MAPVIEW_VERSION);
  app.require_subcommand(1);
  std::vector<Command> commands = {AddInfoCommand(app), AddMeshCommand(app), AddExportCommand(app),
                                   AddRenderCommand(app)};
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
