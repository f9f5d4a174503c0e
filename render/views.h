// Named views of the scene (front, top, three-quarter, ...) and the test for a view that shows the
// scene edge-on: pure functions of the camera record and the scene's box.
#pragma once

#include <string>

#include "render/bounds.h"
#include "render/render.h"

// The views, in the order V steps through them.
enum class ViewName { kFront, kRight, kBack, kLeft, kTop, kBottom, kThreeQuarter };
constexpr int kViewCount = 7;

// The angles of three-quarter above: 45° round from the front to the right, 30° down.
constexpr double kThreeQuarterYaw = 5.497787143782138;  // 7π/4: seen from the front right
constexpr double kThreeQuarterPitch = 0.5235987755982988;  // π/6

// "front", "back", "left", "right", "top", "bottom" or "three-quarter"; false for anything else.
bool ParseView(const std::string& text, ViewName& view);

// Its name as ParseView takes it.
const char* ViewLabel(ViewName view);

// Sets the angles of `trot` to look at the scene from that side: front looks along −z (the start
// camera's direction), right from +x, back from −z, left from −x, top straight down and bottom
// straight up (the pitch at its limit), three-quarter from the front right and above. The roll is
// 0; the position stays.
void SetViewAngles(ViewName view, TransRot& trot);

// The view after `view` in V's order, round to the first after the last.
ViewName NextView(ViewName view);

// Whether the camera's angles show `box` edge-on: the box seen along the view direction covers
// less than a fifth of its largest side's area (a flat map seen from its side, a long one from its
// end). An empty box, or one without area, is never edge-on.
bool ShowsEdgeOn(const WorldBox& box, const TransRot& trot);
