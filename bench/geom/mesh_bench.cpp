// Meshing speed on a generated map of over five million exposed triangles, beside a baseline that
// only writes as many triangles with fixed values into memory not touched before. Run each
// benchmark in a process of its own (--benchmark_filter) so that the peak memory counter is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "geom/mesh.h"
#include "tests/support/lattices.h"

namespace {

// An nx × ny × nz lattice with half its cells solid at random, every boundary widened or narrowed
// and every column raised or lowered by up to 0.3 of a cell.
void Generate(OwnedLattice& g, int32_t nx, int32_t ny, int32_t nz, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> off(-0.3f, 0.3f);
  std::bernoulli_distribution solid(0.5);
  const std::size_t nb = static_cast<std::size_t>(ny) + 1;
  for (auto* arr : {&g.xstart, &g.zstart, &g.xend, &g.zend}) {
    arr->resize(nb);
    for (float& f : *arr) f = off(rng);
  }
  g.height.resize(static_cast<std::size_t>(nx + 1) * (nz + 1));
  for (float& f : g.height) f = off(rng);
  g.cell.resize(static_cast<std::size_t>(nx) * ny * nz);
  for (int32_t& c : g.cell) c = solid(rng) ? 1 : 0;
  g.lat.nx = nx;
  g.lat.ny = ny;
  g.lat.nz = nz;
  g.lat.scale[0] = 2.0f;
  g.lat.scale[1] = 0.75f;
  g.lat.scale[2] = 1.25f;
  Bind(g);
}

// The generated map: a root of 192 × 48 × 192 cells with one child of 64 × 64 × 64.
struct GenMap {
  OwnedLattice root, kid;
};

GenMap& Map() {
  static GenMap* map = [] {
    GenMap* m = new GenMap;
    Generate(m->root, 192, 48, 192, 1);
    Generate(m->kid, 64, 64, 64, 2);
    m->root.child = {&m->kid.lat};
    Bind(m->root);
    return m;
  }();
  return *map;
}

int64_t Count(const Lattice& lat) {
  int64_t n = 0;
  for (const Triangle* t = lat.tris; t != nullptr; t = t->next) ++n;
  return n;
}

double PeakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void Report(benchmark::State& state, int64_t tris) {
  state.counters["triangles"] = static_cast<double>(tris);
  state.counters["tri_per_s"] =
      benchmark::Counter(static_cast<double>(tris), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_tri"] = static_cast<double>(sizeof(Triangle));
  state.counters["peak_MiB"] = PeakMiB();
}

// Two triangles per solid cell face that borders an empty cell or the outside, counted from the
// cells alone so that the baseline's process holds no mesh of its own.
int64_t Exposed(const Lattice& l) {
  const auto solid = [&](int32_t x, int32_t y, int32_t z) {
    if (x < 0 || x >= l.nx || y < 0 || y >= l.ny || z < 0 || z >= l.nz) return false;
    return l.cell[y + static_cast<std::size_t>(l.ny) * (x + static_cast<std::size_t>(l.nx) * z)] != 0;
  };
  int64_t n = 0;
  for (int32_t z = 0; z < l.nz; ++z)
    for (int32_t x = 0; x < l.nx; ++x)
      for (int32_t y = 0; y < l.ny; ++y) {
        if (!solid(x, y, z)) continue;
        n += !solid(x - 1, y, z) + !solid(x + 1, y, z) + !solid(x, y - 1, z) +
             !solid(x, y + 1, z) + !solid(x, y, z - 1) + !solid(x, y, z + 1);
      }
  return 2 * n;
}

// Each iteration builds every list afresh into a scene mesh of its own.
void BM_BuildMesh(benchmark::State& state) {
  GenMap& map = Map();
  int64_t tris = 0;
  std::vector<SceneMesh> kept;
  kept.reserve(64);
  for (auto _ : state) {
    BuildMesh(&map.root.lat, kept.emplace_back());
    benchmark::DoNotOptimize(map.root.lat.tris);
    tris = Count(map.root.lat) + Count(map.kid.lat);
  }
  if (tris != Exposed(map.root.lat) + Exposed(map.kid.lat)) state.SkipWithError("wrong count");
  Report(state, tris);
}

// The same number of triangles, each taken in turn from memory not touched before, filled with
// fixed values and linked: what writing the lists costs without the geometry.
void BM_WriteTriangles(benchmark::State& state) {
  const int64_t n = Exposed(Map().root.lat) + Exposed(Map().kid.lat);
  for (auto _ : state) {
    std::unique_ptr<Triangle[]> store(new Triangle[static_cast<size_t>(n)]);
    Triangle* head = nullptr;
    Triangle** tail = &head;
    for (int64_t i = 0; i < n; ++i) {
      Triangle* t = &store[static_cast<size_t>(i)];
      for (int c = 0; c < 3; ++c) {
        t->v[c][0] = 1.0f;
        t->v[c][1] = 2.0f;
        t->v[c][2] = 3.0f;
        t->n[c][0] = 0.0f;
        t->n[c][1] = 1.0f;
        t->n[c][2] = 0.0f;
      }
      t->color[0] = t->color[1] = t->color[2] = t->color[3] = 1.0f;
      t->ambient = 0.5f;
      t->diffuse = 0.5f;
      t->spare = 0.0f;
      *tail = t;
      tail = &t->next;
    }
    *tail = nullptr;
    benchmark::DoNotOptimize(head);
  }
  Report(state, n);
}

BENCHMARK(BM_BuildMesh)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_WriteTriangles)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
