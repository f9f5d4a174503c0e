// The one addition our platform layer makes to the Windows API: PlatformError.
#include "platform/win32.h"

#include <string>

const char* PlatformError() {
  static std::string text;
  const DWORD code = GetLastError();
  text.clear();
  if (code == 0) return text.c_str();
  char* message = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  if (n > 0 && message != nullptr) text.assign(message, n);
  if (message != nullptr) LocalFree(message);
  // The system's sentences end in a full stop and a line break; ours are one bare line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' ||
                           text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "system error " + std::to_string(code);
  return text.c_str();
}
