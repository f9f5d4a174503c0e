// Whole-or-nothing outputs: a temporary file beside the target, renamed over it when complete.
#include "tools/output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char* const kSlashes = "/\\";
#else
const char* const kSlashes = "/";
#endif

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSlashes);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSlashes);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifdef _WIN32
// The system's sentence for a Windows error code, without its closing full stop and line break.
std::string SystemText(DWORD code) {
  char* message = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text = n > 0 && message != nullptr ? std::string(message, n) : std::string();
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' ||
                           text.back() == ' '))
    text.pop_back();
  return text.empty() ? "system error " + std::to_string(code) : text;
}

// Opens an existing file or folder for its identity only (no read or write access asked).
HANDLE OpenForIdentity(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
#endif

}  // namespace

#ifdef _WIN32

bool BeginOutput(OutputFile& out, const std::string& path, std::string& error) {
  AbandonOutput(out);
  out.path = path;
  // A hidden name in the same folder, so that the rename stays on one volume; CREATE_NEW never
  // opens a file that is already there.
  const std::string stem = Folder(path) + "\\." + Base(path) + ".";
  unsigned seed = static_cast<unsigned>(GetTickCount()) ^ (static_cast<unsigned>(GetCurrentProcessId()) << 16);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    const std::string name = stem + std::to_string(seed % 1000000u);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      error = SystemText(code);
      return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    out.file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (out.file == nullptr) {
      error = std::strerror(errno);
      if (fd >= 0) _close(fd);
      else CloseHandle(h);
      DeleteFileA(name.c_str());
      return false;
    }
    out.temp = name;
    return true;
  }
  error = "no free name for a temporary file beside it";
  return false;
}

bool FinishOutput(OutputFile& out, std::string& error) {
  if (out.file == nullptr) {
    error = "no output is open";
    return false;
  }
  int failure = 0;
  if (std::fflush(out.file) != 0) failure = errno;
  if (failure == 0 && std::ferror(out.file)) failure = errno != 0 ? errno : EIO;
  if (std::fclose(out.file) != 0 && failure == 0) failure = errno;
  out.file = nullptr;
  if (failure != 0) {
    error = std::strerror(failure);
  } else if (!MoveFileExA(out.temp.c_str(), out.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = SystemText(GetLastError());
    failure = -1;
  }
  if (failure != 0) {
    DeleteFileA(out.temp.c_str());
    out.temp.clear();
    return false;
  }
  out.temp.clear();
  return true;
}

void AbandonOutput(OutputFile& out) {
  if (out.file != nullptr) std::fclose(out.file);
  out.file = nullptr;
  if (!out.temp.empty()) DeleteFileA(out.temp.c_str());
  out.temp.clear();
}

// The file index of MinGW's stat is always 0: the volume serial and file index from the handle
// are what tell two names of one file apart.
bool SameFile(const std::string& a, const std::string& b) {
  HANDLE ha = OpenForIdentity(a);
  if (ha == INVALID_HANDLE_VALUE) return false;
  HANDLE hb = OpenForIdentity(b);
  if (hb == INVALID_HANDLE_VALUE) {
    CloseHandle(ha);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  const bool known = GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib);
  CloseHandle(ha);
  CloseHandle(hb);
  return known && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

#else

bool BeginOutput(OutputFile& out, const std::string& path, std::string& error) {
  AbandonOutput(out);
  out.path = path;
  // A hidden name in the same folder, so that the rename stays on one file system.
  std::string templ = Folder(path) + "/." + Base(path) + ".XXXXXX";
  std::string name = templ;
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkstemp makes the file 0600; an output is an ordinary file, readable as the umask allows.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  out.file = fdopen(fd, "wb");
  if (out.file == nullptr) {
    error = std::strerror(errno);
    close(fd);
    unlink(name.c_str());
    return false;
  }
  out.temp = name;
  return true;
}

bool FinishOutput(OutputFile& out, std::string& error) {
  if (out.file == nullptr) {
    error = "no output is open";
    return false;
  }
  int failure = 0;
  if (std::fflush(out.file) != 0) failure = errno;
  if (failure == 0 && std::ferror(out.file)) failure = errno != 0 ? errno : EIO;
  if (std::fclose(out.file) != 0 && failure == 0) failure = errno;
  out.file = nullptr;
  if (failure == 0 && std::rename(out.temp.c_str(), out.path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    error = std::strerror(failure);
    unlink(out.temp.c_str());
    out.temp.clear();
    return false;
  }
  out.temp.clear();
  return true;
}

void AbandonOutput(OutputFile& out) {
  if (out.file != nullptr) std::fclose(out.file);
  out.file = nullptr;
  if (!out.temp.empty()) unlink(out.temp.c_str());
  out.temp.clear();
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#endif  // _WIN32
