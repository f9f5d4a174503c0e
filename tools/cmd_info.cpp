// maptool info: not built yet.
#include "tools/commands.h"
#include "tools/common.h"

Command AddInfoCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("info", "(not built yet)");
  return {sub, [] {
            ToolError("info", "not built yet");
            return 1;
          }};
}
