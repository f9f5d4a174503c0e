// The map the viewer shows: opened, prepared for drawing, and opened again when asked or when its
// file changes, keeping the scene on screen when the new one fails.
#pragma once

#include <cstdint>
#include <string>

#include "render/target.h"
#include "scene/open.h"
#include "sys/progress.h"

// What is known of a map file on disk, to see that it changed.
// The pixels of the window as it opens, 640 × 480.
constexpr int64_t kWindowPixels = 640 * 480;

struct FileStamp {
  int64_t size = -1;   // -1 when the file cannot be seen
  int64_t mtime = 0;   // its modification time, in the file system's own units
};

// The shown scene and what it is drawn from. They live until the next successful load replaces
// them or the viewer ends.
struct ViewerScene {
  Scene scene;
  DrawTarget target;
  FileStamp stamp;  // the file as it was when it was last loaded (or tried)
  ProgressLine progressline;  // opening and preparing on the terminal, when there is one
};

// The file's size and modification time now.
FileStamp StampOf(const std::string& path);

// True when both stamps describe the same state of the file.
inline bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.mtime == b.mtime;
}

// How the viewer opens a map at `path`: writing LoadMap.log, into lists when `immediate`, else
// into the compact copies that PrepareViewerScene uploads.
OpenAsk ViewerAsk(bool immediate);

// Opens the map at `path` into `shown` (empty before). Every line of the opening is said as
// "mapview: LINE" (sys/console.h). Returns the exit code when nothing can be shown (1), else 0
// with the scene ready to prepare.
int OpenViewerScene(ViewerScene& shown, const std::string& path, bool immediate);

// Prepares the drawing target for the scene in the current context, deferring every instance's
// buffers: a frame makes those of what it shows, UploadRestOf the rest.
void PrepareViewerScene(ViewerScene& shown, bool immediate);

// Frees all that `shown` holds, in the context its buffers were made in: buffers, meshes, map.
void ReleaseViewerScene(ViewerScene& shown);

// Opens the map at `path` (the shown one, or another) as a whole new scene. When it opens sound,
// passes the budget and meshes, it replaces `shown` (whose map, meshes and buffers are freed), the
// target is prepared, and the result is empty. Otherwise `shown` stays as it was, on screen, and
// the result is the line saying why ("PATH: ...").
std::string ReloadScene(ViewerScene& shown, const std::string& path, bool immediate);

// Watches the shown file: call once a frame with a steady time in nanoseconds. True once the file
// has changed since it was last loaded and then kept the same size and time for half a second.
struct FileWatch {
  FileStamp seen;       // the state last polled
  int64_t since = 0;    // when `seen` was first polled
  int64_t polled = 0;   // when the file was last polled
};
bool FileSettled(FileWatch& watch, const ViewerScene& shown, int64_t now);
