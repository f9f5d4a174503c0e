// Orbiting, panning and moving by a share of a distance.
#include "render/orbit.h"

#include <algorithm>
#include <cmath>

#include "geom/trig.h"
#include "render/camera.h"
#include "render/projection.h"

namespace {

// The camera's turn as PlaceCamera makes it, world to eye: Rx(rx) · Ry(ry) · Rz(rz), row-major.
void EyeTurn(const TransRot& t, double m[3][3]) {
  const SineCosine x = SinCos(double{t.rx}), y = SinCos(double{t.ry}), z = SinCos(double{t.rz});
  const double sx = x.sin, cx = x.cos, sy = y.sin, cy = y.cos, sz = z.sin, cz = z.cos;
  const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
  double xy[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      xy[i][j] = 0;
      for (int k = 0; k < 3; ++k) xy[i][j] += rx[i][k] * ry[k][j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      m[i][j] = 0;
      for (int k = 0; k < 3; ++k) m[i][j] += xy[i][k] * rz[k][j];
    }
}

}  // namespace

// Each step doubles or halves the speed: 0 gives 1, 3 gives 8 and -1 gives 0.5. A step beyond the
// limits counts as the nearest limit.
double SpeedOf(int n) { return std::ldexp(1.0, std::clamp(n, -kSpeedSteps, kSpeedSteps)); }

int StepSpeed(int n, int by) { return std::clamp(n + by, -kSpeedSteps, kSpeedSteps); }

void OrbitCamera(TransRot& trot, const double pivot[3], double pitch, double yaw) {
  double m[3][3];
  EyeTurn(trot, m);
  const double d[3] = {pivot[0] - trot.x, pivot[1] - trot.y, pivot[2] - trot.z};
  double eye[3];
  // The pivot's eye coordinates must be taken under the old turn, before TurnCamera changes
  // `trot`.
  for (int i = 0; i < 3; ++i) eye[i] = m[i][0] * d[0] + m[i][1] * d[1] + m[i][2] * d[2];
  TurnCamera(trot, pitch, yaw);
  // The pivot keeps its eye coordinates under the new turn: position = pivot − turnᵀ · eye.
  EyeTurn(trot, m);
  // The turn is a pure rotation, so its transpose is its inverse; hence m's indices are swapped
  // here.
  const double place[3] = {
      pivot[0] - (m[0][0] * eye[0] + m[1][0] * eye[1] + m[2][0] * eye[2]),
      pivot[1] - (m[0][1] * eye[0] + m[1][1] * eye[1] + m[2][1] * eye[2]),
      pivot[2] - (m[0][2] * eye[0] + m[1][2] * eye[1] + m[2][2] * eye[2]),
  };
  // A position that is not finite is dropped, but the new turn stays in `trot`.
  if (!std::isfinite(place[0]) || !std::isfinite(place[1]) || !std::isfinite(place[2])) return;
  trot.x = static_cast<float>(place[0]);
  trot.y = static_cast<float>(place[1]);
  trot.z = static_cast<float>(place[2]);
}

// The eye looks down its negative z axis, so the negated third row gives a depth along the view
// direction, positive in front of the camera and not the straight-line distance.
double DepthOf(const TransRot& trot, const double point[3]) {
  double m[3][3];
  EyeTurn(trot, m);
  const double d[3] = {point[0] - trot.x, point[1] - trot.y, point[2] - trot.z};
  return -(m[2][0] * d[0] + m[2][1] * d[1] + m[2][2] * d[2]);
}

void PanCamera(TransRot& trot, double dx, double dy, double depth, int height) {
  // A point at or behind the camera would give a zero or reversed pan.
  const double reach = std::max(depth, kNearPlane);
  // The view's height at `reach`, shared among the viewport's pixels; dividing by 360 halves the
  // angle as it turns degrees into radians. With a 90 degree field, depth 10 and 500 pixels, one
  // pixel is 20 / 500 = 0.04.
  const double per_pixel =
      2.0 * reach * std::tan(kFieldOfView * 3.141592653589793 / 360.0) / std::max(height, 1);
  // The scene follows the hand: dragging right slides the camera left.
  SlideCamera(trot, -dx * per_pixel, dy * per_pixel, 0);
}

void WheelCamera(TransRot& trot, double notches, double distance) {
  // Written as a negation so that a NaN distance is refused too.
  if (!(distance > 0) || !std::isfinite(distance) || notches == 0) return;
  // Each notch covers the same share of what the last one left, so fractional notches add up. With
  // a share of 0.1, two notches cover 1 - 0.81 = 0.19 of the distance, and negative notches give a
  // negative move.
  const double move = distance * (1.0 - std::pow(1.0 - kWheelShare, notches));
  if (std::isfinite(move)) SlideCamera(trot, 0, 0, move);
}
