// Draws the lattice tree from the camera, lit per triangle, and presents the frame.
#pragma once

#include <cstdint>

#include <cstdint>
#include <string>

#include "map/records.h"
#include "platform/win32.h"

// The camera record: position, then angles in radians (rx pitch, ry yaw, rz unused).
struct TransRot {
  float x, y, z;
  float rx, ry, rz;
};

// Draws one frame of `map` seen from `trot` into the current context, then SwapBuffers(hdc), also
// when nothing was drawn. Expects the modelview matrix mode, the projection of ResizeScene and the
// depth test on; changes only the modelview stack and the current colour. Allocates nothing.
void DrawScene(HDC hdc, const MapData& map, const TransRot& trot);

// Draws `lat` (null draws nothing) and its descendants under the current modelview matrix, each
// lattice once per parent entry. Lattices nested deeper than the modelview stack has room for are
// not drawn; that is reported once per run through the SetRenderReport hook. Leaves the stack as
// it found it.
void DrawLattice(const Lattice* lat);

// What DrawLattice(lat) would draw in the current context, counted without drawing: lattice
// instances (one per parent entry) and their triangles, cut at the same depth of the modelview
// stack. Each total stops at `cap` (at least 1), so that a tree whose lattices share children
// level after level is counted in time linear in its lattices although it draws exponentially many.
struct DrawnTotals {
  int64_t instances = 0;
  int64_t triangles = 0;
};
DrawnTotals CountDrawn(const Lattice* lat, int64_t cap);

// The most one frame may draw. A lattice is drawn once for every path to it from the root, so a
// small file whose lattices share children level after level would otherwise take hours a frame.
constexpr int64_t kMaxFrameInstances = 1000000;
constexpr int64_t kMaxFrameTriangles = 50000000;

// Empty when a frame of the tree under `root` stays within those limits in the current context;
// otherwise a sentence saying which limit it passes, for "cannot draw it: ...".
std::string FrameTooLarge(const Lattice* root);

// Routes the renderer's one report (a tree too deep for the matrix stack) to `report`, which gets
// a plain sentence without a program name; null drops it (the default). Setting a hook re-arms the
// report, so that the next frame that meets such a tree reports it once more.
void SetRenderReport(void (*report)(const char* message));

// Reads the current modelview matrix into `mvmat` (sixteen floats) and transposes its upper-left
// 3 × 3 block, so that elements 0–2, 4–6 and 8–10 are the rows of its rotation part.
void ReadNormalRows(float* mvmat);

// The lit red, green and blue of `t` for the rows ReadNormalRows gave: its first normal turned into
// eye space, min(1, max(0, y × diffuse) + ambient) times its colour.
void LitColor(const Triangle& t, const float* mvmat, float* color);
