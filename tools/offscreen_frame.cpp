// The offscreen frame shared by maptool render and maptool bench.
#include "tools/offscreen_frame.h"

#include <GL/gl.h>

#include <cstdio>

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

bool OpenFrame(Scene& scene, int width, int height, bool immediate, OffscreenFrame& frame,
               bool defer) {
  const std::string& path = scene.path;
  std::string error;
  if (!GuardFirstFrame("maptool", path, error)) {
    EndProgress(ToolProgress());
    std::fprintf(stderr, "maptool: %s\n", error.c_str());
    return false;
  }
  frame.context = CreateOffscreen(width, height, error);
  if (frame.context == nullptr) {
    ToolError(path, "cannot draw it: no OpenGL context can be had (" + error + ")");
    return false;
  }
  PhaseDone("maptool", "context");
  ResizeScene(width, height);
  glEnable(GL_DEPTH_TEST);
  report_path = &path;
  report_seen = false;
  SetRenderReport(ReportToStderr);
  frame.map = &scene.map;
  PrepareTarget(frame.target, scene.map, scene.mesh, immediate, ToolStep("preparing buffers"),
                scene.count.instances, defer);
  EndProgress(ToolProgress());
  PhaseDone("maptool", "upload");
  return true;
}

void DrawFrame(OffscreenFrame& frame, const TransRot& trot, Look* look) {
  DrawTargetFrame(OffscreenDC(frame.context), frame.target, *frame.map, trot, look);
  FirstFrameDone();
}

bool CloseFrame(OffscreenFrame& frame) {
  ReleaseTarget(frame.target);
  SetRenderReport(nullptr);
  report_path = nullptr;
  if (frame.context != nullptr) DestroyOffscreen(frame.context);
  frame.context = nullptr;
  frame.map = nullptr;
  return report_seen;
}
