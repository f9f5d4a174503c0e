// The offscreen frame shared by maptool render and maptool bench.
#include "tools/offscreen_frame.h"

#include <GL/gl.h>

#include "sys/machine.h"
#include "sys/memlimit.h"
#include "render/projection.h"
#include "tools/common.h"

namespace {

const std::string* report_path = nullptr;
bool report_seen = false;

void ReportToStderr(const char* message) {
  report_seen = true;
  ToolError(report_path != nullptr ? *report_path : "maptool", message);
}

}  // namespace

bool OpenFrame(const std::string& path, const MapData& map, int width, int height, bool immediate,
               OffscreenFrame& frame, int64_t instances, bool defer) {
  std::string error;
  if (!FitDrawingToMemoryLimit(error)) {
    ToolError(path, error);
    return false;
  }
  WatchFirstFrame("maptool: " + path + ": the first frame did not finish within " +
                      std::to_string(kFirstFrameSeconds) + " s",
                  kFirstFrameSeconds);
  frame.target = CreateOffscreen(width, height, error);
  if (frame.target == nullptr) {
    ToolError(path, "cannot draw it: no OpenGL context can be had (" + error + ")");
    return false;
  }
  PhaseDone("maptool", "context");
  ResizeScene(width, height);
  glEnable(GL_DEPTH_TEST);
  report_path = &path;
  report_seen = false;
  SetRenderReport(ReportToStderr);
  frame.buffers =
      !immediate && PrepareRetained(frame.retained, map, ToolStep("preparing buffers"), instances, defer);
  EndProgress(ToolProgress());
  PhaseDone("maptool", "upload");
  return true;
}

void DrawFrame(OffscreenFrame& frame, const MapData& map, const TransRot& trot, Look* look) {
  if (frame.buffers) DrawRetained(OffscreenDC(frame.target), frame.retained, map, trot, look);
  else DrawScene(OffscreenDC(frame.target), map, trot, look);
  FirstFrameDone();
}

bool CloseFrame(OffscreenFrame& frame) {
  ReleaseRetained(frame.retained);
  frame.buffers = false;
  SetRenderReport(nullptr);
  report_path = nullptr;
  if (frame.target != nullptr) DestroyOffscreen(frame.target);
  frame.target = nullptr;
  return report_seen;
}
