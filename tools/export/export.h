// Writing the drawn scene out for other tools: OBJ, binary PLY or glTF 2.0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "geom/mesh.h"
#include "map/records.h"
#include "sys/progress.h"

enum ExportFormat {
  kExportObj,   // text OBJ: per object welded positions, one normal per face
  kExportPly,   // binary little-endian PLY: vertices welded by position and normal
  kExportGlb,   // binary glTF 2.0, one file
  kExportGltf,  // glTF 2.0 JSON with its buffer in a .bin beside it
};

// The format that the end of `path` names: .obj, .ply, .glb or .gltf, in any case. False for
// any other name.
bool ExportFormatOf(const std::string& path, ExportFormat& format);

// The file that goes beside the export at `path`: for kExportGltf its buffer, for kExportObj its
// material library, the same name ending in .bin or .mtl instead; empty for the other formats.
std::string SidePath(const std::string& path, ExportFormat format);

// What ExportScene wrote and left out.
struct ExportCounts {
  int64_t lattices = 0;   // objects (glTF: nodes with a mesh): drawn instances with a triangle
  int64_t triangles = 0;  // faces drawn, summed over the objects
  int64_t vertices = 0;   // vertices in the file: per object in OBJ and PLY, per mesh in glTF
  int64_t meshes = 0;     // glTF only: meshes stored, one per distinct lattice drawn
  int64_t skipped = 0;     // triangles left out because they have no area (a NaN normal)
  int64_t overflowed = 0;  // triangles left out because their normal overflowed float range
  int64_t nonfinite = 0;   // triangles left out because a corner's place is not finite
  int64_t toodeep = 0;     // objects nested deeper than the viewer draws (kDrawLevels)
  int64_t flattened = 0;   // glTF only: objects deeper than kGltfLevels, nested no deeper
};

// The most node levels a glTF export nests: deeper trees break its readers (an importer that
// recurses once a level fails from about 1000, the validator at 8000), so each instance deeper
// than this becomes a node on this level, under its ancestor on the level above, placed in that
// ancestor's frame as it is drawn.
constexpr int64_t kGltfLevels = 128;

// Where ExportScene writes: files or memory streams (open_memstream), which PLY seeks within.
struct ExportStreams {
  std::FILE* out = nullptr;  // the file itself
  std::FILE* bin = nullptr;  // kExportGltf only: the buffer, which the JSON names `binuri`
  std::string binuri;        // a relative URI reference (see UriEscape)
  // kExportObj, optional: the material library, which the OBJ names `mtlname` (its file name,
  // beside it); null writes an OBJ without materials.
  std::FILE* mtl = nullptr;
  std::string mtlname;
  const Progress* progress = nullptr;  // told of the instances walked, of `instances`
  int64_t instances = 0;               // the scene count's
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
// the lattice's `pos` and rotation, and one mesh per distinct lattice shared by its instances;
// below kGltfLevels the tree is flattened. Each format is written in passes over the scene,
// never held whole in memory: PLY seeks within `out`, which must be a file or a memory stream.
// Triangles with no area, an overflowed normal or a non-finite corner are left out and counted.
// `mesh` holds the meshes of `root` in either form: each lattice's faces are read from its compact
// copy (whole: its corners not dropped) or from its list, the same bytes either way, and only the
// lattice being welded is held as faces. The caller bounds the scene first (SceneRefusal of
// CountScene(root, kAllLevels)): every instance is written, however many sharing makes. `error`
// says why for any result but kExportWritten.
ExportResult ExportScene(Lattice* root, const SceneMesh& mesh, ExportFormat format, bool zup,
                         const ExportStreams& to, ExportCounts& counts, std::string& error);

// `name` as a relative URI reference: every byte outside A–Z, a–z, 0–9 and "-._~" as %XX.
std::string UriEscape(const std::string& name);
