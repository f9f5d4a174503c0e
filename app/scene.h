// The map the viewer shows: loaded, counted, meshed and prepared for drawing, and loaded again
// when asked or when its file changes, keeping the scene on screen when the new one fails.
#pragma once

#include <cstdint>
#include <string>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "map/records.h"
#include "render/retained.h"

// What is known of a map file on disk, to see that it changed.
struct FileStamp {
  int64_t size = -1;   // -1 when the file cannot be seen
  int64_t mtime = 0;   // its modification time, in the file system's own units
};

// The shown map and what drawing it needs. The map, its triangles and its buffers live until the
// next successful load replaces them or the viewer ends.
struct ViewerScene {
  std::string path;      // the map file as it was named
  MapData map{};
  SceneMesh mesh;        // of map.root: compact copies, or the lists when drawn immediately
  SceneCount count{};    // from CountScene at the viewer's depth cut
  RetainedScene retained;
  bool buffers = false;  // frames go through `retained`
  FileStamp stamp;       // the file as it was when it was last loaded (or tried)
};

// The file's size and modification time now.
FileStamp StampOf(const std::string& path);

// True when both stamps describe the same state of the file.
inline bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.mtime == b.mtime;
}

// Loads, counts and meshes the map at `path` into `scene` (empty before), writing LoadMap.log:
// into records when `immediate`, else into the compact copies that PrepareScene uploads. Every
// problem of the file is said as "mapview: PATH: ..." (sys/console.h). Returns the exit code when
// nothing can be shown (1), else 0 with the scene ready to prepare.
int OpenScene(ViewerScene& scene, const std::string& path, bool immediate);

// Prepares the retained path for the scene in the current context unless `immediate`, deferring
// every instance's buffers: a frame makes those of what it shows, UploadRest the rest.
void PrepareScene(ViewerScene& scene, bool immediate);

// Frees all that `scene` holds, in the context its buffers were made in: buffers, meshes, map.
void ReleaseViewerScene(ViewerScene& scene);

// Loads the map at `path` (the shown one, or another) as a whole new scene. When it opens sound,
// passes the budget and meshes, it replaces `scene` (whose map, triangles and buffers are freed),
// the buffers are prepared unless `immediate`, and the result is empty. Otherwise `scene` stays
// as it was, on screen, and the result is the message saying why ("PATH: ...").
std::string ReloadScene(ViewerScene& scene, const std::string& path, bool immediate);

// Watches the shown file: call once a frame with a steady time in nanoseconds. True once the file
// has changed since it was last loaded and then kept the same size and time for half a second.
struct FileWatch {
  FileStamp seen;       // the state last polled
  int64_t since = 0;    // when `seen` was first polled
  int64_t polled = 0;   // when the file was last polled
};
bool FileSettled(FileWatch& watch, const ViewerScene& scene, int64_t now);
