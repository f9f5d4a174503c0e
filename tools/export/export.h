// Writing the drawn scene out for other tools: OBJ, binary PLY or glTF 2.0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "map/records.h"

enum ExportFormat {
  kExportObj,   // text OBJ: per object welded positions, one normal per face
  kExportPly,   // binary little-endian PLY: vertices welded by position and normal
  kExportGlb,   // binary glTF 2.0, one file
  kExportGltf,  // glTF 2.0 JSON with its buffer in a .bin beside it
};

// The format that the end of `path` names: .obj, .ply, .glb or .gltf, in any case. False for
// any other name.
bool ExportFormatOf(const std::string& path, ExportFormat& format);

// The buffer file that goes beside the .gltf at `path`: the same name ending in .bin instead.
std::string GltfBinPath(const std::string& path);

// What ExportScene wrote and left out.
struct ExportCounts {
  int64_t lattices = 0;   // objects (glTF: nodes with a mesh): drawn instances with a triangle
  int64_t triangles = 0;  // faces drawn, summed over the objects
  int64_t vertices = 0;   // vertices in the file: per object in OBJ and PLY, per mesh in glTF
  int64_t meshes = 0;     // glTF only: meshes stored, one per distinct lattice drawn
  int64_t skipped = 0;    // triangles left out because their normal is not finite (no area)
  int64_t nonfinite = 0;  // triangles left out because a corner's place is not finite
  int64_t toodeep = 0;    // objects nested deeper than the viewer draws (kDrawLevels)
};

// Where ExportScene writes: any stdio streams, open_memstream's included.
struct ExportStreams {
  std::FILE* out = nullptr;  // the file itself
  std::FILE* bin = nullptr;  // kExportGltf only: the buffer, which the JSON names `binuri`
  std::string binuri;        // a relative URI reference (see UriEscape)
};

enum ExportResult {
  kExportWritten,  // the whole scene is in the streams
  kExportNothing,  // no triangle to write ("nothing to export: ..."): nothing was written
  kExportRefused,  // glTF was asked for with z up: nothing was written
  kExportFailed,   // a write failed; what is in the streams is incomplete
};

// Writes every lattice instance that the renderer draws from `root`, at any depth (the renderer
// leaves out what its matrix stack cannot hold; no stack limits this walk), each placed by its
// ancestors' transforms as the renderer places it (translation, then turns about z, y and x).
// Every face runs counter-clockwise about its normal, which points out of the solid: an
// unmirrored lattice's corners are reversed, a mirrored one's normal is negated. OBJ and PLY hold
// one object per drawn instance, "lattice_ID" for the first, "lattice_ID_2", "lattice_ID_3", …
// for the later ones, in drawing order, placed in world space; `zup` turns the map's y-up frame
// into a z-up one. glTF holds the tree itself: a node per drawn instance, named likewise, with
// the lattice's `pos` and rotation, and one mesh per distinct lattice shared by its instances.
// Triangles with no area or a non-finite corner are left out and counted. BuildMesh(root) must
// have run, and the caller bounds the scene first (SceneRefusal of CountScene(root, kAllLevels)):
// every instance is written, however many sharing makes. `error` says why for any result but
// kExportWritten.
ExportResult ExportScene(Lattice* root, ExportFormat format, bool zup, const ExportStreams& to,
                         ExportCounts& counts, std::string& error);

// `name` as a relative URI reference: every byte outside A–Z, a–z, 0–9 and "-._~" as %XX.
std::string UriEscape(const std::string& name);
