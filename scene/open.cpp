// Opening a scene: load, count, budget, memory rule, mesh, and what each of them says.
#include "scene/open.h"

#include <cstdio>

#include "geom/place.h"
#include "map/loader.h"
#include "sys/files.h"
#include "sys/machine.h"
#include "sys/memlimit.h"

namespace {

void Refuse(Opened& said, const std::string& line) {
  said.lines.push_back(line);
  said.refusal = line;
}

bool Stopped(const OpenAsk& ask) { return StopAsked(ask.progress); }

void RefuseStopped(Opened& said, const std::string& path) {
  said.stopped = true;
  said.refusal = path + ": the load was stopped";
}

}  // namespace

Opened LoadScene(Scene& scene, const std::string& path, const OpenAsk& ask) {
  Opened said;
  scene.path = path;
  const std::string named = path + ": ";
  if (ask.probe) {
    // The open test never waits on a FIFO or a device and takes nothing but a regular file.
    int64_t size = 0;
    FileId id;
    std::string error;
    std::FILE* file = OpenMapFile(path.c_str(), size, id, error);
    if (file == nullptr) {
      Refuse(said, named + error);
      return said;
    }
    std::fclose(file);
  }

  LoadReport report;
  LoadMap(path.c_str(), scene.map, report, ask.log, ask.progress);
  PhaseDone(ask.program, "load");
  said.problems = report.problems;
  if (!report.logerror.empty()) said.problems.insert(said.problems.begin(), report.logerror);
  said.damaged = !said.problems.empty();
  if (!report.opened) {
    Refuse(said, named + report.error);
    return said;
  }
  // A file that is not a map gets its one line and nothing else.
  if (report.notmap) {
    Refuse(said, named + report.problems.front());
    return said;
  }
  said.loaded = true;
  if (Stopped(ask)) {
    RefuseStopped(said, path);
    return said;
  }
  if (!report.logerror.empty()) said.lines.push_back(report.logerror);
  for (const std::string& problem : report.problems) said.lines.push_back(named + problem);
  if (report.damaged && ask.damage_refuses) {
    // A file caught half-written reads as damaged: the scene on screen is the better picture.
    const std::string first = report.problems.empty() ? "damaged" : report.problems.front();
    said.refusal = named + first;
    said.lines = {said.refusal};
    return said;
  }
  if (ask.purpose != Purpose::kDraw) return said;
  if (report.damaged && scene.map.root == nullptr) {
    // What was said of the damage is all there is to say: nothing of it can be shown.
    said.nothing = true;
    said.refusal = named + (report.problems.empty() ? std::string("damaged") : report.problems.front());
    return said;
  }
  // A sound map may name no lattice as its root: it draws the cleared background.
  if (scene.map.root == nullptr)
    said.lines.push_back(named + "the root id " + std::to_string(scene.map.hdr.word[8]) +
                         " names no lattice: nothing to show");
  return said;
}

int64_t HeldBeside(const SceneCount& count, Purpose purpose, bool compact) {
  // Drawing from buffers holds their colours beside the compact meshes, whose corners the vertex
  // buffers take over; an export holds a share of the meshes (measured: a .glb of the 50 MB map
  // peaked at 1.18 times its compact copies).
  switch (purpose) {
    case Purpose::kDraw: return compact ? ColourBytes(count) : 0;
    case Purpose::kExport: return compact ? CompactBytes(count.meshed) / 5 : count.bytes / 10;
    case Purpose::kList: return 0;
  }
  return 0;
}

void MeshLoaded(Scene& scene, const OpenAsk& ask, Opened& said) {
  const std::string named = scene.path + ": ";
  const int32_t levels = ask.purpose == Purpose::kDraw     ? kDrawLevels
                         : ask.purpose == Purpose::kExport ? kAllLevels
                                                           : 0;
  // Settled before meshing: sharing lets a small file draw for hours; a mesh can outgrow memory.
  scene.count = CountScene(scene.map.root, levels);
  PhaseDone(ask.program, CountPhase(scene.count).c_str());
  if (ask.purpose != Purpose::kList) {
    const std::string refusal = SceneRefusal(scene.count);
    const char* verb = ask.purpose == Purpose::kDraw ? "draw" : "export";
    if (!refusal.empty()) {
      Refuse(said, named + "cannot " + verb + " it: " + refusal);
      return;
    }
  }
  if (Stopped(ask)) {
    RefuseStopped(said, scene.path);
    return;
  }
  std::string error;
  const int64_t held = HeldBeside(scene.count, ask.purpose, ask.compact) + ask.beside;
  const LatticeSet* only = ask.choose ? ask.choose(scene.map.root) : nullptr;
  if (!MeshScene(scene.mesh, scene.map.root, scene.count, held, error, ask.progress, ask.compact,
                 ask.purpose == Purpose::kDraw ? ask.pixels : 0, only)) {
    if (Stopped(ask)) RefuseStopped(said, scene.path);
    else Refuse(said, named + error);
    return;
  }
  if (Stopped(ask)) {
    RefuseStopped(said, scene.path);
    return;
  }
  PhaseDone(ask.program, "mesh");
}

Opened OpenScene(Scene& scene, const std::string& path, const OpenAsk& ask) {
  Opened said = LoadScene(scene, path, ask);
  if (said.refusal.empty()) MeshLoaded(scene, ask, said);
  return said;
}

int64_t SceneBytes(const Scene& scene) {
  return scene.mesh.records ? scene.count.bytes : CompactBytesHeld(scene.mesh);
}

void ReleaseScene(Scene& scene) {
  ReleaseSceneMesh(scene.mesh);
  FreeMap(scene.map);
  scene.count = SceneCount{};
}

bool GuardFirstFrame(const char* program, const std::string& path, std::string& error,
                     int64_t pixels) {
  if (!FitDrawingToMemoryLimit(error, pixels)) {
    error = path + ": " + error;
    return false;
  }
  WatchFirstFrame(std::string(program) + ": " + path + ": the first frame made no progress for " +
                      std::to_string(kFirstFrameSeconds) + " s",
                  kFirstFrameSeconds);
  return true;
}
