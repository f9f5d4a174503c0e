// Turns a lattice tree's solid cells into lit triangle lists, one list per lattice.
#pragma once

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
bool BuildMeshOn(Lattice* lat, int32_t threads, const Progress* progress = nullptr);

// Builds the triangle list of `lat` alone, replacing `tris`; its children are not touched. A
// lattice with a count below 1, marked damaged, or with arrays too short for its counts gets none.
void MeshLattice(Lattice* lat);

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
// blocks and never releases them; the blocks stay reachable until the process ends.
Triangle* NewTriangle();

// Returns every block of the mesher's pool to the system, so that a program meshing one map after
// another in one process holds only the last one's triangles. Every triangle handed out so far is
// freed: the lists that point to them must not be read again.
void ReleaseTriangles();
