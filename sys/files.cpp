// The system calls that open the map and the load log, for POSIX systems and for Windows.
#include "sys/files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "sys/output.h"
#include "sys/stops.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include "sys/windows_api.h"

#include "sys/error_text.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char kNotRegular[] = "not a regular file";

#ifdef _WIN32

std::string SystemText(DWORD code) { return WindowsErrorText(code); }

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

#else

std::string SystemText(int code) { return std::strerror(code); }

#endif

}  // namespace

#ifdef _WIN32

bool FileSizeAndTime(const char* path, int64_t& size, int64_t& mtime) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  size = static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  mtime = static_cast<int64_t>(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                               data.ftLastWriteTime.dwLowDateTime);
  return true;
}

std::FILE* OpenMapFile(const char* path, int64_t& size, FileId& id, std::string& error) {
  // Opening a pipe or a device does not wait here; what was opened is checked before any read.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    DWORD attrs = GetFileAttributesA(path);
    // A folder does not open as a file at all; say what it is rather than "Access is denied".
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
      error = std::strerror(EISDIR);
    else
      error = SystemText(code);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    error = kNotRegular;
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = std::strerror(errno);
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    _close(fd);
    return nullptr;
  }
  size = static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  id = IdOf(info);
  return f;
}

int64_t NextDataAt(std::FILE*, int64_t from, int64_t) { return from; }

static bool OpenUnlocked(LogFile& log, const char* path, std::string& why) {
  CloseLog(log);
  DWORD attrs = GetFileAttributesA(path);
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return why = " is a symbolic link", false;
    if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
      return why = " is not a regular file", false;
  }
  // The link itself is opened, never its target, in case one was planted since the look above.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return why = ": " + SystemText(GetLastError()), false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    why = ": " + SystemText(GetLastError());
    CloseHandle(h);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why = " is a symbolic link";
    CloseHandle(h);
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    why = " is not a regular file";
    CloseHandle(h);
    return false;
  }
  log.handle = reinterpret_cast<intptr_t>(h);
  log.id = IdOf(info);
  return true;
}

static bool Truncate(LogFile& log, std::string& why) {
  HANDLE h = AsHandle(log.handle);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
    return why = ": " + SystemText(GetLastError()), false;
  return true;
}

bool WriteLog(LogFile& log, const char* text, size_t len, std::string& why) {
  // An offset of all ones appends, as a file opened for appending alone would.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFF;
  at.OffsetHigh = 0xFFFFFFFF;
  DWORD wrote = 0;
  if (!WriteFile(AsHandle(log.handle), text, static_cast<DWORD>(len), &wrote, &at))
    return why = ": " + SystemText(GetLastError()), false;
  if (wrote != len) return why = ": " + SystemText(ERROR_DISK_FULL), false;
  return true;
}

void CloseLog(LogFile& log) {
  if (log.handle != -1) CloseHandle(AsHandle(log.handle));
  log = LogFile{};
}

static bool TryLock(LogFile& log) {
  // A byte far past any end of file: the lock keeps other loads out without barring any write.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(AsHandle(log.handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                    0, &at) != 0;
}

// Which file `path` names now, the name itself if it is a link; false when none.
static bool IdAt(const char* path, FileId& id) {
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (ok) id = IdOf(info);
  return ok;
}

static unsigned long Links(LogFile& log) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(AsHandle(log.handle), &info) ? info.nNumberOfLinks : 1;
}

// Gives the log's name a new file, locked before it takes the name, and writes to that from now.
static bool Replace(LogFile& log, std::string& why) {
  StopsHeld hold;  // the new file has the log's name or no name at all
  std::string name;
  unsigned long code = 0;
  HANDLE h = CreateBeside(log.path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, name,
                          code);
  if (h == INVALID_HANDLE_VALUE) return why = ": " + SystemText(code), false;
  LogFile fresh;
  fresh.handle = reinterpret_cast<intptr_t>(h);
  fresh.path = log.path;
  BY_HANDLE_FILE_INFORMATION info;
  if (!TryLock(fresh) || !GetFileInformationByHandle(h, &info) ||
      !MoveFileExA(name.c_str(), log.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    why = ": " + SystemText(GetLastError());
    CloseLog(fresh);
    DeleteFileA(name.c_str());
    return false;
  }
  fresh.id = IdOf(info);
  CloseLog(log);
  log = fresh;
  return true;
}

#else

bool FileSizeAndTime(const char* path, int64_t& size, int64_t& mtime) {
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<int64_t>(st.st_size);
  mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::FILE* OpenMapFile(const char* path, int64_t& size, FileId& id, std::string& error) {
  struct stat st;
  // A device is not even opened when a look at the name already shows what it is.
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : kNotRegular;
    return nullptr;
  }
  // Without O_NONBLOCK opening a FIFO waits for a writer, for ever if none comes.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = SystemText(errno);
    return nullptr;
  }
  if (fstat(fd, &st) != 0) {
    error = SystemText(errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : kNotRegular;
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    error = SystemText(errno);
    close(fd);
    return nullptr;
  }
  size = static_cast<int64_t>(st.st_size);
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // The file is read from its start to its end, once: the system may read well ahead.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

int64_t NextDataAt(std::FILE* f, int64_t from, int64_t size) {
#ifdef SEEK_DATA
  const off_t data = lseek(fileno(f), static_cast<off_t>(from), SEEK_DATA);
  if (data >= 0) return data > from ? static_cast<int64_t>(data) : from;
  // Past the last data there is nothing but a hole to the end.
  if (errno == ENXIO) return size > from ? size : from;
#else
  (void)f;
  (void)size;
#endif
  return from;
}

namespace {

// What is at `path` when it is there and not a regular file, for the message; empty otherwise.
const char* NotALog(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISREG(st.st_mode)) return "";
  return S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file";
}

}  // namespace

static bool OpenUnlocked(LogFile& log, const char* path, std::string& why) {
  CloseLog(log);
  why = NotALog(path);
  if (!why.empty()) return false;
  // Checked again on what was opened: a name can change between the look and the open.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0666);
  if (fd < 0) {
    int code = errno;
    why = NotALog(path);
    if (why.empty()) why = ": " + SystemText(code);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = " is not a regular file";
    close(fd);
    return false;
  }
  log.handle = fd;
  log.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

static bool Truncate(LogFile& log, std::string& why) {
  if (ftruncate(static_cast<int>(log.handle), 0) != 0) return why = ": " + SystemText(errno), false;
  return true;
}

bool WriteLog(LogFile& log, const char* text, size_t len, std::string& why) {
  while (len > 0) {
    ssize_t n = write(static_cast<int>(log.handle), text, len);
    if (n < 0 && errno == EINTR) continue;
    // A short write is followed by one more, which then gives the reason (a full disk).
    if (n <= 0) return why = ": " + SystemText(n < 0 ? errno : ENOSPC), false;
    text += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void CloseLog(LogFile& log) {
  if (log.handle != -1) close(static_cast<int>(log.handle));
  log = LogFile{};
}

static bool TryLock(LogFile& log) {
  return flock(static_cast<int>(log.handle), LOCK_EX | LOCK_NB) == 0;
}

// Which file `path` names now, the name itself if it is a link; false when none.
static bool IdAt(const char* path, FileId& id) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

static unsigned long Links(LogFile& log) {
  struct stat st;
  return fstat(static_cast<int>(log.handle), &st) == 0 ? st.st_nlink : 1;
}

// Gives the log's name a new file, locked before it takes the name, and writes to that from now.
static bool Replace(LogFile& log, std::string& why) {
  StopsHeld hold;  // the new file has the log's name or no name at all
  std::string name = HiddenStemBeside(log.path) + "XXXXXX";
  const int fd = mkostemp(name.data(), O_APPEND | O_CLOEXEC);
  if (fd < 0) return why = ": " + SystemText(errno), false;
  LogFile fresh;
  fresh.handle = fd;
  fresh.path = log.path;
  // The name keeps the permission bits it had; mkostemp made the file 0600.
  struct stat st;
  if (fstat(static_cast<int>(log.handle), &st) == 0) fchmod(fd, st.st_mode & 0777);
  if (!TryLock(fresh) || fstat(fd, &st) != 0 || std::rename(name.c_str(), log.path.c_str()) != 0) {
    why = ": " + SystemText(errno);
    CloseLog(fresh);
    unlink(name.c_str());
    return false;
  }
  fresh.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  CloseLog(log);
  log = fresh;
  return true;
}

#endif

bool OpenLog(LogFile& log, const char* path, std::string& why) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (OpenUnlocked(log, path, why)) {
    bool late = false;
    while (!TryLock(log) && !(late = std::chrono::steady_clock::now() >= until))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Another load may have given the name a new file while this one waited on the old.
    FileId now;
    if (!late && IdAt(path, now) && SameFileId(now, log.id)) {
      log.path = path;
      return true;
    }
    CloseLog(log);
    if (late || std::chrono::steady_clock::now() >= until) {
      why = " is being written by another load";
      return false;
    }
  }
  return false;
}

bool EmptyLog(LogFile& log, std::string& why) {
  // Emptying a file with other names would empty them too.
  return Links(log) > 1 ? Replace(log, why) : Truncate(log, why);
}
