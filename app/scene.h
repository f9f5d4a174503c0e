// The map the viewer shows: opened, prepared for drawing, and opened again when asked or when its
// file changes, keeping the scene on screen when the new one fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "render/target.h"
#include "scene/open.h"
#include "sys/machine.h"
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

// A load of a map on a work thread, to replace the shown scene once it is whole: read, counted and
// meshed there while the window goes on drawing the shown one and answering keys.
struct SceneLoad {
  std::string path;
  OpenAsk ask;
  FileStamp stamp;
  Scene scene;  // the new scene, the work thread's until `done`
  Opened said;
  std::atomic<bool> stop{false};  // raised to have the load end early
  std::atomic<bool> done{false};  // the work thread is finished with `scene` and `said`
  // How far it has got, for the status line: the step (0 loading, 1 meshing) and its share.
  std::atomic<int> step{0};
  std::atomic<int64_t> at{0};
  std::atomic<int64_t> of{0};
  Progress progress;
  WorkThread thread;
};

// The viewer's loads: at most one runs at a time; one asked for while it runs stops it and is
// started once it has ended.
struct SceneLoads {
  std::unique_ptr<SceneLoad> running;
  std::string next;   // the path asked for while a load ran
  bool queued = false;
};

// Starts loading `path` (the shown one, or another) as a whole new scene, off this thread. A load
// running already is stopped and this one starts once it has ended.
void StartReload(ViewerScene& shown, SceneLoads& loads, const std::string& path, bool immediate);

// What TakeReload found.
enum class Reloaded : uint8_t {
  kNone,     // no load ended
  kShown,    // the new scene replaced the shown one
  kRefused,  // the load was refused: the shown scene stays, `why` says why ("PATH: ...")
};

// Call once a frame, on the thread of the context: when a load has ended, the new scene replaces
// `shown` (whose buffers, meshes and map are freed), its drawing target is prepared and what its
// opening said is said; or the refusal goes to `why`, and `shown` stays as it was, on screen. A
// load stopped for a later one is dropped, and the later one started.
Reloaded TakeReload(ViewerScene& shown, SceneLoads& loads, bool immediate, std::string& why);

// "loading NAME: STEP NN%" while a load runs; empty otherwise.
std::string ReloadProgress(const SceneLoads& loads);

// Before the viewer ends: stops the load running, if any, and waits up to `ms` milliseconds for
// it. False when it is still running then (its thread cannot be left to the normal exit).
bool StopReloads(SceneLoads& loads, int ms);

// Watches the shown file: call once a frame with a steady time in nanoseconds. True once the file
// has changed since it was last loaded and then kept the same size and time for half a second.
struct FileWatch {
  FileStamp seen;       // the state last polled
  int64_t since = 0;    // when `seen` was first polled
  int64_t polled = 0;   // when the file was last polled
};
bool FileSettled(FileWatch& watch, const ViewerScene& shown, int64_t now);
