// The lattice surface mesher: exposed cell faces become triangles in the lattice's own scaled frame.
#include "geom/mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>

#include "geom/budget.h"
#include "geom/vec.h"
#include "map/lattice.h"
#include "map/loader.h"
#include "sys/machine.h"
#include "sys/pages.h"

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

// As many triangles of 112 bytes as fill 8 MiB beside the link: four whole huge pages a block, so
// the system is asked rarely and pages are first touched only as triangles are taken.
constexpr int32_t kBlockTriangles =
    static_cast<int32_t>(((8 << 20) - sizeof(void*)) / sizeof(Triangle));

}  // namespace

struct TriangleBlock {
  TriangleBlock* prev;  // the block filled before this one
  Triangle tris[kBlockTriangles];
};

namespace {

struct TrianglePool {
  TriangleBlock* last = nullptr;
  int32_t used = kBlockTriangles;
};

Triangle* NewTriangleFrom(TrianglePool& from) {
  if (from.used == kBlockTriangles) {
    // Untouched until the triangles are handed out, in huge pages where the system has them.
    void* got = AllocPages(sizeof(TriangleBlock));
    if (got == nullptr) throw std::bad_alloc();
    TriangleBlock* block = new (got) TriangleBlock;
    block->prev = from.last;
    from.last = block;
    from.used = 0;
  }
  return &from.last->tris[from.used++];
}

// Puts the blocks of `from` into the scene mesh's chain and empties it.
void JoinPool(TriangleBlock*& chain, TrianglePool& from) {
  if (from.last == nullptr) return;
  TriangleBlock* first = from.last;
  while (first->prev != nullptr) first = first->prev;
  first->prev = chain;
  chain = from.last;
  from = TrianglePool{};
}

void FreeBlocks(TriangleBlock*& chain) {
  while (chain != nullptr) {
    TriangleBlock* prev = chain->prev;
    FreePages(chain, sizeof(TriangleBlock));
    chain = prev;
  }
}

// Compact copies are carved from blocks of kArenaBytes (huge pages where the system has them), one
// block being filled per meshing thread and kind of array, so that first touching them faults
// 2 MiB at a time however small each lattice is. A block goes back to the system once every copy
// carved from it is freed and no thread fills it any more: corners, freed lattice by lattice as
// they are uploaded, give back their blocks as the upload goes on. Small blocks keep that going:
// the threads take lattices in turn, so one block's lattices lie spread over the upload order
// (measured: with 32 MiB blocks on 8 threads a 10 MB map's corners were nearly all still held
// when the last lattice was uploaded, 20 bytes a triangle more at the peak).
constexpr std::size_t kArenaBytes = std::size_t{4} << 20;
constexpr std::size_t kCopyHeader = 16;  // before each copy: its block, or null and its own size

struct ArenaBlock {
  std::atomic<int64_t> live;  // copies not yet freed, and one while a thread fills the block
};
constexpr std::size_t kBlockHeader = 64;

struct Arena {
  ArenaBlock* block = nullptr;
  std::size_t used = 0;
};

void Unref(ArenaBlock* block) {
  if (block->live.fetch_sub(1) == 1) FreePages(block, kArenaBytes);
}

void CloseArena(Arena& arena) {
  if (arena.block != nullptr) Unref(arena.block);
  arena = Arena{};
}

// `bytes` of untouched memory for one copy; throws std::bad_alloc when the system has none.
void* Carve(Arena& arena, std::size_t bytes) {
  const std::size_t need = kCopyHeader + (bytes + 15) / 16 * 16;
  char* at = nullptr;
  ArenaBlock* owner = nullptr;
  if (need > kArenaBytes / 4) {
    at = static_cast<char*>(AllocPages(need));
    if (at == nullptr) throw std::bad_alloc();
    std::memcpy(at + sizeof(ArenaBlock*), &need, sizeof need);
  } else {
    if (arena.block == nullptr || arena.used + need > kArenaBytes) {
      CloseArena(arena);
      void* got = AllocPages(kArenaBytes);
      if (got == nullptr) throw std::bad_alloc();
      arena.block = new (got) ArenaBlock{{1}};
      arena.used = kBlockHeader;
    }
    owner = arena.block;
    owner->live.fetch_add(1);
    at = reinterpret_cast<char*>(owner) + arena.used;
    arena.used += need;
  }
  std::memcpy(at, &owner, sizeof owner);
  return at + kCopyHeader;
}

// Frees a copy Carve gave; null does nothing.
void Uncarve(void* copy) {
  if (copy == nullptr) return;
  char* at = static_cast<char*>(copy) - kCopyHeader;
  ArenaBlock* owner = nullptr;
  std::memcpy(&owner, at, sizeof owner);
  if (owner != nullptr) {
    Unref(owner);
    return;
  }
  std::size_t need = 0;
  std::memcpy(&need, at + sizeof(ArenaBlock*), sizeof need);
  FreePages(at, need);
}

// The two arenas of one meshing thread: normals live on after the corners are freed, so they are
// kept apart.
struct CompactArenas {
  Arena corners;
  Arena normals;
};

void CloseArenas(CompactArenas& arenas) {
  CloseArena(arenas.corners);
  CloseArena(arenas.normals);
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

int64_t CompactBytes(int64_t triangles) {
  return triangles * static_cast<int64_t>(kCompactCorner + kCompactNormal);
}

namespace {

int64_t CopyMapped(int64_t bytes) {
  const int64_t need = static_cast<int64_t>(kCopyHeader) + (bytes + 15) / 16 * 16;
  const int64_t block = static_cast<int64_t>(kArenaBytes);
  // A block is cut off once the next copy does not fit, so at least three quarters of it hold copies.
  if (need <= block / 4) return need * 4 / 3;
  const int64_t huge = static_cast<int64_t>(kLargePages);
  return need >= huge ? (need + huge - 1) / huge * huge : need;
}

}  // namespace

int64_t CompactMapped(int64_t triangles) {
  if (triangles <= 0) return 0;
  return CopyMapped(triangles * static_cast<int64_t>(kCompactCorner)) +
         CopyMapped(triangles * static_cast<int64_t>(kCompactNormal));
}

int64_t CompactOpenBytes() { return 2 * static_cast<int64_t>(kArenaBytes); }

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

// Cuts a large lattice's triangles into blocks of cells as the mesher makes them.
struct BlockCutter {
  int32_t pieces[3] = {1, 1, 1};  // blocks along x, y, z
  int32_t cells[3] = {1, 1, 1};   // the lattice's cells along x, y, z
  std::vector<MeshBlock> blocks;
  std::vector<MeshRun> runs;
  uint32_t next = 0;  // the next triangle's number

  explicit BlockCutter(const Lattice* lat) {
    const int32_t n[3] = {lat->nx, lat->ny, lat->nz};
    int64_t count = 1;
    for (int a = 0; a < 3; ++a) {
      cells[a] = n[a];
      pieces[a] = (n[a] + kBlockCells - 1) / kBlockCells;
      count *= pieces[a];
    }
    blocks.resize(static_cast<size_t>(count));
    for (MeshBlock& b : blocks)
      for (int k = 0; k < 3; ++k) b.lo[k] = INFINITY, b.hi[k] = -INFINITY;
  }
  int32_t Piece(int a, int32_t at) const {
    return static_cast<int32_t>(int64_t{at} * pieces[a] / cells[a]);
  }
  void Add(int32_t x, int32_t y, int32_t z, const float* const v[3]) {
    const uint32_t b = static_cast<uint32_t>(
        Piece(0, x) + pieces[0] * (Piece(1, y) + int64_t{pieces[1]} * Piece(2, z)));
    if (runs.empty() || runs.back().block != b) runs.push_back(MeshRun{next, 0, b});
    ++runs.back().count;
    ++next;
    MeshBlock& block = blocks[b];
    ++block.ntris;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        block.lo[k] = std::min(block.lo[k], v[c][k]);
        block.hi[k] = std::max(block.hi[k], v[c][k]);
      }
  }
};

// Whether `lat` is cut into blocks when meshed: enough triangles, and more than one block.
bool Cuts(const Lattice* lat, int64_t triangles) {
  return triangles >= kBlockFrom && triangles <= INT32_MAX &&
         (lat->nx > kBlockCells || lat->ny > kBlockCells || lat->nz > kBlockCells);
}

// Gives `m` the blocks `cut` made, their runs listed by block; none for a lattice whose points are
// not all finite (it is drawn whole).
void SetBlocks(LatticeMesh& m, BlockCutter& cut) {
  if (!m.bounded || cut.next != m.ntris) return;
  std::vector<uint32_t> by_block(cut.runs.size());
  for (const MeshRun& r : cut.runs) ++cut.blocks[r.block].nruns;
  uint32_t at = 0;
  for (MeshBlock& b : cut.blocks) {
    b.first_run = at;
    at += b.nruns;
    b.nruns = 0;
    if (b.ntris == 0)
      for (int k = 0; k < 3; ++k) b.lo[k] = b.hi[k] = 0;
  }
  for (uint32_t r = 0; r < cut.runs.size(); ++r) {
    MeshBlock& b = cut.blocks[cut.runs[r].block];
    by_block[b.first_run + b.nruns++] = r;
  }
  m.blocks = std::move(cut.blocks);
  m.runs = std::move(cut.runs);
  m.by_block = std::move(by_block);
}

// Every triangle of `lat` in the mesher's order, as emit(corners, normal) with corners[c] pointing
// at the three floats of corner c; false when some lattice point is not finite. `lo`/`hi` get the
// bounds of every lattice point, `box_lo`/`box_hi` those of the corners of the triangles whose
// three corners are finite (left at infinity and minus infinity when there is none). `least`, when
// given, gets the least altitude of the triangles that are not degenerate (0 for none).
template <typename Emit>
bool MeshCells(const Lattice* lat, Emit& emit, float* lo, float* hi, float* box_lo, float* box_hi,
               BlockCutter* cut = nullptr, float* least = nullptr) {
  double least2 = INFINITY;  // squared
  for (int k = 0; k < 3; ++k) {
    lo[k] = box_lo[k] = INFINITY;
    hi[k] = box_hi[k] = -INFINITY;
  }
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
  bool finite = Widen(upper.data(), npts / 3, lo, hi);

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
            const float* v[3];
            for (int c = 0; c < 3; ++c) {
              const int corner = kCube[t][c];
              const int bx = corner & 1;
              const int by = (corner >> 1) & 1;
              const int bz = (corner >> 2) & 1;
              v[c] = bound[by] + 3 * ((static_cast<std::size_t>(z) + bz) * row + (x + bx));
            }
            float a[3];
            float b[3];
            for (int k = 0; k < 3; ++k) {
              a[k] = static_cast<float>(double{v[1][k]} - v[0][k]);
              b[k] = static_cast<float>(double{v[2][k]} - v[0][k]);
            }
            float n[3];
            Cross(b, a, n);
            if (least != nullptr) {
              // Twice the area over the longest side, squared.
              double area2 = 0, a2 = 0, b2 = 0, c2 = 0;
              for (int k = 0; k < 3; ++k) {
                const double c = double{b[k]} - a[k];
                area2 += double{n[k]} * n[k];
                a2 += double{a[k]} * a[k];
                b2 += double{b[k]} * b[k];
                c2 += c * c;
              }
              const double side2 = std::max({a2, b2, c2});
              if (area2 > 0 && area2 < least2 * side2) least2 = area2 / side2;
            }
            Normalize(n);
            if (finite || (Finite3(v[0]) && Finite3(v[1]) && Finite3(v[2]))) {
              for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) {
                  box_lo[k] = std::min(box_lo[k], v[c][k]);
                  box_hi[k] = std::max(box_hi[k], v[c][k]);
                }
            }
            emit(v, n);
            if (cut != nullptr) cut->Add(x, y, z, v);
          }
        }
      }
    }
  }
  if (least != nullptr) *least = std::isfinite(least2) ? static_cast<float>(std::sqrt(least2)) : 0.0f;
  return finite;
}

// Stores what MeshCells found in `m`, with `count` triangles made.
void SetBounds(LatticeMesh& m, bool finite, int64_t count, const float* lo, const float* hi,
               const float* box_lo, const float* box_hi) {
  std::copy(lo, lo + 3, m.lo);
  std::copy(hi, hi + 3, m.hi);
  m.bounded = finite && count > 0;
  m.ntris = count;
  if (box_lo[0] <= box_hi[0]) {
    std::copy(box_lo, box_lo + 3, m.box_lo);
    std::copy(box_hi, box_hi + 3, m.box_hi);
  } else {
    // The empty box, as the bounds of a list without a finite triangle are.
    for (int k = 0; k < 3; ++k) m.box_lo[k] = 1, m.box_hi[k] = 0;
  }
}

bool Meshable(const Lattice* lat) {
  return lat->nx >= 1 && lat->ny >= 1 && lat->nz >= 1 && MeshArraysFit(lat);
}

void FillTriangle(Triangle* tri, const float* const v[3], const float* n) {
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) {
      tri->v[c][k] = v[c][k];
      tri->n[c][k] = n[k];
    }
  }
  tri->color[0] = tri->color[1] = tri->color[2] = kMeshColor;
  tri->color[3] = 1.0f;
  tri->ambient = kMeshAmbient;
  tri->diffuse = kMeshDiffuse;
  tri->spare = 0.0f;
  tri->next = nullptr;
}

// The records form: the lattice's list in `tris`, its triangles from `from`.
void MeshInto(LatticeMesh& m, TrianglePool& from) {
  Lattice* lat = m.lat;
  lat->tris = nullptr;
  if (!Meshable(lat)) return;
  Triangle** tail = &lat->tris;
  int64_t count = 0;
  float lo[3], hi[3], box_lo[3], box_hi[3];
  bool finite = false;
  auto emit = [&](const float* const v[3], const float* n) {
    Triangle* tri = NewTriangleFrom(from);
    FillTriangle(tri, v, n);
    // Linked at once, so that the list stays whole if the next allocation fails.
    *tail = tri;
    tail = &tri->next;
    ++count;
  };
  std::unique_ptr<BlockCutter> cut;
  try {
    if (Cuts(lat, CountMeshTriangles(lat))) cut = std::make_unique<BlockCutter>(lat);
    finite = MeshCells(lat, emit, lo, hi, box_lo, box_hi, cut.get(), &m.least_height);
  } catch (const std::bad_alloc&) {
    m.ntris = count;  // what is linked stays listed, unbounded
    throw;
  }
  SetBounds(m, finite, count, lo, hi, box_lo, box_hi);
  if (cut != nullptr) SetBlocks(m, *cut);
}

// The compact form: corners and first normals in two arrays sized by the exact count.
void MeshCompactInto(LatticeMesh& m, CompactArenas& arenas) {
  const Lattice* lat = m.lat;
  if (!Meshable(lat)) return;
  const int64_t want = CountMeshTriangles(lat);
  const std::size_t corner_bytes = static_cast<std::size_t>(want) * kCompactCorner;
  const std::size_t normal_bytes = static_cast<std::size_t>(want) * kCompactNormal;
  float* corners = nullptr;
  float* normals = nullptr;
  int64_t count = 0;
  float lo[3], hi[3], box_lo[3], box_hi[3];
  bool finite = false;
  std::unique_ptr<BlockCutter> cut;
  try {
    if (Cuts(lat, want)) cut = std::make_unique<BlockCutter>(lat);
    if (want > 0) {
      corners = static_cast<float*>(Carve(arenas.corners, corner_bytes));
      normals = static_cast<float*>(Carve(arenas.normals, normal_bytes));
    }
    auto emit = [&](const float* const v[3], const float* n) {
      if (count >= want) return;  // the count is exact; this keeps a miscount inside the arrays
      float* out = corners + 9 * count;
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) out[3 * c + k] = v[c][k];
      std::copy(n, n + 3, normals + 3 * count);
      ++count;
    };
    finite = MeshCells(lat, emit, lo, hi, box_lo, box_hi, cut.get(), &m.least_height);
  } catch (const std::bad_alloc&) {
    Uncarve(corners);
    Uncarve(normals);
    throw;
  }
  if (count != want) {
    Uncarve(corners);
    Uncarve(normals);
    return;
  }
  SetBounds(m, finite, count, lo, hi, box_lo, box_hi);
  if (cut != nullptr) SetBlocks(m, *cut);
  m.corners = corners;
  m.normals = normals;
}

}  // namespace

std::vector<Triangle> MeshCopy(const Lattice* lat) {
  std::vector<Triangle> tris;
  if (!Meshable(lat)) return tris;
  tris.reserve(static_cast<size_t>(CountMeshTriangles(lat)));
  auto emit = [&](const float* const v[3], const float* n) {
    Triangle tri;
    FillTriangle(&tri, v, n);
    tris.push_back(tri);
  };
  float lo[3], hi[3], box_lo[3], box_hi[3];
  MeshCells(lat, emit, lo, hi, box_lo, box_hi);
  for (size_t i = 0; i + 1 < tris.size(); ++i) tris[i].next = &tris[i + 1];
  return tris;
}

const Triangle* TrianglesOf(const Lattice* lat, std::vector<Triangle>& copy) {
  if (lat->tris != nullptr) return lat->tris;
  copy = MeshCopy(lat);
  return copy.empty() ? nullptr : copy.data();
}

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

SceneMesh::SceneMesh(SceneMesh&& from) noexcept { *this = std::move(from); }

SceneMesh::~SceneMesh() { ReleaseSceneMesh(*this); }

SceneMesh& SceneMesh::operator=(SceneMesh&& from) noexcept {
  if (this == &from) return *this;
  ReleaseSceneMesh(*this);
  root = std::exchange(from.root, nullptr);
  records = std::exchange(from.records, false);
  partial = std::exchange(from.partial, false);
  lats = std::move(from.lats);
  index = std::move(from.index);
  blocks = std::exchange(from.blocks, nullptr);
  from.lats.clear();
  from.index.clear();
  return *this;
}

void ReleaseSceneMesh(SceneMesh& mesh) {
  for (LatticeMesh& m : mesh.lats) {
    Uncarve(const_cast<float*>(m.corners));
    Uncarve(const_cast<float*>(m.normals));
  }
  FreeBlocks(mesh.blocks);
  mesh.root = nullptr;
  mesh.records = false;
  mesh.partial = false;
  std::vector<LatticeMesh>().swap(mesh.lats);
  std::unordered_map<const Lattice*, int32_t>().swap(mesh.index);
}

const LatticeMesh* MeshOf(const SceneMesh& mesh, const Lattice* lat) {
  const auto at = mesh.index.find(lat);
  return at == mesh.index.end() ? nullptr : &mesh.lats[static_cast<size_t>(at->second)];
}

bool LeftOut(const SceneMesh& mesh, const Lattice* lat) {
  return mesh.partial && mesh.index.find(lat) == mesh.index.end();
}

bool PointReach(const Lattice* lat, double lo[3], double hi[3], double& size) {
  if (!Meshable(lat)) return false;
  const int32_t nx = lat->nx, ny = lat->ny, nz = lat->nz;
  // Across x and z a boundary's points run evenly from its start to its start plus its width, and
  // its level rises with its number: the ends bound them. Up, each column adds its height.
  double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
  double reach[3] = {0, 0, 0};
  for (int32_t k = 0; k <= ny; ++k) {
    const double starts[2] = {lat->xstart[k], lat->zstart[k]};
    const double widths[2] = {WidthX(lat, k), WidthZ(lat, k)};
    const double cells[2] = {static_cast<double>(nx), static_cast<double>(nz)};
    for (int a = 0; a < 2; ++a) {
      const int axis = a == 0 ? 0 : 2;
      const double from = starts[a] - cells[a] / 2, to = widths[a] + from;
      if (!std::isfinite(from) || !std::isfinite(to)) return false;
      low[axis] = std::min({low[axis], from, to});
      high[axis] = std::max({high[axis], from, to});
      reach[axis] = std::max(reach[axis], std::fabs(starts[a]) + std::fabs(widths[a]) + cells[a]);
    }
  }
  const float h = static_cast<float>(ny);
  const double levels = ny;
  const double bottom = static_cast<float>(0 * double{h} / levels - levels / 2);
  const double top = static_cast<float>(levels * double{h} / levels - levels / 2);
  const std::size_t columns = (static_cast<std::size_t>(nx) + 1) * (static_cast<std::size_t>(nz) + 1);
  double least = INFINITY, most = -INFINITY, tallest = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const double v = lat->height[c];
    if (!std::isfinite(v)) return false;
    least = std::min(least, v);
    most = std::max(most, v);
    tallest = std::max(tallest, std::fabs(v));
  }
  low[1] = std::min(bottom, top) + least;
  high[1] = std::max(bottom, top) + most;
  reach[1] = std::max(std::fabs(bottom), std::fabs(top)) + tallest;
  size = 0;
  for (int a = 0; a < 3; ++a) {
    const double s = lat->scale[a];
    if (!std::isfinite(s)) return false;
    const double p = low[a] * s, q = high[a] * s;
    // Each point is rounded to float three times on its way; far less than this share of what
    // went into it.
    const double pad = 1e-5 * reach[a] * std::fabs(s);
    lo[a] = std::min(p, q) - pad;
    hi[a] = std::max(p, q) + pad;
    size = std::max({size, reach[a] * std::fabs(s), std::fabs(lo[a]), std::fabs(hi[a])});
  }
  // Past float range a point would not be finite.
  return std::isfinite(size) && size < 1e37;
}

void DropCorners(SceneMesh& mesh, const Lattice* lat) {
  const auto at = mesh.index.find(lat);
  if (at == mesh.index.end()) return;
  LatticeMesh& m = mesh.lats[static_cast<size_t>(at->second)];
  if (m.corners == nullptr) return;
  if (m.normals != nullptr) {
    m.offsets.resize(static_cast<size_t>(m.ntris));
    m.thickness.assign(static_cast<size_t>(m.ntris), 0);
    const double least = m.least_height;
    for (int64_t t = 0; t < m.ntris; ++t) {
      const float* v = m.corners + 9 * t;
      const float* n = m.normals + 3 * t;
      m.offsets[static_cast<size_t>(t)] =
          static_cast<float>(double{n[0]} * v[0] + double{n[1]} * v[1] + double{n[2]} * v[2]);
      const double h = LeastAltitude(v);
      if (!(least > 0) || !(h > least) || !std::isfinite(h)) continue;
      int c = static_cast<int>(std::min(255.0, std::floor(4 * std::log2(h / least))));
      while (c > 0 && least * std::exp2(c / 4.0) > h) --c;
      m.thickness[static_cast<size_t>(t)] = static_cast<uint8_t>(std::max(c, 0));
    }
  }
  Uncarve(const_cast<float*>(m.corners));
  m.corners = nullptr;
}

double LeastAltitude(const float* v) {
  double e[3][3], longest2 = 0;
  for (int k = 0; k < 3; ++k) {
    double len2 = 0;
    for (int a = 0; a < 3; ++a) {
      e[k][a] = double{v[3 * ((k + 1) % 3) + a]} - v[3 * k + a];
      len2 += e[k][a] * e[k][a];
    }
    longest2 = std::max(longest2, len2);
  }
  const double cx = e[0][1] * e[1][2] - e[0][2] * e[1][1], cy = e[0][2] * e[1][0] - e[0][0] * e[1][2],
               cz = e[0][0] * e[1][1] - e[0][1] * e[1][0];
  return longest2 > 0 ? std::sqrt(cx * cx + cy * cy + cz * cz) / std::sqrt(longest2) : 0;
}

int64_t CompactBytesHeld(const SceneMesh& mesh) {
  int64_t bytes = 0;
  for (const LatticeMesh& m : mesh.lats) {
    if (m.corners != nullptr) bytes += m.ntris * static_cast<int64_t>(kCompactCorner);
    if (m.normals != nullptr) bytes += m.ntris * static_cast<int64_t>(kCompactNormal);
    bytes += static_cast<int64_t>(m.offsets.size() * sizeof(float) + m.thickness.size());
  }
  return bytes;
}

void BuildMesh(Lattice* root, SceneMesh& mesh) { BuildSceneMesh(mesh, root, 1, nullptr, true); }

bool BuildSceneMesh(SceneMesh& mesh, Lattice* root, int32_t threads, const Progress* progress,
                    bool records, const LatticeSet* only) {
  ReleaseSceneMesh(mesh);
  mesh.root = root;
  mesh.records = records;
  std::vector<Lattice*> order = MeshOrder(root);
  if (only != nullptr) {
    // What is left out keeps no list of an earlier mesh either.
    const auto left = std::remove_if(order.begin(), order.end(), [only](Lattice* lat) {
      if (only->count(lat) != 0) return false;
      lat->tris = nullptr;
      return true;
    });
    mesh.partial = left != order.end();
    order.erase(left, order.end());
  }
  mesh.lats.resize(order.size());
  mesh.index.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    mesh.lats[i].lat = order[i];
    order[i]->tris = nullptr;
    mesh.index.emplace(order[i], static_cast<int32_t>(i));
  }
  const int64_t total = static_cast<int64_t>(order.size());
  if (threads > static_cast<int32_t>(order.size())) threads = static_cast<int32_t>(order.size());
  if (threads < 1) threads = 1;
  // The lattices are handed out one at a time to whichever thread asks first; each is meshed
  // whole by one thread into its own pool or arenas, so it holds the same triangles in the same
  // order as the one-thread walk makes.
  const size_t n = static_cast<size_t>(threads);
  std::vector<TrianglePool> pools(n);
  std::vector<CompactArenas> arenas(n);
  auto one = [&](size_t i, int32_t k) {
    if (k == 0) Advance(progress, static_cast<int64_t>(i), total);
    if (StopAsked(progress)) return;  // what is left stays without triangles
    if (records) MeshInto(mesh.lats[i], pools[static_cast<size_t>(k)]);
    else MeshCompactInto(mesh.lats[i], arenas[static_cast<size_t>(k)]);
  };
  bool whole = true;
  try {
    if (threads == 1) {
      for (size_t i = 0; i < order.size(); ++i) one(i, 0);
    } else {
      ShareOut(order.size(), threads, one);
    }
  } catch (const std::bad_alloc&) {
    whole = false;
  }
  for (TrianglePool& each : pools) JoinPool(mesh.blocks, each);
  for (CompactArenas& each : arenas) CloseArenas(each);
  return whole;
}
