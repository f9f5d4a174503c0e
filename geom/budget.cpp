// Counting a scene before meshing it: exposed faces from the cells, drawn totals from the links.
#include "geom/budget.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <vector>

#include "geom/mesh.h"

namespace {

int64_t AddCapped(int64_t a, int64_t b) { return std::min(a + b, kCountCap); }

// Lattice instances and triangles drawn from one lattice down.
struct Drawn {
  int64_t instances = 0;
  int64_t triangles = 0;
};

// What is drawn below a lattice depends on it and on how many levels the walk may still go.
struct Visit {
  const Lattice* lat;
  int32_t room;
  bool operator==(const Visit& o) const { return lat == o.lat && room == o.room; }
};

struct VisitHash {
  std::size_t operator()(const Visit& v) const {
    return std::hash<const void*>()(v.lat) * 31 + static_cast<std::size_t>(v.room);
  }
};

// A lattice whose count is still being summed: met again below itself, it closes a cycle.
constexpr int64_t kBusy = -1;

// The drawing walk, depth first with an explicit stack (the export's walk has no depth limit),
// each (lattice, room) pair summed once.
Drawn CountDrawn(const Lattice* root, int32_t levels,
                 const std::unordered_map<const Lattice*, int64_t>& tris) {
  if (root == nullptr || levels < 1) return {};
  struct Frame {
    Visit at;
    int32_t next;  // the child entry to take next
    Drawn sum;
  };
  std::unordered_map<Visit, Drawn, VisitHash> done;
  std::vector<Frame> stack;
  const auto open = [&](Visit v) {
    done[v] = Drawn{kBusy, 0};
    stack.push_back({v, 0, Drawn{1, tris.at(v.lat)}});
  };
  open({root, levels});
  Drawn result;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Lattice* lat = f.at.lat;
    if (lat->child != nullptr && f.next < lat->nlat) {
      const Lattice* c = lat->child[f.next++];
      const int32_t room = levels == kAllLevels ? f.at.room : f.at.room - 1;
      if (c == nullptr || room < 1) continue;
      const auto seen = done.find({c, room});
      if (seen == done.end()) {
        open({c, room});  // `f` is not used after this
        continue;
      }
      const Drawn below = seen->second.instances == kBusy ? Drawn{kCountCap, kCountCap} : seen->second;
      f.sum.instances = AddCapped(f.sum.instances, below.instances);
      f.sum.triangles = AddCapped(f.sum.triangles, below.triangles);
      continue;
    }
    const Drawn sum = f.sum;
    done[f.at] = sum;
    stack.pop_back();
    if (stack.empty()) {
      result = sum;
    } else {
      Drawn& up = stack.back().sum;
      up.instances = AddCapped(up.instances, sum.instances);
      up.triangles = AddCapped(up.triangles, sum.triangles);
    }
  }
  return result;
}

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
  // Each solid cell has six faces; each pair of solid neighbours hides two of them.
  int64_t solid = 0;
  int64_t pairs = 0;
  for (std::size_t z = 0; z < nz; ++z) {
    for (std::size_t x = 0; x < nx; ++x) {
      const int32_t* col = cell + ny * (x + nx * z);  // y runs fastest
      const bool xnext = x + 1 < nx;
      const bool znext = z + 1 < nz;
      for (std::size_t y = 0; y < ny; ++y) {
        if (col[y] == 0) continue;
        ++solid;
        pairs += (y + 1 < ny && col[y + 1] != 0) + (xnext && col[y + ny] != 0) +
                 (znext && col[y + ny * nx] != 0);
      }
    }
  }
  return 2 * (6 * solid - 2 * pairs);
}

SceneCount CountScene(const Lattice* root, int32_t levels) {
  SceneCount count;
  // The lattices BuildMesh meshes: every one reachable through non-null entries, each once.
  std::unordered_map<const Lattice*, int64_t> tris;
  std::vector<const Lattice*> todo;
  if (root != nullptr) todo.push_back(root);
  while (!todo.empty()) {
    const Lattice* lat = todo.back();
    todo.pop_back();
    if (!tris.try_emplace(lat, 0).second) continue;
    const int64_t n = CountMeshTriangles(lat);
    tris[lat] = n;
    count.meshed += n;
    if (lat->child == nullptr) continue;
    for (int32_t k = 0; k < lat->nlat; ++k)
      if (lat->child[k] != nullptr) todo.push_back(lat->child[k]);
  }
  count.lattices = static_cast<int64_t>(tris.size());
  count.bytes = MeshBytes(count.meshed);
  const Drawn drawn = CountDrawn(root, levels, tris);
  count.instances = drawn.instances;
  count.drawn = drawn.triangles;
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

std::string SceneRefusal(const Lattice* root, int32_t levels) {
  return SceneRefusal(CountScene(root, levels));
}

bool MeshScene(Lattice* root, const SceneCount& count, std::string& error) {
  try {
    BuildMesh(root);
  } catch (const std::bad_alloc&) {
    const int64_t mib = (count.bytes + (int64_t{1} << 20) - 1) >> 20;
    error = "not enough memory to mesh it (needs " + std::to_string(mib) + " MiB)";
    return false;
  }
  return true;
}
