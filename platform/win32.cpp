// What our platform layer adds to the Windows API: PlatformError and the checked GL entry points.
#include "platform/win32.h"

#include <cstdint>

#include <string>

#include "platform/gl_entry.h"
#include "sys/error_text.h"

const char* PlatformError() {
  static std::string text;
  const DWORD code = GetLastError();
  text.clear();
  if (code == 0) return text.c_str();
  text = WindowsMessageText(code);
  if (text.empty()) text = "system error " + std::to_string(code);
  return text.c_str();
}

void (*GetGlEntry(const char* name))() {
  const PROC p = wglGetProcAddress(name);
  const intptr_t v = reinterpret_cast<intptr_t>(p);
  if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) return nullptr;
  return reinterpret_cast<void (*)()>(p);
}
