// The viewer's command line: the tail that is the map path, and the text of --help and --version.
#pragma once

#include <string>

// Removes every double quote from the zero-terminated `tail` in place; nothing else changes.
void RemoveQuotes(char* tail);

// The command-line tail main hands WinMain: the arguments after the program's name joined by
// single spaces; empty when there are none.
std::string CommandTail(int argc, char** argv);

// What the viewer prints on standard output instead of opening `path` when it is "--help" or
// "-h" (the usage with every key and mouse action) or "--version", and no file of that name
// exists; null otherwise, and for a file really named so.
const char* FlagText(const char* path);

// Every key and mouse action of the viewer, one a line, as --help and the help panel list them.
const char* KeyHelp();
