// Prints the viewer's table of keys for the documents made from it: `keys_doc markdown` the
// README's table, `keys_doc text` the lines --help lists (for the Windows README.txt).
#include <cstdio>
#include <cstring>

#include "app/keys.h"

int main(int argc, char** argv) {
  const bool markdown = argc == 2 && std::strcmp(argv[1], "markdown") == 0;
  if (argc != 2 || (!markdown && std::strcmp(argv[1], "text") != 0)) {
    std::fprintf(stderr, "usage: keys_doc markdown|text\n");
    return 2;
  }
  const std::string text = markdown ? KeyMarkdownTable() : KeyHelpText();
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
