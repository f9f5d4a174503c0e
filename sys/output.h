// Files maptool writes with -o: whole or not at all, and never over the map being read.
#pragma once

#include <cstdio>
#include <string>

// One output being written. The bytes go to a temporary file in the target's folder, which
// FinishOutput renames over the target once everything is written; until then the target, if it
// existed, is untouched, and a failure anywhere leaves it as it was and no stray file behind.
// Going out of scope unfinished abandons it, so that no early return leaves the temporary file.
struct OutputFile {
  std::string path;            // the target
  std::string temp;            // the temporary file beside it, empty when none is open
  std::FILE* file = nullptr;   // where the caller writes, open while `temp` is

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
};

// Creates the temporary file beside `path` (a new name, never an existing file) and opens it for
// binary writing in `out.file`; it gets the permission bits of an existing target, else those
// the umask leaves. False with the system's reason in `error` when it cannot be made, or when the
// target is a folder ("Is a directory").
bool BeginOutput(OutputFile& out, const std::string& path, std::string& error);

// Flushes the temporary file to the disk, closes it and renames it over the target. False with
// the system's reason in `error` ("No space left on device") when any write, the flush, the close
// or the rename failed; the temporary file is then removed and the target keeps its earlier
// content.
bool FinishOutput(OutputFile& out, std::string& error);

// Closes and removes the temporary file, if any, leaving the target as it was. Safe to call twice.
void AbandonOutput(OutputFile& out);

// True when `a` and `b` name the same existing file (the same device and inode, or volume and
// file index, not only the same spelling: a hard link or a symbolic link to it counts), so that an
// output that would overwrite the input map can be refused before anything is written. False
// when either does not exist.
bool SameFile(const std::string& a, const std::string& b);
