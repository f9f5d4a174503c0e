// The offscreen frame maptool render and maptool bench draw a meshed map into, as the viewer would.
#pragma once

#include <string>

#include "map/loader.h"
#include "platform/offscreen.h"
#include "render/render.h"
#include "render/retained.h"
#include "tools/common.h"

// A target with the viewer's projection, and the retained path when it could be prepared.
struct OffscreenFrame {
  Offscreen* target = nullptr;
  RetainedScene retained;
  bool buffers = false;  // frames go through `retained`; otherwise through the immediate path
  // Culling as the command asks (set before OpenFrame); the report goes to standard error, naming
  // `path` through `run`, and `options.reported` says whether some of the map was left out of a
  // frame.
  RenderOptions options;
  ToolRun* run = nullptr;
  std::string path;
};

// Makes a `width` x `height` target for the meshed `map` loaded from `path`, prepares the retained
// path unless `immediate`, and sends the renderer's reports to standard error as
// "maptool: PATH: ...", through `run`. Says "maptool: PATH: cannot draw it: no OpenGL context can be had (...)"
// and returns false when no target can be had; the caller still frees the map. Preparing the
// buffers shows on the progress line, as a share of `instances` (the scene count's). With `defer`,
// an instance's buffers are made only by the first frame that finds it in view.
bool OpenFrame(ToolRun& run, const std::string& path, const MapData& map, int width, int height,
               bool immediate, OffscreenFrame& frame, int64_t instances = 0, bool defer = false);

// Draws one frame of `map` from `trot` by the path OpenFrame chose, as `look` says (null: the plain
// frame), and finishes it.
void DrawOffscreenFrame(OffscreenFrame& frame, const MapData& map, const TransRot& trot,
                        Look* look = nullptr);

// Releases the buffers and the target. True when the renderer reported that some of the map was
// left out of a frame.
bool CloseFrame(OffscreenFrame& frame);
