// What a scene will cost, counted from the cell arrays and child links before anything is meshed:
// the triangles meshing builds and the memory they take, and what drawing the tree draws.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "geom/mesh.h"
#include "geom/walk.h"
#include "map/records.h"
#include "sys/progress.h"


// The triangles the mesher makes of `lat`, counted from the cells without building any: two for each
// face of a solid cell that borders an empty cell or the outside, none for a lattice that it leaves
// without triangles. Exact, deformed and flattened cells included (the mesher drops no triangle).
int64_t CountMeshTriangles(const Lattice* lat);

// A scene as BuildMesh meshes it and as the drawing walk draws it.
struct SceneCount {
  int64_t lattices = 0;   // distinct lattices BuildMesh meshes (each once)
  int64_t meshed = 0;     // triangles BuildMesh builds for them
  int64_t bytes = 0;      // memory those triangles take in the mesher's pool
  int64_t instances = 0;  // lattice instances drawn, one per parent entry; at most kCountCap
  int64_t drawn = 0;      // triangles those instances draw; at most kCountCap
  int64_t mapped = 0;     // address space the compact copies of `meshed` take (CompactMapped)
};

// Counts the tree under `root` (null: all zero): what WalkDrawn (geom/walk.h) visits cut `levels`
// deep (kAllLevels for no cut), counted by CountDrawn without visiting. A lattice that is its own
// descendant draws without end, so it makes the drawn totals kCountCap. Takes time linear in the
// lattices' cells and their child entries (repeated entries folded), times the levels walked when
// that is less than the tree's depth: tens of milliseconds for a 50 MB map. Meshes nothing; holds
// a few words per lattice and per distinct child of each.
SceneCount CountScene(const Lattice* root, int32_t levels);

// Sharing multiplies what is drawn at no cost in bytes: a scene is refused when it draws more
// triangles (or lattice instances) than both the floor and the multiple of its distinct ones.
constexpr int64_t kDrawnFloor = 2000000;
constexpr int64_t kDrawnMultiple = 8;

// Empty when the scene may be drawn or written; otherwise one plain sentence saying why not, to
// follow "cannot draw it: ".
std::string SceneRefusal(const SceneCount& count);

// What drawing holds beside the compact copies of the meshes (CompactBytes of count.meshed) at its
// peak: the colour buffers of every drawn triangle. The corners' vertex buffers take the place of
// the copies' corners, which are freed as each lattice is uploaded.
int64_t ColourBytes(const SceneCount& count);

// Empty when `need` bytes fit in the `has` that MemoryAvailable() gives (or `has` is unknown, 0);
// otherwise "not enough memory for it: needs N MiB, has M MiB".
std::string MemoryRefusal(int64_t need, int64_t has);

// All that a command holds at its peak once `count`'s scene is meshed. Under an address-space
// limit: what the process maps now, the meshes as mapped (count.bytes, or with `compact` the
// compact copies' count.mapped), `held` of its own (drawing buffers, an export's), the work
// threads' stacks, and with `pixels` above 0 what drawing frames of that many pixels takes in the
// driver (DriverBytes, with the rasterizer threads fitted to the limit when they are not set).
// Without one, the memory of the meshes (count.bytes, or CompactBytes) and `held`.
int64_t SceneNeeds(const SceneCount& count, int64_t held, bool compact, int64_t pixels);

// BuildSceneMesh(mesh, root, WorkThreads(), progress, !compact, only) once SceneNeeds(count, held, compact,
// pixels) is known to fit in what the machine gives: otherwise false with MemoryRefusal's sentence
// in `error`, before anything is meshed. A failed allocation while meshing ends the meshing
// instead of the program: false, with the same sentence in `error`, its N then what the process
// maps once meshing stopped and all the meshes besides (where that does not exceed what the
// machine gives, "not enough memory to mesh it (needs N MiB)", N the meshes'). Every list stays
// well formed, the one being built when memory ran out ending where it stopped. The lattices begun go to `progress`.
bool MeshScene(SceneMesh& mesh, Lattice* root, const SceneCount& count, int64_t held,
               std::string& error, const Progress* progress = nullptr, bool compact = false,
               int64_t pixels = 0, const LatticeSet* only = nullptr);

// The name of the counting phase for PhaseDone: "count (N triangles drawn)".
std::string CountPhase(const SceneCount& count);
