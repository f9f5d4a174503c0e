// Standard error and output, or a message box where they reach no one.
#include "sys/console.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <string>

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

void Say(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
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
