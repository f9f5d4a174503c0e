// Named views and the edge-on test.
#include "render/views.h"

#include <algorithm>
#include <cmath>

#include "render/camera.h"

namespace {

constexpr double kPitchLimit = 1.5708;
constexpr double kEdgeOnShare = 0.2;

struct Named {
  ViewName view;
  const char* label;
  double pitch, yaw;
};

// The row order is the order NextView steps through. A row fewer than kViewCount would be
// zero-filled, leaving ParseView a null label to compare with.
constexpr Named kViews[kViewCount] = {
    {ViewName::kFront, "front", 0.0, 0.0},
    {ViewName::kRight, "right", 0.0, 4.71238898038469},  // 3π/2: the heading is −x
    {ViewName::kBack, "back", 0.0, 3.141592653589793},
    {ViewName::kLeft, "left", 0.0, 1.5707963267948966},
    {ViewName::kTop, "top", kPitchLimit, 0.0},
    {ViewName::kBottom, "bottom", -kPitchLimit, 0.0},
    {ViewName::kThreeQuarter, "three-quarter", kThreeQuarterPitch, kThreeQuarterYaw},
};

const Named& Find(ViewName view) {
  for (const Named& n : kViews)
    if (n.view == view) return n;
  // A value outside the table falls back to front, so callers always get a valid row.
  return kViews[0];
}

}  // namespace

// The match is exact, case included, and `view` keeps its value when nothing matches.
bool ParseView(const std::string& text, ViewName& view) {
  for (const Named& n : kViews)
    if (text == n.label) {
      view = n.view;
      return true;
    }
  return false;
}

const char* ViewLabel(ViewName view) { return Find(view).label; }

void SetViewAngles(ViewName view, TransRot& trot) {
  const Named& n = Find(view);
  trot.rx = static_cast<float>(n.pitch);
  trot.ry = static_cast<float>(n.yaw);
  trot.rz = 0.0f;
}

ViewName NextView(ViewName view) {
  // The last row wraps: i = 6 gives (6 + 1) % 7 = 0, front.
  for (int i = 0; i < kViewCount; ++i)
    if (kViews[i].view == view) return kViews[(i + 1) % kViewCount].view;
  return kViews[0].view;
}

bool ShowsEdgeOn(const WorldBox& box, const TransRot& trot) {
  if (IsEmpty(box)) return false;
  double side[3];
  for (int i = 0; i < 3; ++i) side[i] = double{box.hi[i]} - box.lo[i];
  // faces[i] is the area of the side perpendicular to axis i.
  const double faces[3] = {side[1] * side[2], side[0] * side[2], side[0] * side[1]};
  const double largest = std::max({faces[0], faces[1], faces[2]});
  // The negated test also turns away a NaN, which fails every comparison.
  if (!(largest > 0) || !std::isfinite(largest)) return false;
  double right[3], up[3], forward[3];
  CameraAxes(trot, right, up, forward);
  // A box seen along a unit direction d covers Σ |d_i| × the area of the faces across axis i.
  double seen = 0;
  for (int i = 0; i < 3; ++i) seen += std::fabs(forward[i]) * faces[i];
  // A box of 10 × 1 × 10 has faces 10, 100, 10. Seen along z it covers 10, below 0.2 × 100 = 20,
  // so it is edge-on; from straight above it covers 100.
  return seen < kEdgeOnShare * largest;
}
