// Turns a lattice tree's solid cells into lit triangles: the lists of the lattices' `tris`, or the
// drawing path's compact copies of them, held by one scene mesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "map/records.h"
#include "sys/progress.h"

struct TriangleBlock;

// A block of a large lattice's cells: the box of its triangles' corners, for the view test and
// the occlusion test, and where its runs are listed in `LatticeMesh::by_block`.
struct MeshBlock {
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
  uint32_t ntris = 0;
  uint32_t first_run = 0;  // its runs are by_block[first_run, first_run + nruns)
  uint32_t nruns = 0;
};

// Consecutive triangles of a lattice (in the mesher's order) that lie in one block: triangles
// `first` to `first + count - 1`.
struct MeshRun {
  uint32_t first = 0;
  uint32_t count = 0;
  uint32_t block = 0;
};

// What the mesher made of one lattice, kept for drawing it fast: its triangles in one of two
// forms, and what framing, culling and picking need to know of them without reading them.
struct LatticeMesh {
  Lattice* lat = nullptr;
  int64_t ntris = 0;  // triangles made
  // The compact form: `ntris` triangles of 9 floats of corners, as they are uploaded, and the
  // first normal of each, 3 floats; the colour and terms are the mesher's (kMeshColor, ...). Null
  // in the records form, where the lattice's `tris` holds the list instead. The corners may be
  // dropped once they are in a vertex buffer (DropCorners); the normals stay.
  const float* corners = nullptr;
  const float* normals = nullptr;
  // Once the corners are dropped, each triangle's plane offset (its normal dotted with its first
  // corner), so that the occlusion test can still tell whether a camera sees it edge-on.
  std::vector<float> offsets;
  // With them, how thin each triangle may be: a class c such that its least altitude is at least
  // least_height times 2^(c/4).
  std::vector<uint8_t> thickness;
  // Bounds of every lattice point the triangles can use, least x, y, z in lo and greatest in hi;
  // `bounded` is false when they are not known (a corner that is not finite): such a lattice is
  // always drawn.
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
  bool bounded = false;
  // The box of the corners of the triangles whose three corners are finite; empty (lo above hi)
  // when none is.
  float box_lo[3] = {1, 1, 1};
  float box_hi[3] = {0, 0, 0};
  // The least altitude of its triangles that are not degenerate, in the lattice's units; 0 when
  // it has none. How thin a triangle may look seen nearly edge-on depends on it.
  float least_height = 0;
  // A bounded lattice of at least kBlockFrom triangles is cut into blocks of at most kBlockCells
  // cells along each axis, so that what lies outside the view or hidden can be left out block by
  // block: `runs` cover its triangles in order, each in one block; `by_block` lists the runs of
  // each block in order. All empty for a lattice drawn whole.
  std::vector<MeshBlock> blocks;
  std::vector<MeshRun> runs;
  std::vector<uint32_t> by_block;
};

// Lattices of fewer triangles are not cut into blocks; blocks span at most this many cells along
// an axis.
constexpr int64_t kBlockFrom = 4096;
constexpr int32_t kBlockCells = 16;

// Lattices chosen by their address: those a scene mesh is to make, when not all of them.
using LatticeSet = std::unordered_set<const Lattice*>;

// The meshes of every lattice reached from one root (or of those chosen), each lattice once, and the memory they take:
// the scene mesh owns it all, and nothing of it outlives ReleaseSceneMesh (or the record). In the
// records form it has set the lattices' `tris` to lists in its own blocks: released, it leaves them
// pointing at freed memory, so a map is released with its scene mesh, or meshed again. It never
// touches the map once meshed, so the two may be released in either order. Moved, not copied.
struct SceneMesh {
  Lattice* root = nullptr;
  bool records = false;            // the lists in `tris`, rather than compact copies
  std::vector<LatticeMesh> lats;   // in MeshOrder(root), those chosen
  // Some lattice reached from the root was not chosen: it has no mesh (MeshOf null), and draws,
  // bounds and tests as a lattice without triangles.
  bool partial = false;
  std::unordered_map<const Lattice*, int32_t> index;  // where each lattice is in `lats`
  TriangleBlock* blocks = nullptr;  // the records form's triangles

  SceneMesh() = default;
  ~SceneMesh();
  SceneMesh(const SceneMesh&) = delete;
  SceneMesh& operator=(const SceneMesh&) = delete;
  SceneMesh(SceneMesh&& from) noexcept;
  SceneMesh& operator=(SceneMesh&& from) noexcept;
};

// Meshes `root` and every lattice below it into `mesh` (whatever it held is released first), on
// `threads` threads (1 is the one-thread walk; every count gives the same triangles in the same
// order): as the lists of `tris` with `records`, else as compact copies. Null meshes nothing.
// A lattice reached through several parents is meshed once; the walk keeps an explicit stack, so
// any depth of nesting is safe. Child links must not form a cycle (the loader nulls such links).
// False when memory ran out: what was made is then well formed, some lattices cut short or
// without triangles. The lattices begun of all go to `progress`, from one thread at a time. Each
// lattice meshed gets its list in `tris`, or null in the compact form. Once `progress`'s stop flag
// is raised, the lattices not yet begun are left without triangles. With `only`, the lattices not
// in it get no mesh at all (nor a list in `tris`).
bool BuildSceneMesh(SceneMesh& mesh, Lattice* root, int32_t threads,
                    const Progress* progress = nullptr, bool records = false,
                    const LatticeSet* only = nullptr);

// BuildSceneMesh(mesh, root, 1, nullptr, true): the triangle list of `root` and of every lattice
// below it, depth first, each lattice before its children, in `tris`.
void BuildMesh(Lattice* root, SceneMesh& mesh);

// Frees everything `mesh` holds and empties it; the lattices are not touched (see SceneMesh).
void ReleaseSceneMesh(SceneMesh& mesh);

// The mesh of `lat` in `mesh`; null when `mesh` did not mesh it.
const LatticeMesh* MeshOf(const SceneMesh& mesh, const Lattice* lat);

// Whether `lat`, reached from the root of `mesh`, was left without a mesh by the choice `mesh` was
// built with (BuildSceneMesh's `only`).
bool LeftOut(const SceneMesh& mesh, const Lattice* lat);

// A box in `lat`'s own frame that holds every lattice point as the mesher places it, its rounding
// included, worked out from the lattice's arrays without meshing: `size` bounds the magnitudes of
// what goes into a point, the coordinates included. False when that is not known: the mesher
// makes no triangles of it (fewer than one cell along an axis, arrays short or damaged), or a
// value it uses or a point is not finite.
bool PointReach(const Lattice* lat, double lo[3], double hi[3], double& size);

// Frees the corners of `lat`'s compact copy, once they are in a vertex buffer, keeping its
// triangles' plane offsets (LatticeMesh::offsets) in their place; nothing when they are gone
// already or the lattice is not in `mesh`.
void DropCorners(SceneMesh& mesh, const Lattice* lat);

// The least altitude of the triangle of corners v (9 floats): twice its area over its longest
// side; 0 for one without area.
double LeastAltitude(const float* v);

// The bytes of compact copies `mesh` holds now.
int64_t CompactBytesHeld(const SceneMesh& mesh);

// The triangles the mesher makes of `lat` alone, in a vector of their own, linked in order; `lat`
// is left as it is. The records of a lattice on demand, whatever form its scene mesh keeps.
std::vector<Triangle> MeshCopy(const Lattice* lat);

// The triangles of `lat` as records: its list when it has one, else `copy` filled by MeshCopy.
// Valid while `copy` and the list live.
const Triangle* TrianglesOf(const Lattice* lat, std::vector<Triangle>& copy);

// The colour, ambient and diffuse terms the mesher gives every triangle (alpha is 1).
constexpr float kMeshColor = 1.0f;
constexpr float kMeshAmbient = 0.5f;
constexpr float kMeshDiffuse = 0.5f;

// Bytes a triangle of the compact copy: 9 floats of corners, 3 of its first normal.
constexpr std::size_t kCompactCorner = 9 * sizeof(float);
constexpr std::size_t kCompactNormal = 3 * sizeof(float);
// Bytes a triangle once its corners are dropped: its plane offset, beside its normal.
constexpr std::size_t kCompactOffset = sizeof(float) + sizeof(uint8_t);

// The memory the compact copies of `triangles` triangles take.
int64_t CompactBytes(int64_t triangles);

// The address space the compact copy of one lattice of `triangles` triangles takes as the mesher
// maps it: a large copy in whole pages of its own, a small one with its share of the blocks small
// ones are carved from. Beside the copies, each meshing thread may hold CompactOpenBytes() of
// blocks it is still filling.
int64_t CompactMapped(int64_t triangles);
int64_t CompactOpenBytes();

// The cell (x, y, z) and face of `lat` that the mesher made its triangle number `index` (from 0, in
// list order) of; faces in the order low z, high z, low x, high x, low y, high y (0 to 5). False
// for an index past its triangles.
bool TriangleFace(const Lattice* lat, int64_t index, int32_t cell[3], int& face);

// The lattices BuildMesh meshes from `root`, in the order it meshes them: depth first, children in
// order, each lattice at its first visit only, null entries skipped. Empty for a null root.
std::vector<Lattice*> MeshOrder(Lattice* root);

// True when `damaged` is clear and no array is short by the loader's shape rule (HasShortArrays):
// every array that the mesher reads holds what nx, ny and nz need. Counts below 1 need nothing.
bool MeshArraysFit(const Lattice* lat);

// The memory the records form of a scene mesh takes to hold `triangles` triangles, in the whole
// blocks it allocates them in.
int64_t MeshBytes(int64_t triangles);
