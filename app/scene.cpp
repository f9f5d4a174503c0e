// Opening the shown map, and opening it again without losing the scene on screen.
#include "app/scene.h"

#include <utility>
#include <vector>

#include "geom/mesh.h"
#include "map/loader.h"
#include "render/render.h"
#include "sys/console.h"
#include "sys/files.h"
#include "sys/machine.h"
#include "sys/progress.h"

namespace {

void SayLines(const Opened& said) {
  for (const std::string& line : said.lines) Say("mapview: %s", line.c_str());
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

OpenAsk ViewerAsk(bool immediate) {
  OpenAsk ask;
  ask.program = "mapview";
  ask.log = "LoadMap.log";
  ask.purpose = Purpose::kDraw;
  ask.compact = !immediate;
  ask.probe = true;
  return ask;
}

int OpenViewerScene(ViewerScene& shown, const std::string& path, bool immediate) {
  shown.stamp = StampOf(path);
  OpenAsk ask = ViewerAsk(immediate);
  ProgressLine& progressline = shown.progressline;
  const Progress progress = ProgressInto(progressline);
  ask.progress = &progress;
  // The window's context is made once the scene is meshed: what it takes is counted with it.
  ask.pixels = kWindowPixels;
  StartProgress(progressline, "mapview", false);
  ProgressStep(progressline, "loading");
  Opened said = LoadScene(shown.scene, path, ask);
  EndProgress(progressline);
  SayLines(said);
  if (!said.refusal.empty()) return 1;
  said.lines.clear();
  ProgressStep(progressline, "meshing");
  MeshLoaded(shown.scene, ask, said);
  EndProgress(progressline);
  SayLines(said);
  return said.refusal.empty() ? 0 : 1;
}

void PrepareViewerScene(ViewerScene& shown, bool immediate) {
  ProgressLine& progressline = shown.progressline;
  const Progress progress = ProgressInto(progressline);
  ProgressStep(progressline, "preparing buffers");
  PrepareTarget(shown.target, shown.scene.map, shown.scene.mesh, immediate, &progress,
                shown.scene.count.instances, true);
  EndProgress(progressline);
}

void ReleaseViewerScene(ViewerScene& shown) {
  ReleaseTarget(shown.target);
  ReleaseScene(shown.scene);
}

std::string ReloadScene(ViewerScene& shown, const std::string& path, bool immediate) {
  const FileStamp stamp = StampOf(path);
  // Where the file is the shown one, the failed state is not tried again until it changes.
  if (path == shown.scene.path) shown.stamp = stamp;
  // The new scene's meshes are its own, so the shown one stays whole beside them, on screen until
  // the new one replaces it: its buffers, the records kept for lattices drawn immediately, and its
  // scene mesh (the lists the immediate path draws, or the normals the buffers are lit with).
  OpenAsk ask = ViewerAsk(immediate);
  ask.damage_refuses = true;
  ask.beside = shown.target.retained.bytes + SceneBytes(shown.scene);
  Scene fresh;
  const Opened said = OpenScene(fresh, path, ask);
  if (!said.refusal.empty()) {
    ReleaseScene(fresh);
    return said.refusal;
  }
  ReleaseViewerScene(shown);
  shown.scene.path = fresh.path;
  shown.scene.map = fresh.map;
  shown.scene.count = fresh.count;
  shown.scene.mesh = std::move(fresh.mesh);
  fresh.map = MapData{};
  shown.stamp = stamp;
  PrepareViewerScene(shown, immediate);
  SayLines(said);
  return std::string();
}

bool FileSettled(FileWatch& watch, const ViewerScene& shown, int64_t now) {
  constexpr int64_t kPollEvery = 100000000;  // 0.1 s: a stat a frame would be wasted work
  constexpr int64_t kSettle = 500000000;     // 0.5 s unchanged after a change
  if (watch.polled != 0 && now - watch.polled < kPollEvery) return false;
  watch.polled = now;
  const FileStamp stamp = StampOf(shown.scene.path);
  if (SameStamp(stamp, shown.stamp)) {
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
