// maptool: inspect, dump, export and render map files without a display.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sys/guard.h"
#include "sys/memlimit.h"
#include "sys/console.h"
#include "tools/commands.h"
#include "tools/common.h"

namespace {

// One line of the usage listing per subcommand, in the order they are registered.
struct Summary {
  const char* name;
  const char* text;
};
const Summary kSummaries[] = {
    {"info", "show the header, the type table, the root and every lattice with its child ids"},
    {"mesh", "print every triangle the mesher builds, bit-exact"},
    {"export", "write the scene as the viewer places it to a model file"},
    {"render", "draw the viewer's first frame of a map without a display, as a PNG"},
    {"bench", "time the viewer's frames of a map without a display, turning and moving"},
};

// What maptool.exe shows when Explorer starts it: its console would close before anyone read it.
const char kFirstContact[] =
    "maptool is a command-line tool: it has no window of its own.\n\n"
    "Open a command prompt in this folder (type cmd in Explorer's address bar) and run, for "
    "example:\n\n"
    "    maptool info MAP\n"
    "    maptool export MAP -o scene.glb\n"
    "    maptool render MAP -o picture.png --fit\n\n"
    "'maptool --help' lists every command, 'maptool COMMAND --help' its options.\n"
    "To look at a map, open it with mapview.exe.";

// True when `word` names a subcommand.
bool IsCommand(const char* word) {
  for (const Summary& s : kSummaries)
    if (std::strcmp(word, s.name) == 0) return true;
  return false;
}

void Usage(const std::vector<Command>& commands) {
  std::fputs("usage: maptool COMMAND MAP [OPTIONS]\ncommands:\n", stderr);
  for (const Command& c : commands) {
    const std::string& name = c.sub->get_name();
    std::string text = c.sub->get_description().substr(0, c.sub->get_description().find('\n'));
    for (const Summary& s : kSummaries)
      if (name == s.name) text = s.text;
    std::fprintf(stderr, "  %-8s%s\n", name.c_str(), text.c_str());
  }
  std::fputs("'maptool COMMAND --help' shows a command's options, 'maptool --version' the version\n",
             stderr);
}

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
      diag = up;
    }
  }
  return row[b.size()];
}

// The one line for a first word that names no subcommand, with the nearest name when one is
// within two edits.
void UnknownCommand(const std::string& word, const std::vector<Command>& commands) {
  std::string best, names;
  size_t bestd = 3;
  for (const Command& c : commands) {
    const std::string& name = c.sub->get_name();
    names += (names.empty() ? "" : ", ") + name;
    // Long words are far from every name; they need not be measured.
    size_t d = word.size() > 64 ? bestd : Distance(word, name);
    if (d < bestd) {
      bestd = d;
      best = name;
    }
  }
  if (!best.empty())
    std::fprintf(stderr, "maptool: unknown command '%s' (did you mean '%s'?)\n", word.c_str(),
                 best.c_str());
  else
    std::fprintf(stderr, "maptool: unknown command '%s' (the commands are %s)\n", word.c_str(),
                 names.c_str());
}

// Parses the command line and runs the subcommand it names; `file` is set to the map it works on.
int Run(int argc, char** argv, std::string& file) {
  ToolRun run;
  CLI::App app{"maptool: inspect, dump, export, render and time map files"};
  // A path that starts with '/' is a path, on Windows too; subcommands inherit this.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "maptool " MAPVIEW_VERSION);
  app.require_subcommand(1);
  std::vector<Command> commands = {AddInfoCommand(app), AddMeshCommand(app),
                                   AddExportCommand(app), AddRenderCommand(app),
                                   AddBenchCommand(app)};
  // An empty path names no file: like a missing one, it is a mistake on the command line.
  for (const Command& c : commands)
    if (CLI::Option* map = c.sub->get_option_no_throw("MAP"))
      map->check(CLI::Validator(
          [](std::string& text) { return text.empty() ? "the map path is empty" : std::string(); },
          ""));
  for (const Command& c : commands)
    c.sub->add_flag("-q,--quiet", run.quiet,
                    "no progress line on the terminal and no summary line; errors still print");
  if (argc < 2) {
    Usage(commands);
    return 2;
  }
  if (argv[1][0] != '-' &&
      std::none_of(commands.begin(), commands.end(),
                   [&](const Command& c) { return c.sub->get_name() == argv[1]; })) {
    UnknownCommand(argv[1], commands);
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with status 0; anything else is a usage error.
    int rc = app.exit(e);
    if (rc != 0) return 2;
    return StdoutWritten(run, "help") ? 0 : 1;
  }
  for (const Command& command : commands) {
    if (!command.sub->parsed()) continue;
    const CLI::Option* map = command.sub->get_option_no_throw("MAP");
    if (map != nullptr && map->count() > 0) file = map->as<std::string>();
    StartProgress(run.line, "maptool", run.quiet);
    const int status = command.run(run);
    EndProgress(run.line);
    return status;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: under an address-space limit every thread then shares one heap.
  FitHeapToMemoryLimit();
  // Dumps are compared byte for byte with Linux's: no line ending may turn into CR LF.
  WriteBinary(stdout);
  WriteBinary(stderr);
  // Double-clicked, or a map dropped on it: a console of its own, no command to run.
  if (ConsoleIsOwn() && (argc < 2 || !IsCommand(argv[1]))) {
    ShowMessage("maptool", kFirstContact);
    return 2;
  }
  // The map the subcommand works on, for the last word on a failure nothing below caught.
  std::string file;
  return RunGuarded("maptool", [&] { return Run(argc, argv, file); }, [&] { return file; });
}
