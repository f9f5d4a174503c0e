// Opening the shown map, and opening it again without losing the scene on screen.
#include "app/scene.h"

#include <chrono>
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

namespace {

void TellLoad(void* ctx, int64_t done, int64_t total) {
  SceneLoad& load = *static_cast<SceneLoad*>(ctx);
  load.at.store(done, std::memory_order_relaxed);
  load.of.store(total, std::memory_order_relaxed);
}

// The work thread's part: open the scene as the viewer does, and say it is done.
void RunLoad(void* arg) {
  SceneLoad& load = *static_cast<SceneLoad*>(arg);
  load.said = LoadScene(load.scene, load.path, load.ask);
  if (load.said.refusal.empty()) {
    load.step.store(1, std::memory_order_relaxed);
    load.at.store(0, std::memory_order_relaxed);
    MeshLoaded(load.scene, load.ask, load.said);
  }
  load.done.store(true, std::memory_order_release);
}

void Begin(ViewerScene& shown, SceneLoads& loads, const std::string& path, bool immediate) {
  auto load = std::make_unique<SceneLoad>();
  load->path = path;
  load->stamp = StampOf(path);
  // Where the file is the shown one, the failed state is not tried again until it changes.
  if (path == shown.scene.path) shown.stamp = load->stamp;
  // The new scene's meshes are its own, so the shown one stays whole beside them, on screen until
  // the new one replaces it: its buffers, the records kept for lattices drawn immediately, and its
  // scene mesh (the lists the immediate path draws, or the normals the buffers are lit with).
  load->ask = ViewerAsk(immediate);
  load->ask.damage_refuses = true;
  load->ask.beside = shown.target.retained.bytes + SceneBytes(shown.scene);
  load->progress.report = TellLoad;
  load->progress.ctx = load.get();
  load->progress.stop = &load->stop;
  load->ask.progress = &load->progress;
  // Without a thread to be had, the load is done here, as a frame's wait.
  if (!StartThread(load->thread, RunLoad, load.get())) RunLoad(load.get());
  loads.running = std::move(load);
}

}  // namespace

void StartReload(ViewerScene& shown, SceneLoads& loads, const std::string& path, bool immediate) {
  if (loads.running != nullptr) {
    loads.running->stop.store(true, std::memory_order_relaxed);
    loads.next = path;
    loads.queued = true;
    return;
  }
  Begin(shown, loads, path, immediate);
}

Reloaded TakeReload(ViewerScene& shown, SceneLoads& loads, bool immediate, std::string& why) {
  if (loads.running == nullptr || !loads.running->done.load(std::memory_order_acquire))
    return Reloaded::kNone;
  std::unique_ptr<SceneLoad> load = std::move(loads.running);
  JoinThread(load->thread);
  if (loads.queued) {
    // Stopped for a later one, whatever it came to.
    ReleaseScene(load->scene);
    loads.queued = false;
    Begin(shown, loads, loads.next, immediate);
    return Reloaded::kNone;
  }
  if (!load->said.refusal.empty()) {
    ReleaseScene(load->scene);
    why = load->said.refusal;
    return Reloaded::kRefused;
  }
  ReleaseViewerScene(shown);
  shown.scene = std::move(load->scene);
  load->scene.map = MapData{};
  shown.stamp = load->stamp;
  PrepareViewerScene(shown, immediate);
  for (const std::string& line : load->said.lines) Say("mapview: %s", line.c_str());
  return Reloaded::kShown;
}

std::string ReloadProgress(const SceneLoads& loads) {
  if (loads.running == nullptr) return "";
  const SceneLoad& load = *loads.running;
  const int64_t of = load.of.load(std::memory_order_relaxed);
  const int64_t at = load.at.load(std::memory_order_relaxed);
  const int percent =
      of > 0 ? static_cast<int>(100.0 * static_cast<double>(at) / static_cast<double>(of)) : 0;
  std::string name = load.path;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const char* step = load.step.load(std::memory_order_relaxed) == 0 ? "reading" : "meshing";
  return "loading " + name + ": " + step + " " + std::to_string(percent) + "%";
}

bool StopReloads(SceneLoads& loads, int ms) {
  if (loads.running == nullptr) return true;
  loads.running->stop.store(true, std::memory_order_relaxed);
  loads.queued = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!loads.running->done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    YieldCore();
  }
  JoinThread(loads.running->thread);
  ReleaseScene(loads.running->scene);
  loads.running.reset();
  return true;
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
