// The export's walk of the drawn scene (geom/walk.h): every lattice instance the renderer draws,
// placed as it places them, with the faces that can be written there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "map/records.h"
#include "geom/affine.h"
#include "geom/mesh.h"
#include "tools/export/export.h"
#include "tools/export/weld.h"

// One drawn instance, handed to the writer while the walk stands on it.
struct Instance {
  const Lattice* lat;
  const LatticeMesh* mesh;  // its mesh; null when the scene mesh has none of it
  int64_t index;       // in walk order, from 0
  int64_t parent;      // the parent instance's index, -1 for the root
  int64_t number;      // 1 at the lattice's first instance, 2 at its second, …
  int64_t depth;       // the root's is 1
  Affine world;        // the lattice's own frame to the file's (the top map times every Local)
  // Faces that land finite placed by `world`, wound outwards; `whole` when they are every
  // triangle of the lattice with finite corners and normal, as in any instance that loses none.
  // The visitor may take them (swap them out); the walk fills a vector anew for each instance.
  std::vector<Face>* kept;
  int64_t nkept;  // how many faces are kept
  bool whole;
  // The walk left `kept` empty though `nkept` is not 0: every corner lands finite, and the faces
  // are KeptFaces(lat, mesh, nkept), for the writer to gather where it likes.
  bool deferred;
};

// Walks every instance drawn from `root` at any depth (WalkDrawn with no cut: no matrix stack
// limits it), calling visit(instance) once each in drawing order, the faces read from `mesh`.
// `top` maps the root's parent frame (kIdentity, or kZUp). Adds to `counts` its lattices,
// triangles, skipped, nonfinite and toodeep. Holds one face per triangle of the largest lattice, and a few words per lattice.
// The instances walked, of `instances`, go to `progress`. With `defer`, an instance whose every
// corner lands finite comes deferred, its faces not gathered.
void WalkScene(const Lattice* root, const SceneMesh& mesh, const Affine& top, ExportCounts& counts,
               const std::function<void(const Instance&)>& visit,
               const Progress* progress = nullptr, int64_t instances = 0, bool defer = false);

// The faces of `lat` that every instance whose corners all land finite keeps, wound outwards: its
// triangles with finite corners and normal, in list order: `nkept` of them (Instance::nkept).
void KeptFaces(const Lattice* lat, const LatticeMesh* mesh, int64_t nkept, std::vector<Face>& kept);

// "lattice_ID" for a lattice's first instance, "lattice_ID_N" for its Nth.
std::string ObjectName(const Lattice* lat, int64_t number);
