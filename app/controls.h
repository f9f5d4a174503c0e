// The viewer's camera modes, speed, views, picture options and notices: what the keys beyond the
// fly camera's table switch, kept in one record and acted on once a frame.
#pragma once

#include <cstdint>
#include <atomic>
#include <string>
#include <vector>

#include "app/input.h"
#include "render/look.h"
#include "render/pick.h"
#include "render/views.h"

// A line shown near the bottom of the window for a few seconds, panels shown or not.
struct Notice {
  std::string text;
  int64_t until = 0;  // steady nanoseconds; the line is gone from then on
};

// How long a notice stays.
constexpr int64_t kNoticeNanoseconds = 4000000000;

// All off at start: fly, speed 1, the perspective, the plain picture, no notice.
struct ViewerControls {
  bool orbit = false;
  double pivot[3] = {0, 0, 0};
  int speed = 0;  // the speed is 2^speed (render/orbit.h)
  ViewName view = ViewName::kFront;  // the last view chosen, where V goes on from
  bool orthographic = false;
  double focus[3] = {0, 0, 0};    // orthographic: the point shown at the perspective's size
  bool was_orthographic = false;  // the last frame was drawn so
  Look look;
  Notice notice;
  // Notices may come from any thread (what a load says); the frame takes them. A flag, not a
  // mutex: the Windows runtime we build with has none, and the lock is held for a string copy.
  std::atomic_flag told_lock = ATOMIC_FLAG_INIT;
  std::string told;  // the first line told since the notice last took them
  int ntold = 0;     // how many
};

// The scene and camera a frame's controls act on.
struct ControlScene {
  const Lattice* root = nullptr;
  const PickHit* picked = nullptr;  // the current pick, or null
  int width = 1, height = 1;        // the drawing area
  const SceneMesh* mesh = nullptr;  // the scene mesh of `root`, for picking
  double ortho_half = 0;            // the orthographic projection's half height; 0: perspective
};

// The half height of the orthographic projection the frame of `trot` is drawn with (the depth of
// the pivot when orbiting, else of the scene's centre as it was when keypad 5 switched it on); 0
// in the perspective.
double OrthoHalf(const ViewerControls& c, const TransRot& trot);

// Takes the actions of the ViewerAction bits this record handles (O, + and −, the views, L, T, G,
// X, A, B): switches what they switch, turns and frames the camera for a view, and gives a notice
// of what changed at `now`. `opposite`: Control was held with a keypad view key.
void ActControls(ViewerControls& c, uint32_t actions, bool opposite, const ControlScene& scene,
                 TransRot& trot, int64_t now);

// The camera mode of the next step: the speed, the orbit's pivot (set afresh where a drag begins:
// the point under the cursor, else the picked point, else the scene's centre) and, while flying,
// the distance the wheel moves by a share of.
CameraMode ModeFor(ViewerControls& c, const ViewerInput& in, const ControlScene& scene,
                   const TransRot& trot);

// Tells `text` as the notice from `now` on.
void Notify(ViewerControls& c, const std::string& text, int64_t now);

// Keeps `text` for the next notice (the first of several, with how many more); safe on any thread.
// "mapview: " at its start is left out.
void Tell(ViewerControls& c, const std::string& text);

// The notice of a load of `name` that took `seconds`: how long, and the first line told since the
// last notice (the load's damage or refusal) with how many more; takes those lines. Empty when
// nothing was told and `always` is false.
std::string LoadNotice(ViewerControls& c, const std::string& name, double seconds, bool always);

// Moves the lines told into the notice, at `now`; the notice to show then, empty when none.
const std::string& NoticeAt(ViewerControls& c, int64_t now);

// Forgets the lines told since the last notice.
void DropTold(ViewerControls& c);

// The pick `old` made in an earlier scene, found again in the tree under `root`: the chain of
// lattice `ids` its path had (taken while that scene lived; `old`'s path is not read), from the
// root down, its triangle number kept where the lattice still has it. An empty pick when that
// chain is no longer there.
PickHit KeepPick(const std::vector<int32_t>& ids, const PickHit& old, const Lattice* root);

// The status panel's line of the camera: the mode, the pivot when orbiting, the speed and the
// projection.
std::string ControlsStatus(const ViewerControls& c);
