// The offscreen frame maptool render and maptool bench draw a meshed map into, as the viewer would.
#pragma once

#include <string>

#include "map/loader.h"
#include "platform/offscreen.h"
#include "render/render.h"
#include "render/retained.h"

// A target with the viewer's projection, and the retained path when it could be prepared.
struct OffscreenFrame {
  Offscreen* target = nullptr;
  const SceneMesh* mesh = nullptr;  // the scene mesh drawn, borrowed
  RetainedScene retained;
  bool buffers = false;  // frames go through `retained`; otherwise through the immediate path
};

// Makes a `width` x `height` target for `map` loaded from `path` and meshed into `mesh`, prepares the
// retained path unless `immediate` (dropping each compact copy's corners from `mesh` once they are
// uploaded, or, when it cannot be prepared, meshing `map` again as lists), and sends the renderer's reports to standard error as
// "maptool: PATH: ...". Says "maptool: PATH: cannot draw it: no OpenGL context can be had (...)"
// and returns false when no target can be had; the caller still frees the map. Preparing the
// buffers shows on the progress line, as a share of `instances` (the scene count's). With `defer`,
// an instance's buffers are made only by the first frame that finds it in view.
bool OpenFrame(const std::string& path, const MapData& map, SceneMesh& mesh, int width, int height,
               bool immediate, OffscreenFrame& frame, int64_t instances = 0, bool defer = false);

// Draws one frame of `map` from `trot` by the path OpenFrame chose, and finishes it.
void DrawFrame(OffscreenFrame& frame, const MapData& map, const TransRot& trot);

// Releases the buffers, the report route and the target. True when the renderer reported that some
// of the map was left out of a frame.
bool CloseFrame(OffscreenFrame& frame);
