// Whole-or-nothing outputs: a temporary file beside the target, renamed over it when complete.
#include "sys/output.h"

#include <cerrno>
#include <cstring>

#include "sys/stops.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include "sys/windows_api.h"

#include "sys/error_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char kSeparators[] = "/\\:";
#else
const char kSeparators[] = "/";
#endif

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return ".";
  if (slash == 0 || path[slash] == ':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// The target's name for the temporary one, cut so that the longer name still fits a folder entry.
std::string Base(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.size() > 200 ? base.substr(0, 200) : base;
}

std::string Join(const std::string& folder, const std::string& name) {
  const char last = folder.empty() ? '/' : folder.back();
  return std::strchr(kSeparators, last) != nullptr ? folder + name : folder + "/" + name;
}

#ifdef _WIN32

// The words for a failed call, as the loader says them for the map and the log.
std::string SystemText(DWORD code) { return WindowsErrorText(code); }

std::FILE* StreamOf(int fd) { return _fdopen(fd, "wb"); }
void CloseFd(int fd) { _close(fd); }
void RemoveFile(const std::string& name) { DeleteFileA(name.c_str()); }

#else

std::FILE* StreamOf(int fd) { return fdopen(fd, "wb"); }
void CloseFd(int fd) { close(fd); }
void RemoveFile(const std::string& name) { unlink(name.c_str()); }

#endif

// Makes the temporary file `name`, open as `fd`, the output of `out`: its stream, published for a
// stop to remove. False, with the file closed and removed, when no stream can be had.
bool TakeTemp(OutputFile& out, int fd, const std::string& name, std::string& error) {
  out.file = StreamOf(fd);
  if (out.file == nullptr) {
    error = std::strerror(errno);
    CloseFd(fd);
    RemoveFile(name);
    return false;
  }
  out.temp = name;
  out.stop = PublishStopFile(name.c_str());
  return true;
}

// The temporary file is gone or renamed: a stop has nothing of it to remove.
void Withdraw(OutputFile& out) {
  WithdrawStopFile(out.stop);
  out.stop = -1;
  out.temp.clear();
}

}  // namespace

std::string HiddenStemBeside(const std::string& path) {
  // Appended piece by piece, which GCC's -O3 -Wrestrict does not misread.
  std::string leaf = ".";
  leaf += Base(path);
  leaf += ".";
  return Join(Folder(path), leaf);
}

#ifdef _WIN32

void* CreateBeside(const std::string& path, unsigned long share, unsigned long attributes,
                   std::string& name, unsigned long& code) {
  // A hidden name in the same folder, so that the move stays on one volume; a new one each try.
  const std::string stem = HiddenStemBeside(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  code = ERROR_FILE_EXISTS;
  for (unsigned n = 0; n < 1000 && h == INVALID_HANDLE_VALUE && code == ERROR_FILE_EXISTS; ++n) {
    name = stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + n) +
           ".tmp";
    h = CreateFileA(name.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) code = GetLastError();
  }
  return h;
}

#endif

OutputFile::~OutputFile() { AbandonOutput(*this); }

void AbandonOutput(OutputFile& out) {
  if (out.file != nullptr) std::fclose(out.file);
  out.file = nullptr;
  if (!out.temp.empty()) RemoveFile(out.temp);
  Withdraw(out);
}

#ifdef _WIN32

bool BeginOutput(OutputFile& out, const std::string& path, std::string& error) {
  AbandonOutput(out);
  out.path = path;
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = std::strerror(EISDIR);
    return false;
  }
  std::string name;
  DWORD code = 0;
  StopsHeld hold;  // until the new file is published for a stop to remove
  // Shared for deletion alone: a stop deletes it while it is still open.
  HANDLE h = CreateBeside(path, FILE_SHARE_DELETE, FILE_ATTRIBUTE_HIDDEN, name, code);
  if (h == INVALID_HANDLE_VALUE) {
    error = SystemText(code);
    return false;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    error = std::strerror(errno);
    CloseHandle(h);
    DeleteFileA(name.c_str());
    return false;
  }
  return TakeTemp(out, fd, name, error);
}

namespace {

// Flushes the temporary file to the disk and closes it, unless an earlier call did; the system's
// reason when any of it failed.
std::string CloseTemp(OutputFile& out) {
  if (out.file == nullptr) return std::string();
  std::string failure;
  if (std::fflush(out.file) != 0 || std::ferror(out.file))
    failure = std::strerror(errno != 0 ? errno : EIO);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out.file)));
  if (failure.empty() && !FlushFileBuffers(h)) failure = SystemText(GetLastError());
  if (std::fclose(out.file) != 0 && failure.empty()) failure = std::strerror(errno);
  out.file = nullptr;
  // The hidden attribute was only for the time the file was incomplete.
  if (failure.empty()) SetFileAttributesA(out.temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  return failure;
}

// Renames `from` to `to`, replacing a file there; the system's reason when it cannot.
bool RenameOver(const std::string& from, const std::string& to, std::string& error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  error = SystemText(GetLastError());
  return false;
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, bool& taken,
                     std::string& error, bool) {
  taken = false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any name that is there.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = GetLastError();
  taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
  error = SystemText(code);
  return false;
}


namespace {

// Volume serial and file index of the file at `path`; false when it does not open.
bool Identity(const std::string& path, DWORD& volume, DWORD& high, DWORD& low) {
  // No access asked beyond its attributes; a folder opens only with backup semantics.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  volume = info.dwVolumeSerialNumber;
  high = info.nFileIndexHigh;
  low = info.nFileIndexLow;
  return true;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  DWORD va = 0, ha = 0, la = 0, vb = 0, hb = 0, lb = 0;
  if (!Identity(a, va, ha, la) || !Identity(b, vb, hb, lb)) return false;
  return va == vb && ha == hb && la == lb;
}

#else

bool BeginOutput(OutputFile& out, const std::string& path, std::string& error) {
  AbandonOutput(out);
  out.path = path;
  struct stat target {};
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) {
    error = std::strerror(EISDIR);
    return false;
  }
  // A hidden name in the same folder, so that the rename stays on one file system.
  std::string name = HiddenStemBeside(path) + "XXXXXX";
  StopsHeld hold;  // until the new file is published for a stop to remove
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkstemp makes the file 0600. A file replaced keeps its bits; a new one gets what the umask
  // leaves, as any file the program created would.
  mode_t mode = 0;
  if (exists && S_ISREG(target.st_mode)) {
    mode = target.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  return TakeTemp(out, fd, name, error);
}

namespace {

// Flushes the temporary file to the disk and closes it, unless an earlier call did; the system's
// reason when any of it failed.
std::string CloseTemp(OutputFile& out) {
  if (out.file == nullptr) return std::string();
  int failure = 0;
  if (std::fflush(out.file) != 0) failure = errno;
  if (failure == 0 && std::ferror(out.file)) failure = errno != 0 ? errno : EIO;
  // On the disk before the rename, so that a crash leaves the old file or the new one, whole.
  if (failure == 0 && fsync(fileno(out.file)) != 0) failure = errno;
  if (std::fclose(out.file) != 0 && failure == 0) failure = errno;
  out.file = nullptr;
  return failure != 0 ? std::strerror(failure) : std::string();
}

// Renames `from` to `to`, replacing a file there; the system's reason when it cannot.
bool RenameOver(const std::string& from, const std::string& to, std::string& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, bool& taken,
                     std::string& error, bool by_link) {
  taken = false;
  int code = 0;
  if (!by_link) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    code = errno;
  }
  // A file system (or kernel) without the flag says so; a hard link fails on any name that is
  // there just as well, and the old name is then removed.
  if (by_link || code == EINVAL || code == ENOSYS || code == ENOTSUP) {
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return true;
    }
    code = errno;
  }
  taken = code == EEXIST;
  error = std::strerror(code);
  return false;
}


bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#endif

bool FinishOutput(OutputFile& out, std::string& error) {
  if (out.file == nullptr) {
    error = "no output is open";
    return false;
  }
  std::string failure = CloseTemp(out);
  if (failure.empty()) {
    StopsHeld hold;  // the rename and the stop's list agree
    if (RenameOver(out.temp, out.path, failure)) Withdraw(out);
  }
  if (!failure.empty()) {
    error = failure;
    AbandonOutput(out);
    return false;
  }
  return true;
}

bool FinishOutputAs(OutputFile& out, const std::string& path, bool& taken, std::string& error) {
  taken = false;
  if (out.temp.empty()) {
    error = "no output is open";
    return false;
  }
  error = CloseTemp(out);
  if (error.empty()) {
    StopsHeld hold;  // the rename and the stop's list agree
    if (RenameNoReplace(out.temp, path, taken, error)) {
      out.path = path;
      Withdraw(out);
      return true;
    }
    if (taken) return false;  // the finished file waits for another name
  }
  AbandonOutput(out);
  return false;
}

void StartWriteback(std::FILE* file) {
  const int saved = errno;
  std::fflush(file);
#ifdef __linux__
  const int fd = fileno(file);
  if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  errno = saved;
}
