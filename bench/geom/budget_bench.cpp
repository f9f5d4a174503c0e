// The scene count on a large map: the pass that decides, before meshing, whether a scene is drawn.
// The map is named by MAPVIEW_BIG_MAP; bench/map/make_big_map makes one (50 MB: 31.7 M triangles).
// And on trees built in memory that share every lattice below the root, which no walk could visit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <vector>

#include "geom/budget.h"
#include "map/loader.h"
#include "render/render.h"

namespace {

const char* MapPath() {
  const char* p = std::getenv("MAPVIEW_BIG_MAP");
  return p != nullptr ? p : "build/bench/big.map";
}

void BM_CountScene(benchmark::State& state) {
  static MapData map{};
  static bool loaded = false;
  if (!loaded) {
    LoadReport report;
    LoadMap(MapPath(), map, report, nullptr);
    if (!report.opened || map.root == nullptr)
      return state.SkipWithError("no map: make one with bench/map/make_big_map");
    loaded = true;
  }
  SceneCount count;
  for (auto _ : state) {
    count = CountScene(map.root, kDrawLevels);
    benchmark::DoNotOptimize(count);
  }
  state.counters["lattices"] = static_cast<double>(count.lattices);
  state.counters["meshed"] = static_cast<double>(count.meshed);
  state.counters["drawn"] = static_cast<double>(count.drawn);
  state.counters["refused"] = SceneRefusal(count).empty() ? 0 : 1;
  state.counters["tri_per_s"] = benchmark::Counter(static_cast<double>(count.meshed),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CountScene)->Unit(benchmark::kMillisecond)->UseRealTime();

// A one-cell lattice and the arrays it points into.
struct Cube {
  Lattice lat{};
  float bounds[4][2] = {};
  float height[4] = {};
  int32_t cell = 1;
  std::vector<Lattice*> child;
};

// `levels` cubes, each listing the next `entries` times.
void MakeChain(std::deque<Cube>& chain, int levels, int entries) {
  chain.resize(static_cast<std::size_t>(levels));
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Cube& c = chain[i];
    c.lat.nx = c.lat.ny = c.lat.nz = 1;
    c.lat.scale[0] = c.lat.scale[1] = c.lat.scale[2] = 1;
    c.lat.nstart = c.lat.nend = 2;
    c.lat.xstart = c.bounds[0];
    c.lat.zstart = c.bounds[1];
    c.lat.xend = c.bounds[2];
    c.lat.zend = c.bounds[3];
    c.lat.nheight = 4;
    c.lat.height = c.height;
    c.lat.ncell = 1;
    c.lat.cell = &c.cell;
    if (i + 1 < chain.size()) c.child.assign(static_cast<std::size_t>(entries), &chain[i + 1].lat);
    c.lat.nlat = static_cast<int32_t>(c.child.size());
    c.lat.child = c.child.data();
  }
}

// Arguments: levels, entries per lattice, and 1 to count with the viewer's cut (0: no cut).
void BM_CountSharedTree(benchmark::State& state) {
  std::deque<Cube> chain;
  MakeChain(chain, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int32_t levels = state.range(2) != 0 ? kDrawLevels : kAllLevels;
  SceneCount count;
  for (auto _ : state) {
    count = CountScene(&chain[0].lat, levels);
    benchmark::DoNotOptimize(count);
  }
  state.counters["instances"] = static_cast<double>(count.instances);
}
BENCHMARK(BM_CountSharedTree)
    ->Args({64, 2, 1})
    ->Args({64, 2, 0})
    ->Args({2000, 2, 1})
    ->Args({2000, 2, 0})
    ->Args({127, 32767, 1})
    ->Args({127, 32767, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
