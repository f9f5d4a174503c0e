// Draws the lattice tree from the camera, lit per triangle, and presents the frame.
#pragma once

#include "map/records.h"
#include "platform/win32.h"

// The camera record: position, then angles in radians (rx pitch, ry yaw, rz unused).
struct TransRot {
  float x, y, z;
  float rx, ry, rz;
};

// Draws one frame of `map` seen from `trot` into the current context, then SwapBuffers(hdc).
void DrawScene(HDC hdc, const MapData& map, const TransRot& trot);

// Draws `lat` (null draws nothing) and its descendants under the current modelview matrix.
void DrawLattice(const Lattice* lat);
