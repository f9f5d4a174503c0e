// Draws the lattice tree from the camera, lit per triangle, and presents the frame.
#pragma once

#include <cstdint>
#include <utility>

#include "geom/place.h"
#include "map/records.h"
#include "platform/win32.h"

struct Look;
struct SceneMesh;
struct Shading;

// The camera record: position, then angles in radians: rx pitch, ry yaw and rz roll, turned in
// that order (PlaceCamera). The viewer's keys change rx and ry only; --camera sets all three.
struct TransRot {
  float x, y, z;
  float rx, ry, rz;
};

// What the caller decides of its frames beyond the map and the camera, held by the caller and
// handed to every frame; a null RenderOptions* draws as a default one does and drops the report.
struct RenderOptions {
  // Both drawing paths leave out the triangles of a lattice whose bounds lie wholly outside the
  // view. The pictures are the same either way; off draws everything, so that the two can be
  // compared.
  bool culling = true;
  // With culling, also leave out the lattices whose bounds lie strictly behind what the frame
  // draws (render/occlusion.h), in frames with at least `occlusion_from` triangles in view: below
  // that, testing costs more than it saves. The same pixels either way.
  bool occlusion = true;
  int64_t occlusion_from = 65536;
  // Set by every frame: the triangles it drew, once culling has left out what it could.
  int64_t drawn = 0;
  // When not null, the frame tells how long finding what is visible took, as the phase "visible"
  // of this program (PhaseDone, sys/machine.h), and the caller's next phase is the drawing.
  const char* phases = nullptr;
  // The renderer's one report (a tree nested too deep for the matrix stack): a plain sentence
  // without a program name, given to report(context, message) the first time a frame meets such a
  // tree (null drops it). `reported` is then set; clearing it re-arms the report.
  void (*report)(void* context, const char* message) = nullptr;
  void* context = nullptr;
  bool reported = false;
  // How the frame looks beyond the plain picture (render/look.h); null: the plain picture.
  Look* look = nullptr;
};

// Draws one frame of `map` seen from `trot` into the current context, then SwapBuffers(hdc), also
// when nothing was drawn. Expects the modelview matrix mode, the projection of ResizeScene and the
// depth test on; changes only the modelview stack and the current colour. Allocates nothing but,
// when occlusion culling runs (RenderOptions), the list of the instances in view it tests. The
// triangles are the lattices' `tris`; `mesh`, when given, is the scene mesh that made them, whose
// bounds let culling leave out what cannot be seen.
void DrawScene(HDC hdc, const MapData& map, const TransRot& trot, const SceneMesh* mesh = nullptr,
               RenderOptions* options = nullptr);

// DrawScene's frame without SwapBuffers: the picture stays in the back buffer, for what is drawn
// over it before it is presented. With options whose `look` is not all off, the frame is drawn
// as it says (render/look.h); none, or all off, is the plain frame.
void RenderScene(const MapData& map, const TransRot& trot, const SceneMesh* mesh = nullptr,
                 RenderOptions* options = nullptr);

// Draws `lat` (null draws nothing) and its descendants under the current modelview matrix, each
// lattice once per parent entry. Lattices nested deeper than the modelview stack has room for, or
// than kDrawLevels (geom/place.h), are not drawn; that is reported through `options`. Leaves the
// stack as it found it. `mesh` as for DrawScene.
void DrawLattice(const Lattice* lat, const SceneMesh* mesh = nullptr,
                 RenderOptions* options = nullptr);

// Reads the current modelview matrix into `rows` (sixteen floats) and transposes its upper-left
// 3 × 3 block, so that elements 0–2, 4–6 and 8–10 are the rows of its rotation part; the rest
// (the translation in 12–14) stays where OpenGL keeps it.
void ReadNormalRows(float* rows);

// Swaps the upper-left 3×3 block of the 4×4 matrix `m` across its diagonal, as ReadNormalRows
// does: from OpenGL's order to those rows, and back.
template <typename T>
void TransposeUpperLeft(T* m) {
  std::swap(m[1], m[4]);
  std::swap(m[2], m[8]);
  std::swap(m[6], m[9]);
}

// The lit red, green and blue of `t` for the rows ReadNormalRows gave: its first normal turned into
// eye space, min(1, max(0, y × diffuse) + ambient) times its colour.
void LitColor(const Triangle& t, const float* rows, float* color, const Shading* shading = nullptr);

// LitColor for a triangle given by its first normal `n`, its red, green and blue `rgb`, and its
// ambient and diffuse terms.
// A studio `shading` (FrameShading) lights it by that light instead, ignoring the two terms.
void LitShade(const float* n, const float* rgb, float ambient, float diffuse, const float* rows,
              float* color, const Shading* shading = nullptr);
