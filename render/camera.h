// The fly camera's step: how held keys, drags and the wheel move the camera record. One home for
// the steps, limits and roundings, used by the viewer and by maptool bench.
#pragma once

#include <cstdint>

#include "render/render.h"

// Turning step of an arrow key, in radians, and moving step of a letter key, in map units, for
// one iteration at the display's pace.
constexpr double kTurnStep = 0.05;
constexpr double kMoveStep = 1.0;

// Moves `trot` by the keys held in `key` (256 flags by virtual-key code): the arrows turn it
// kTurnStep × `scale`, then the pitch is clamped to ±1.5708 and the yaw wrapped into 0 to 6.2832,
// then E, D, S, F move it kMoveStep × `scale` along or across the heading and W, R down and up.
// Each update is worked out in double from the stored float and stored back as a float at once;
// a scale of 1 is exactly the viewer's step of one iteration.
void CameraStep(TransRot& trot, const uint8_t key[256], double scale = 1.0);

// Turns `trot` by `pitch` and `yaw` radians, with the same clamp and wrap as CameraStep.
void TurnCamera(TransRot& trot, double pitch, double yaw);

// Moves `trot` by `right`, `up` and `forward` units along the camera's own axes (its view
// direction with the pitch, not only the heading), each component stored as a float.
void SlideCamera(TransRot& trot, double right, double up, double forward);

// The camera's axes in world coordinates as the renderer places the camera: where the right of
// the picture, its top, and the view direction point (unit vectors).
void CameraAxes(const TransRot& trot, double right[3], double up[3], double forward[3]);
