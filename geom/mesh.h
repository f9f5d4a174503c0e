// Turns a lattice tree's solid cells into lit triangle lists, one list per lattice, or into the
// drawing path's compact copies of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "map/records.h"
#include "sys/progress.h"

// Builds the triangle list of `lat` and of every lattice below it, depth first, each lattice before
// its children. Null does nothing. Triangles belong to the mesher and live until the process ends.
// A lattice reached through several parents is meshed once; the walk keeps an explicit stack, so
// any depth of nesting is safe. Child links must not form a cycle (the loader nulls such links).
void BuildMesh(Lattice* lat);

// BuildMesh(lat) on `threads` threads (MAPVIEW_THREADS and the cores give WorkThreads()): each
// lattice's list is built by one thread and holds exactly what BuildMesh builds; 1 is BuildMesh's
// own walk. False when memory ran out: every list is then well formed, some of them cut short.
// The lattices begun of all go to `progress`, from one thread at a time.
// With `compact`, each lattice gets the drawing path's compact copy (Lattice::corners and
// ::normals, CompactBytes a triangle) instead of a list: the same triangles in the same order, with
// the same counts and boxes, while `tris` stays null.
bool BuildMeshOn(Lattice* lat, int32_t threads, const Progress* progress = nullptr,
                 bool compact = false);

// Builds the triangle list of `lat` alone, replacing `tris`; its children are not touched. A
// lattice with a count below 1, marked damaged, or with arrays too short for its counts gets none.
void MeshLattice(Lattice* lat);

// Builds the compact copy of `lat` alone, as BuildMeshOn with `compact` does; its children are not
// touched. Throws std::bad_alloc when its arrays cannot be had.
void MeshCompact(Lattice* lat);

// The triangles MeshLattice(lat) builds, in a vector of their own that is not the mesher's pool,
// linked in order; `lat` is left as it is. For reading the triangles of a lattice whose records
// the drawing path did not keep.
std::vector<Triangle> MeshCopy(const Lattice* lat);

// The triangles of `lat` as records: its list, or for a compact lattice `copy` filled by MeshCopy.
// Valid while `copy` and the list live.
const Triangle* TrianglesOf(const Lattice* lat, std::vector<Triangle>& copy);

// How many triangles `lat` has: the compact copy's count, or the length of its list.
int64_t ListLength(const Lattice* lat);

// Frees the compact copy's corners of `lat` (once they are uploaded); the normals stay.
void FreeCorners(Lattice* lat);

// Frees normals taken from a compact copy of `count` triangles; null does nothing.
void FreeNormals(float* normals, int64_t count);

// Frees both arrays of the compact copy that `lat` still holds; it stays compact (its records can
// be built again with MeshCopy).
void DropCompact(Lattice* lat);

// DropCompact for every lattice of `map` that is compact, before FreeMap, when the meshes are not
// going to be drawn.
void DropCompactMeshes(const MapData& map);

// Replaces every compact copy under `root` with records in the pool (the immediate path draws
// those): frees the copies, then BuildMeshOn(root, threads). Nothing when no lattice is compact.
// False when memory ran out.
bool RebuildAsRecords(Lattice* root, int32_t threads);

// The colour, ambient and diffuse terms the mesher gives every triangle (alpha is 1).
constexpr float kMeshColor = 1.0f;
constexpr float kMeshAmbient = 0.5f;
constexpr float kMeshDiffuse = 0.5f;

// Bytes a triangle of the compact copy: 9 floats of corners, 3 of its first normal.
constexpr std::size_t kCompactCorner = 9 * sizeof(float);
constexpr std::size_t kCompactNormal = 3 * sizeof(float);

// The memory the compact copies of `triangles` triangles take.
int64_t CompactBytes(int64_t triangles);

// The address space the compact copy of one lattice of `triangles` triangles takes as the mesher
// maps it: a large copy in whole pages of its own, a small one with its share of the blocks small
// ones are carved from. Beside the copies, each meshing thread may hold CompactOpenBytes() of
// blocks it is still filling.
int64_t CompactMapped(int64_t triangles);
int64_t CompactOpenBytes();

// The bytes of compact copies made and not yet freed (or taken over and freed with FreeNormals),
// over every map: what a scene released with ReleaseScene leaves of them is none.
int64_t CompactBytesHeld();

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

// The memory the mesher's pool takes to hold `triangles` triangles, in the whole blocks it
// allocates them in.
int64_t MeshBytes(int64_t triangles);

// One uninitialised triangle from the mesher's pool, which hands them out one at a time from large
// blocks (in huge pages where the system has them) and releases them only all at once
// (ReleaseTriangles); the blocks stay reachable until then.
Triangle* NewTriangle();

// Returns every block of the mesher's pool to the system, so that a program meshing one map after
// another in one process holds only the last one's triangles. Every triangle handed out so far is
// freed: the lists that point to them must not be read again. Compact copies are not the pool's
// (DropCompact and FreeNormals free those).
void ReleaseTriangles();
