// The viewer's keys and mouse actions, listed once: --help and the help panel print the brief
// lines, the README's table and the Windows README.txt are made from the same rows by keys_doc.
// A new key is one more row here.
#pragma once

#include <string>

// One row: the keys (or mouse action) and what they do, briefly and in full.
struct KeyAction {
  const char* keys;   // "Up, Down"
  const char* brief;  // --help's and the help panel's line; "\n" goes on in the next one
  const char* full;   // the README's words (Markdown); null: the brief line serves
};

// A heading of --help with its rows.
struct KeyGroup {
  const char* heading;
  const KeyAction* rows;
  int nrows;
};

// The groups in the order --help lists them: the keys, then the mouse.
extern const KeyGroup kKeyGroups[];
extern const int kNKeyGroups;

// Every group as --help lists it: the heading, then a line a row, the brief words from column 16 (three blanks after longer keys).
std::string KeyHelpText();

// The README's table of every row: its head and a line `| keys | full |` a row.
std::string KeyMarkdownTable();
