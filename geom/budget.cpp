// Counting a scene before meshing it: exposed faces from the cells, drawn totals from the links.
#include "geom/budget.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "geom/mesh.h"
#include "sys/machine.h"
#include "sys/memlimit.h"

namespace {

int64_t AddCapped(int64_t a, int64_t b) { return std::min(a + b, kCountCap); }

int64_t MulCapped(int64_t a, int64_t b) {
  return a != 0 && b > kCountCap / a ? kCountCap : std::min(a * b, kCountCap);
}

// Lattice instances and triangles drawn from one lattice down.
struct Drawn {
  int64_t instances = 0;
  int64_t triangles = 0;
  bool operator==(const Drawn& o) const { return instances == o.instances && triangles == o.triangles; }
};

// The lattices BuildMesh meshes, numbered from 0 (the root) in the order first met, each with the
// distinct lattices its child entries name and how many entries name each. Folding repeated
// entries makes a lattice listing one child 32767 times cost one step of every walk below.
struct Tree {
  std::vector<const Lattice*> lats;
  std::vector<int64_t> own;     // triangles MeshLattice builds for it
  std::vector<std::size_t> at;  // its children are kid[at[i]] to kid[at[i + 1] - 1]
  std::vector<int32_t> kid;
  std::vector<int64_t> times;
};

Tree Gather(const Lattice* root) {
  Tree t;
  if (root == nullptr) return t;
  std::unordered_map<const Lattice*, int32_t> number{{root, 0}};
  std::vector<std::size_t> slot;  // where lattice j last went into `kid`, while one lattice is read
  std::vector<int32_t> stamp;     // which lattice that was, plus 1
  t.lats.push_back(root);
  for (std::size_t i = 0; i < t.lats.size(); ++i) {
    const Lattice* lat = t.lats[i];
    t.at.push_back(t.kid.size());
    t.own.push_back(CountMeshTriangles(lat));
    const Lattice* last = nullptr;
    int32_t j = -1;
    for (int32_t k = 0; lat->child != nullptr && k < lat->nlat; ++k) {
      const Lattice* c = lat->child[k];
      if (c == nullptr) continue;
      if (c != last) {
        last = c;
        const auto [it, fresh] = number.try_emplace(c, static_cast<int32_t>(t.lats.size()));
        if (fresh) t.lats.push_back(c);
        j = it->second;
        if (stamp.size() <= static_cast<std::size_t>(j)) {
          stamp.resize(t.lats.size(), 0);
          slot.resize(t.lats.size(), 0);
        }
      }
      if (stamp[j] == static_cast<int32_t>(i) + 1) {
        ++t.times[slot[j]];
        continue;
      }
      stamp[j] = static_cast<int32_t>(i) + 1;
      slot[j] = t.kid.size();
      t.kid.push_back(j);
      t.times.push_back(1);
    }
  }
  t.at.push_back(t.kid.size());
  return t;
}

// The drawing walk cut `levels` deep, one room at a time: what lattice i draws with r levels left
// is itself and, through each child, what that child draws with r - 1. Once a pass changes nothing
// the tree is shallower than the cut, and the rest would repeat it.
Drawn CountCut(const Tree& t, int32_t levels) {
  const std::size_t n = t.lats.size();
  std::vector<Drawn> below(n), next(n);
  for (int32_t room = 1; room <= levels; ++room) {
    for (std::size_t i = 0; i < n; ++i) {
      Drawn d{1, t.own[i]};
      for (std::size_t e = t.at[i]; e < t.at[i + 1]; ++e) {
        const Drawn& c = below[static_cast<std::size_t>(t.kid[e])];
        d.instances = AddCapped(d.instances, MulCapped(c.instances, t.times[e]));
        d.triangles = AddCapped(d.triangles, MulCapped(c.triangles, t.times[e]));
      }
      next[i] = d;
    }
    if (next == below) break;
    below.swap(next);
  }
  return below[0];
}

// The uncut walk, which the export makes at any depth: depth first with an explicit stack, each
// lattice summed once. A lattice met again while its own sum is open closes a cycle.
Drawn CountAll(const Tree& t) {
  const std::size_t n = t.lats.size();
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> state(n, kNew);
  std::vector<Drawn> sum(n);
  struct Frame {
    std::size_t i;
    std::size_t e;  // the next of its child entries
  };
  std::vector<Frame> stack = {{0, t.at[0]}};
  state[0] = kOpen;
  sum[0] = Drawn{1, t.own[0]};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.e == t.at[f.i + 1]) {
      state[f.i] = kDone;
      stack.pop_back();
      continue;
    }
    const std::size_t e = f.e++;
    const std::size_t c = static_cast<std::size_t>(t.kid[e]);
    if (state[c] == kNew) {
      --f.e;  // summed into this lattice once the child is done
      state[c] = kOpen;
      sum[c] = Drawn{1, t.own[c]};
      stack.push_back({c, t.at[c]});
      continue;
    }
    const Drawn d = state[c] == kOpen ? Drawn{kCountCap, kCountCap} : sum[c];
    sum[f.i].instances = AddCapped(sum[f.i].instances, MulCapped(d.instances, t.times[e]));
    sum[f.i].triangles = AddCapped(sum[f.i].triangles, MulCapped(d.triangles, t.times[e]));
  }
  return sum[0];
}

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
  const Tree t = Gather(root);
  count.lattices = static_cast<int64_t>(t.lats.size());
  for (int64_t n : t.own) {
    count.meshed += n;
    count.mapped += CompactMapped(n);
  }
  count.bytes = MeshBytes(count.meshed);
  if (root == nullptr || levels < 1) return count;
  const Drawn drawn = levels == kAllLevels ? CountAll(t) : CountCut(t, levels);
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
  const int32_t threads = WorkThreads();
  const int64_t meshes =
      compact ? AddCapped(count.mapped, MulCapped(threads, CompactOpenBytes())) : count.bytes;
  int64_t need = AddCapped(AddCapped(MappedBytes(), meshes), held);
  need = AddCapped(need, MulCapped(threads, ThreadBytes()));
  if (pixels <= 0) return need;
  FitRasterizerThreads(need, pixels);
  return AddCapped(need, DriverBytes(pixels));
}

bool MeshScene(Lattice* root, const SceneCount& count, int64_t held, std::string& error,
               const Progress* progress, bool compact, int64_t pixels) {
  const int64_t need = SceneNeeds(count, held, compact, pixels);
  const int64_t has = MemoryAvailable();
  error = MemoryRefusal(need, has);
  if (!error.empty()) return false;
  if (!BuildMeshOn(root, WorkThreads(), progress, compact)) {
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
