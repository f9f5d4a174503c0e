// The lattice surface mesher: exposed cell faces become triangles in the lattice's own scaled frame.
#include "geom/mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_set>
#include <utility>

#include "geom/vec.h"
#include "map/lattice.h"
#include "sys/machine.h"

namespace {

// Corner numbers: bit 0 high x, bit 1 high y, bit 2 high z.
constexpr int kCube[12][3] = {
    {0, 1, 2}, {3, 2, 1},  // low z
    {4, 6, 5}, {7, 5, 6},  // high z
    {0, 2, 4}, {6, 4, 2},  // low x
    {1, 5, 3}, {7, 3, 5},  // high x
    {0, 4, 1}, {5, 1, 4},  // low y
    {2, 3, 6}, {7, 6, 3},  // high y
};

// The neighbour across each face, in the table's face order, as steps along x, y, z.
constexpr int kStep[6][3] = {
    {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0},
};

// 65536 triangles of 112 bytes: about 7 MiB a block, so the allocator is met rarely and pages are
// first touched only as triangles are taken.
constexpr int32_t kBlockTriangles = 1 << 16;

struct TriangleBlock {
  TriangleBlock* prev;  // the block filled before this one
  Triangle tris[kBlockTriangles];
};

struct TrianglePool {
  TriangleBlock* last = nullptr;
  int32_t used = kBlockTriangles;
};

// Global so that every block stays reachable (the chain runs back through `prev`). Meshing
// threads fill pools of their own, whose chains are joined below this one's when they are done.
TrianglePool pool;

Triangle* NewTriangleFrom(TrianglePool& from) {
  if (from.used == kBlockTriangles) {
    // Default-initialised: the triangles stay untouched until they are handed out.
    TriangleBlock* block = new TriangleBlock;
    block->prev = from.last;
    from.last = block;
    from.used = 0;
  }
  return &from.last->tris[from.used++];
}

// Puts the blocks of `from` into the global chain, below its block being filled, and empties it.
void JoinPool(TrianglePool& from) {
  if (from.last == nullptr) return;
  TriangleBlock* first = from.last;
  while (first->prev != nullptr) first = first->prev;
  if (pool.last == nullptr) {
    pool.last = from.last;
    pool.used = kBlockTriangles;  // the rest of a thread's last block stays unused
  } else {
    first->prev = pool.last->prev;
    pool.last->prev = from.last;
  }
  from = TrianglePool{};
}

// Fills `pts` with the scaled position of every lattice point of boundary k, column (i, j) at
// pts[3 * (j * (nx + 1) + i)]. Each point depends only on its boundary and column, so computing it
// once here gives the same bits as computing it for every corner that uses it.
void BoundaryPoints(const Lattice* lat, int32_t k, float wx, float wz, float h, float* pts) {
  const double nx = lat->nx;
  const double ny = lat->ny;
  const double nz = lat->nz;
  const float level = static_cast<float>(k * double{h} / ny - ny / 2);
  const double xs = lat->xstart[k];
  const double zs = lat->zstart[k];
  const double s0 = lat->scale[0];
  const double s1 = lat->scale[1];
  const double s2 = lat->scale[2];
  std::size_t col = 0;
  for (int32_t j = 0; j <= lat->nz; ++j) {
    const float z = static_cast<float>(j * double{wz} / nz + zs - nz / 2);
    for (int32_t i = 0; i <= lat->nx; ++i, ++col) {
      const float x = static_cast<float>(i * double{wx} / nx + xs - nx / 2);
      const float y = static_cast<float>(double{level} + lat->height[col]);
      float* p = pts + 3 * col;
      p[0] = static_cast<float>(x * s0);
      p[1] = static_cast<float>(y * s1);
      p[2] = static_cast<float>(z * s2);
    }
  }
}

float WidthX(const Lattice* lat, int32_t k) {
  return static_cast<float>((static_cast<double>(lat->nx) - lat->xstart[k]) + lat->xend[k]);
}

float WidthZ(const Lattice* lat, int32_t k) {
  return static_cast<float>((static_cast<double>(lat->nz) - lat->zstart[k]) + lat->zend[k]);
}

}  // namespace

Triangle* NewTriangle() { return NewTriangleFrom(pool); }

void ReleaseTriangles() {
  while (pool.last != nullptr) {
    TriangleBlock* prev = pool.last->prev;
    delete pool.last;
    pool.last = prev;
  }
  pool.used = kBlockTriangles;
}

int64_t MeshBytes(int64_t triangles) {
  const int64_t blocks = triangles / kBlockTriangles + (triangles % kBlockTriangles != 0);
  return blocks * static_cast<int64_t>(sizeof(TriangleBlock));
}

bool MeshArraysFit(const Lattice* lat) { return !lat->damaged && !HasShortArrays(*lat); }

namespace {

// Widens lo/hi to hold the `n` points of `pts`; false when one of them is not finite.
bool Widen(const float* pts, std::size_t n, float* lo, float* hi) {
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const float v = pts[3 * i + k];
      finite = finite && std::isfinite(v);
      lo[k] = std::min(lo[k], v);
      hi[k] = std::max(hi[k], v);
    }
  }
  return finite;
}

std::size_t CellIndex(const Lattice* lat, int32_t x, int32_t y, int32_t z) {
  return static_cast<std::size_t>(y) +
         static_cast<std::size_t>(lat->ny) *
             (static_cast<std::size_t>(x) + static_cast<std::size_t>(lat->nx) * z);
}

// Whether face f of the solid cell (x, y, z) borders the outside or an empty cell.
bool Exposed(const Lattice* lat, int32_t x, int32_t y, int32_t z, int f) {
  const int32_t xn = x + kStep[f][0];
  const int32_t yn = y + kStep[f][1];
  const int32_t zn = z + kStep[f][2];
  const bool outside =
      xn < 0 || xn >= lat->nx || yn < 0 || yn >= lat->ny || zn < 0 || zn >= lat->nz;
  return outside || lat->cell[CellIndex(lat, xn, yn, zn)] == 0;
}

void MeshInto(Lattice* lat, TrianglePool& from) {
  lat->tris = nullptr;
  lat->bounded = false;
  if (lat->nx < 1 || lat->ny < 1 || lat->nz < 1 || !MeshArraysFit(lat)) return;
  const int32_t nx = lat->nx;
  const int32_t ny = lat->ny;
  const int32_t nz = lat->nz;
  const int32_t* cell = lat->cell;
  const std::size_t row = static_cast<std::size_t>(nx) + 1;
  const std::size_t npts = 3 * row * (static_cast<std::size_t>(nz) + 1);
  std::vector<float> lower(npts);
  std::vector<float> upper(npts);

  float w[4];
  w[2] = WidthX(lat, 0);
  w[3] = WidthZ(lat, 0);
  const float h = static_cast<float>(ny);
  BoundaryPoints(lat, 0, w[2], w[3], h, upper.data());
  // Every lattice point bounds the corners, used or not: a box that is cheap and conservative.
  float lo[3] = {INFINITY, INFINITY, INFINITY};
  float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  bool finite = Widen(upper.data(), npts / 3, lo, hi);

  Triangle** tail = &lat->tris;
  for (int32_t y = 0; y < ny; ++y) {
    w[0] = w[2];
    w[1] = w[3];
    w[2] = WidthX(lat, y + 1);
    w[3] = WidthZ(lat, y + 1);
    std::swap(lower, upper);
    BoundaryPoints(lat, y + 1, w[2], w[3], h, upper.data());
    finite = Widen(upper.data(), npts / 3, lo, hi) && finite;
    const float* bound[2] = {lower.data(), upper.data()};

    for (int32_t z = 0; z < nz; ++z) {
      for (int32_t x = 0; x < nx; ++x) {
        if (cell[CellIndex(lat, x, y, z)] == 0) continue;
        for (int f = 0; f < 6; ++f) {
          if (!Exposed(lat, x, y, z, f)) continue;
          for (int t = 2 * f; t < 2 * f + 2; ++t) {
            Triangle* tri = NewTriangleFrom(from);
            for (int c = 0; c < 3; ++c) {
              const int corner = kCube[t][c];
              const int bx = corner & 1;
              const int by = (corner >> 1) & 1;
              const int bz = (corner >> 2) & 1;
              const float* p =
                  bound[by] + 3 * ((static_cast<std::size_t>(z) + bz) * row + (x + bx));
              tri->v[c][0] = p[0];
              tri->v[c][1] = p[1];
              tri->v[c][2] = p[2];
            }
            float a[3];
            float b[3];
            for (int k = 0; k < 3; ++k) {
              a[k] = static_cast<float>(double{tri->v[1][k]} - tri->v[0][k]);
              b[k] = static_cast<float>(double{tri->v[2][k]} - tri->v[0][k]);
            }
            float n[3];
            Cross(b, a, n);
            Normalize(n);
            for (int c = 0; c < 3; ++c) {
              tri->n[c][0] = n[0];
              tri->n[c][1] = n[1];
              tri->n[c][2] = n[2];
            }
            tri->color[0] = tri->color[1] = tri->color[2] = tri->color[3] = 1.0f;
            tri->ambient = 0.5f;
            tri->diffuse = 0.5f;
            tri->spare = 0.0f;
            // Ended at once, so that the list stays whole if the next allocation fails.
            tri->next = nullptr;
            *tail = tri;
            tail = &tri->next;
          }
        }
      }
    }
  }
  *tail = nullptr;
  std::copy(lo, lo + 3, lat->lo);
  std::copy(hi, hi + 3, lat->hi);
  lat->bounded = finite && lat->tris != nullptr;
}

// The lattices of one meshing, handed out one at a time to whichever thread asks first; each list
// is built whole by one thread into its own pool, so it holds the same triangles in the same order
// as the one-thread walk builds.
struct Shared {
  const std::vector<Lattice*>& order;
  std::vector<TrianglePool> pools;
  const Progress* progress;  // told by thread 0 alone
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
};

void MeshShare(int32_t k, void* arg) {
  Shared& s = *static_cast<Shared*>(arg);
  try {
    for (size_t i = s.next++; i < s.order.size() && !s.failed; i = s.next++) {
      if (k == 0) Advance(s.progress, static_cast<int64_t>(i), static_cast<int64_t>(s.order.size()));
      MeshInto(s.order[i], s.pools[static_cast<size_t>(k)]);
    }
  } catch (const std::bad_alloc&) {
    s.failed = true;
  }
}

}  // namespace

void MeshLattice(Lattice* lat) { MeshInto(lat, pool); }

bool TriangleFace(const Lattice* lat, int64_t index, int32_t cell[3], int& face) {
  if (index < 0 || lat->nx < 1 || lat->ny < 1 || lat->nz < 1 || !MeshArraysFit(lat)) return false;
  // Each exposed face is two triangles, in the mesher's order of cells and faces.
  int64_t faces = index / 2;
  for (int32_t y = 0; y < lat->ny; ++y)
    for (int32_t z = 0; z < lat->nz; ++z)
      for (int32_t x = 0; x < lat->nx; ++x) {
        if (lat->cell[CellIndex(lat, x, y, z)] == 0) continue;
        for (int f = 0; f < 6; ++f) {
          if (!Exposed(lat, x, y, z, f) || faces-- > 0) continue;
          cell[0] = x, cell[1] = y, cell[2] = z;
          face = f;
          return true;
        }
      }
  return false;
}

std::vector<Lattice*> MeshOrder(Lattice* root) {
  std::vector<Lattice*> order;
  std::unordered_set<const Lattice*> seen;
  std::vector<Lattice*> stack;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    Lattice* lat = stack.back();
    stack.pop_back();
    // Checked when taken, not when pushed: that keeps the order of a recursive walk.
    if (!seen.insert(lat).second) continue;
    order.push_back(lat);
    if (lat->child == nullptr) continue;
    for (int32_t k = lat->nlat - 1; k >= 0; --k) {
      if (lat->child[k] != nullptr) stack.push_back(lat->child[k]);
    }
  }
  return order;
}

void BuildMesh(Lattice* lat) {
  for (Lattice* each : MeshOrder(lat)) MeshLattice(each);
}

bool BuildMeshOn(Lattice* lat, int32_t threads, const Progress* progress) {
  const std::vector<Lattice*> order = MeshOrder(lat);
  if (threads > static_cast<int32_t>(order.size())) threads = static_cast<int32_t>(order.size());
  if (threads <= 1) {
    try {
      for (size_t i = 0; i < order.size(); ++i) {
        Advance(progress, static_cast<int64_t>(i), static_cast<int64_t>(order.size()));
        MeshLattice(order[i]);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  Shared s{order, std::vector<TrianglePool>(static_cast<size_t>(threads)), progress, {}, {}};
  RunOnThreads(threads, MeshShare, &s);
  for (TrianglePool& each : s.pools) JoinPool(each);
  return !s.failed;
}
