// The viewer's keyboard and mouse: key table, drags, wheel and one-press actions.
#include "app/input.h"

#include <cmath>
#include <cstring>

#include "render/camera.h"
#include "render/orbit.h"

namespace {

// A press and release within this many pixels is a click, not a drag.
constexpr int kClickSlop = 3;
// A left drag across the whole width turns the view a quarter turn.
constexpr double kQuarterTurn = 1.5708;
// Map units a right or middle drag slides the camera per pixel, and a wheel notch moves it.
constexpr double kSlidePerPixel = 0.05;
constexpr double kWheelStep = 2.0;
constexpr int kMaxPeriods = 30;

uint32_t KeyAction(WPARAM vk) {
  switch (vk) {
    case 'H':
    case VK_F1: return kActHelp;
    case 'I': return kActStatus;
    case VK_HOME: return kActHome;
    case 'C': return kActFrame;
    case VK_F12: return kActShot;
    case VK_F5: return kActReload;
    case 'P': return kActPose;
    case 'O': return kActOrbit;
    case VK_OEM_PLUS:
    case VK_ADD: return kActFaster;
    case VK_OEM_MINUS:
    case VK_SUBTRACT: return kActSlower;
    case VK_NUMPAD0 + 1: return kActFront;
    case VK_NUMPAD0 + 3: return kActRight;
    case VK_NUMPAD0 + 7: return kActTop;
    case VK_NUMPAD0 + 5: return kActProjection;
    case 'V': return kActNextView;
    case 'L': return kActLight;
    case 'T': return kActEdges;
    case 'G': return kActGrid;
    case 'X': return kActAxes;
    case 'A': return kActSamples;
    case 'B': return kActBackground;
    default: return 0;
  }
}

// The keypad's keys by their place, as on Linux: without Num Lock Windows names keypad 1, 3, 7
// and 5 End, Page Down, Home and Clear, and only the extended-key bit (24), which the keys of those
// names beside the main block carry, tells them apart.
WPARAM KeypadKey(const MSG& msg) {
  if ((static_cast<uint32_t>(msg.lParam) & (1u << 24)) != 0) return msg.wParam;
  switch (msg.wParam) {
    case VK_END: return VK_NUMPAD0 + 1;
    case VK_NEXT: return VK_NUMPAD0 + 3;
    case VK_HOME: return VK_NUMPAD0 + 7;
    case VK_CLEAR: return VK_NUMPAD0 + 5;
    default: return msg.wParam;
  }
}

void Moved(ViewerInput& in, int32_t x, int32_t y) {
  if (in.left && !in.dragged &&
      (std::abs(x - in.downx) > kClickSlop || std::abs(y - in.downy) > kClickSlop))
    in.dragged = true;
  const double speed = HeldSpeed(in);
  if (in.left && in.dragged) {
    in.turnx += (x - in.lastx) * speed;
    in.turny += (y - in.lasty) * speed;
  }
  if (in.slide) {
    in.slidex += (x - in.lastx) * speed;
    in.slidey += (y - in.lasty) * speed;
  }
  in.lastx = x;
  in.lasty = y;
}

// A drag may start here: where, for the pivot the loop looks for before the next step.
void Began(ViewerInput& in, int32_t x, int32_t y) {
  in.began = true;
  in.beganx = x;
  in.begany = y;
}

}  // namespace

uint32_t TakeAgain(ViewerInput& in, uint32_t repeatable) {
  uint32_t again = 0;
  for (int b = 0; b < 32; ++b) {
    if (in.presses[b] > 1 && (repeatable >> b & 1u) != 0) {
      --in.presses[b];
      again |= 1u << b;
    } else {
      in.presses[b] = 0;
    }
  }
  return again;
}

bool TakeInput(ViewerInput& in, const MSG& msg) {
  const int32_t x = GET_X_LPARAM(msg.lParam), y = GET_Y_LPARAM(msg.lParam);
  switch (msg.message) {
    case WM_KEYDOWN: {
      const WPARAM vk = KeypadKey(msg);
      // The keyboard sends no code above 255; anything else would fall outside the table.
      if (vk >= 256) return false;
      in.key[vk] = 1;
      in.pressed[vk] = 1;
      // Bit 30: the key was down before, a repeat.
      if ((static_cast<uint32_t>(msg.lParam) & (1u << 30)) == 0) {
        const uint32_t action = KeyAction(vk);
        if (action & (kActFront | kActRight | kActTop)) in.opposite = in.key[VK_CONTROL] != 0;
        in.actions |= action;
        for (int b = 0; b < 32; ++b)
          if ((action >> b & 1u) != 0 && in.presses[b] < 255) ++in.presses[b];
      }
      return vk == VK_ESCAPE;
    }
    case WM_KEYUP: {
      const WPARAM vk = KeypadKey(msg);
      if (vk < 256) in.key[vk] = 0;
      return false;
    }
    case WM_MOUSEMOVE:
      Moved(in, x, y);
      return false;
    case WM_LBUTTONDOWN:
      Moved(in, x, y);
      Began(in, x, y);
      in.left = true;
      in.dragged = false;
      in.downx = x;
      in.downy = y;
      return false;
    case WM_LBUTTONUP:
      Moved(in, x, y);
      if (in.left && !in.dragged) {
        in.actions |= kActPick;
        in.pickx = x;
        in.picky = y;
      }
      in.left = false;
      return false;
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      Moved(in, x, y);
      Began(in, x, y);
      in.slide = true;
      return false;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      Moved(in, x, y);
      in.slide = false;
      return false;
    case WM_MOUSEWHEEL:
      in.wheel += GET_WHEEL_DELTA_WPARAM(msg.wParam) * HeldSpeed(in);
      return false;
    default:
      return false;
  }
}

int PeriodsPassed(int64_t elapsed, int64_t period) {
  if (period <= 0 || elapsed <= period) return 1;
  const int64_t periods = (elapsed + period / 2) / period;
  return periods > kMaxPeriods ? kMaxPeriods : static_cast<int>(periods);
}

double SpeedFactor(const ViewerInput& in) {
  // A modifier tapped together with a key in one frame counts, as the key does.
  double factor = 1.0;
  if (in.key[VK_SHIFT] | in.pressed[VK_SHIFT]) factor *= 4.0;
  if (in.key[VK_CONTROL] | in.pressed[VK_CONTROL]) factor /= 4.0;
  return factor;
}

double HeldSpeed(const ViewerInput& in) {
  double factor = 1.0;
  if (in.key[VK_SHIFT]) factor *= 4.0;
  if (in.key[VK_CONTROL]) factor /= 4.0;
  return factor;
}

void ApplyInput(ViewerInput& in, TransRot& trot, int periods, int width, const CameraMode* mode) {
  const CameraMode plain;
  const CameraMode& m = mode != nullptr ? *mode : plain;
  const double factor = SpeedFactor(in) * m.speed;
  uint8_t held[256];
  for (int k = 0; k < 256; k++) held[k] = in.key[k] | in.pressed[k];
  CameraStep(trot, held, periods * factor);
  std::memset(in.pressed, 0, sizeof in.pressed);

  const double per_pixel = kQuarterTurn / (width > 0 ? width : 1) * m.speed;
  const double notches = in.wheel / WHEEL_DELTA * m.speed;
  if (m.orbit) {
    if (in.turnx != 0 || in.turny != 0)
      OrbitCamera(trot, m.pivot, in.turny * per_pixel, in.turnx * per_pixel);
    if (in.slidex != 0 || in.slidey != 0)
      PanCamera(trot, in.slidex * m.speed, in.slidey * m.speed, DepthOf(trot, m.pivot), m.height);
    // Along the view by shares of the pivot's depth, so that it is never passed.
    if (in.wheel != 0) WheelCamera(trot, notches, DepthOf(trot, m.pivot));
  } else {
    if (in.turnx != 0 || in.turny != 0) TurnCamera(trot, in.turny * per_pixel, in.turnx * per_pixel);
    // The scene follows the hand: dragging right slides the camera left.
    if (in.slidex != 0 || in.slidey != 0)
      SlideCamera(trot, -in.slidex * kSlidePerPixel * m.speed, in.slidey * kSlidePerPixel * m.speed, 0);
    if (in.wheel != 0 && m.reach > 0) WheelCamera(trot, notches, m.reach);
    else if (in.wheel != 0) SlideCamera(trot, 0, 0, in.wheel * kWheelStep / WHEEL_DELTA * m.speed);
  }
  in.turnx = in.turny = in.slidex = in.slidey = in.wheel = 0;
  in.began = false;
}
