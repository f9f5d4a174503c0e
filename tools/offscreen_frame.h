// The offscreen frame maptool render and maptool bench draw an opened scene into, as the viewer
// would.
#pragma once

#include <string>

#include "platform/offscreen.h"
#include "render/render.h"
#include "render/target.h"
#include "scene/open.h"
#include "tools/common.h"

// A context with the viewer's projection, and what the scene is drawn from in it.
struct OffscreenFrame {
  Offscreen* context = nullptr;
  const MapData* map = nullptr;  // the scene's, borrowed
  DrawTarget target;
  // Culling as the command asks (set before OpenFrame); the report goes to standard error, naming
  // `path` through `run`, and `options.reported` says whether some of the map was left out of a
  // frame.
  RenderOptions options;
  ToolRun* run = nullptr;
  std::string path;
};

// Makes a `width` x `height` context for `scene` (opened for drawing), prepares its drawing target
// (from buffers unless `immediate`), and sends the renderer's reports to standard error as
// "maptool: PATH: ...", through `run`. Says "maptool: PATH: cannot draw it: no OpenGL context can
// be had (...)" and returns false when no context can be had; the caller still releases the
// scene. Preparing the buffers shows on the progress line. With `defer`, an instance's buffers are
// made only by the first frame that finds it in view.
bool OpenFrame(ToolRun& run, Scene& scene, int width, int height, bool immediate,
               OffscreenFrame& frame, bool defer = false);

// Draws one frame of the scene from `trot` by the path OpenFrame chose, as `look` says (null: the
// plain frame), and finishes it.
void DrawOffscreenFrame(OffscreenFrame& frame, const TransRot& trot, Look* look = nullptr);

// Releases the buffers and the context. True when the renderer reported that some of the map was
// left out of a frame.
bool CloseFrame(OffscreenFrame& frame);
