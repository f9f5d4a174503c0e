// Fuzz target: takes arbitrary bytes through what the programs do with a map, from memory: load,
// count the scene, refuse it or mesh it within a small budget, and check that the count, the
// meshes and the drawing walk agree and stay within what they may read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "map/loader.h"

namespace {

// The fuzzer stops at 2 GB of memory; a scene that would mesh more than this is only counted.
constexpr int64_t kMeshBudget = int64_t{32} << 20;
// The drawing walk below visits every instance one by one: it stops past this many.
constexpr int64_t kWalkBudget = int64_t{1} << 16;

// Says which check failed, then aborts, which the fuzzer and the replay both report.
[[noreturn]] void Fail(int line) {
  std::fprintf(stderr, "fuzz_pipeline: the check at line %d failed\n", line);
  std::abort();
}
#define CHECK(ok) ((ok) ? void() : Fail(__LINE__))

struct Drawn {
  int64_t instances = 0;
  int64_t triangles = 0;
};

// The drawing walk as the renderer makes it, one instance at a time: each non-null child entry
// draws its lattice once more, and nothing deeper than `levels` is drawn. Stops as soon as it has
// drawn more than kWalkBudget instances.
Drawn Walk(const Lattice* root, int32_t levels, bool meshed) {
  Drawn d;
  if (root == nullptr || levels < 1) return d;
  std::vector<std::pair<const Lattice*, int32_t>> stack = {{root, 1}};
  while (!stack.empty() && d.instances <= kWalkBudget) {
    const auto [lat, depth] = stack.back();
    stack.pop_back();
    ++d.instances;
    if (meshed) {
      for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++d.triangles;
    } else {
      d.triangles += CountMeshTriangles(lat);
    }
    if (depth >= levels || lat->child == nullptr) continue;
    for (int32_t k = 0; k < lat->nlat; ++k)
      if (lat->child[k] != nullptr) stack.push_back({lat->child[k], depth + 1});
  }
  return d;
}

// The walk agrees with the count: exactly while the count is within the walk's budget, and both
// beyond it otherwise.
void CheckDrawn(const Lattice* root, int32_t levels, const SceneCount& count, bool meshed) {
  const Drawn d = Walk(root, levels, meshed);
  if (count.instances <= kWalkBudget) {
    CHECK(d.instances == count.instances && d.triangles == count.drawn);
  } else {
    CHECK(d.instances > kWalkBudget);
  }
}

// Reads every field of every triangle the renderer draws, so that the sanitizers see a list that
// runs into freed or foreign memory; returns how many there are.
int64_t TouchTriangles(const Lattice* lat) {
  volatile float sink = 0;
  int64_t n = 0;
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next, ++n) {
    float s = t->color[0] + t->color[1] + t->color[2] + t->color[3] + t->ambient + t->diffuse;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) s += t->v[c][k] + t->n[c][k];
    sink = sink + s;
  }
  return n;
}

void Pipeline(MapData& map) {
  Lattice* root = map.root;
  const SceneCount all = CountScene(root, kAllLevels);
  const std::vector<Lattice*> order = MeshOrder(root);
  CHECK(all.lattices == static_cast<int64_t>(order.size()));
  CHECK(all.bytes == MeshBytes(all.meshed));
  int64_t meshed = 0;
  for (const Lattice* lat : order) meshed += CountMeshTriangles(lat);
  CHECK(all.meshed == meshed);
  // The cut changes what is drawn, never what is meshed; a deeper cut draws no less.
  SceneCount shallower{};
  for (int32_t levels : {1, 2, 3, 31, kAllLevels}) {
    const SceneCount cut = CountScene(root, levels);
    CHECK(cut.lattices == all.lattices && cut.meshed == all.meshed && cut.bytes == all.bytes);
    CHECK(cut.instances >= shallower.instances && cut.drawn >= shallower.drawn);
    CHECK(cut.instances <= kCountCap && cut.drawn <= kCountCap);
    if (root != nullptr) CHECK(cut.instances >= 1);
    shallower = cut;
  }

  if (!SceneRefusal(all).empty() || all.bytes > kMeshBudget) {
    CheckDrawn(root, 3, CountScene(root, 3), false);
    return;
  }
  std::string error;
  CHECK(MeshScene(root, all, error) && error.empty());
  // Every list is as long as counted, and the mesher touched no lattice outside the tree.
  for (const Lattice* lat : order) CHECK(TouchTriangles(lat) == CountMeshTriangles(lat));
  int64_t outside = 0;
  for (const LatticeLink* l = map.lats; l != nullptr; l = l->next) outside += l->data->tris != nullptr;
  for (const Lattice* lat : order) outside -= lat->tris != nullptr;
  CHECK(outside == 0);
  for (int32_t levels : {1, 2, 31, kAllLevels}) CheckDrawn(root, levels, CountScene(root, levels), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MapData map{};
  LoadReport report;
  MapStream in;
  OpenMemoryStream(in, data, size);
  LoadMapStream(in, map, report, nullptr);
  CloseMapStream(in);
  Pipeline(map);
  FreeMap(map);
  ReleaseTriangles();
  return 0;
}
