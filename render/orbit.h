// The viewer's camera moves beside the fly camera's keys: turning round a pivot, sliding so that a
// point follows the cursor, moving by a share of a distance, and the speed that + and − set. Pure
// functions of the camera record.
#pragma once

#include "render/render.h"

// Speeds are 2^n for n from −kSpeedSteps to kSpeedSteps: + and − double and halve them.
constexpr int kSpeedSteps = 10;

// The speed of exponent `n` (clamped to ±kSpeedSteps): 2^n.
double SpeedOf(int n);

// `n` moved by `by`, clamped to ±kSpeedSteps.
int StepSpeed(int n, int by);

// The share of the distance one wheel notch (at speed 1) moves the camera.
constexpr double kWheelShare = 0.125;

// Turns the camera by `pitch` and `yaw` radians as TurnCamera does (the same clamp and wrap) and
// moves it so that `pivot` keeps its place in the view: the camera goes round the pivot.
void OrbitCamera(TransRot& trot, const double pivot[3], double pitch, double yaw);

// How far in front of the camera `point` lies, along the view direction.
double DepthOf(const TransRot& trot, const double point[3]);

// Slides the camera in its own plane so that a point `depth` in front of it follows a cursor move
// of (dx, dy) pixels (right and down) in a drawing area `height` pixels high, with the viewer's
// perspective. A depth below the near plane counts as the near plane.
void PanCamera(TransRot& trot, double dx, double dy, double depth, int height);

// Moves the camera along its view direction for `notches` wheel notches (forward when positive):
// each takes kWheelShare of what is left of `distance`, so that forward it never reaches that far,
// and back it retreats by the same shares. Nothing for a distance that is not positive.
void WheelCamera(TransRot& trot, double notches, double distance);
