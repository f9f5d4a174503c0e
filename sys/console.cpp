// The console: a terminal test, the console's owners, and lines on standard error and output or
// in a message box where they reach no one, per operating system.
#include "sys/console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include "sys/windows_api.h"
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Started from Explorer, or with a map dropped on it, the viewer has no console and its standard
// output and error lead nowhere; a console or a redirection gives each a handle of a known type.
bool LeadsSomewhere(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Lines said while standard error leads nowhere, shown together in one message box by ShowSaid.
constexpr int kBoxLines = 12;
std::string said;
int nsaid = 0;
#endif

}  // namespace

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

namespace {

std::atomic<void (*)(const char*)> say_listener{nullptr};

}  // namespace

void SetSayListener(void (*listener)(const char* line)) { say_listener.store(listener); }

void Say(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (void (*listener)(const char*) = say_listener.load()) listener(line);
#ifdef _WIN32
  if (!LeadsSomewhere(STD_ERROR_HANDLE)) {
    if (nsaid++ < kBoxLines) said += std::string(line) + "\n";
    return;
  }
#endif
  std::fprintf(stderr, "%s\n", line);
}

void ShowSaid() {
#ifdef _WIN32
  if (nsaid == 0) return;
  if (nsaid > kBoxLines) said += "(and " + std::to_string(nsaid - kBoxLines) + " more)";
  MessageBoxA(nullptr, said.c_str(), "mapview", MB_OK | MB_ICONERROR);
  said.clear();
  nsaid = 0;
#endif
}

bool ShowText(const char* text) {
#ifdef _WIN32
  if (!LeadsSomewhere(STD_OUTPUT_HANDLE))
    return MessageBoxA(nullptr, text, "mapview", MB_OK | MB_ICONINFORMATION) != 0;
#endif
  return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
}
