// The console: a terminal test, the console's owners and a message box, per operating system.
#include "sys/console.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool ConsoleIsOwn() {
  DWORD pids[2];
  return StderrIsTerminal() && GetConsoleProcessList(pids, 2) == 1;
}

void ShowMessage(const char* title, const char* text) {
  MessageBoxA(nullptr, text, title, MB_OK | MB_ICONINFORMATION);
}

#else

bool StderrIsTerminal() { return isatty(2) == 1; }

bool ConsoleIsOwn() { return false; }

void ShowMessage(const char* title, const char* text) {
  std::fprintf(stderr, "%s: %s\n", title, text);
}

#endif
