// Loading the shown map, and loading it again without losing the scene on screen.
#include "app/scene.h"

#include <vector>

#include "geom/mesh.h"
#include "map/loader.h"
#include "render/render.h"
#include "sys/console.h"
#include "sys/files.h"
#include "sys/machine.h"
#include "sys/progress.h"

namespace {

ProgressLine progressline;  // loading, meshing and preparing on the terminal, when there is one
Progress progress = ProgressInto(progressline);

// What one load of a file gave, before anything is meshed.
struct Loaded {
  std::vector<std::string> lines;  // what to tell, each "PATH: ..." or a whole sentence
  std::string refused;             // why it cannot be drawn, "PATH: ..."; empty when it can
  bool told = false;               // `refused` is among `lines`
  std::string damage;              // the first problem of a damaged file, "PATH: ..."
};

// Opens, loads and counts `path` into `map` (empty before) and `count`, writing LoadMap.log; the
// load is told to `told` when it is not null.
Loaded LoadAndCount(const std::string& path, MapData& map, SceneCount& count,
                    const Progress* told) {
  Loaded got;
  const std::string named = path + ": ";
  // The open test never waits on a FIFO or a device and takes nothing but a regular file.
  int64_t size = 0;
  FileId id;
  std::string error;
  std::FILE* file = OpenMapFile(path.c_str(), size, id, error);
  if (file == nullptr) {
    got.refused = named + error;
    return got;
  }
  std::fclose(file);

  LoadReport report;
  LoadMap(path.c_str(), map, report, "LoadMap.log", told);
  PhaseDone("mapview", "load");
  if (!report.opened) {
    got.refused = named + report.error;
    return got;
  }
  // A file that is not a map gets its one line and nothing else.
  if (report.notmap) {
    got.refused = named + report.problems.front();
    return got;
  }
  if (report.damaged)
    got.damage = named + (report.problems.empty() ? std::string("damaged") : report.problems.front());
  if (!report.logerror.empty()) got.lines.push_back(report.logerror);
  for (const std::string& problem : report.problems) got.lines.push_back(named + problem);
  if (report.damaged && map.root == nullptr) {
    got.refused = got.damage;
    got.told = !report.problems.empty();
    return got;
  }
  // A sound map may name no lattice as its root: the window shows the cleared background.
  if (map.root == nullptr)
    got.lines.push_back(named + "the root id " + std::to_string(map.hdr.word[8]) +
                        " names no lattice: nothing to show");
  // Settled before meshing: sharing lets a small file draw for hours; a mesh can outgrow memory.
  count = CountScene(map.root, kDrawLevels);
  PhaseDone("mapview", CountPhase(count).c_str());
  const std::string refusal = SceneRefusal(count);
  if (!refusal.empty()) got.refused = named + "cannot draw it: " + refusal;
  return got;
}

}  // namespace

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  int64_t size = 0, mtime = 0;
  if (!FileSizeAndTime(path.c_str(), size, mtime)) return stamp;
  stamp.size = size;
  stamp.mtime = mtime;
  return stamp;
}

int OpenScene(ViewerScene& scene, const std::string& path, bool immediate) {
  scene.path = path;
  scene.stamp = StampOf(path);
  StartProgress(progressline, "mapview", false);
  ProgressStep(progressline, "loading");
  Loaded got = LoadAndCount(path, scene.map, scene.count, &progress);
  EndProgress(progressline);
  for (const std::string& line : got.lines) Say("mapview: %s", line.c_str());
  if (!got.refused.empty()) {
    if (!got.told) Say("mapview: %s", got.refused.c_str());
    return 1;
  }
  std::string error;
  ProgressStep(progressline, "meshing");
  const int64_t held = immediate ? 0 : ColourBytes(scene.count);
  // The window opens at 640 × 480 and its context is made after meshing: counted here.
  const bool meshed =
      MeshScene(scene.map.root, scene.count, held, error, &progress, !immediate, 640 * 480);
  EndProgress(progressline);
  if (!meshed) {
    Say("mapview: %s: %s", path.c_str(), error.c_str());
    return 1;
  }
  PhaseDone("mapview", "mesh");
  return 0;
}

void PrepareScene(ViewerScene& scene, bool immediate) {
  ProgressStep(progressline, "preparing buffers");
  scene.buffers =
      !immediate && PrepareRetained(scene.retained, scene.map, &progress, scene.count.instances, true);
  EndProgress(progressline);
}

std::string ReloadScene(ViewerScene& scene, const std::string& path, bool immediate) {
  ViewerScene fresh;
  fresh.path = path;
  fresh.stamp = StampOf(path);
  Loaded got = LoadAndCount(path, fresh.map, fresh.count, nullptr);
  // Where the file is the shown one, the failed state is not tried again until it changes.
  if (path == scene.path) scene.stamp = fresh.stamp;
  std::string why = got.refused;
  // A file caught half-written reads as damaged: the scene on screen is the better picture.
  if (why.empty()) why = got.damage;
  if (!why.empty()) {
    FreeMap(fresh.map);
    return why;
  }
  std::string error;
  if (immediate) {
    // One pool holds every triangle: the old scene's go first, and come back if the new one fails.
    ReleaseTriangles();
    if (!MeshScene(fresh.map.root, fresh.count, 0, error)) {
      ReleaseTriangles();
      FreeMap(fresh.map);
      std::string again;
      MeshScene(scene.map.root, scene.count, 0, again);
      return path + ": " + error;
    }
  } else {
    // The new scene's compact copies are its own, so the old scene stays whole beside them: its
    // buffers, the normals they are lit with and any records kept for lattices drawn immediately.
    const int64_t held =
        ColourBytes(fresh.count) + scene.retained.bytes + scene.retained.normal_bytes;
    if (!MeshScene(fresh.map.root, fresh.count, held, error, nullptr, true)) {
      DropCompactMeshes(fresh.map);
      FreeMap(fresh.map);
      return path + ": " + error;
    }
  }
  if (immediate) {
    // Its triangles went before the new ones were meshed into the same pool.
    ReleaseRetained(scene.retained);
    FreeMap(scene.map);
  } else {
    ReleaseScene(scene.retained, scene.map);
  }
  scene.path = fresh.path;
  scene.map = fresh.map;
  scene.count = fresh.count;
  scene.stamp = fresh.stamp;
  fresh.map = MapData{};
  PrepareScene(scene, immediate);
  for (const std::string& line : got.lines) Say("mapview: %s", line.c_str());
  return std::string();
}

bool FileSettled(FileWatch& watch, const ViewerScene& scene, int64_t now) {
  constexpr int64_t kPollEvery = 100000000;  // 0.1 s: a stat a frame would be wasted work
  constexpr int64_t kSettle = 500000000;     // 0.5 s unchanged after a change
  if (watch.polled != 0 && now - watch.polled < kPollEvery) return false;
  watch.polled = now;
  const FileStamp stamp = StampOf(scene.path);
  if (SameStamp(stamp, scene.stamp)) {
    watch.seen = stamp;
    return false;
  }
  if (!SameStamp(stamp, watch.seen)) {
    watch.seen = stamp;
    watch.since = now;
    return false;
  }
  // A file that is gone is not loaded; its return is a change like any other.
  return stamp.size >= 0 && now - watch.since >= kSettle;
}
