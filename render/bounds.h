// What the renderer draws of a scene, seen as boxes in world space: for culling, for framing the
// scene and for telling that nothing of it is in view.
#pragma once

#include <vector>

#include "geom/walk.h"
#include "map/records.h"
#include "render/render.h"

// One box per lattice instance the renderer draws from `root`, in the order it draws them
// (WalkDrawn, cut at kDrawLevels): the instance's MeshBounds (geom/walk.h) placed by its own and its
// ancestors' transforms, widened so that it also holds the corners as OpenGL's float arithmetic
// places them. An instance without triangles has an empty box. The caller bounds the scene first
// (SceneRefusal): the list holds every instance however many sharing makes. `mesh` is the scene
// mesh of `root` (its triangles and boxes), or null for lists made without one; so below.
std::vector<WorldBox> InstanceBounds(const Lattice* root, const SceneMesh* mesh = nullptr);

// The box around every InstanceBounds(root); empty when nothing is drawn.
WorldBox SceneBounds(const Lattice* root, const SceneMesh* mesh = nullptr);

// Whether some of `box` may lie in the view from `trot` through the projection ResizeScene sets
// for a width × height drawing area; false only when none of it can. An empty box is never in view.
bool BoxInView(const WorldBox& box, const TransRot& trot, int width, int height);

// Whether some part of a triangle the renderer draws from `root` lies in that view (between the
// near and far planes too). Instances are judged by their boxes first, so a scene in view is told
// quickly; one out of view costs a test of the triangles of the instances whose box it cuts.
bool SceneInView(const Lattice* root, const TransRot& trot, int width, int height,
                 const SceneMesh* mesh = nullptr);

// Which lattices a frame from a camera known before meshing needs meshed: those with an instance
// drawn from `root` (cut at kDrawLevels) whose triangles may reach the view from `trot` for
// width × height, tested on a box worked out from the lattice's arrays (PointReach), placed as the
// walk places it, against the view widened far beyond OpenGL's rounding. A lattice whose box or
// placement is not known finite is needed, and so is every lattice (`all`) when the camera's turn
// is not known closely enough. What is left out could draw no pixel, nor be in view for
// SceneInView.
struct ViewChoice {
  bool all = false;           // every lattice is needed: mesh them all
  LatticeSet shown;           // the lattices needed, when not all
  bool left_drawn = false;    // a lattice drawn but not needed has triangles (out of view)
};
ViewChoice ChooseInView(const Lattice* root, const TransRot& trot, int width, int height);

// Moves the camera of `trot` so that the whole drawn scene fits the view for width × height: the
// angles stay, the camera is centred on the scene across its view direction and backs off along
// it until every instance's box lies inside the frustum with a small margin. A scene deeper than
// the far plane reaches keeps its near part; one so wide that it would all lie past the far plane
// is framed at the far plane's reach instead, showing its middle, and `why` (when given) says that
// it is too wide.
// False, with `trot` unchanged and `why` saying which, when nothing drawn has a finite place or
// the place is beyond float range. `why` is left alone when the whole scene is framed.
// `mesh` as for InstanceBounds.
bool FrameScene(const Lattice* root, int width, int height, TransRot& trot,
                const SceneMesh* mesh = nullptr, const char** why = nullptr);
