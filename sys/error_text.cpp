// Windows error codes in words; POSIX systems have strerror alone.
#include "sys/error_text.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>

// FormatMessageA allocates the text itself, so the buffer has to go back through LocalFree once it
// is copied.
std::string WindowsMessageText(unsigned long code) {
  char* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer to fill,
  // hence the cast. Inserts such as %1 stay as they are, since no arguments are passed for them.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text;
  if (n > 0 && message != nullptr) text.assign(message, n);
  if (message != nullptr) LocalFree(message);
  // Trims from the end, one character a turn: "Access is denied.\r\n" ends as "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' ||
                           text.back() == ' '))
    text.pop_back();
  return text;
}

// Several codes share one errno; e stays 0 for a code outside the switch, which sends it to
// WindowsMessageText, and to "error N" if that gives nothing.
std::string WindowsErrorText(unsigned long code) {
  int e = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: e = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: e = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: e = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE: e = ENAMETOOLONG; break;
    case ERROR_WRITE_PROTECT: e = EROFS; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: e = EEXIST; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: e = ENOMEM; break;
    default: break;
  }
  if (e != 0) return std::strerror(e);
  std::string text = WindowsMessageText(code);
  return text.empty() ? "error " + std::to_string(code) : text;
}

#endif
