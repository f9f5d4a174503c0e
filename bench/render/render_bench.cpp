// Frame times of the immediate and the retained path, turning and moving, against the limit of one
// static glDrawArrays of buffers whose colours are already lit, in the offscreen context at 640 × 480.
// The in-place pairs (and the same on a map file named by MAPVIEW_BIG_MAP, such as one that
// bench/map/make_big_map writes) draw virtually the same picture turning and moving, so that what
// the two cost apart is what lighting the colours again costs; MAPVIEW_THREADS caps the threads
// that light them.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "map/loader.h"
#include "map/writer.h"
#include "platform/offscreen.h"
#include "render/bounds.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/walk.h"
#include "render/retained.h"
#include "sys/machine.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kSide = 26;     // cells along each side of a block: 17576, under the 32767 a count holds
constexpr float kPitch = 30;  // block spacing

// A loaded and meshed map of `blocks` checkerboard blocks of kSide³ cells: every solid cell is
// isolated, so each shows all twelve triangles. A lattice's cell count is a 15-bit number, so the
// large map needs several lattices; they are laid side by side by their start, end and height
// offsets, all at the same position and rotation, so that the same matrix serves every lattice and
// one glDrawArrays can draw them all. Kept for the whole run, one per size.
struct BenchMap {
  MapData map{};
  SceneMesh mesh;
  std::vector<const Lattice*> lats;  // root first, then its children
  long triangles = 0;
  TransRot camera{};
};

BenchMap& MapOfBlocks(int blocks) {
  static std::map<int, BenchMap> maps;
  auto found = maps.find(blocks);
  if (found != maps.end()) return found->second;
  BenchMap& bench = maps[blocks];
  const int columns = blocks < 5 ? blocks : 5, rows = (blocks + columns - 1) / columns;
  MapDraft draft;
  draft.hdr[8] = 1;
  for (int b = 0; b < blocks; ++b) {
    LatticeDraft lat = BlockDraft(kSide, kSide, kSide, 0);
    for (int z = 0; z < kSide; ++z)
      for (int x = 0; x < kSide; ++x)
        for (int y = 0; y < kSide; ++y)
          lat.cell[static_cast<size_t>((z * kSide + x) * kSide + y)] = (x + y + z) % 2 == 0;
    float dx = (static_cast<float>(b % columns) - static_cast<float>(columns - 1) / 2) * kPitch;
    float dy = (static_cast<float>(b / columns) - static_cast<float>(rows - 1) / 2) * kPitch;
    for (float& v : lat.xstart) v = dx;
    for (float& v : lat.xend) v = dx;
    for (float& v : lat.height) v = dy;
    if (b == 0)
      for (int k = 2; k <= blocks; ++k) lat.tlat.push_back(k);
    draft.lattices.push_back(lat);
  }
  char path[] = "/tmp/render_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::string error;
  if (fd < 0 || !WriteMap(path, draft, &error)) {
    std::fprintf(stderr, "render_bench: cannot write a map: %s\n", error.c_str());
    std::exit(1);
  }
  LoadReport report;
  LoadMap(path, bench.map, report, nullptr);
  std::remove(path);
  if (bench.map.root == nullptr || !report.problems.empty()) {
    std::fprintf(stderr, "render_bench: the map did not load whole\n");
    std::exit(1);
  }
  BuildMesh(bench.map.root, bench.mesh);
  bench.lats.push_back(bench.map.root);
  for (int32_t k = 0; k < bench.map.root->nlat; ++k) bench.lats.push_back(bench.map.root->child[k]);
  for (const Lattice* lat : bench.lats)
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++bench.triangles;
  // Far enough back that the whole map fills most of the picture, turned a little so that the
  // faces get different shades.
  float reach = static_cast<float>(columns) * kPitch;
  bench.camera = TransRot{0, 0, reach * 1.1f + 20, 0.3f, 0.4f, 0};
  return bench;
}

// The map file MAPVIEW_BIG_MAP names, loaded and meshed once into compact copies as the viewer
// meshes what it draws from buffers, with the camera at the blocks' angles backed off until the
// whole map is in view; null without the variable.
BenchMap* FileMap() {
  static BenchMap* file = []() -> BenchMap* {
    const char* path = std::getenv("MAPVIEW_BIG_MAP");
    if (path == nullptr || *path == '\0') return nullptr;
    BenchMap* bench = new BenchMap;
    LoadReport report;
    LoadMap(path, bench->map, report, nullptr);
    if (bench->map.root == nullptr ||
        !BuildSceneMesh(bench->mesh, bench->map.root, WorkThreads())) {
      std::fprintf(stderr, "render_bench: %s: cannot load and mesh it\n", path);
      std::exit(1);
    }
    bench->triangles = static_cast<long>(CountScene(bench->map.root, kDrawLevels).drawn);
    bench->camera = TransRot{0, 0, 50, 0.3f, 0.4f, 0};
    FrameScene(bench->map.root, kWidth, kHeight, bench->camera, &bench->mesh);
    return bench;
  }();
  return file;
}

Offscreen* Target() {
  static Offscreen* target = [] {
    std::string error;
    Offscreen* made = CreateOffscreen(kWidth, kHeight, error);
    if (made == nullptr) {
      std::fprintf(stderr, "render_bench: %s\n", error.c_str());
      std::exit(1);
    }
    ResizeScene(kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    return made;
  }();
  return target;
}

// The same frame as DrawScene for a BenchMap, with every lit triangle gathered into arrays and
// drawn by one call.
struct Arrays {
  std::vector<float> vertex;
  std::vector<float> color;
};

void DrawArraysFrame(HDC hdc, const BenchMap& bench, const TransRot& trot, Arrays& arrays) {
  const Lattice* lat = bench.map.root;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  PlaceCamera(trot);
  glPushMatrix();
  glTranslatef(lat->pos[0], lat->pos[1], lat->pos[2]);
  glRotatef(static_cast<float>(lat->rot[2] * 57.29578), 0, 0, 1);
  glRotatef(static_cast<float>(lat->rot[1] * 57.29578), 0, 1, 0);
  glRotatef(static_cast<float>(lat->rot[0] * 57.29578), 1, 0, 0);
  float rows[16];
  ReadNormalRows(rows);
  float* v = arrays.vertex.data();
  float* c = arrays.color.data();
  for (const Lattice* each : bench.lats) {
   for (const Triangle* t = each->tris; t != nullptr; t = t->next) {
    float lit[3];
    LitColor(*t, rows, lit);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        *v++ = t->v[i][k];
        *c++ = lit[k];
      }
   }
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, arrays.vertex.data());
  glColorPointer(3, GL_FLOAT, 0, arrays.color.data());
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(arrays.vertex.size() / 3));
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glPopMatrix();
  SwapBuffers(hdc);
}

void Label(benchmark::State& state, const BenchMap& bench) {
  state.counters["triangles"] = static_cast<double>(bench.triangles);
  state.counters["Mtri/s"] = benchmark::Counter(static_cast<double>(bench.triangles) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DrawScene(benchmark::State& state) {
  BenchMap& bench = MapOfBlocks(static_cast<int>(state.range(0)));
  Offscreen* target = Target();
  for (auto _ : state) DrawScene(OffscreenDC(target), bench.map, bench.camera, &bench.mesh);
  Label(state, bench);
}

void BM_DrawArrays(benchmark::State& state) {
  BenchMap& bench = MapOfBlocks(static_cast<int>(state.range(0)));
  Offscreen* target = Target();
  Arrays arrays;
  arrays.vertex.resize(static_cast<size_t>(bench.triangles) * 9);
  arrays.color.resize(static_cast<size_t>(bench.triangles) * 9);
  // The two paths must draw the same picture, or the comparison means nothing.
  std::vector<uint8_t> immediate, batched;
  DrawScene(OffscreenDC(target), bench.map, bench.camera, &bench.mesh);
  ReadOffscreenPixels(target, immediate);
  DrawArraysFrame(OffscreenDC(target), bench, bench.camera, arrays);
  ReadOffscreenPixels(target, batched);
  if (immediate != batched) {
    state.SkipWithError("glDrawArrays draws a different picture from DrawScene");
    return;
  }
  for (auto _ : state) DrawArraysFrame(OffscreenDC(target), bench, bench.camera, arrays);
  Label(state, bench);
  long lit = 0;
  for (size_t i = 0; i < batched.size(); i += 4) lit += batched[i] | batched[i + 1] | batched[i + 2] ? 1 : 0;
  state.counters["lit_share"] = static_cast<double>(lit) / (kWidth * kHeight);
}

// The camera of frame i: turning steps the yaw as Right held does, moving steps forward as E does;
// both come back to the start every 40 frames, so the map stays in view.
TransRot Turned(const BenchMap& bench, int64_t i) {
  TransRot trot = bench.camera;
  trot.ry = static_cast<float>(trot.ry + 0.05 * static_cast<double>(i % 40 - 20) * 0.25);
  return trot;
}

TransRot Moved(const BenchMap& bench, int64_t i) {
  TransRot trot = bench.camera;
  trot.z = static_cast<float>(trot.z - static_cast<double>(i % 40));
  return trot;
}

// In place: every other frame the yaw a ten-thousandth of a radian further, so that every instance
// in view is lit again each frame; or z a hundredth of a unit further, so that none is.
TransRot TurnedInPlace(const BenchMap& bench, int64_t i) {
  TransRot trot = bench.camera;
  trot.ry = static_cast<float>(trot.ry + 1e-4 * static_cast<double>(i % 2));
  return trot;
}

TransRot MovedInPlace(const BenchMap& bench, int64_t i) {
  TransRot trot = bench.camera;
  trot.z = static_cast<float>(trot.z + 1e-2 * static_cast<double>(i % 2));
  return trot;
}

using View = TransRot (*)(const BenchMap&, int64_t);

void Frames(benchmark::State& state, BenchMap& bench, bool buffers, View view) {
  Offscreen* target = Target();
  RetainedScene retained;
  if (buffers && !PrepareRetained(retained, bench.map, &bench.mesh)) {
    state.SkipWithError("no buffer objects");
    return;
  }
  // MAPVIEW_NO_CULL=1 and MAPVIEW_NO_OCCLUSION=1 as for the viewer, to compare the culls.
  RenderOptions options;
  const char* no_cull = std::getenv("MAPVIEW_NO_CULL");
  const char* no_occlusion = std::getenv("MAPVIEW_NO_OCCLUSION");
  options.culling = no_cull == nullptr || std::strcmp(no_cull, "1") != 0;
  options.occlusion = no_occlusion == nullptr || std::strcmp(no_occlusion, "1") != 0;
  int64_t i = 0;
  double drawn = 0;
  for (auto _ : state) {
    const TransRot trot = view(bench, i);
    ++i;
    if (buffers) DrawRetained(OffscreenDC(target), retained, bench.map, trot, &options);
    else DrawScene(OffscreenDC(target), bench.map, trot, &bench.mesh, &options);
    drawn += static_cast<double>(options.drawn);
  }
  state.counters["drawn"] = i > 0 ? drawn / static_cast<double>(i) : 0;
  Label(state, bench);
  if (buffers) state.counters["bytes/tri"] = static_cast<double>(retained.bytes) / static_cast<double>(bench.triangles);
  ReleaseRetained(retained);
}

BenchMap& Blocks(benchmark::State& state) { return MapOfBlocks(static_cast<int>(state.range(0))); }

void BM_ImmediateTurning(benchmark::State& state) { Frames(state, Blocks(state), false, Turned); }
void BM_ImmediateMoving(benchmark::State& state) { Frames(state, Blocks(state), false, Moved); }
void BM_RetainedTurning(benchmark::State& state) { Frames(state, Blocks(state), true, Turned); }
void BM_RetainedMoving(benchmark::State& state) { Frames(state, Blocks(state), true, Moved); }
void BM_RetainedTurningInPlace(benchmark::State& state) {
  Frames(state, Blocks(state), true, TurnedInPlace);
}
void BM_RetainedMovingInPlace(benchmark::State& state) {
  Frames(state, Blocks(state), true, MovedInPlace);
}

void FileFrames(benchmark::State& state, View view) {
  BenchMap* bench = FileMap();
  if (bench == nullptr) {
    state.SkipWithError("no map: set MAPVIEW_BIG_MAP");
    return;
  }
  state.counters["threads"] = WorkThreads();
  Frames(state, *bench, true, view);
}
void BM_MapTurningInPlace(benchmark::State& state) { FileFrames(state, TurnedInPlace); }
void BM_MapMovingInPlace(benchmark::State& state) { FileFrames(state, MovedInPlace); }

// The floor: every triangle in one vertex buffer and one colour buffer lit once before timing,
// drawn by one glDrawArrays under the camera, while the camera moves.
void BM_Limit(benchmark::State& state) {
  BenchMap& bench = MapOfBlocks(static_cast<int>(state.range(0)));
  Offscreen* target = Target();
  GlCalls calls;
  if (!LoadGlBufferCalls(calls)) {
    state.SkipWithError("no buffer objects");
    return;
  }
  std::vector<float> vertex, color;
  vertex.reserve(static_cast<size_t>(bench.triangles) * 9);
  color.reserve(static_cast<size_t>(bench.triangles) * 9);
  glLoadIdentity();
  glRotatef(static_cast<float>(bench.camera.rx * 57.29578), 1, 0, 0);
  glRotatef(static_cast<float>(bench.camera.ry * 57.29578), 0, 1, 0);
  float rows[16];
  ReadNormalRows(rows);
  for (const Lattice* each : bench.lats)
    for (const Triangle* t = each->tris; t != nullptr; t = t->next) {
      float lit[3];
      LitColor(*t, rows, lit);
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
          vertex.push_back(t->v[c][k]);
          color.push_back(lit[k]);
        }
    }
  GLuint buffers[2] = {0, 0};
  calls.GenBuffers(2, buffers);
  calls.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  calls.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertex.size() * sizeof(float)), vertex.data(), GL_STATIC_DRAW);
  calls.BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  calls.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(color.size() * sizeof(float)), color.data(), GL_STATIC_DRAW);
  const GLsizei corners = static_cast<GLsizei>(vertex.size() / 3);
  std::vector<float>().swap(vertex);
  std::vector<float>().swap(color);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  calls.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  calls.BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  glColorPointer(3, GL_FLOAT, 0, nullptr);
  int64_t i = 0;
  for (auto _ : state) {
    const TransRot trot = Moved(bench, i++);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    PlaceCamera(trot);
    glDrawArrays(GL_TRIANGLES, 0, corners);
    SwapBuffers(OffscreenDC(target));
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  calls.BindBuffer(GL_ARRAY_BUFFER, 0);
  calls.DeleteBuffers(2, buffers);
  Label(state, bench);
}

// One block, ten and a hundred: about 100 thousand, 1 million and 10 million triangles.
BENCHMARK(BM_DrawScene)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawArrays)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImmediateTurning)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImmediateMoving)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RetainedTurning)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RetainedMoving)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Limit)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RetainedTurningInPlace)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RetainedMovingInPlace)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapTurningInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapMovingInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
