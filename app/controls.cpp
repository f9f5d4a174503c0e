// The viewer's modes, views, options and notices.
#include "app/controls.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "geom/mesh.h"
#include "render/bounds.h"
#include "render/orbit.h"
#include "render/projection.h"
#include "sys/machine.h"

namespace {

// Holds the lock of the lines told while it lives.
struct Holding {
  std::atomic_flag& flag;
  // Spins until the flag was found clear. The acquire here pairs with the release in the
  // destructor, so a holder sees what the one before wrote to `told` and `ntold`. It does not
  // nest: a second Holding on the same flag in one thread would spin for ever.
  explicit Holding(std::atomic_flag& f) : flag(f) {
    while (flag.test_and_set(std::memory_order_acquire)) YieldCore();
  }
  ~Holding() { flag.clear(std::memory_order_release); }
};

// The scene's centre, or the origin when nothing is drawn.
void SceneCentre(const Lattice* root, const SceneMesh* mesh, double centre[3]) {
  const WorldBox box = SceneBounds(root, mesh);
  for (int i = 0; i < 3; ++i)
    centre[i] = IsEmpty(box) ? 0.0 : (double{box.lo[i]} + box.hi[i]) / 2;
}

// The length of the scene box's diagonal: sides of 3, 4 and 12 give 13. An empty scene gives 0,
// which as a reach makes ApplyInput fall back to its fixed wheel step.
double SceneSize(const Lattice* root, const SceneMesh* mesh) {
  const WorldBox box = SceneBounds(root, mesh);
  if (IsEmpty(box)) return 0;
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += (double{box.hi[i]} - box.lo[i]) * (double{box.hi[i]} - box.lo[i]);
  return std::sqrt(sum);
}

// The pivot when nothing is under the cursor: the picked point if there is a pick with a path,
// else the scene's centre.
void FallbackPivot(const ControlScene& scene, double pivot[3]) {
  if (scene.picked != nullptr && !scene.picked->path.empty()) {
    for (int i = 0; i < 3; ++i) pivot[i] = scene.picked->point[i];
    return;
  }
  SceneCentre(scene.root, scene.mesh, pivot);
}

void ShowView(ViewerControls& c, ViewName view, const ControlScene& scene, TransRot& trot,
              int64_t now) {
  c.view = view;
  // The angles go in before the framing, which works from the camera as `trot` then has it.
  SetViewAngles(view, trot);
  FrameScene(scene.root, scene.width, scene.height, trot, scene.mesh);
  // An orbit goes on round the centre of what was just framed, not round a pivot left from the
  // view before.
  if (c.orbit) SceneCentre(scene.root, scene.mesh, c.pivot);
  Notify(c, std::string("view: ") + ViewLabel(view), now);
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

void Notify(ViewerControls& c, const std::string& text, int64_t now) {
  c.notice.text = text;
  c.notice.until = now + kNoticeNanoseconds;
}

// Only the first text since the last take is stored; later ones just raise the count. The prefix
// is cut at the very start only: `mapview: no map` is kept as `no map`.
void Tell(ViewerControls& c, const std::string& text) {
  static const std::string kProgram = "mapview: ";
  const Holding hold(c.told_lock);
  if (c.ntold++ == 0)
    c.told = text.compare(0, kProgram.size(), kProgram) == 0 ? text.substr(kProgram.size()) : text;
}

namespace {

// The lines told, as one: the first and how many more; empty when none. Takes them.
std::string TakeTold(ViewerControls& c) {
  // Copying and clearing happen under one hold, so a line told meanwhile by another thread lands
  // wholly in this take or in the next. Three lines told give the first followed by ` (and 2 more
  // on standard error)`.
  const Holding hold(c.told_lock);
  std::string text = c.told;
  if (c.ntold > 1) text += " (and " + std::to_string(c.ntold - 1) + " more on standard error)";
  c.told.clear();
  c.ntold = 0;
  return text;
}

}  // namespace

void DropTold(ViewerControls& c) { TakeTold(c); }

std::string LoadNotice(ViewerControls& c, const std::string& name, double seconds, bool always) {
  char took[96];
  std::snprintf(took, sizeof took, " loaded in %.2f s", seconds);
  // Taken before the test below, so that the lines are used up whichever way this returns. With
  // `a.map`, 1.5 seconds and `bad cell` told, the result is `a.map loaded in 1.50 s: bad cell`.
  const std::string told = TakeTold(c);
  if (told.empty() && !always) return told;
  return name + took + (told.empty() ? "" : ": " + told);
}

// Lines told replace the notice shown and start its time afresh: taken at second 10, they are gone
// from second 14 on. The reference is to the record's own text, so the next Notify changes what it
// reads.
const std::string& NoticeAt(ViewerControls& c, int64_t now) {
  const std::string told = TakeTold(c);
  if (!told.empty()) Notify(c, told, now);
  if (now >= c.notice.until) c.notice.text.clear();
  return c.notice.text;
}

// Each bit is tested by itself, in the order below, so several keys of one frame all act in one
// call. Each notice replaces the one before, and the last one given is what shows.
void ActControls(ViewerControls& c, uint32_t actions, bool opposite, const ControlScene& scene,
                 TransRot& trot, int64_t now) {
  if (actions & kActOrbit) {
    c.orbit = !c.orbit;
    if (c.orbit) FallbackPivot(scene, c.pivot);
    Notify(c, c.orbit ? "camera: orbit (left drag turns round a point, right drag pans)"
                      : "camera: fly",
           now);
  }
  if (actions & (kActFaster | kActSlower)) {
    // With both bits set the speed goes one step up and then one step down.
    if (actions & kActFaster) c.speed = StepSpeed(c.speed, 1);
    if (actions & kActSlower) c.speed = StepSpeed(c.speed, -1);
    char text[64];
    std::snprintf(text, sizeof text, "speed: x%g", SpeedOf(c.speed));
    Notify(c, text, now);
  }
  if (actions & kActFront) ShowView(c, opposite ? ViewName::kBack : ViewName::kFront, scene, trot, now);
  if (actions & kActRight) ShowView(c, opposite ? ViewName::kLeft : ViewName::kRight, scene, trot, now);
  if (actions & kActTop) ShowView(c, opposite ? ViewName::kBottom : ViewName::kTop, scene, trot, now);
  // After the keypad views, so that keypad 1 and V in one frame go on from the front view rather
  // than from the older one.
  if (actions & kActNextView) ShowView(c, NextView(c.view), scene, trot, now);
  if (actions & kActProjection) {
    c.orthographic = !c.orthographic;
    if (c.orbit) {
      // OrthoHalf measures by the pivot while orbiting and by the focus while flying. Copying the
      // pivot keeps the same point as the measure if O later switches back to flying.
      for (int i = 0; i < 3; ++i) c.focus[i] = c.pivot[i];
    } else {
      SceneCentre(scene.root, scene.mesh, c.focus);
    }
    Notify(c, c.orthographic ? "projection: orthographic" : "projection: perspective", now);
  }
  Look& look = c.look;
  if (actions & kActLight) {
    look.light = look.light == LightKind::kStudio ? LightKind::kViewer : LightKind::kStudio;
    Notify(c, look.light == LightKind::kStudio ? "light: studio, fixed to the world"
                                               : "light: fixed to the viewer",
           now);
  }
  if (actions & kActEdges) {
    look.edges = !look.edges;
    Notify(c, std::string("cell edges: ") + OnOff(look.edges), now);
  }
  if (actions & kActGrid) {
    look.grid = !look.grid;
    Notify(c, std::string("ground grid: ") + OnOff(look.grid), now);
  }
  if (actions & kActAxes) {
    look.axes = !look.axes;
    Notify(c, std::string("axes: ") + OnOff(look.axes), now);
  }
  if (actions & kActSamples) {
    // A count of 0 or 1 means off here, so both go to 4, and 2 or more goes to 0.
    look.samples = look.samples >= 2 ? 0 : 4;
    look.refused.clear();
    Notify(c, look.samples >= 2 ? "anti-aliasing: 4 samples" : "anti-aliasing: off", now);
  }
  if (actions & kActBackground) {
    look.background = look.background == Backdrop::kGradient ? Backdrop::kBlack : Backdrop::kGradient;
    Notify(c, look.background == Backdrop::kGradient ? "background: grey gradient"
                                                     : "background: black",
           now);
  }
}

// Must run before ApplyInput in a frame, since that clears the `began` and `wheel` read here.
CameraMode ModeFor(ViewerControls& c, const ViewerInput& in, const ControlScene& scene,
                   const TransRot& trot) {
  CameraMode mode;
  mode.speed = SpeedOf(c.speed);
  mode.height = scene.height;
  mode.orbit = c.orbit;
  // Picked only where a button went down, so the pivot holds still for the rest of the drag
  // instead of following the cursor.
  if (c.orbit && in.began) {
    const PickHit under = PickAt(scene.root, trot, in.beganx, in.begany, scene.width, scene.height,
                                 scene.mesh, scene.ortho_half);
    if (!under.path.empty()) {
      for (int i = 0; i < 3; ++i) c.pivot[i] = under.point[i];
    } else {
      FallbackPivot(scene, c.pivot);
    }
  }
  for (int i = 0; i < 3; ++i) mode.pivot[i] = c.pivot[i];
  // The pick is made only in a frame with wheel movement; otherwise `reach` stays 0 and nothing
  // reads it.
  if (!c.orbit && in.wheel != 0) {
    const PickHit under = PickAt(scene.root, trot, in.lastx, in.lasty, scene.width, scene.height,
                                 scene.mesh, scene.ortho_half);
    mode.reach = !under.path.empty() ? under.distance : SceneSize(scene.root, scene.mesh);
  }
  return mode;
}

// Walks down by ids alone, since the lattices of the old scene may be gone. For ids 1, 5, 9 the
// root must be 1, with a child 5 that has a child 9; a break anywhere gives the empty pick, not a
// shorter path.
PickHit KeepPick(const std::vector<int32_t>& ids, const PickHit& old, const Lattice* root) {
  PickHit kept;
  if (ids.empty() || root == nullptr || root->id != ids[0]) return kept;
  kept.path.push_back(root);
  for (size_t k = 1; k < ids.size(); ++k) {
    const Lattice* parent = kept.path.back();
    const Lattice* next = nullptr;
    // Null children are passed over, and of several children with the same id the first is taken.
    for (int32_t c = 0; c < parent->nlat && next == nullptr; ++c)
      if (parent->child[c] != nullptr && parent->child[c]->id == ids[k]) next = parent->child[c];
    if (next == nullptr) return PickHit{};
    kept.path.push_back(next);
  }
  const Lattice* lat = kept.path.back();
  int64_t count = 0;
  // A lattice without a triangle list of its own gets a copy made from its mesh, which the pick
  // shares in owning, and the triangles are counted there.
  if (lat->tris == nullptr) {
    kept.copy = std::make_shared<const std::vector<Triangle>>(MeshCopy(lat));
    count = static_cast<int64_t>(kept.copy->size());
  } else {
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++count;
  }
  // Triangle numbers start at 0: number 12 is kept among 13 triangles but becomes 0 among 12. The
  // distance and the point are carried over as they were, not measured again.
  kept.triangle = old.triangle < count ? old.triangle : 0;
  kept.distance = old.distance;
  for (int i = 0; i < 3; ++i) kept.point[i] = old.point[i];
  return kept;
}

double OrthoHalf(const ViewerControls& c, const TransRot& trot) {
  // The depth is taken from the present `trot`, so the picture's scale follows the camera as it
  // nears or leaves the point.
  return c.orthographic ? OrthoHalfHeight(DepthOf(trot, c.orbit ? c.pivot : c.focus)) : 0.0;
}

std::string ControlsStatus(const ViewerControls& c) {
  // snprintf cuts a longer line to fit. The pivot is shown to four significant digits: 1234.56
  // reads 1235.
  char line[256];
  if (c.orbit)
    std::snprintf(line, sizeof line, "camera: orbit round %.4g,%.4g,%.4g, speed x%g, %s", c.pivot[0],
                  c.pivot[1], c.pivot[2], SpeedOf(c.speed),
                  c.orthographic ? "orthographic" : "perspective");
  else
    std::snprintf(line, sizeof line, "camera: fly, speed x%g, %s", SpeedOf(c.speed),
                  c.orthographic ? "orthographic" : "perspective");
  return line;
}
