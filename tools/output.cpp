// Whole-or-nothing outputs: a temporary file beside the target, renamed over it when complete.
#include "tools/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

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
