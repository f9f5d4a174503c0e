// maptool mesh: not built yet.
#include "tools/commands.h"
#include "tools/common.h"

Command AddMeshCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("mesh", "(not built yet)");
  return {sub, [] {
            ToolError("mesh", "not built yet");
            return 1;
          }};
}
