// Draws the lattice tree from the camera, lit per triangle, and presents the frame.
#pragma once

#include <cstdint>
#include <utility>

#include "geom/place.h"
#include "map/records.h"
#include "platform/win32.h"

struct Look;
struct Shading;

// The camera record: position, then angles in radians (rx pitch, ry yaw, rz unused).
struct TransRot {
  float x, y, z;
  float rx, ry, rz;
};

// Draws one frame of `map` seen from `trot` into the current context, then SwapBuffers(hdc), also
// when nothing was drawn. Expects the modelview matrix mode, the projection of ResizeScene and the
// depth test on; changes only the modelview stack and the current colour. Allocates nothing.
void DrawScene(HDC hdc, const MapData& map, const TransRot& trot, Look* look = nullptr);

// DrawScene's frame without SwapBuffers: the picture stays in the back buffer, for what is drawn
// over it before it is presented. With a `look` whose options are not all off, the frame is drawn
// as it says (render/look.h); null, or all off, is the plain frame.
void RenderScene(const MapData& map, const TransRot& trot, Look* look = nullptr);

// Draws `lat` (null draws nothing) and its descendants under the current modelview matrix, each
// lattice once per parent entry. Lattices nested deeper than the modelview stack has room for, or
// than kDrawLevels (geom/place.h), are not drawn; that is reported once per run through the SetRenderReport
// hook. Leaves the stack as it found it.
void DrawLattice(const Lattice* lat);

// Routes the renderer's one report (a tree too deep for the matrix stack) to `report`, which gets
// a plain sentence without a program name; null drops it (the default). Setting a hook re-arms the
// report, so that the next frame that meets such a tree reports it once more.
void SetRenderReport(void (*report)(const char* message));

// Whether both drawing paths leave out the triangles of a lattice whose bounds lie wholly outside
// the view (on until turned off). The pictures are the same either way; off draws everything, so
// that the two can be compared.
void SetCulling(bool on);

// Reads the current modelview matrix into `mvmat` (sixteen floats) and transposes its upper-left
// 3 × 3 block, so that elements 0–2, 4–6 and 8–10 are the rows of its rotation part.
void ReadNormalRows(float* mvmat);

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
void LitColor(const Triangle& t, const float* mvmat, float* color, const Shading* shading = nullptr);

// LitColor for a triangle given by its first normal `n`, its red, green and blue `rgb`, and its
// ambient and diffuse terms.
// A studio `shading` (FrameShading) lights it by that light instead, ignoring the two terms.
void LitShade(const float* n, const float* rgb, float ambient, float diffuse, const float* mvmat,
              float* color, const Shading* shading = nullptr);
