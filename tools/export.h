// Writing meshed lattices out: the mesher's own listing, and the drawn scene as OBJ or binary PLY.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "map/records.h"

// Prints every lattice of MeshOrder(root) as "lattice ID triangles N", then its triangles in list
// order, one line of twelve numbers each (three vertices, then the normal) as printf's "%.9g"
// prints them. BuildMesh(root) must have run. False when writing to `out` failed.
bool PrintMesh(std::FILE* out, Lattice* root);

enum ExportFormat { kExportObj, kExportPly };

// What ExportScene wrote.
struct ExportCounts {
  int64_t lattices = 0;   // objects written: drawn lattice instances with at least one triangle
  int64_t triangles = 0;  // faces written
  int64_t vertices = 0;   // welded vertices written, summed over the objects
  int64_t skipped = 0;    // triangles left out because their normal is not finite (no area)
};

// Writes every lattice instance that the renderer draws from `root` to `path`, at any depth (the
// renderer leaves out what its matrix stack cannot hold; no stack limits this walk), each placed by
// its ancestors' transforms as the renderer places it (translation, then turns about z, y and x),
// vertices welded within each instance. A lattice drawn under several parents gives one object per
// instance: "lattice_ID" for the first, "lattice_ID_2", "lattice_ID_3", … for the later ones, in
// drawing order. `zup` turns the map's y-up frame into a z-up one. BuildMesh(root) must have run,
// and the caller bounds the scene first (SceneRefusal(root, kAllLevels)): every instance is
// written, however many sharing makes. False with `error` set when the file cannot be written.
bool ExportScene(Lattice* root, const std::string& path, ExportFormat format, bool zup,
                 ExportCounts& counts, std::string& error);
