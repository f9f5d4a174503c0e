// Files maptool writes with -o: whole or not at all, and never over the map being read.
#pragma once

#include <cstdio>
#include <string>

// One output being written. The bytes go to a temporary file in the target's folder, which
// FinishOutput renames over the target once everything is written; until then the target, if it
// existed, is untouched, and a failure anywhere leaves it as it was and no stray file behind.
// Going out of scope unfinished abandons it, so that no early return leaves the temporary file,
// and a stop of the program (sys/stops.h) removes it too.
struct OutputFile {
  std::string path;            // the target
  std::string temp;            // the temporary file beside it, empty when none is open
  std::FILE* file = nullptr;   // where the caller writes, open while `temp` is
  int stop = -1;               // the temporary file's slot among those a stop removes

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

// Like FinishOutput, but names the finished file `path` (in the folder of the target given to
// BeginOutput) and never replaces anything there, however late it appeared: the check and the
// rename are one step. When a file is found at `path`, returns false with `taken` set and keeps
// the finished temporary file, so that the caller can try another name with a second call. Any
// other failure is as FinishOutput's, with `taken` false.
bool FinishOutputAs(OutputFile& out, const std::string& path, bool& taken, std::string& error);

// Hands what `file` has gathered to the system and asks it to begin writing the file to the disk
// without waiting, so that a long output is mostly on the disk by the time FinishOutput's flush to
// the disk waits for it. Does nothing more for a stream that is not a file, or where the system
// has no such request; errno is left as it was.
void StartWriteback(std::FILE* file);

// Closes and removes the temporary file, if any, leaving the target as it was. Safe to call twice.
void AbandonOutput(OutputFile& out);

// Renames the file `from` to `to` unless something (a file, a folder, a dangling link) is at `to`,
// checked in the rename itself. On Linux where the file system refuses such a rename, a hard link
// to `to` and the removal of `from` do the same; `by_link` takes that way at once (for its tests;
// ignored on Windows). False with `taken` set when `to` exists, or with the system's reason in
// `error`; `from` is then left as it was.
bool RenameNoReplace(const std::string& from, const std::string& to, bool& taken,
                     std::string& error, bool by_link = false);

// True when `a` and `b` name the same existing file (the same device and inode, or volume and
// file index, not only the same spelling: a hard link or a symbolic link to it counts), so that an
// output that would overwrite the input map can be refused before anything is written. False
// when either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// The start of a hidden name beside `path` in its folder (".NAME."), to which a caller adds an
// ending of its own for a temporary file: a rename from it to `path` stays on one volume.
std::string HiddenStemBeside(const std::string& path);

#ifdef _WIN32
// Creates a new file for writing beside `path`, named HiddenStemBeside(path) and an ending of its
// own (in `name`), shared for `share` and with `attributes` added. The file's HANDLE, or
// INVALID_HANDLE_VALUE with the system's error code in `code`.
void* CreateBeside(const std::string& path, unsigned long share, unsigned long attributes,
                   std::string& name, unsigned long& code);
#endif
