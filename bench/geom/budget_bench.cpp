// The scene count on a large map: the pass that decides, before meshing, whether a scene is drawn.
// The map is named by MAPVIEW_BIG_MAP; bench/map/make_big_map makes one (50 MB: 31.7 M triangles).
#include <benchmark/benchmark.h>

#include <cstdlib>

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

}  // namespace

BENCHMARK_MAIN();
