// maptool export: not built yet.
#include "tools/commands.h"
#include "tools/common.h"

Command AddExportCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("export", "(not built yet)");
  return {sub, [] {
            ToolError("export", "not built yet");
            return 1;
          }};
}
