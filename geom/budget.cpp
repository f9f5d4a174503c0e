// Counting a scene before meshing it: exposed faces from the cells, drawn totals from the links.
#include "geom/budget.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "geom/mesh.h"
#include "sys/machine.h"
#include "sys/memlimit.h"

namespace {

int64_t Mebibytes(int64_t bytes) { return (bytes + (int64_t{1} << 20) - 1) >> 20; }

std::string Amount(int64_t n) {
  return std::to_string(n) + (n >= kCountCap ? " or more" : "");
}

}  // namespace

int64_t CountMeshTriangles(const Lattice* lat) {
  if (lat == nullptr || lat->nx < 1 || lat->ny < 1 || lat->nz < 1 || !MeshArraysFit(lat)) return 0;
  const std::size_t nx = static_cast<std::size_t>(lat->nx);
  const std::size_t ny = static_cast<std::size_t>(lat->ny);
  const std::size_t nz = static_cast<std::size_t>(lat->nz);
  const int32_t* cell = lat->cell;
  // Each solid cell has six faces; each pair of solid neighbours hides two of them. A column of
  // cells along y at a time, in loops without branches that the compiler can vectorise.
  int64_t solid = 0;
  int64_t pairs = 0;
  for (std::size_t z = 0; z < nz; ++z) {
    for (std::size_t x = 0; x < nx; ++x) {
      const int32_t* col = cell + ny * (x + nx * z);  // y runs fastest
      for (std::size_t y = 0; y < ny; ++y) solid += col[y] != 0;
      for (std::size_t y = 0; y + 1 < ny; ++y) pairs += (col[y] != 0) & (col[y + 1] != 0);
      if (x + 1 < nx) {
        const int32_t* right = col + ny;
        for (std::size_t y = 0; y < ny; ++y) pairs += (col[y] != 0) & (right[y] != 0);
      }
      if (z + 1 < nz) {
        const int32_t* back = col + ny * nx;
        for (std::size_t y = 0; y < ny; ++y) pairs += (col[y] != 0) & (back[y] != 0);
      }
    }
  }
  return 2 * (6 * solid - 2 * pairs);
}

SceneCount CountScene(const Lattice* root, int32_t levels) {
  SceneCount count;
  const DrawnTree tree = FoldDrawn(root);
  std::vector<int64_t> own;  // the triangles the mesher makes of each lattice
  own.reserve(tree.lats.size());
  for (const Lattice* lat : tree.lats) own.push_back(CountMeshTriangles(lat));
  count.lattices = static_cast<int64_t>(tree.lats.size());
  for (int64_t n : own) {
    count.meshed += n;
    count.mapped += CompactMapped(n);
  }
  count.bytes = MeshBytes(count.meshed);
  const DrawnCount drawn = CountDrawn(tree, own, levels);
  count.instances = drawn.instances;
  count.drawn = drawn.weight;
  return count;
}

std::string SceneRefusal(const SceneCount& count) {
  const auto over = [](int64_t drawn, int64_t distinct) {
    return drawn > kDrawnFloor && drawn > kDrawnMultiple * distinct;
  };
  const auto say = [](int64_t drawn, const char* what, int64_t distinct, const char* kind) {
    return "its lattices would be drawn once for every path from the root to them: " +
           Amount(drawn) + " " + what + ", more than " + std::to_string(kDrawnFloor) +
           " and over " + std::to_string(kDrawnMultiple) + " times the " +
           std::to_string(distinct) + " " + kind;
  };
  if (over(count.drawn, count.meshed))
    return say(count.drawn, "triangles", count.meshed, "distinct ones");
  if (over(count.instances, count.lattices))
    return say(count.instances, "lattice instances", count.lattices, "distinct lattices");
  return "";
}

int64_t ColourBytes(const SceneCount& count) {
  const int64_t corner = 3 * 3 * sizeof(float);
  return MulCapped(corner, count.drawn);
}

std::string MemoryRefusal(int64_t need, int64_t has) {
  if (has <= 0 || need <= has) return "";
  return "not enough memory for it: needs " + std::to_string(Mebibytes(need)) + " MiB, has " +
         std::to_string(has >> 20) + " MiB";
}

int64_t SceneNeeds(const SceneCount& count, int64_t held, bool compact, int64_t pixels) {
  // Without an address-space limit what counts is the memory the data takes: reservations of
  // address space (a sanitizer's shadow, stacks, the driver's mappings) cost next to none of it.
  if (!AddressSpaceLimited())
    return AddCapped(compact ? CompactBytes(count.meshed) : count.bytes, held);
  const int32_t threads = WorkThreads();
  const int64_t meshes =
      compact ? AddCapped(count.mapped, MulCapped(threads, CompactOpenBytes())) : count.bytes;
  int64_t need = AddCapped(AddCapped(MappedBytes(), meshes), held);
  need = AddCapped(need, MulCapped(threads, ThreadBytes()));
  if (pixels <= 0) return need;
  FitRasterizerThreads(need, pixels);
  return AddCapped(need, DriverBytes(pixels));
}

bool MeshScene(SceneMesh& mesh, Lattice* root, const SceneCount& count, int64_t held,
               std::string& error, const Progress* progress, bool compact, int64_t pixels,
               const LatticeSet* only) {
  const int64_t need = SceneNeeds(count, held, compact, pixels);
  const int64_t has = MemoryAvailable();
  error = MemoryRefusal(need, has);
  if (!error.empty()) return false;
  if (!BuildSceneMesh(mesh, root, WorkThreads(), progress, !compact, only)) {
    // The figure fell short: what the process maps now, with every mesh besides, is the truer one.
    error = MemoryRefusal(std::max(need, SceneNeeds(count, held, compact, pixels)), has);
    if (error.empty())
      error = "not enough memory to mesh it (needs " +
              std::to_string(Mebibytes(compact ? count.mapped : count.bytes)) + " MiB)";
    return false;
  }
  return true;
}

std::string CountPhase(const SceneCount& count) {
  return "count (" + std::to_string(count.drawn) + " triangles drawn)";
}
