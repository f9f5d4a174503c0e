// maptool's subcommands: each registers itself on the app and hands back what runs it.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "tools/common.h"

struct Command {
  CLI::App* sub;             // the parsed subcommand
  // Runs it; the exit status: 0 clean, 1 a file could not be read or written or was damaged,
  // 2 a usage error found past the parse.
  std::function<int(ToolRun& run)> run;
};

Command AddInfoCommand(CLI::App& app);
Command AddMeshCommand(CLI::App& app);
Command AddExportCommand(CLI::App& app);
Command AddRenderCommand(CLI::App& app);
Command AddBenchCommand(CLI::App& app);

// Adds the subcommand `name`, described by `description`, to `app`, with its one required
// argument MAP, the map file, kept in `map`.
CLI::App* AddMapCommand(CLI::App& app, const char* name, const std::string& description,
                        std::string& map);

// Adds "--immediate", "--no-cull" and "--no-occlusion" to `sub`, kept in `immediate`, `no_cull`
// and `no_occlusion`, as render and
// bench take them.
void AddDrawFlags(CLI::App* sub, bool& immediate, bool& no_cull, bool& no_occlusion);

// A picture size "WxH", each side 1 to 8192; false on anything else.
bool ParseSize(const std::string& text, int& width, int& height);

// Adds "--size WxH" to `sub`, kept in `size` and checked by ParseSize, as render and bench take it.
void AddSizeOption(CLI::App* sub, std::string& size);
