// The fly camera's step, turns and slides.
#include "render/camera.h"

#include <cmath>

#include "geom/trig.h"
#include "platform/win32.h"

namespace {

// Updates a camera record in place from held keys, drags and slides. Turns pass through one clamp
// and wrap, so pitch and yaw stay in range, and key moves use the yaw just turned. Slides take
// their directions from the camera axes, pitch included.
constexpr double kPitchLimit = 1.5708;
constexpr double kYawWrap = 6.2832;
// A letter key's virtual-key code is the code of its capital letter.
constexpr int kKeyE = 'E', kKeyD = 'D', kKeyS = 'S', kKeyF = 'F', kKeyW = 'W', kKeyR = 'R';

// The sum is rounded to float at each call, so the order and number of calls can affect the last
// bits.
void Add(float& field, double delta) { field = static_cast<float>(static_cast<double>(field) + delta); }

void ClampAndWrap(TransRot& trot) {
  if (trot.rx > kPitchLimit) trot.rx = static_cast<float>(kPitchLimit);
  if (trot.rx < -kPitchLimit) trot.rx = static_cast<float>(-kPitchLimit);
  if (trot.ry < 0.0) Add(trot.ry, kYawWrap);
  if (trot.ry > kYawWrap) Add(trot.ry, -kYawWrap);
}

}  // namespace

void CameraStep(TransRot& trot, const uint8_t key[256], double scale) {
  const double turn = kTurnStep * scale, move = kMoveStep * scale;
  if (key[VK_DOWN]) Add(trot.rx, turn);
  if (key[VK_UP]) Add(trot.rx, -turn);
  if (key[VK_LEFT]) Add(trot.ry, -turn);
  if (key[VK_RIGHT]) Add(trot.ry, turn);
  ClampAndWrap(trot);

  // The heading ignores pitch, so E, D, S and F leave y alone. At yaw 0, E lowers z and F raises
  // x.
  const SineCosine yaw = SinCos(static_cast<double>(trot.ry));
  const double s = yaw.sin, c = yaw.cos;
  if (key[kKeyE]) {
    Add(trot.z, -move * c);
    Add(trot.x, move * s);
  }
  if (key[kKeyD]) {
    Add(trot.z, move * c);
    Add(trot.x, -move * s);
  }
  if (key[kKeyS]) {
    Add(trot.z, -move * s);
    Add(trot.x, -move * c);
  }
  if (key[kKeyF]) {
    Add(trot.z, move * s);
    Add(trot.x, move * c);
  }
  if (key[kKeyW]) Add(trot.y, -move);
  if (key[kKeyR]) Add(trot.y, move);
}

void TurnCamera(TransRot& trot, double pitch, double yaw) {
  Add(trot.rx, pitch);
  Add(trot.ry, yaw);
  // A long drag may turn further than one wrap.
  trot.ry = static_cast<float>(std::fmod(static_cast<double>(trot.ry), kYawWrap));
  // fmod keeps the sign, so a yaw of -7 arrives here as -0.7168 and is wrapped to 5.5664.
  ClampAndWrap(trot);
}

void CameraAxes(const TransRot& trot, double right[3], double up[3], double forward[3]) {
  // The view turns a world vector by Rx(rx)·Ry(ry); the camera's axes are the rows of that turn.
  const SineCosine x = SinCos(static_cast<double>(trot.rx)), y = SinCos(static_cast<double>(trot.ry));
  const double sx = x.sin, cx = x.cos, sy = y.sin, cy = y.cos;
  right[0] = cy, right[1] = 0, right[2] = sy;
  up[0] = sx * sy, up[1] = cx, up[2] = -sx * cy;
  // The turn's third row points backwards, hence the negated signs: zero angles give (0, 0, -1).
  forward[0] = cx * sy, forward[1] = -sx, forward[2] = -cx * cy;
}

void SlideCamera(TransRot& trot, double right, double up, double forward) {
  double r[3], u[3], f[3];
  CameraAxes(trot, r, u, f);
  Add(trot.x, right * r[0] + up * u[0] + forward * f[0]);
  Add(trot.y, right * r[1] + up * u[1] + forward * f[1]);
  Add(trot.z, right * r[2] + up * u[2] + forward * f[2]);
}
