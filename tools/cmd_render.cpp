// maptool render: not built yet.
#include "tools/commands.h"
#include "tools/common.h"

Command AddRenderCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("render", "(not built yet)");
  return {sub, [] {
            ToolError("render", "not built yet");
            return 1;
          }};
}
