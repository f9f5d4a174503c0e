// Opening the map and the load log: never waiting on a FIFO or a device, never writing through a
// symbolic link, never anything but a regular file. Every system call for these lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Which file an open file is: device and inode (volume serial and file index on Windows).
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
};

// True when both name one file.
inline bool SameFileId(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Opens `path` for binary reading without waiting (a FIFO or a device would hold the open for
// ever) and checks what it opened before anything is read: null with the reason in `error` when
// it does not open ("No such file or directory"), is a directory ("Is a directory") or is anything
// else that is not a regular file ("not a regular file"). Otherwise the caller owns the stream and
// closes it with fclose; `size` and `id` describe the file.
std::FILE* OpenMapFile(const char* path, int64_t& size, FileId& id, std::string& error);

// The offset of the first byte at or after `from` of the open map file `f` that the file system
// keeps data for: what lies between is a hole, which reads as zeros. `from` itself where the
// system cannot tell (or on Windows), `size` when only a hole follows. Reads nothing; the file's
// position is left at `from` unless the result is another offset, to which the caller moves.
int64_t NextDataAt(std::FILE* f, int64_t from, int64_t size);

// The size and the last modification time of the file at `path` (links followed), in the finest
// units the system keeps (nanoseconds on Linux, 100 ns on Windows), so that two saves in one
// second differ. False when there is no regular file to see.
bool FileSizeAndTime(const char* path, int64_t& size, int64_t& mtime);

// The load log, opened once for appending.
struct LogFile {
  intptr_t handle = -1;  // a descriptor, or on Windows a HANDLE; -1 when none is open
  FileId id;
  std::string path;      // the name it was opened under
};

// Opens the log at `path` for appending, creating it when it does not exist, without following a
// symbolic link, without waiting on a FIFO, and only when it is a regular file; its content is
// left alone. One load at a time writes a log: the open log is locked (an advisory lock, held
// until CloseLog) and a second load waits up to 2 s for the first to finish. False when it
// cannot, with `why` the rest of a message that begins with the path: " is a symbolic link",
// " is not a regular file", " is being written by another load", or ": " and the system's reason.
bool OpenLog(LogFile& log, const char* path, std::string& why);

// Empties the open log. When the file has other names as well (hard links), its name is given a
// new empty file instead, and the other names keep their content. False with ": " and the
// system's reason in `why`.
bool EmptyLog(LogFile& log, std::string& why);

// Appends `len` bytes at the end of the log in one write, so that each line is in the file as
// soon as this returns, whatever happens to the program after. False with ": " and the system's
// reason in `why` ("No space left on device").
bool WriteLog(LogFile& log, const char* text, size_t len, std::string& why);

// Closes the log if it is open. Safe to call twice.
void CloseLog(LogFile& log);
