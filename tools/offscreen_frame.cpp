// The offscreen frame shared by maptool render and maptool bench.
#include "tools/offscreen_frame.h"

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

bool OpenFrame(ToolRun& run, const std::string& path, const MapData& map, int width, int height, bool immediate,
               OffscreenFrame& frame, int64_t instances, bool defer) {
  std::string error;
  if (!FitDrawingToMemoryLimit(error)) {
    ToolError(run, path, error);
    return false;
  }
  WatchFirstFrame("maptool: " + path + ": the first frame did not finish within " +
                      std::to_string(kFirstFrameSeconds) + " s",
                  kFirstFrameSeconds);
  frame.target = CreateOffscreen(width, height, error);
  if (frame.target == nullptr) {
    ToolError(run, path, "cannot draw it: no OpenGL context can be had (" + error + ")");
    return false;
  }
  PhaseDone("maptool", "context");
  SetupScene(width, height);
  frame.run = &run;
  frame.path = path;
  frame.options.report = ReportToStderr;
  frame.options.context = &frame;
  frame.options.reported = false;
  frame.buffers =
      !immediate && PrepareRetained(frame.retained, map, ToolStep(run, "preparing buffers"), instances, defer);
  EndProgress(run.line);
  PhaseDone("maptool", "upload");
  return true;
}

void DrawOffscreenFrame(OffscreenFrame& frame, const MapData& map, const TransRot& trot,
                        Look* look) {
  frame.options.look = look;
  if (frame.buffers)
    DrawRetained(OffscreenDC(frame.target), frame.retained, map, trot, &frame.options);
  else DrawScene(OffscreenDC(frame.target), map, trot, &frame.options);
  frame.options.look = nullptr;
  FirstFrameDone();
}

bool CloseFrame(OffscreenFrame& frame) {
  ReleaseRetained(frame.retained);
  frame.buffers = false;
  if (frame.target != nullptr) DestroyOffscreen(frame.target);
  frame.target = nullptr;
  return frame.options.reported;
}
