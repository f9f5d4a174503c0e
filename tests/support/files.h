// Files for the tests of every folder: a temporary folder of a test's own, running in a folder,
// and whole files read and written.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "map/writer.h"

// A fresh directory under TMPDIR (or the system's temporary folder), removed with its contents at
// the end of the scope, read-only entries included. `path` is empty when none could be made.
struct TempDir {
  std::string path;
  TempDir() {
    namespace fs = std::filesystem;
    const char* base = std::getenv("TMPDIR");
    std::error_code ec;
    fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path(ec);
    if (root.empty()) root = "/tmp";
    auto seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      fs::path candidate = root / ("map" + std::to_string(seed >> 40));
      if (fs::create_directory(candidate, ec)) path = candidate.generic_string();
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    namespace fs = std::filesystem;
    if (path.empty()) return;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// Runs the scope in `dir` as the working directory, then returns to the one before.
struct InDir {
  std::string old;
  explicit InDir(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) old = buf;
    if (chdir(dir.c_str()) != 0) old.clear();
  }
  ~InDir() {
    if (!old.empty() && chdir(old.c_str()) != 0) {
    }
  }
};

// Makes `name` a second name (a hard link) of the existing file `existing`; false when it cannot.
inline bool HardLink(const char* existing, const char* name) {
  std::error_code ec;
  std::filesystem::create_hard_link(existing, name, ec);
  return !ec;
}

// The whole file at `path`; empty when it does not open.
inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes `draft` as `dir`/`name` with our writer and returns the path; empty, with the writer's
// error in `error`, when it could not be written.
inline std::string WriteDraft(const std::string& dir, const std::string& name,
                              const MapDraft& draft, std::string& error) {
  const std::string path = dir + "/" + name;
  return WriteMap(path.c_str(), draft, &error) ? path : std::string();
}
