// The console a program runs in: whether standard error is a terminal and, on Windows, whether
// the console is the program's own (as when Explorer starts a console program) and a message box.
#pragma once

// True when standard error is a terminal (a console on Windows), not a file or a pipe.
bool StderrIsTerminal();

// Windows: true when no other process shares the console (GetConsoleProcessList gives 1), so that
// it closes with the program, and standard error is that console. Always false elsewhere.
bool ConsoleIsOwn();

// Shows `text` in a message box titled `title` on Windows; prints it on standard error elsewhere.
void ShowMessage(const char* title, const char* text);
