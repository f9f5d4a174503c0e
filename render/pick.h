// Picking: which drawn triangle lies under a pixel, found on the CPU along the ray the projection
// gives that pixel, and the picked lattice shown tinted over the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "map/records.h"
#include "render/render.h"

// The nearest drawn triangle under a pixel and the lattice instance it belongs to.
struct PickHit {
  std::vector<const Lattice*> path;  // root first, the picked lattice last; empty: nothing hit
  const Triangle* tri = nullptr;     // into the lattice's list, or into `copy`
  // The picked lattice's triangles rebuilt by the mesher, when the drawing path kept no records
  // of it; shared, so that copies of the hit stay valid.
  std::shared_ptr<const std::vector<Triangle>> copy;
  int64_t triangle = 0;              // its number in the lattice's list, from 0
  double distance = 0;               // its depth in front of the camera
  double point[3] = {0, 0, 0};       // where the ray met it, in world coordinates
};

// Casts the ray of pixel (x, y) (from the top-left corner of a width × height drawing area, with
// ResizeScene's projection) from `trot` against every lattice instance the renderer draws from
// `root`, with its depth cut and placement: each instance's MeshBounds first, then the triangles
// of those whose box the ray meets. The nearest hit between the near and far planes wins. `mesh` is
// the scene mesh of `root` (null for lists made without one).
// With `ortho_half` above 0 the projection is OrthoScene's of that half height, and the rays are
// parallel.
PickHit PickAt(const Lattice* root, const TransRot& trot, int x, int y, int width, int height,
               const SceneMesh* mesh = nullptr, double ortho_half = 0);

// Draws the picked instance's triangles once more over the frame in the back buffer, in a
// translucent tint, under the same transforms as the renderer's. Nothing for an empty pick. Every
// OpenGL state it changes is as it was after.
void DrawTint(const TransRot& trot, const PickHit& hit);
