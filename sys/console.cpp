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

// The context is stored before the listener and read after it, so that a listener seen comes with
// its own context.
std::atomic<void*> say_context{nullptr};
std::atomic<void (*)(void*, const char*)> say_listener{nullptr};

}  // namespace

void SetSayListener(void (*listener)(void* context, const char* line), void* context) {
  say_listener.store(nullptr);
  say_context.store(context);
  say_listener.store(listener);
}

void Say(const char* format, ...) {
  // As long as the line needs: a path may be longer than any buffer we would pick.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  if (void (*listener)(void*, const char*) = say_listener.load())
    listener(say_context.load(), line.c_str());
#ifdef _WIN32
  if (!LeadsSomewhere(STD_ERROR_HANDLE)) {
    if (nsaid++ < kBoxLines) said += line + "\n";
    return;
  }
#endif
  line += '\n';
  // Flushed at once: a MinGW program's stderr holds a fwrite's bytes until later.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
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
