// The offscreen frame shared by maptool render and maptool bench.
#include "tools/offscreen_frame.h"

#include <cstdio>

#include "sys/machine.h"
#include "sys/memlimit.h"
#include "render/projection.h"
#include "tools/common.h"

namespace {

void ReportToStderr(void* context, const char* message) {
  const OffscreenFrame* frame = static_cast<const OffscreenFrame*>(context);
  ToolError(*frame->run, frame->path, message);
}

}  // namespace

bool OpenFrame(ToolRun& run, Scene& scene, int width, int height, bool immediate,
               OffscreenFrame& frame, bool defer) {
  const std::string& path = scene.path;
  std::string error;
  // The product is taken in 64 bits: 50000 x 50000 is 2500000000 pixels, more than a 32-bit int
  // holds.
  if (!GuardFirstFrame("maptool", path, error, int64_t{width} * height)) {
    EndProgress(run.line);
    std::fprintf(stderr, "maptool: %s\n", error.c_str());
    return false;
  }
  frame.context = CreateOffscreen(width, height, error);
  if (frame.context == nullptr) {
    ToolError(run, path, "cannot draw it: no OpenGL context can be had (" + error + ")");
    return false;
  }
  PhaseDone("maptool", "context");
  SetupScene(width, height);
  frame.run = &run;
  frame.path = path;
  frame.map = &scene.map;
  frame.options.report = ReportToStderr;
  // ReportToStderr casts this address back to read `run` and `path`, so the frame must stay where
  // it is until its last draw; a copy would still report through the original.
  frame.options.context = &frame;
  // A frame opened again forgets earlier reports, so CloseFrame answers for this opening alone.
  frame.options.reported = false;
  PrepareTarget(frame.target, scene.map, scene.mesh, immediate, ToolStep(run, "preparing buffers"),
                scene.count.instances, defer);
  EndProgress(run.line);
  PhaseDone("maptool", "upload");
  return true;
}

void DrawOffscreenFrame(OffscreenFrame& frame, const TransRot& trot, Look* look) {
  frame.options.look = look;
  DrawTargetFrame(OffscreenDC(frame.context), frame.target, *frame.map, trot, &frame.options);
  // The look is lent for one draw; no pointer to it stays in the options after the caller's object
  // may be gone.
  frame.options.look = nullptr;
  FirstFrameDone();
}

bool CloseFrame(OffscreenFrame& frame) {
  // OpenGL buffers belong to the context, so they are released while it still exists.
  ReleaseTarget(frame.target);
  if (frame.context != nullptr) DestroyOffscreen(frame.context);
  frame.context = nullptr;
  frame.map = nullptr;
  return frame.options.reported;
}
