// maptool bench: times the viewer's frames of a map offscreen, turning and then moving.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "geom/budget.h"
#include "render/camera.h"
#include "render/render.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/offscreen_frame.h"

namespace {

struct BenchArgs {
  std::string map;
  int frames = 100;
  std::string size = "640x480";
  bool immediate = false;
  bool no_cull = false;
  bool no_occlusion = false;
};

// The viewer's key table with one key held: Right while bench turns, E while it moves.
struct Held {
  uint8_t key[256] = {};
  explicit Held(int vk) { key[vk] = 1; }
};

// Milliseconds a frame over `frames` frames from the start camera, each after the camera step of
// the keys `held`; one frame before the clock starts, so that the first one's colours and caches
// are not counted. Each frame is told to `progress`.
// `first` and `mean` get the triangles drawn, after culling, at the start camera and on average over
// the timed frames.
double TimeFrames(OffscreenFrame& frame, int frames, const uint8_t held[256],
                  const Progress* progress, int64_t& first, double& mean) {
  TransRot trot{0, 0, 50, 0, 0, 0};
  DrawOffscreenFrame(frame, trot);
  first = frame.options.drawn;
  double sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    Advance(progress, i, frames);
    CameraStep(trot, held);
    DrawOffscreenFrame(frame, trot);
    sum += static_cast<double>(frame.options.drawn);
  }
  mean = sum / frames;
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / frames;
}

int RunBench(BenchArgs args, ToolRun& run) {
  int width = 0, height = 0;
  if (!ParseSize(args.size, width, height) || args.frames < 1) return 2;

  Scene scene;
  bool damaged = false;
  OpenAsk ask = ToolAsk(run, Purpose::kDraw, !args.immediate);
  ask.pixels = int64_t{width} * height;
  if (!OpenForTool(run, scene, args.map, ask, &damaged)) return ReleaseScene(scene), 1;
  const SceneCount drawn = scene.count;

  OffscreenFrame frame;
  frame.options.culling = !args.no_cull;
  frame.options.occlusion = !args.no_occlusion;
  if (!OpenFrame(run, scene, width, height, args.immediate, frame)) return ReleaseScene(scene), 1;
  int64_t start_drawn = 0;
  double turning_drawn = 0, moving_drawn = 0;
  const double turning = TimeFrames(frame, args.frames, Held(VK_RIGHT).key,
                                    ToolStep(run, "timing frames turning"), start_drawn, turning_drawn);
  // The moving frames start again from the start camera, but after the turning ones: the first of
  // them is not the start's first frame, which `start_drawn` keeps.
  int64_t again_drawn = 0;
  const double moving = TimeFrames(frame, args.frames, Held('E').key,
                                   ToolStep(run, "timing frames moving"), again_drawn, moving_drawn);
  EndProgress(run.line);
  const bool buffers = frame.target.from_buffers;
  const long long bytes = buffers ? static_cast<long long>(frame.target.retained.bytes) : 0;
  const bool left_out = CloseFrame(frame);
  ReleaseScene(scene);

  std::printf("turning: %.2f ms a frame\n", turning);
  std::printf("moving: %.2f ms a frame\n", moving);
  std::printf("triangles: %lld a frame\n", static_cast<long long>(drawn.drawn));
  std::printf("drawn after culling: %lld triangles at the start camera, %.0f turning, %.0f moving\n",
              static_cast<long long>(start_drawn), turning_drawn, moving_drawn);
  if (buffers)
    std::printf("buffer memory: %lld bytes (%.1f a triangle)\n", bytes,
                drawn.drawn > 0 ? static_cast<double>(bytes) / static_cast<double>(drawn.drawn) : 0.0);
  else
    std::printf("buffer memory: 0 bytes (immediate mode)\n");
  if (!StdoutWritten(run, "timings")) return 1;
  // Timings of a map with lattices left out are not the whole map's.
  return damaged || left_out ? 1 : 0;
}

}  // namespace

Command AddBenchCommand(CLI::App& app) {
  auto args = std::make_shared<BenchArgs>();
  CLI::App* sub = AddMapCommand(
      app, "bench", "Time the viewer's frames of a map without a display: N turning, then N moving",
      args->map);
  sub->add_option("--frames", args->frames, "frames of each kind (1 to 100000)")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  AddSizeOption(sub, args->size);
  AddDrawFlags(sub, args->immediate, args->no_cull, args->no_occlusion);
  return {sub, [args](ToolRun& run) { return RunBench(*args, run); }};
}
