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
// (SceneRefusal): the list holds every instance however many sharing makes.
std::vector<WorldBox> InstanceBounds(const Lattice* root);

// The box around every InstanceBounds(root); empty when nothing is drawn.
WorldBox SceneBounds(const Lattice* root);

// Whether some of `box` may lie in the view from `trot` through the projection ResizeScene sets
// for a width × height drawing area; false only when none of it can. An empty box is never in view.
bool BoxInView(const WorldBox& box, const TransRot& trot, int width, int height);

// Whether some part of a triangle the renderer draws from `root` lies in that view (between the
// near and far planes too). Instances are judged by their boxes first, so a scene in view is told
// quickly; one out of view costs a test of the triangles of the instances whose box it cuts.
bool SceneInView(const Lattice* root, const TransRot& trot, int width, int height);

// Moves the camera of `trot` so that the whole drawn scene fits the view for width × height: the
// angles stay, the camera is centred on the scene across its view direction and backs off along
// it until every instance's box lies inside the frustum with a small margin. A scene deeper than
// the far plane reaches keeps its near part. False, with `trot` unchanged, when nothing is drawn
// or the place is beyond float range.
bool FrameScene(const Lattice* root, int width, int height, TransRot& trot);
